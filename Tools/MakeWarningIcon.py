#!/usr/bin/env python3
"""Draws the updater's warning icon, App/Binary/warning.png: a yellow warning triangle with a
black border and a black exclamation mark on a transparent background, 56 x 55 pixels, RGBA with
8 bits per channel. Shapes are sampled 8 x 8 times per pixel for smooth edges.

With a second file name it also draws the icon as the window shows it, stretched into its 64 x 64
place, at twice that size (128 x 128): the window draws this one on displays whose scale is above
1, so that the outline there is drawn at the display's pixels, not blown up from the 56 x 55 ones.

The file is padded with a text chunk to exactly 3141 bytes, the size the resource table states,
so that the built-in resource keeps its documented length whatever zlib makes of the pixels.

Usage: MakeWarningIcon.py <output.png> [<output-128x128.png>]"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 56, 55
SHOWN_SIZE = 64          # the place the window draws the icon into, in its logical pixels
SHARP_SIZE = 2 * SHOWN_SIZE
FILE_SIZE = 3141
SAMPLES = 8
YELLOW = (255, 204, 0)
BLACK = (0, 0, 0)

# The triangle is a core triangle grown by a radius, which gives it rounded corners; the yellow
# face is the same core grown by less, so the black border has the same width all round.
CORE = ((28.0, 6.5), (6.5, 47.5), (49.5, 47.5))
OUTER_RADIUS = 4.5
INNER_RADIUS = 1.5


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_core(px, py):
    signs = []
    for i in range(3):
        (ax, ay), (bx, by) = CORE[i], CORE[(i + 1) % 3]
        signs.append((bx - ax) * (py - ay) - (by - ay) * (px - ax))
    return all(s >= 0 for s in signs) or all(s <= 0 for s in signs)


def core_distance(px, py):
    if inside_core(px, py):
        return 0.0
    return min(segment_distance(px, py, *CORE[i], *CORE[(i + 1) % 3]) for i in range(3))


def in_mark(px, py):
    # The bar narrows towards its foot; the dot sits below it.
    if 19.0 <= py <= 36.0:
        half = 3.0 - 1.2 * (py - 19.0) / 17.0
        if abs(px - 28.0) <= half:
            return True
    if math.hypot(px - 28.0, py - 19.0) <= 3.0:
        return True
    return math.hypot(px - 28.0, py - 42.0) <= 3.0


def pixel(x, y, fx=1.0, fy=1.0):
    """The pixel at (x, y) of a picture whose coordinates are the icon's times (1 / fx, 1 / fy)."""
    black = yellow = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = (x + (sx + 0.5) / SAMPLES) * fx
            py = (y + (sy + 0.5) / SAMPLES) * fy
            d = core_distance(px, py)
            if d > OUTER_RADIUS:
                continue
            if d <= INNER_RADIUS and not in_mark(px, py):
                yellow += 1
            else:
                black += 1
    covered = black + yellow
    if covered == 0:
        return (0, 0, 0, 0)
    colour = [round((BLACK[c] * black + YELLOW[c] * yellow) / covered) for c in range(3)]
    return (*colour, round(255 * covered / (SAMPLES * SAMPLES)))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


SIGNATURE = b"\x89PNG\r\n\x1a\n"


def image_chunks(width, height, fx=1.0, fy=1.0):
    rows = b"".join(b"\x00" + bytes(v for x in range(width) for v in pixel(x, y, fx, fy)) for y in range(height))
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    return header, chunk(b"IDAT", zlib.compress(rows, 9)), chunk(b"IEND", b"")


def write_sharp(path):
    header, body, end = image_chunks(SHARP_SIZE, SHARP_SIZE, WIDTH / SHARP_SIZE, HEIGHT / SHARP_SIZE)
    with open(path, "wb") as f:
        f.write(SIGNATURE + header + body + end)


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__.splitlines()[-1] + "\n")
        return 2
    header, body, end = image_chunks(WIDTH, HEIGHT)
    signature = SIGNATURE
    keyword = b"Comment\x00"
    used = len(signature) + len(header) + len(body) + len(end) + 12 + len(keyword)
    if used > FILE_SIZE:
        sys.stderr.write("MakeWarningIcon: the image needs %d bytes, more than %d\n" % (used, FILE_SIZE))
        return 1
    text = keyword + b"KVX-520 updater warning icon".ljust(FILE_SIZE - used, b" ")
    data = signature + header + chunk(b"tEXt", text) + body + end
    assert len(data) == FILE_SIZE
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    if len(sys.argv) == 3:
        write_sharp(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
