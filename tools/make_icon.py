#!/usr/bin/env python3
"""Draws Ostrevan's icon, a division by zero, and writes it as an .ico file.

    make_icon.py <out.ico>

A blue tile carrying a white division sign and an amber zero. Every image is
32 bits per pixel with an alpha channel: 256 pixels stored as PNG, then 48,
32, 24 and 16 as bitmaps. The shapes are signed distance functions, so each
size is drawn afresh with smooth edges; ImageMagick (convert) writes the
file. The output depends on nothing but this file and ImageMagick.
"""
import math
import os
import subprocess
import sys
import tempfile

# On Windows "convert" is the system's file-system converter; ImageMagick 7,
# as MSYS2 has it, answers to "magick" with the same arguments.
CONVERT = "magick" if sys.platform == "win32" else "convert"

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


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) != 2:
        print("usage: make_icon.py <out.ico>", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as scratch:
        inputs = []
        for size in SIZES:
            raw = os.path.join(scratch, f"{size}.rgba")
            with open(raw, "wb") as f:
                f.write(bytes(c for row in draw(size) for p in row for c in p))
            inputs += ["-size", f"{size}x{size}", f"rgba:{raw}"]
        # ImageMagick's icon writer keeps the order, stores the 256-pixel
        # image as PNG and the others as 32-bit bitmaps with their masks.
        # No time or date chunk: the icon ends up in a reproducible image.
        subprocess.run([CONVERT, "-depth", "8", *inputs, "-strip",
                        "-define", "png:exclude-chunks=date,time", "ico:" + argv[1]], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
