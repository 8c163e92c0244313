#!/usr/bin/env python3
"""Writes the screen of an Xvfb started with -fbdir as a PNG.

usage: xwd_to_png.py FBDIR/Xvfb_screen0 OUT.png

Xvfb keeps its frame buffer in that file in the XWD format: a header of
big-endian 32-bit fields, the window name, the colour map, then the pixels
(24-bit colour in 32-bit pixels here). Only that form is read.
"""

import struct
import sys
import zlib


def main() -> int:
    source, out = sys.argv[1:3]
    with open(source, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel != 32 or depth not in (24, 32):
        print(f"{source}: {bits_per_pixel}-bit pixels are not read here", file=sys.stderr)
        return 1
    start = header_size + ncolors * 12

    def byte_of(mask: int) -> int:
        # Which byte of a stored pixel holds the 8 bits of this mask.
        index = ((mask & -mask).bit_length() - 1) // 8
        return index if byte_order == 0 else 3 - index

    offsets = [byte_of(m) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        rgb = bytearray(width * 3)
        for channel, offset in enumerate(offsets):
            rgb[channel::3] = line[offset::4]
        rows.append(0)
        rows += rgb

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
