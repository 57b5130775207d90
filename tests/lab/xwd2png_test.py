#!/usr/bin/env python3
"""The lab's screenshots are the X server's own pictures, as `xwd -root` writes them: a depth-24 screen
comes as 3-byte pixels in lines padded to bytes_per_line (Xvfb: 4 bytes a pixel's worth), after a
header with the window's name and a colour map. The converter must turn that, and 32-bit pixels, into
a PNG of the same pixels: a converter that takes every pixel for 4 bytes squeezes the picture and
mixes its colours, one that ignores the line padding shears it.

    xwd2png_test.py XWD2PNG_SCRIPT
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def picture(width, height):
    return [[((x * 37 + y) % 256, (y * 53) % 256, (x * y) % 256) for x in range(width)] for y in range(height)]


def xwd(pixels, bits_per_pixel):
    height, width = len(pixels), len(pixels[0])
    step = bits_per_pixel // 8
    bytes_per_line = width * 4  # the server's lines, whatever the pixels take
    name = b"xwdump\0"
    header = struct.pack(">25I", 100 + len(name), 7, 2, 24, width, height, 0, 0, 32, 0, 8, bits_per_pixel,
                         bytes_per_line, 5, 0xFF0000, 0x00FF00, 0x0000FF, 8, 256, 256, width, height, 0, 0, 0)
    colours = b"".join(struct.pack(">IHHHBB", i, i * 257, i * 257, i * 257, 7, 0) for i in range(256))
    lines = b""
    for row in pixels:
        line = b"".join(((r << 16) | (g << 8) | b).to_bytes(step, "little") for r, g, b in row)
        lines += line.ljust(bytes_per_line, b"\0")
    return header + name + colours + lines


def png_pixels(path):
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    rows, line = [], 1 + width * 3
    for y in range(height):
        chunk = raw[y * line + 1:(y + 1) * line]
        rows.append([tuple(chunk[x * 3:x * 3 + 3]) for x in range(width)])
    return rows


def main():
    script = sys.argv[1]
    failures = []
    pixels = picture(13, 7)  # odd sizes, so that a wrong pixel size or line length shows
    with tempfile.TemporaryDirectory() as tmp:
        for bits in (24, 32):
            src, dst = os.path.join(tmp, f"{bits}.xwd"), os.path.join(tmp, f"{bits}.png")
            open(src, "wb").write(xwd(pixels, bits))
            run = subprocess.run([sys.executable, script, src, dst], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{bits}-bit pixels: the converter failed: {run.stderr.strip()}")
                continue
            got = png_pixels(dst)
            if got != pixels:
                wrong = sum(1 for a, b in zip(sum(got, []), sum(pixels, [])) if a != b)
                failures.append(f"{bits}-bit pixels: {len(got[0]) if got else 0}x{len(got)} picture, {wrong} pixels differ")
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        return 1
    print("xwd2png: 24- and 32-bit XWD pictures become PNGs of the same pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
