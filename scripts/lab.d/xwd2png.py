#!/usr/bin/env python3
"""Turns an XWD picture of the screen (as `xwd -root` writes it) into a PNG picture, with the standard
library only.

    xwd2png.py SCREEN.xwd OUT.png
"""
import struct
import sys
import zlib


def convert(src, dst):
    data = open(src, "rb").read()
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _map_entries,
     ncolors) = struct.unpack(">20I", data[:80])
    # Xvfb's frame-buffer file holds 32-bit pixels; xwd writes a depth-24 screen's as 3 bytes each, in
    # lines of bytes_per_line bytes.
    step = bits_per_pixel // 8 if bits_per_pixel in (24, 32) else 0
    if version != 7 or pixmap_format != 2 or step not in (3, 4):
        raise SystemExit(f"{src}: not a 24- or 32-bit ZPixmap XWD file (version {version}, format {pixmap_format}, "
                         f"{bits_per_pixel} bits, {bytes_per_line} bytes a line)")
    offset = header_size + ncolors * 12
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        if len(line) < width * step:
            raise SystemExit(f"{src}: cut off at line {y} of {height}")
        row = bytearray(b"\0")
        for x in range(0, width * step, step):
            p = int.from_bytes(line[x:x + step], order)
            row += bytes(((p >> rs) & 255, (p >> gs) & 255, (p >> bs) & 255))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    with open(dst, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    convert(sys.argv[1], sys.argv[2])
