#!/usr/bin/env python3
"""Draws the three status images (36x36 RGBA PNG) into this folder: the program's mark, a
"Z", in black on a transparent background. "off" is the mark at 45 % opacity (alpha at most
115), "on" fully opaque, "busy" the opaque mark with a dot a third of the image wide in the
top-right corner, a transparent gap between dot and mark. The build compiles the files in.

    python3 src/menu/status_images/make.py
"""
import os
import struct
import zlib

SIZE = 36
SAMPLES = 4  # per pixel and axis, for the anti-aliased edges

# The mark as polygons in pixel coordinates, y downward.
MARK = [
    [(7, 7), (29, 7), (29, 12), (7, 12)],        # top bar
    [(23, 12), (29, 12), (13, 24), (7, 24)],     # diagonal
    [(7, 24), (29, 24), (29, 29), (7, 29)],      # bottom bar
]
DOT = (30.0, 6.0, 6.0)  # centre x, y and radius
GAP = 2.5               # transparent ring around the dot


def inside(poly, x, y):
    hit = False
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def near_dot(x, y, extra):
    cx, cy, r = DOT
    return (x - cx) ** 2 + (y - cy) ** 2 <= (r + extra) ** 2


def coverage(px, py, busy):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if busy and near_dot(x, y, 0):
                hits += 1
            elif busy and near_dot(x, y, GAP):
                pass
            elif any(inside(p, x, y) for p in MARK):
                hits += 1
    return hits / SAMPLES ** 2


def png(alpha_rows):
    raw = b"".join(b"\0" + bytes(v for a in row for v in (0, 0, 0, a)) for row in alpha_rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def image(opacity, busy):
    return png([[round(coverage(x, y, busy) * opacity) for x in range(SIZE)]
                for y in range(SIZE)])


here = os.path.dirname(os.path.abspath(__file__))
for name, opacity, busy in (("off", 115, False), ("on", 255, False), ("busy", 255, True)):
    with open(os.path.join(here, name + ".png"), "wb") as f:
        f.write(image(opacity, busy))
