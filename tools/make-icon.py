#!/usr/bin/env python3
"""Draws the Talvo Brevane mark and writes app/talvo.png and app/vlapp.ico.

The mark is a white T on a rounded blue square, lighter at the top, with a gold
corner stone. It is drawn from shapes in a unit square, so every size is rendered
from the same drawing rather than scaled from another bitmap. The output is
byte-for-byte reproducible: after changing the drawing, run the script again and
commit both files.

Usage: python3 tools/make-icon.py [output folder, default: app/ of this repository]
"""

import pathlib
import struct
import sys
import zlib

BLUE_TOP = (41, 104, 142)
BLUE_BOTTOM = (20, 58, 84)
WHITE = (255, 255, 255)
GOLD = (224, 165, 38)

PNG_SIZE = 64
ICON_SIZES = (16, 32, 48)
SAMPLES = 8  # per pixel and axis: edges get 64 levels of coverage


def inside_rounded_square(x, y, inset=0.03, radius=0.2):
    low, high = inset + radius, 1.0 - inset - radius
    if not (inset <= x <= 1.0 - inset and inset <= y <= 1.0 - inset):
        return False
    cx = min(max(x, low), high)
    cy = min(max(y, low), high)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_box(x, y, left, top, right, bottom):
    return left <= x <= right and top <= y <= bottom


def colour_at(x, y):
    """The mark's colour at a point of the unit square, or None outside it."""
    if not inside_rounded_square(x, y):
        return None
    if inside_box(x, y, 0.22, 0.22, 0.78, 0.36) or inside_box(x, y, 0.43, 0.22, 0.57, 0.78):
        return WHITE
    if inside_box(x, y, 0.64, 0.64, 0.78, 0.78):
        return GOLD
    return tuple(round(top + (bottom - top) * y) for top, bottom in zip(BLUE_TOP, BLUE_BOTTOM))


def render(size):
    """Rows of (r, g, b, a) pixels, top row first, colours averaged over the covered samples."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = colour_at((px * SAMPLES + sx + 0.5) * step, (py * SAMPLES + sy + 0.5) * step)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(t / covered) for t in total) + (round(255 * covered / SAMPLES ** 2),))
        rows.append(row)
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(channel for pixel in row for channel in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def encode_icon_image(rows):
    """One icon image as Windows keeps it: a 32-bit bottom-up DIB followed by its AND mask.

    The DIB header states twice the height because the mask is counted in; the mask is
    still read by old renderers that ignore the alpha channel, so it marks the fully
    transparent pixels."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def encode_icon(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "app"
    (folder / "talvo.png").write_bytes(encode_png(render(PNG_SIZE)))
    (folder / "vlapp.ico").write_bytes(encode_icon([(size, encode_icon_image(render(size))) for size in ICON_SIZES]))


if __name__ == "__main__":
    main()
