"""The form compiler: the bytes it writes, and the errors it stops the build with."""
import os
import subprocess
import sys
import tempfile
import unittest

COMPILER = sys.argv.pop(1) if len(sys.argv) > 1 else "tools/compile_form.py"
NAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stream_names.txt")


def name_table():
    """(name, allowed as a plain name, allowed as a property's name)"""
    with open(NAMES, encoding="ascii") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, plain, prop = line.split()
                yield name, plain == "yes", prop == "yes"


def run(text):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "f.form"), os.path.join(d, "f.bin")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.run([sys.executable, COMPILER, src, out], capture_output=True, text=True)
        data = None
        if p.returncode == 0:
            with open(out, "rb") as f:
                data = f.read()
        return p.returncode, data, p.stderr.replace(src, "f.form")


class CompileForm(unittest.TestCase):
    def test_values_encode_compactly_in_stream_order(self):
        rc, data, err = run(
            "object A: TB\n"
            "  I = -2\n  J = 300\n  K = $FFFFFFFF\n  L = 100000\n"
            "  S = 'it''s'#13#10'ä'\n  N = clBtnFace\n  E = []\n  F = [x, y]\n"
            "  T = (\n    'a'\n    1)\n"
            "  object C: TD\n  end\nend\n")
        self.assertEqual(rc, 0, err)
        self.assertEqual(
            data,
            b"OFS1" + b"\x02TB\x01A"
            + b"\x01I\x01\xfe" + b"\x01J\x02\x2c\x01" + b"\x01K\x01\xff"
            + b"\x01L\x03\xa0\x86\x01\x00"
            + b"\x01S\x04\x08\x00\x00\x00it's\r\n\xc3\xa4"
            + b"\x01N\x05\x09clBtnFace" + b"\x01E\x06\x00" + b"\x01F\x06\x01x\x01y\x00"
            + b"\x01T\x07\x04\x01\x00\x00\x00a\x01\x01\x00"
            + b"\x00" + b"\x02TD\x01C\x00\x00" + b"\x00")

    def test_bad_text_fails_with_the_line(self):
        cases = [
            ("object A: TB\n  X = \nend\n", "f.form:3: expected a value, found 'end'"),
            ("object A: TB\n  X = 1\n", "f.form:3: expected a property name, 'object' or 'end', found the end of the file"),
            ("object A TB\nend\n", "f.form:1: expected ':', found 'TB'"),
            ("object A: TB\n  X = 'open\nend\n", "f.form:2: unexpected character \"'\""),
            ("object A: TB\n  X = 4294967296\nend\n", "f.form:2: 4294967296 does not fit in 32 bits"),
            ("object A: TB\n  object C: TD\n  end\n  X = 1\nend\n", "f.form:4: properties must come before child objects"),
            ("object A: TB\nend\nobject B: TC\nend\n", "f.form:3: expected the end of the file after the last 'end', found 'object'"),
            ("object A: TB\n  X = [a b]\nend\n", "f.form:2: expected ',' or ']', found 'b'"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                rc, _, err = run(text)
                self.assertEqual(rc, 1)
                self.assertEqual(err.strip(), "compile_form: " + message)

    def test_names_as_the_form_reads_them(self):
        # The same table the form's reader is tested with.
        for name, plain, prop in name_table():
            for what, text, allowed in [
                ("object", f"object {name}: TB\nend\n", plain),
                ("identifier", f"object A: TB\n  X = {name}\nend\n", plain),
                ("property", f"object A: TB\n  {name} = 1\nend\n", prop),
            ]:
                with self.subTest(name=name, role=what):
                    rc, _, err = run(text)
                    self.assertEqual(rc, 0 if allowed else 1, err)


if __name__ == "__main__":
    unittest.main()
