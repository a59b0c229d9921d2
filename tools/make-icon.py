#!/usr/bin/env python3
"""Draws the Talvo Brevane mark and writes every icon file of the program.

The mark is a white T on a rounded blue square, lighter at the top, with a gold
corner stone. It is drawn from shapes in a unit square, so every size is rendered
from the same drawing rather than scaled from another bitmap, and the same shapes
give the scalable SVG. The output is byte-for-byte reproducible: after changing the
drawing, run the script again and commit all the files it writes:

  app/talvo.png, app/vlapp.ico                 the window's icon and the Windows icon
  packaging/hicolor/<N>x<N>/apps/talvo-brevane.png, packaging/hicolor/scalable/apps/talvo-brevane.svg
                                               the Linux desktop's icons, installed by the package

Usage: python3 tools/make-icon.py [output folder, default: this repository]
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
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICON_NAME = "talvo-brevane"  # the desktop entry's Icon=
SAMPLES = 8  # per pixel and axis: edges get 64 levels of coverage


# The shapes, in the unit square: the rounded square's inset and corner radius, the two
# bars of the T and the corner stone as (left, top, right, bottom).
INSET, RADIUS = 0.03, 0.2
T_BARS = ((0.22, 0.22, 0.78, 0.36), (0.43, 0.22, 0.57, 0.78))
STONE = (0.64, 0.64, 0.78, 0.78)


def inside_rounded_square(x, y, inset=INSET, radius=RADIUS):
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
    if any(inside_box(x, y, *bar) for bar in T_BARS):
        return WHITE
    if inside_box(x, y, *STONE):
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


def hex_colour(colour):
    return "#" + "".join(f"{channel:02x}" for channel in colour)


def encode_svg(size=256):
    """The same shapes as colour_at, scaled to a square of the given size."""
    def box(left, top, right, bottom, colour):
        return (f'  <rect x="{left * size:g}" y="{top * size:g}" width="{(right - left) * size:g}" '
                f'height="{(bottom - top) * size:g}" fill="{hex_colour(colour)}"/>\n')
    side = (1.0 - 2 * INSET) * size
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">\n'
            f'  <linearGradient id="blue" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="{size}">\n'
            f'    <stop offset="0" stop-color="{hex_colour(BLUE_TOP)}"/>\n'
            f'    <stop offset="1" stop-color="{hex_colour(BLUE_BOTTOM)}"/>\n'
            f'  </linearGradient>\n'
            f'  <rect x="{INSET * size:g}" y="{INSET * size:g}" width="{side:g}" height="{side:g}" '
            f'rx="{RADIUS * size:g}" fill="url(#blue)"/>\n'
            + "".join(box(*bar, WHITE) for bar in T_BARS) + box(*STONE, GOLD) + "</svg>\n").encode()


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main():
    if len(sys.argv) > 1:
        app = packaging = pathlib.Path(sys.argv[1])
    else:
        top = pathlib.Path(__file__).resolve().parent.parent
        app, packaging = top / "app", top / "packaging"
    write(app / "talvo.png", encode_png(render(PNG_SIZE)))
    write(app / "vlapp.ico", encode_icon([(size, encode_icon_image(render(size))) for size in ICON_SIZES]))
    for size in HICOLOR_SIZES:
        write(packaging / "hicolor" / f"{size}x{size}" / "apps" / f"{ICON_NAME}.png", encode_png(render(size)))
    write(packaging / "hicolor" / "scalable" / "apps" / f"{ICON_NAME}.svg", encode_svg())


if __name__ == "__main__":
    main()
