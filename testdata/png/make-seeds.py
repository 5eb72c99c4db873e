#!/usr/bin/python3
"""Makes the fuzz seeds of this folder from nothing (Debian's Python with Pillow):

  png/   small PNG files of every colour type Pillow writes, with tRNS, split IDAT chunks and an
         ancillary chunk, for fuzz_png
  zlib/  small zlib streams at several levels and strategies, with stored, fixed and dynamic
         blocks and flushes, for fuzz_zlib

The results are committed; run `/usr/bin/python3 testdata/png/make-seeds.py` again only to change
them. Pillow and zlib write the same bytes for the same input, so the seeds are reproducible.
"""
import io
import os
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def split_idat(data, size):
    """The same PNG with its image data in IDAT chunks of `size` bytes and a tEXt chunk."""
    pos, out, idat = 8, data[:8], b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IDAT":
            idat += body
            continue
        if kind == b"IEND":
            out += chunk(b"tEXt", b"k\0v")
            for i in range(0, len(idat), size):
                out += chunk(b"IDAT", idat[i:i + size])
        out += chunk(kind, body)
    return out


def pixels(n, seed):
    return bytes((i * seed + i // 7) & 0xFF for i in range(n))


def png_seeds(folder):
    w, h = 5, 4
    images = {
        "grey": Image.frombytes("L", (w, h), pixels(w * h, 3)),
        "grey_alpha": Image.frombytes("LA", (w, h), pixels(w * h * 2, 5)),
        "rgb": Image.frombytes("RGB", (w, h), pixels(w * h * 3, 7)),
        "rgba": Image.frombytes("RGBA", (w, h), pixels(w * h * 4, 11)),
    }
    pal = Image.frombytes("P", (w, h), bytes(i % 6 for i in range(w * h)))
    pal.putpalette(pixels(18, 13))
    images["palette"] = pal
    for name, im in images.items():
        im.save(os.path.join(folder, name + ".png"))
    pal.save(os.path.join(folder, "palette_trns.png"), transparency=bytes([0, 90, 255]))
    images["grey"].save(os.path.join(folder, "grey_trns.png"), transparency=7)
    images["rgb"].save(os.path.join(folder, "rgb_trns.png"), transparency=images["rgb"].getpixel((1, 1)))
    buf = io.BytesIO()
    images["rgba"].save(buf, "PNG")
    with open(os.path.join(folder, "rgba_split.png"), "wb") as f:
        f.write(split_idat(buf.getvalue(), 9))


def zlib_seeds(folder):
    text = b"".join(b"texture %d of the pack; " % (i % 17) for i in range(40))
    rows = bytes(((x * y) >> 2) & 0xFF for y in range(12) for x in range(40))
    for name, data, level, strategy in (
        ("stored", text[:300], 0, zlib.Z_DEFAULT_STRATEGY),
        ("fast", text, 1, zlib.Z_DEFAULT_STRATEGY),
        ("best", text, 9, zlib.Z_DEFAULT_STRATEGY),
        ("fixed", rows, 6, zlib.Z_FIXED),
        ("huffman", rows, 6, zlib.Z_HUFFMAN_ONLY),
        ("rle", rows, 6, zlib.Z_RLE),
        ("empty", b"", 6, zlib.Z_DEFAULT_STRATEGY),
    ):
        c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategy)
        with open(os.path.join(folder, name + ".z"), "wb") as f:
            f.write(c.compress(data) + c.flush())
    c = zlib.compressobj(6)
    z = c.compress(text[:200]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(rows[:200]) + c.flush(zlib.Z_FULL_FLUSH)
    with open(os.path.join(folder, "flushed.z"), "wb") as f:
        f.write(z + c.compress(text[200:400]) + c.flush())


def main():
    for sub, make in (("png", png_seeds), ("zlib", zlib_seeds)):
        folder = os.path.join(HERE, sub)
        os.makedirs(folder, exist_ok=True)
        for entry in os.listdir(folder):
            os.remove(os.path.join(folder, entry))
        make(folder)


if __name__ == "__main__":
    main()
