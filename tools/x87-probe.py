#!/usr/bin/env python3
"""Raises each x87 floating-point exception on this machine's processor with
nothing in between: no Wine, no Windows image, no code of this project's,
only a few instructions run by this interpreter in a child process with the
exception unmasked, then an instruction that meets it. A processor that
raises it stops the child with SIGFPE; one that does not lets it return. An
emulator that leaves some of them out shows here which ones, and the tests
of those exceptions say nothing of the code there.

usage: x87-probe.py    one line per exception, "<name>: raised" or "<name>: not
                       raised"; exits 0 either way
"""

import ctypes
import mmap
import subprocess
import sys

PROLOGUE = bytes.fromhex("4883ec08")  # sub rsp, 8
CONTROL_WORD = bytes.fromhex("66c70424")  # mov word [rsp], imm16
LOAD_CONTROL = bytes.fromhex("d92c24")  # fldcw [rsp]
LEAVE = bytes.fromhex("dbe34883c408c3")  # fninit; add rsp, 8; ret

# name: (control word with that exception unmasked, the instructions that
# raise it and then meet it: fwait, or a store, which waits as well)
CASES = {
    # fldz; fldz; fdivp; fwait; fstp st(0)
    "invalid operation, met by fwait": (0x037E, bytes.fromhex("d9eed9eedef99bddd8")),
    # fstp st(0) of an empty stack; fwait
    "stack fault, met by fwait": (0x037E, bytes.fromhex("ddd89b")),
    # push 1; fld qword [rsp], the smallest denormal; fwait; fstp st(0); lea rsp, [rsp + 8]
    "denormal operand, met by fwait": (0x037D, bytes.fromhex("6a01dd04249bddd8488d642408")),
    # fld1; fldz; fdivp; fwait; fstp st(0)
    "zero divide, met by fwait": (0x037B, bytes.fromhex("d9e8d9eedef99bddd8")),
    # fld1; fldz; fdivp; fstp qword [rsp - 16]
    "zero divide, met by a store": (0x037B, bytes.fromhex("d9e8d9eedef9dd5c24f0")),
}


def run(name):
    control, body = CASES[name]
    code = PROLOGUE + CONTROL_WORD + control.to_bytes(2, "little") + LOAD_CONTROL + body + LEAVE
    page = mmap.mmap(-1, mmap.PAGESIZE, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    page.write(code)
    address = ctypes.addressof(ctypes.c_char.from_buffer(page))
    ctypes.CFUNCTYPE(None)(address)()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--raise":
        run(sys.argv[2])
        return 0
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    if len(sys.argv) != 1:
        print("usage: x87-probe.py", file=sys.stderr)
        return 2
    for name in CASES:
        child = subprocess.run([sys.executable, __file__, "--raise", name], check=False)
        print(f"{name}: {'raised' if child.returncode == -8 else 'not raised'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
