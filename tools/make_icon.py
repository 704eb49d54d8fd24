#!/usr/bin/env python3
"""Draws Ostrevan's icon, a division by zero, and writes it as an .ico file.

    make_icon.py <out.ico>

A blue tile carrying a white division sign and an amber zero. Every image is
32 bits per pixel with an alpha channel: 256 pixels stored as PNG, then 48,
32, 24 and 16 as bitmaps with their masks. The shapes are signed distance
functions, so each size is drawn afresh with smooth edges. The file is
written here, byte by byte, compressor included: its bytes depend on nothing
but this file and the Python that runs it.
"""
import math
import struct
import sys
import zlib

SIZES = (256, 48, 32, 24, 16)

TILE_TOP = (0x3B, 0x73, 0xD9)
TILE_BOTTOM = (0x1B, 0x3A, 0x8C)
TILE_EDGE = (0x12, 0x28, 0x66)
WHITE = (0xFF, 0xFF, 0xFF)
AMBER = (0xFF, 0xB3, 0x1A)


def rounded_box(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
    return outside + min(max(qx, qy), 0.0) - r


def circle(x, y, cx, cy, r):
    return math.sqrt((x - cx) ** 2 + (y - cy) ** 2) - r


def ellipse(x, y, cx, cy, a, b):
    # A close approximation of the distance to an ellipse's outline.
    px, py = (x - cx) / a, (y - cy) / b
    k0 = math.sqrt(px * px + py * py)
    if k0 == 0.0:
        return -min(a, b)
    k1 = math.sqrt((px / a) ** 2 + (py / b) ** 2)
    return k0 * (k0 - 1.0) / k1


def coverage(distance, pixel):
    # Distance in image units, one pixel = `pixel` units: a linear ramp one
    # pixel wide across the edge.
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def over(dst, color, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + d * a * (1.0 - alpha)) / out_a for c, d in zip(color, (r, g, b))]
    return (mix[0], mix[1], mix[2], out_a)


def draw(size):
    """Rows of (r, g, b, a) bytes, top row first."""
    pixel = 1.0 / size
    # Small images get a slightly heavier stroke so the shapes survive.
    weight = 1.0 + max(0.0, (48 - size) / 48.0) * 0.6
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = []
        for i in range(size):
            x = (i + 0.5) * pixel
            px = (0.0, 0.0, 0.0, 0.0)
            tile = rounded_box(x, y, 0.5, 0.5, 0.45, 0.45, 0.14)
            px = over(px, TILE_EDGE, coverage(tile, pixel))
            t = min(max((y - 0.05) / 0.9, 0.0), 1.0)
            fill = tuple(a + (b - a) * t for a, b in zip(TILE_TOP, TILE_BOTTOM))
            px = over(px, fill, coverage(tile + max(pixel, 0.012), pixel))
            bar = rounded_box(x, y, 0.33, 0.5, 0.17, 0.045 * weight, 0.045 * weight)
            dot = min(circle(x, y, 0.33, 0.29, 0.068 * weight), circle(x, y, 0.33, 0.71, 0.068 * weight))
            px = over(px, WHITE, coverage(min(bar, dot), pixel))
            ring = abs(ellipse(x, y, 0.7, 0.5, 0.135, 0.235)) - 0.045 * weight
            px = over(px, AMBER, coverage(ring, pixel))
            r, g, b, a = px
            row.append((round(r), round(g), round(b), round(a * 255.0)))
        rows.append(row)
    return rows


# The container: an icon directory, then each image where its entry says.
# Windows' icon loader reads a PNG image by its signature and anything else
# as a bitmap with twice the height (colours above, the AND mask below).


def bitmap_image(rows):
    """A 32-bit bitmap with its AND mask, bottom row first, as an icon holds it."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    colours = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        colours += bytes(c for r, g, b, a in row for c in (b, g, r, a))
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            # Set where nothing is drawn, so that a screen without alpha
            # blending leaves those pixels alone; their colour is black.
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colours) + len(mask), 0, 0, 0, 0)
    return header + bytes(colours) + bytes(mask)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_image(rows):
    """An 8-bit RGBA PNG: IHDR, one IDAT, IEND; no time or text chunks."""
    size = len(rows)
    raw = bytearray()
    for row in rows:
        # Filter "Sub" on every row: the tile's flat runs become zeros.
        line = bytes(c for p in row for c in p)
        raw.append(1)
        raw += bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(line)))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib_stream(bytes(raw))) + png_chunk(b"IEND", b""))


# A deflate compressor of our own (RFC 1950/1951): greedy matching and the
# fixed Huffman codes. zlib's choices of matches are its own and may change
# between versions; these are ours, so the icon is the same everywhere.

LENGTH_BASE = (3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
               67, 83, 99, 115, 131, 163, 195, 227, 258)
LENGTH_EXTRA = (0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4,
                5, 5, 5, 5, 0)
DIST_BASE = (1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577)
DIST_EXTRA = (0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
              11, 11, 12, 12, 13, 13)
WINDOW = 32768
MAX_MATCH = 258
CHAIN = 64


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.bits = 0
        self.count = 0

    def put(self, value, width):
        """Least significant bit first, as deflate packs its fields."""
        self.bits |= value << self.count
        self.count += width
        while self.count >= 8:
            self.out.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def code(self, value, width):
        """A Huffman code, most significant bit first."""
        self.put(int(format(value, f"0{width}b")[::-1], 2), width)

    def finish(self):
        if self.count:
            self.out.append(self.bits & 0xFF)
        return bytes(self.out)


def literal(w, symbol):
    if symbol < 144:
        w.code(0x30 + symbol, 8)
    elif symbol < 256:
        w.code(0x190 + symbol - 144, 9)
    elif symbol < 280:
        w.code(symbol - 256, 7)
    else:
        w.code(0xC0 + symbol - 280, 8)


def match(w, length, distance):
    i = next(k for k in range(len(LENGTH_BASE) - 1, -1, -1) if LENGTH_BASE[k] <= length)
    literal(w, 257 + i)
    w.put(length - LENGTH_BASE[i], LENGTH_EXTRA[i])
    d = next(k for k in range(len(DIST_BASE) - 1, -1, -1) if DIST_BASE[k] <= distance)
    w.code(d, 5)
    w.put(distance - DIST_BASE[d], DIST_EXTRA[d])


def deflate(data):
    w = BitWriter()
    w.put(1, 1)  # the last block
    w.put(1, 2)  # fixed Huffman codes
    heads = {}
    n = len(data)
    pos = 0
    while pos < n:
        best_len, best_dist = 0, 0
        if pos + 3 <= n:
            key = data[pos:pos + 3]
            limit = min(MAX_MATCH, n - pos)
            for start in reversed(heads.get(key, ())):
                if pos - start > WINDOW:
                    break
                length = 3
                while length < limit and data[start + length] == data[pos + length]:
                    length += 1
                if length > best_len:
                    best_len, best_dist = length, pos - start
                    if length == limit:
                        break
        step = best_len if best_len >= 3 else 1
        if best_len >= 3:
            match(w, best_len, best_dist)
        else:
            literal(w, data[pos])
        for p in range(pos, min(pos + step, n - 2)):
            chain = heads.setdefault(data[p:p + 3], [])
            chain.append(p)
            if len(chain) > CHAIN:
                del chain[0]
        pos += step
    literal(w, 256)
    return w.finish()


def zlib_stream(data):
    # CMF 0x78: deflate, 32 KiB window; FLG 0x01: fastest-level hint, no
    # dictionary, and the check bits that make CMF*256+FLG a multiple of 31.
    return b"\x78\x01" + deflate(data) + struct.pack(">I", zlib.adler32(data))


def icon_file(images):
    """images: (size, bytes) in directory order."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def make_icon():
    return icon_file([(size, (png_image if size == 256 else bitmap_image)(draw(size)))
                      for size in SIZES])


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) != 2:
        print("usage: make_icon.py <out.ico>", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as f:
        f.write(make_icon())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
