#!/usr/bin/env python3
"""The demo port's icon: a 32 x 32 RGBA picture of a marble, written as a PNG file and as the
comma-separated bytes of that file for the port's registration unit to include.

make_icon.py OUT.png OUT.inc
"""
import math
import struct
import sys
import zlib

SIZE = 32


def pixel(x, y):
    # A lit sphere on a transparent ground, its edge anti-aliased over one pixel.
    cx = cy = (SIZE - 1) / 2
    r = SIZE / 2 - 1.5
    dx, dy = (x - cx) / r, (y - cy) / r
    d = math.hypot(dx, dy)
    alpha = max(0.0, min(1.0, (1.0 - d) * r + 0.5))
    if alpha == 0:
        return (0, 0, 0, 0)
    dz = math.sqrt(max(0.0, 1.0 - d * d))
    light = max(0.0, -0.45 * dx - 0.55 * dy + 0.70 * dz)
    spec = light ** 24
    base = (40, 110, 200)
    rgb = [min(255, int(c * (0.25 + 0.75 * light) + 255 * spec)) for c in base]
    return (*rgb, int(round(255 * alpha)))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png():
    rows = b"".join(b"\0" + bytes(v for x in range(SIZE) for v in pixel(x, y)) for y in range(SIZE))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    data = png()
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    with open(sys.argv[2], "w") as f:
        for i in range(0, len(data), 16):
            f.write(", ".join("0x%02x" % b for b in data[i:i + 16]) + ",\n")


if __name__ == "__main__":
    main()
