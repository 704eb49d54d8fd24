#!/usr/bin/env python3
"""Turns a readable form description into the compact binary form stream.

    compile_form.py <name.form> <stream.bin>

The text names one object per block, its properties in the order they are
to be set, and its child objects:

    object Form1: TForm1
      Caption = 'Form1'
      Font.Style = []
      object Button1: TButton
        OnClick = Button1Click
      end
    end

Values are integers (-12, $1F), strings ('it''s', #13#10, or both side by
side), identifiers (False, clBtnFace, Button1Click), sets of identifiers
([akLeft, akTop]) and lists of values (( 'line one' 'line two' )).

This tool checks only the syntax. Whether a class, property, field, method
or identifier exists is the reader's business: the program refuses an
unknown name with an error when it reads the stream.

The stream ("OFS1" and then one object), all integers little-endian:
    object   = name(class) name(object) property* 0x00 object* 0x00
    property = name value
    name     = u8 length (1..255), an identifier: a letter or '_', then
               letters, digits and '_'; a property's name may join
               several with '.' (Font.Height)
    value    = 0x01 i8 | 0x02 i16 | 0x03 i32
             | 0x04 u32 length, UTF-8 bytes          (string)
             | 0x05 name                             (identifier)
             | 0x06 name* 0x00                       (set)
             | 0x07 value* 0x00                      (list)
"""
import re
import struct
import sys

SIGNATURE = b"OFS1"
INT8, INT16, INT32, STRING, IDENT, SET, LIST = range(1, 8)
END = b"\x00"

TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r]+)
  | (?P<newline>\n)
  | (?P<comment>//[^\n]*)
  | (?P<number>-?\$[0-9A-Fa-f]+|-?[0-9]+)
  | (?P<string>(?:'(?:[^'\n]|'')*'|\#[0-9]+)+)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<punct>[:=\[\](),])
    """,
    re.VERBOSE,
)
STRING_PART = re.compile(r"'((?:[^']|'')*)'|#([0-9]+)")


class FormError(Exception):
    pass


def tokenize(text, path):
    tokens, line, pos = [], 1, 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise FormError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind == "newline":
            line += 1
        elif kind not in ("space", "comment"):
            tokens.append((kind, m.group(), line))
        pos = m.end()
    tokens.append(("eof", "", line))
    return tokens


def decode_string(token, path, line):
    out = []
    for m in STRING_PART.finditer(token):
        if m.group(1) is not None:
            out.append(m.group(1).replace("''", "'"))
        else:
            code = int(m.group(2))
            if code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
                raise FormError(f"{path}:{line}: #{code} is not a character")
            out.append(chr(code))
    return "".join(out)


class Parser:
    def __init__(self, text, path):
        self.path = path
        self.tokens = tokenize(text, path)
        self.at = 0

    def peek(self):
        return self.tokens[self.at]

    def take(self, kind=None, text=None, what=None):
        tok = self.tokens[self.at]
        if (kind and tok[0] != kind) or (text is not None and tok[1] != text):
            want = what or (repr(text) if text is not None else kind)
            got = "the end of the file" if tok[0] == "eof" else repr(tok[1])
            raise FormError(f"{self.path}:{tok[2]}: expected {want}, found {got}")
        self.at += 1
        return tok

    def name(self, what, dotted=False):
        tok = self.take("name", what=what)
        if not dotted and "." in tok[1]:
            raise FormError(f"{self.path}:{tok[2]}: {what} may not contain '.': {tok[1]}")
        if len(tok[1]) > 255:
            raise FormError(f"{self.path}:{tok[2]}: {what} is longer than 255 characters")
        return tok[1]

    def parse(self):
        root = self.object()
        self.take("eof", what="the end of the file after the last 'end'")
        return root

    def object(self):
        self.take("name", "object", what="'object'")
        name = self.name("an object name")
        self.take("punct", ":")
        cls = self.name("a class name")
        props, children = [], []
        while True:
            kind, text, _ = self.peek()
            if kind == "name" and text == "end":
                self.at += 1
                return (cls, name, props, children)
            if kind == "name" and text == "object":
                children.append(self.object())
                continue
            if children:
                tok = self.peek()
                raise FormError(f"{self.path}:{tok[2]}: properties must come before child objects")
            prop = self.name("a property name, 'object' or 'end'", dotted=True)
            if prop in ("object", "end"):
                raise FormError(f"{self.path}:{self.peek()[2]}: '{prop}' cannot name a property")
            self.take("punct", "=")
            props.append((prop, self.value()))

    def value(self):
        kind, text, line = self.take()
        if kind == "number":
            negative = text.startswith("-")
            digits = text.lstrip("-")
            v = int(digits[1:], 16) if digits.startswith("$") else int(digits)
            v = -v if negative else v
            if not -(2**31) <= v <= 2**32 - 1:
                raise FormError(f"{self.path}:{line}: {text} does not fit in 32 bits")
            if v >= 2**31:  # $FFFFFFFF style: the bit pattern of a negative value
                v -= 2**32
            return ("int", v)
        if kind == "string":
            return ("string", decode_string(text, self.path, line))
        if kind == "name" and text not in ("object", "end"):
            if "." in text:
                raise FormError(f"{self.path}:{line}: an identifier value may not contain '.': {text}")
            return ("ident", text)
        if kind == "punct" and text == "[":
            items = []
            if self.peek()[1] != "]":
                items.append(self.name("a set member"))
                while self.peek()[1] == ",":
                    self.at += 1
                    items.append(self.name("a set member"))
            self.take("punct", "]", what="',' or ']'")
            return ("set", items)
        if kind == "punct" and text == "(":
            items = []
            while self.peek()[1] != ")":
                if self.peek()[0] == "eof":
                    self.take("punct", ")")
                items.append(self.value())
            self.at += 1
            return ("list", items)
        got = "the end of the file" if kind == "eof" else repr(text)
        raise FormError(f"{self.path}:{line}: expected a value, found {got}")


def encode_name(name):
    data = name.encode("ascii")
    return bytes([len(data)]) + data


def encode_value(value):
    kind, v = value
    if kind == "int":
        if -128 <= v <= 127:
            return bytes([INT8]) + struct.pack("<b", v)
        if -32768 <= v <= 32767:
            return bytes([INT16]) + struct.pack("<h", v)
        return bytes([INT32]) + struct.pack("<i", v)
    if kind == "string":
        data = v.encode("utf-8")
        return bytes([STRING]) + struct.pack("<I", len(data)) + data
    if kind == "ident":
        return bytes([IDENT]) + encode_name(v)
    if kind == "set":
        return bytes([SET]) + b"".join(encode_name(n) for n in v) + END
    return bytes([LIST]) + b"".join(encode_value(item) for item in v) + END


def encode_object(obj):
    cls, name, props, children = obj
    out = [encode_name(cls), encode_name(name)]
    for prop, value in props:
        out.append(encode_name(prop) + encode_value(value))
    out.append(END)
    out.extend(encode_object(child) for child in children)
    out.append(END)
    return b"".join(out)


def compile_form(text, path):
    return SIGNATURE + encode_object(Parser(text, path).parse())


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) != 3:
        print("usage: compile_form.py <name.form> <stream.bin>", file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source, encoding="utf-8") as f:
            text = f.read()
        data = compile_form(text, source)
    except (FormError, UnicodeDecodeError) as e:
        print(f"compile_form: {e}", file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
