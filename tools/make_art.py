#!/usr/bin/env python3
"""Draws the program's artwork into assets/: logo.png (497x306), wordmark.png
(58x5) and the program icon vantro-chat.ico. Standard library only; run it
again after changing a shape and commit the files it writes."""

import math
import struct
import zlib
from pathlib import Path

ASSETS = Path(__file__).resolve().parent.parent / "assets"

LIME = (0xB6, 0xFF, 0x3B)
ACCENT = (0xC6, 0xA8, 0xFF)
NIGHT = (0x13, 0x0C, 0x24)
WHITE = (0xF5, 0xF2, 0xFF)


def png_bytes(width, height, rgba):
    """8-bit RGBA PNG of rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in rgba:
        raw.append(0)
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# Shapes as signed distances in pixels (negative inside).
def rounded_box(px, py, left, top, right, bottom, radius):
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def triangle(px, py, a, b, c):
    """Distance to a triangle given counter-clockwise or clockwise."""
    def edge(p0, p1):
        ex, ey = p1[0] - p0[0], p1[1] - p0[1]
        wx, wy = px - p0[0], py - p0[1]
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        return math.hypot(dx, dy), ex * wy - ey * wx
    d0, s0 = edge(a, b)
    d1, s1 = edge(b, c)
    d2, s2 = edge(c, a)
    inside = (s0 >= 0 and s1 >= 0 and s2 >= 0) or (s0 <= 0 and s1 <= 0 and s2 <= 0)
    d = min(d0, d1, d2)
    return -d if inside else d


def coverage(distance, scale):
    return max(0.0, min(1.0, 0.5 - distance / scale))


def over(dst, colour, alpha):
    """Straight-alpha 'over' of a colour with coverage alpha onto dst."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + d * a * (1 - alpha)) / out_a for c, d in zip(colour, (r, g, b))]
    return (mix[0], mix[1], mix[2], out_a)


def bubble(px, py, s, left, top, right, bottom, tail):
    """A speech bubble: rounded box plus a tail triangle, at scale s."""
    body = rounded_box(px, py, left * s, top * s, right * s, bottom * s, 58 * s)
    tip = triangle(px, py, *[(x * s, y * s) for x, y in tail])
    return min(body, tip)


def wave_bars(px, py, s, centre_x, centre_y):
    """Five rounded bars of a sound wave, cut into the front bubble."""
    distance = float("inf")
    for index, half in enumerate((22, 44, 64, 44, 22)):
        x = centre_x + (index - 2) * 44
        distance = min(distance, rounded_box(px, py, (x - 13) * s, (centre_y - half) * s, (x + 13) * s,
                                             (centre_y + half) * s, 13 * s))
    return distance


def paint_mark(width, height, s, dx, dy, with_back):
    """The mark: a lime bubble with a dark sound wave, and behind it a
    lavender bubble. s scales the 497x306 design, (dx, dy) moves it."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            px, py = x + 0.5 - dx, y + 0.5 - dy
            pixel = (0.0, 0.0, 0.0, 0.0)
            if with_back:
                back = bubble(px, py, s, 196, 8, 489, 196, [(400, 150), (470, 250), (330, 190)])
                pixel = over(pixel, ACCENT, coverage(back, 1))
                # A dark ring keeps the two bubbles apart.
                front_ring = bubble(px, py, s, 8, 60, 376, 262, [(60, 230), (40, 300), (150, 250)]) - 10 * s
                pixel = over(pixel, NIGHT, coverage(front_ring, 1) * pixel[3])
            front = bubble(px, py, s, 8, 60, 376, 262, [(60, 230), (40, 300), (150, 250)])
            pixel = over(pixel, LIME, coverage(front, 1))
            bars = wave_bars(px, py, s, 192, 161)
            pixel = over(pixel, NIGHT, coverage(bars, 1) * pixel[3])
            row.append(tuple(int(round(c)) for c in pixel[:3]) + (int(round(pixel[3] * 255)),))
        rows.append(row)
    return rows


GLYPHS = {
    "V": ["X...X", "X...X", "X...X", ".X.X.", "..X.."],
    "A": [".XX.", "X..X", "XXXX", "X..X", "X..X"],
    "N": ["X..X", "XX.X", "X.XX", "X..X", "X..X"],
    "T": ["XXXXX", "..X..", "..X..", "..X..", "..X.."],
    "R": ["XXX.", "X..X", "XXX.", "X.X.", "X..X"],
    "O": [".XX.", "X..X", "X..X", "X..X", ".XX."],
    "C": [".XXX", "X...", "X...", "X...", ".XXX"],
    "H": ["X..X", "X..X", "XXXX", "X..X", "X..X"],
}


def paint_wordmark():
    """58x5 pixel lettering: the name in white, "CHAT" in lime."""
    width, height = 58, 5
    rows = [[(0, 0, 0, 0)] * width for _ in range(height)]
    x = 2
    for word, colour in (("VANTRO", WHITE), ("CHAT", LIME)):
        for letter in word:
            glyph = GLYPHS[letter]
            for gy, line in enumerate(glyph):
                for gx, mark in enumerate(line):
                    if mark == "X":
                        rows[gy][x + gx] = colour + (255,)
            x += len(glyph[0]) + 1
        x += 2
    assert x - 3 + 2 == width, x
    return width, height, rows


def ico_bytes(images):
    """An .ico of (size, rows) entries: 32-bit DIBs, and PNG for 256."""
    entries, blobs = [], []
    for size, rows in images:
        if size >= 256:
            blob = png_bytes(size, size, rows)
        else:
            header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
            pixels = bytearray()
            for row in reversed(rows):
                for r, g, b, a in row:
                    pixels.extend((b, g, r, a))
            mask_stride = ((size + 31) // 32) * 4
            mask = bytearray()
            for row in reversed(rows):
                bits = bytearray(mask_stride)
                for x, pixel in enumerate(row):
                    if pixel[3] == 0:
                        bits[x // 8] |= 0x80 >> (x % 8)
                mask.extend(bits)
            blob = header + bytes(pixels) + bytes(mask)
        entries.append(size)
        blobs.append(blob)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in zip(entries, blobs):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def main():
    ASSETS.mkdir(exist_ok=True)
    (ASSETS / "logo.png").write_bytes(png_bytes(497, 306, paint_mark(497, 306, 1.0, 0, 0, True)))
    width, height, rows = paint_wordmark()
    (ASSETS / "wordmark.png").write_bytes(png_bytes(width, height, rows))
    icons = []
    for size in (16, 24, 32, 48, 64, 256):
        # The front bubble alone, centred in the square.
        s = size / 384.0
        icons.append((size, paint_mark(size, size, s, 0, (size - 300 * s) / 2 - 4 * s, False)))
    (ASSETS / "vantro-chat.ico").write_bytes(ico_bytes(icons))


if __name__ == "__main__":
    main()
