#!/usr/bin/env python3
"""Reads the compositor's screenshots (binary PPM, as `grim -t ppm` writes them) for wayland_e2e.sh.

  ppm.py size FILE                       width and height in pixels
  ppm.py pixel FILE X Y                  "r,g,b" of one pixel
  ppm.py crop FILE OUT SCALE X Y W H     the rectangle (logical pixels, times SCALE) as a PNG file
  ppm.py cut FILE OUT SCALE X Y W H      the rectangle (logical pixels, times SCALE) as a PPM file
  ppm.py detail FILE X Y W H            the share of 2 x 2 blocks in the rectangle that are not one colour
                                         (0 for a picture with every pixel doubled)
  ppm.py sharpness KIND ONE TWO X Y W H [EX EY EW EH]
      ONE is a screenshot at scale 1, TWO the same place at scale 2 (twice the pixels); the rectangle
      (pixels of ONE, minus the optional excluded one) is compared after TWO is reduced to ONE's grid
      (each pixel the mean of its four): the gradient-weighted mean step between neighbouring pixels
      (the measure of tests/support/sharpness.h) must agree within 10 %. KIND "text" compares only
      the steps across vertical edges (hinting snaps text's horizontal edges at scale 1), "bitmap" all.
"""
import struct
import sys
import zlib


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]


def crop_ppm(img, x, y, w, h):
    width, _, px = img
    rows = [px[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] for r in range(h)]
    return w, h, b"".join(rows)


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def reduce_by_two(img):
    w, h, px = img
    out = bytearray((w // 2) * (h // 2) * 3)
    for y in range(h // 2):
        for x in range(w // 2):
            for c in range(3):
                i = ((2 * y) * w + 2 * x) * 3 + c
                total = px[i] + px[i + 3] + px[i + w * 3] + px[i + w * 3 + 3]
                out[(y * (w // 2) + x) * 3 + c] = (total + 2) // 4
    return w // 2, h // 2, bytes(out)


def sharpness(img, rect, exclude, across_only, floor=8):
    x0, y0, w, h = rect
    def outside(x, y):
        return not (exclude and exclude[0] <= x < exclude[0] + exclude[2] and exclude[1] <= y < exclude[1] + exclude[3])
    def luma(x, y):
        r, g, b = pixel(img, x, y)
        return (299 * r + 587 * g + 114 * b) // 1000
    total = squares = 0.0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            if not outside(x, y):
                continue
            here = luma(x, y)
            neighbours = [(x + 1, y)] if across_only else [(x + 1, y), (x, y + 1)]
            for nx, ny in neighbours:
                if nx >= x0 + w or ny >= y0 + h or not outside(nx, ny):
                    continue
                g = abs(luma(nx, ny) - here)
                if g >= floor:
                    total += g
                    squares += g * g
    return squares / total if total else 0.0


def main(argv):
    cmd = argv[1]
    if cmd == "size":
        w, h, _ = read_ppm(argv[2])
        print(w, h)
    elif cmd == "pixel":
        print(",".join(str(c) for c in pixel(read_ppm(argv[2]), int(argv[3]), int(argv[4]))))
    elif cmd == "crop":
        img = read_ppm(argv[2])
        s = int(argv[4])
        x, y, w, h = (int(v) * s for v in argv[5:9])
        x, y = max(0, x), max(0, y)
        w, h = min(w, img[0] - x), min(h, img[1] - y)
        rows = [img[2][((y + r) * img[0] + x) * 3:((y + r) * img[0] + x + w) * 3] for r in range(h)]
        write_png(argv[3], w, h, rows)
    elif cmd == "cut":
        img = read_ppm(argv[2])
        sc = int(argv[4])
        x, y, w, h = (int(v) * sc for v in argv[5:9])
        cw, ch, px = crop_ppm(img, x, y, w, h)
        with open(argv[3], "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (cw, ch) + px)
    elif cmd == "detail":
        img = read_ppm(argv[2])
        x, y, w, h = (int(v) for v in argv[3:7])
        mixed = blocks = 0
        for yy in range(y - y % 2, y + h - 1, 2):
            for xx in range(x - x % 2, x + w - 1, 2):
                p = pixel(img, xx, yy)
                blocks += 1
                if pixel(img, xx + 1, yy) != p or pixel(img, xx, yy + 1) != p or pixel(img, xx + 1, yy + 1) != p:
                    mixed += 1
        print(f"{mixed / blocks if blocks else 0:.4f}")
    elif cmd == "sharpness":
        across_only = argv[2] == "text"
        one, two = read_ppm(argv[3]), read_ppm(argv[4])
        x, y, w, h = (int(v) for v in argv[5:9])
        ex = [int(v) for v in argv[9:13]] if len(argv) >= 13 else None
        # Only the part of TWO that is needed is reduced.
        part = crop_ppm(two, 2 * x, 2 * y, 2 * w, 2 * h)
        s1 = sharpness(one, (x, y, w, h), ex, across_only)
        s2 = sharpness(reduce_by_two(part), (0, 0, w, h), [ex[0] - x, ex[1] - y, ex[2], ex[3]] if ex else None, across_only)
        print(f"{argv[2]} edge sharpness {s1:.1f} at scale 1, {s2:.1f} at scale 2 ({s2 / s1 if s1 else 0:.2f})")
        if s1 <= 0 or abs(s2 / s1 - 1) > 0.10:
            return 1
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
