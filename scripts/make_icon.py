#!/usr/bin/env python3
"""Draws the console's icon: a dark rounded tile with a green prompt chevron
and a cursor bar, 256 x 256 RGBA, written as a PNG with the standard library.

Usage: make_icon.py OUT.png
The result is committed (src/lib/libdbg/debug_icon.png); run this only to
change the picture.
"""
import struct
import sys
import zlib

SIZE = 256
SUB = 4  # samples per pixel along each axis, for smooth edges

BG = (24, 30, 38)
EDGE = (64, 160, 96)
FG = (110, 220, 140)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / float(dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def sample(x, y):
    """Colour and alpha of one sample point, or None outside the tile."""
    if not in_round_rect(x, y, 8, 8, 248, 248, 44):
        return None
    if not in_round_rect(x, y, 18, 18, 238, 238, 36):
        return EDGE
    if near_segment(x, y, 62, 78, 128, 128, 15) or near_segment(x, y, 128, 128, 62, 178, 15):
        return FG
    if 146 <= x <= 200 and 160 <= y <= 186:
        return FG
    return BG


def pixel(px, py):
    r = g = b = a = 0
    for sy in range(SUB):
        for sx in range(SUB):
            c = sample(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
            if c:
                r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
    if a == 0:
        return (0, 0, 0, 0)
    return (r // a, g // a, b // a, a * 255 // (SUB * SUB))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
