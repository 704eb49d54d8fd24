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
X86 = {"vendor": {"ostrevan/edition": "x86"}}
X64 = {"vendor": {"ostrevan/edition": "x64"}}
X86_64 = "${sourceDir}/cmake/x86_64-w64-mingw32.cmake"
# The edition presets of the tree as written, and each one's facts.
TREE = os.path.dirname(os.path.dirname(os.path.abspath(READER)))


class Presets(unittest.TestCase):
    def test_each_visible_preset_with_its_folder_and_edition(self):
        rows = [
            ("plain presets",
             [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
               **X86},
              {"name": "x64", "binaryDir": "${sourceDir}/build-x64", "toolchainFile": X86_64,
               **X64}],
             "default SRC/build x86\nx64 SRC/build-x64 x64\n"),
            ("a hidden base whose folder one edition inherits and one sets",
             [{"name": "base", "hidden": True, "binaryDir": "${sourceDir}/out/${presetName}",
               "generator": "Ninja"},
              {"name": "default", "inherits": "base", "binaryDir": "${sourceDir}/build",
               "toolchainFile": I686, **X86},
              {"name": "x64", "inherits": ["base"], "toolchainFile": X86_64, **X64}],
             "default SRC/build x86\nx64 SRC/out/x64 x64\n"),
            ("an edition inherited through two levels",
             [{"name": "win", "hidden": True, "cacheVariables": {"CMAKE_TOOLCHAIN_FILE": I686},
               **X86},
              {"name": "mid", "hidden": True, "inherits": "win", "binaryDir": "${sourceDir}/b"},
              {"name": "default", "inherits": "mid"}],
             "default SRC/b x86\n"),
            ("a preset that names no edition, such as a checking lane, is left out",
             [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
               **X86},
              {"name": "checked", "binaryDir": "${sourceDir}/build-checked",
               "toolchainFile": I686},
              {"name": "checked-x64", "inherits": "checked", "binaryDir": "${sourceDir}/c64",
               "toolchainFile": X86_64}],
             "default SRC/build x86\n"),
            ("several parents: each value from the first parent that has it",
             [{"name": "a", "hidden": True, "binaryDir": "${sourceDir}/a"},
              {"name": "b", "hidden": True, "binaryDir": "${sourceDir}/b",
               "toolchainFile": X86_64, **X64},
              {"name": "c", "hidden": True, "toolchainFile": I686, **X86},
              {"name": "default", "inherits": ["a", "b", "c"]}],
             "default SRC/a x64\n"),
            ("dictionaries merged entry by entry: own entries, then each parent's in order",
             [{"name": "named", "hidden": True,
               "vendor": {"other/tool": 1, "ostrevan/edition": "x64"},
               "cacheVariables": {"CMAKE_TOOLCHAIN_FILE": X86_64}},
              {"name": "edition", "hidden": True, **X86,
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
                    **X86},
                   {"name": "x64", "binaryDir": "${sourceDir}/build-x64", "toolchainFile": X86_64,
                    **X64}]
        self.assertEqual(run(presets, "--relative", ["x64"])[:2], (0, "x64 build-x64 x64\n"))

    def test_an_edition_name_stands_for_its_first_preset(self):
        presets = [{"name": "default", "binaryDir": "${sourceDir}/build", "toolchainFile": I686,
                    **X86},
                   {"name": "wide", "binaryDir": "${sourceDir}/w", "toolchainFile": X86_64,
                    **X64},
                   {"name": "wide2", "binaryDir": "${sourceDir}/w2", "toolchainFile": X86_64,
                    **X64}]
        self.assertEqual(run(presets, "--relative", ["x64", "x86", "wide2"])[:2],
                         (0, "wide w x64\ndefault build x86\nwide2 w2 x64\n"))

    def test_an_unknown_or_hidden_preset_fails_naming_those_there_are(self):
        presets = [{"name": "base", "hidden": True, "binaryDir": "${sourceDir}/b"},
                   {"name": "default", "inherits": "base", "toolchainFile": I686, **X86}]
        for wanted in ("x64", "base"):
            with self.subTest(wanted):
                rc, out, err = run(presets, [wanted])
                self.assertNotEqual(rc, 0)
                self.assertEqual(out, "")
                self.assertIn(f"no configure preset or edition '{wanted}' (have: default;", err)


    def test_facts_of_each_edition_in_the_order_asked(self):
        def facts(edition, processor, arch, machine):
            return {"vendor": {"ostrevan/edition": edition, "ostrevan/processor": processor,
                               "ostrevan/wine-arch": arch, "ostrevan/pe-machine": machine}}

        presets = [{"name": "base", "hidden": True, "binaryDir": "${sourceDir}/out/${presetName}"},
                   {"name": "default", "inherits": "base", "binaryDir": "${sourceDir}/build",
                    **facts("x86", "i386", "win32", "014c")},
                   {"name": "x64", "inherits": "base", **facts("x64", "x86_64", "win64", "8664")},
                   # Takes its edition's facts and names a folder of its own.
                   {"name": "x64-again", "inherits": "x64", "binaryDir": "${sourceDir}/again"}]
        rows = [
            ("every fact", ["--relative", "--facts",
                            "preset,build-dir,edition,processor,wine-arch,pe-machine"], [],
             "default build x86 i386 win32 014c\nx64 out/x64 x64 x86_64 win64 8664\n"
             "x64-again again x64 x86_64 win64 8664\n"),
            ("a machine type with the Wine architecture, as the runner looks one up",
             ["--facts", "pe-machine,wine-arch"], [], "014c win32\n8664 win64\n8664 win64\n"),
            ("one fact of one edition, named by the edition", ["--facts", "pe-machine"], ["x86"],
             "014c\n"),
            ("absolute folders without --relative", ["--facts", "build-dir"], ["x64"],
             "SRC/out/x64\n"),
        ]
        for name, options, wanted, want in rows:
            with self.subTest(name):
                rc, out, err = run(presets, *options, wanted)
                self.assertEqual((rc, out), (0, want), err)

    def test_a_fact_a_preset_lacks_fails_naming_both(self):
        presets = [{"name": "default", "binaryDir": "${sourceDir}/b",
                    "vendor": {"ostrevan/edition": "x86", "ostrevan/wine-arch": "win32"}}]
        rc, out, err = run(presets, "--facts", "wine-arch,pe-machine", [])
        self.assertNotEqual(rc, 0)
        self.assertEqual(out, "")
        self.assertIn("preset 'default' names no pe-machine (vendor \"ostrevan/pe-machine\")", err)

    def test_checked_lanes_listed_apart_from_the_editions(self):
        presets = [{"name": "default", "binaryDir": "${sourceDir}/build", **X86},
                   {"name": "checked", "binaryDir": "${sourceDir}/build-checked",
                    "vendor": {"ostrevan/checked": "x86"}},
                   {"name": "checked-x64", "inherits": "checked",
                    "binaryDir": "${sourceDir}/build-checked-x64",
                    "vendor": {"ostrevan/checked": "x64"}}]
        rows = [
            ("every lane, with the edition it checks", ["--relative", "--checked"], [],
             "checked build-checked x86\nchecked-x64 build-checked-x64 x64\n"),
            ("a lane named by the edition it checks", ["--relative", "--checked"], ["x64"],
             "checked-x64 build-checked-x64 x64\n"),
            ("their names alone", ["--checked", "--facts", "preset"], [],
             "checked\nchecked-x64\n"),
            ("the editions leave the lanes out", ["--relative"], [], "default build x86\n"),
        ]
        for name, options, wanted, want in rows:
            with self.subTest(name):
                rc, out, err = run(presets, *options, wanted)
                self.assertEqual((rc, out), (0, want), err)

    def test_the_trees_own_editions_and_lanes(self):
        # The facts as the platform has them: i386 images are machine 014c and
        # run in a win32 prefix, x86_64 images 8664 in a win64 one.
        cases = [
            (["--relative", "--facts", "preset,build-dir,edition,processor,wine-arch,pe-machine"],
             "default build x86 i386 win32 014c\nx64 build-x64 x64 x86_64 win64 8664\n"),
            (["--relative", "--checked"],
             "checked build-checked x86\nchecked-x64 build-checked-x64 x64\n"),
        ]
        for options, want in cases:
            with self.subTest(" ".join(options)):
                p = subprocess.run([sys.executable, READER, *options, TREE],
                                   capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout), (0, want), p.stderr)


if __name__ == "__main__":
    unittest.main()
