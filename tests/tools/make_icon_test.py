#!/usr/bin/env python3
"""The icon tool writes the same bytes every time, in the layout the
program's resource and Windows' icon loader expect: five entries whose
sizes and offsets tile the file, the 256-pixel image a PNG whose image data
inflates to 256 filtered rows, the others 32-bit bitmaps with their masks.

    make_icon_test.py MAKE_ICON_PY
"""

import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (256, 48, 32, 24, 16)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def png_checks(data):
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"256: PNG signature, got {data[:8]!r}"):
        return
    chunks = []
    pos = 8
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        check(crc == zlib.crc32(kind + body), f"256: CRC of chunk {kind!r}")
        chunks.append((kind, body))
        pos += 12 + length
    check(pos == len(data), f"256: chunks end at {pos}, the image at {len(data)}")
    kinds = [k for k, _ in chunks]
    check(kinds == [b"IHDR", b"IDAT", b"IEND"], f"256: chunks IHDR IDAT IEND, got {kinds}")
    ihdr = dict(chunks).get(b"IHDR", b"")
    check(ihdr == struct.pack(">IIBBBBB", 256, 256, 8, 6, 0, 0, 0),
          f"256: IHDR 256x256, 8-bit RGBA, no interlace; got {ihdr.hex()}")
    try:
        raw = zlib.decompress(dict(chunks).get(b"IDAT", b""))
    except zlib.error as e:
        check(False, f"256: IDAT does not inflate: {e}")
        return
    if not check(len(raw) == 256 * (1 + 1024), f"256: {len(raw)} bytes inflated, expected 262400"):
        return
    rows = [raw[r * 1025:(r + 1) * 1025] for r in range(256)]
    if not check(all(row[0] <= 4 for row in rows), "256: every row's filter type is 0 to 4"):
        return
    pixels = unfilter(rows)
    # The tile has rounded corners and a solid middle.
    check(pixels[0][3] == 0, f"256: the corner is clear, alpha {pixels[0][3]}")
    check(pixels[128][128 * 4 + 3] == 255, f"256: the centre is opaque, alpha {pixels[128][515]}")


def unfilter(rows):
    """The five PNG filter types undone, four bytes a pixel."""
    out = []
    above = bytearray(1024)
    for row in rows:
        kind, line = row[0], bytearray(row[1:])
        for i in range(1024):
            a = line[i - 4] if i >= 4 else 0
            b = above[i]
            c = above[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        out.append(line)
        above = line
    return out


def bitmap_checks(size, data):
    fields = struct.unpack("<IiiHHIIiiII", data[:40])
    check(fields[:6] == (40, size, 2 * size, 1, 32, 0),
          f"{size}: header (size, width, height, planes, bits, compression) "
          f"expected (40, {size}, {2 * size}, 1, 32, 0), got {fields[:6]}")
    stride = (size + 31) // 32 * 4
    colours = size * size * 4
    if not check(len(data) == 40 + colours + stride * size,
                 f"{size}: {len(data)} bytes, expected {40 + colours + stride * size}"):
        return
    mask = data[40 + colours:]
    clear = 0
    for y in range(size):
        for x in range(size):
            alpha = data[40 + (y * size + x) * 4 + 3]
            bit = mask[y * stride + x // 8] >> (7 - x % 8) & 1
            clear += bit
            check(bit == (alpha == 0),
                  f"{size}: mask bit at ({x},{y}) is {bit} where alpha is {alpha}")
    # The tile has rounded corners and a solid middle.
    check(0 < clear < size * size, f"{size}: the mask clears {clear} of {size * size} pixels")
    centre = 40 + (size // 2 * size + size // 2) * 4 + 3
    check(data[centre] == 255, f"{size}: the centre is opaque, alpha {data[centre]}")


def main(argv):
    tool = argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        files = [pathlib.Path(scratch, f"{n}.ico") for n in ("a", "b")]
        for f in files:
            subprocess.run([sys.executable, tool, str(f)], check=True)
        a, b = (f.read_bytes() for f in files)
    check(a == b, "two runs write the same bytes")

    reserved, kind, count = struct.unpack("<HHH", a[:6])
    check((reserved, kind, count) == (0, 1, 5), f"directory (0, 1, 5), got {(reserved, kind, count)}")
    offset = 6 + 16 * len(SIZES)
    for i, size in enumerate(SIZES):
        w, h, colours, res, planes, bits, length, at = struct.unpack(
            "<BBBBHHII", a[6 + 16 * i:22 + 16 * i])
        check((w, h, colours, res, planes, bits) == (size % 256, size % 256, 0, 0, 1, 32),
              f"entry {i}: expected {size}px, 32 bits, got {(w, h, colours, res, planes, bits)}")
        check(at == offset, f"entry {i}: offset {at}, expected {offset} (right after the one before)")
        image = a[at:at + length]
        offset = at + length
        if size == 256:
            png_checks(image)
        else:
            bitmap_checks(size, image)
    check(offset == len(a), f"the images end at {offset}, the file at {len(a)}")

    for f in failures[:20]:
        print("FAIL", f)
    if len(failures) > 20:
        print(f"... and {len(failures) - 20} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
