"""The presets reader: the editions it lists, from presets as they are written."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

READER = sys.argv.pop(1) if len(sys.argv) > 1 else "tools/presets.py"


def run(presets, *args):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "CMakePresets.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 6, "configurePresets": presets}, f)
        p = subprocess.run([sys.executable, READER, *args[:-1], d, *args[-1]],
                           capture_output=True, text=True)
        return p.returncode, p.stdout.replace(os.path.realpath(d), "SRC"), p.stderr


I686 = "${sourceDir}/cmake/i686-w64-mingw32.cmake"
EDITION = {"vendor": {"ostrevan/edition": "yes"}}
X86_64 = "${sourceDir}/cmake/x86_64-w64-mingw32.cmake"


class Presets(unittest.TestCase):
    def test_each_visible_preset_with_its_folder_and_edition(self):
        rows = [
            ("plain presets",
             [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
               **EDITION},
              {"name": "x64", "binaryDir": "${sourceDir}/build-x64", "toolchainFile": X86_64,
               **EDITION}],
             "default SRC/build x86\nx64 SRC/build-x64 x64\n"),
            ("a hidden base whose folder one edition inherits and one sets",
             [{"name": "base", "hidden": True, "binaryDir": "${sourceDir}/out/${presetName}",
               "generator": "Ninja"},
              {"name": "default", "inherits": "base", "binaryDir": "${sourceDir}/build",
               "toolchainFile": I686, **EDITION},
              {"name": "x64", "inherits": ["base"], "toolchainFile": X86_64, **EDITION}],
             "default SRC/build x86\nx64 SRC/out/x64 x64\n"),
            ("a toolchain inherited through two levels, and given as a cache variable",
             [{"name": "win", "hidden": True, "cacheVariables": {"CMAKE_TOOLCHAIN_FILE": I686}},
              {"name": "mid", "hidden": True, "inherits": "win", "binaryDir": "${sourceDir}/b"},
              {"name": "default", "inherits": "mid", **EDITION}],
             "default SRC/b x86\n"),
            ("a preset that names no edition, such as a checking lane, is left out",
             [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
               **EDITION},
              {"name": "checked", "binaryDir": "${sourceDir}/build-checked",
               "toolchainFile": I686},
              {"name": "checked-x64", "inherits": "checked", "binaryDir": "${sourceDir}/c64",
               "toolchainFile": X86_64}],
             "default SRC/build x86\n"),
            ("several parents: each value from the first parent that has it",
             [{"name": "a", "hidden": True, "binaryDir": "${sourceDir}/a"},
              {"name": "b", "hidden": True, "binaryDir": "${sourceDir}/b",
               "toolchainFile": X86_64},
              {"name": "c", "hidden": True, "toolchainFile": I686, **EDITION},
              {"name": "default", "inherits": ["a", "b", "c"]}],
             "default SRC/a x64\n"),
            ("dictionaries merged entry by entry: own entries, then each parent's in order",
             [{"name": "named", "hidden": True, "vendor": {"other/tool": 1},
               "cacheVariables": {"CMAKE_TOOLCHAIN_FILE": X86_64}},
              {"name": "edition", "hidden": True, **EDITION,
               "cacheVariables": {"CMAKE_TOOLCHAIN_FILE": I686, "X": "1"}},
              {"name": "default", "inherits": ["named", "edition"], "binaryDir": "${sourceDir}/d"},
              {"name": "own", "inherits": ["edition"], "binaryDir": "${sourceDir}/o",
               "vendor": {"other/tool": 2}, "cacheVariables": {"Y": "2"}}],
             "default SRC/d x64\nown SRC/o x86\n"),
        ]
        for name, presets, want in rows:
            with self.subTest(name):
                rc, out, err = run(presets, [])
                self.assertEqual((rc, out), (0, want), err)

    def test_relative_folders_and_a_chosen_preset(self):
        presets = [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
                    **EDITION},
                   {"name": "x64", "binaryDir": "${sourceDir}/build-x64", "toolchainFile": X86_64,
                    **EDITION}]
        self.assertEqual(run(presets, "--relative", ["x64"])[:2], (0, "x64 build-x64 x64\n"))

    def test_an_edition_name_stands_for_its_first_preset(self):
        presets = [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
                    **EDITION},
                   {"name": "wide", "binaryDir": "${sourceDir}/w", "toolchainFile": X86_64,
                    **EDITION},
                   {"name": "wide2", "binaryDir": "${sourceDir}/w2", "toolchainFile": X86_64,
                    **EDITION}]
        self.assertEqual(run(presets, "--relative", ["x64", "x86", "wide2"])[:2],
                         (0, "wide w x64\ndefault build x86\nwide2 w2 x64\n"))

    def test_an_unknown_or_hidden_preset_fails_naming_those_there_are(self):
        presets = [{"name": "base", "hidden": True, "binaryDir": "${sourceDir}/b"},
                   {"name": "default", "inherits": "base", "toolchainFile": I686, **EDITION}]
        for wanted in ("x64", "base"):
            with self.subTest(wanted):
                rc, out, err = run(presets, [wanted])
                self.assertNotEqual(rc, 0)
                self.assertEqual(out, "")
                self.assertIn(f"no configure preset or edition '{wanted}' (have: default;", err)


if __name__ == "__main__":
    unittest.main()
