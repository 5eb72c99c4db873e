#!/usr/bin/python3
"""Reference streams and images for the PNG codec's interoperability tests (Debian's Python with
Pillow: run as /usr/bin/python3).

  interop.py zlib-make DIR   zlib streams of sample inputs at every level and strategy:
                             NAME.raw and NAME.lLEVEL.sSTRATEGY.wWBITS.z
  interop.py zlib-check DIR  inflates every NAME.z with Python's zlib and compares it with
                             NAME.raw; exits 1 on any difference
  interop.py png-make DIR    PNG files made by Pillow (and by hand, for the filter types and
                             chunk layouts Pillow does not choose) with NAME.rgba, the pixels
                             Pillow decodes, or NAME.refused, the text our reader must give
  interop.py png-check DIR   opens every NAME.png with Pillow and compares it with NAME.rgba;
                             exits 1 on any difference
"""
import os
import random
import struct
import sys
import zlib

STRATEGIES = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "filtered": zlib.Z_FILTERED,
    "huffman": zlib.Z_HUFFMAN_ONLY,
    "rle": zlib.Z_RLE,
    "fixed": zlib.Z_FIXED,
}


def sample_inputs():
    rng = random.Random(7)
    text = "".join("line %d of a texture pack index, %s\n" % (i, "ab" * (i % 13)) for i in range(400))
    noise = bytes(rng.getrandbits(8) for _ in range(40000))
    rows = bytes(((x * y) >> 3) & 0xFF for y in range(96) for x in range(200))
    mixed = b"".join(noise[i:i + 300] + b"\0" * (i % 700) for i in range(0, 40000, 2000))
    return {
        "empty": b"",
        "byte": b"\x5a",
        "text": text.encode(),
        "noise": noise,
        "run": b"\xcd" * 70000,
        "rows": rows,
        "mixed": mixed,
    }


def zlib_make(out):
    for name, data in sample_inputs().items():
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(data)
        for level in range(10):
            for sname, strategy in STRATEGIES.items():
                for wbits in (15, 9):
                    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9 if wbits == 15 else 1, strategy)
                    z = c.compress(data) + c.flush()
                    path = os.path.join(out, "%s.l%d.s%s.w%d.z" % (name, level, sname, wbits))
                    with open(path, "wb") as f:
                        f.write(z)
        # Several blocks: sync and full flushes put empty stored blocks between the pieces.
        c = zlib.compressobj(6)
        parts = []
        for i in range(0, len(data), 5000):
            parts.append(c.compress(data[i:i + 5000]))
            parts.append(c.flush(zlib.Z_SYNC_FLUSH if (i // 5000) % 2 else zlib.Z_FULL_FLUSH))
        parts.append(c.flush())
        with open(os.path.join(out, name + ".flushed.z"), "wb") as f:
            f.write(b"".join(parts))


def zlib_check(folder):
    bad = 0
    checked = 0
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".z"):
            continue
        name = entry.split(".")[0]
        with open(os.path.join(folder, entry), "rb") as f:
            z = f.read()
        with open(os.path.join(folder, name + ".raw"), "rb") as f:
            raw = f.read()
        try:
            got = zlib.decompress(z)
        except zlib.error as e:
            print("%s: zlib refuses it: %s" % (entry, e))
            bad += 1
            continue
        if got != raw:
            print("%s: inflates to %d bytes that differ from the %d of %s.raw" % (entry, len(got), len(raw), name))
            bad += 1
        checked += 1
    print("checked %d streams" % checked)
    return 1 if bad or checked == 0 else 0


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def chunks_of(data):
    pos = 8
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        yield data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_png(width, height, channels, colour_type, pixels, filters):
    """A PNG whose row y uses filter filters[y % len(filters)], filtered here by the standard's
    rules, with its zlib stream split over several IDAT chunks."""
    stride = width * channels
    prev = bytes(stride)
    raw = bytearray()
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        ftype = filters[y % len(filters)]
        raw.append(ftype)
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][ftype]
            raw.append((row[i] - pred) & 0xFF)
        prev = row
    z = zlib.compress(bytes(raw), 9)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for i in range(0, len(z), 97):
        out += chunk(b"IDAT", z[i:i + 97])
    return out + chunk(b"IEND", b"")


def png_make(out):
    from PIL import Image

    rng = random.Random(11)

    def noise(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    made = {}
    w, h = 23, 17
    made["rgba"] = Image.frombytes("RGBA", (w, h), noise(w * h * 4))
    made["rgb"] = Image.frombytes("RGB", (w, h), noise(w * h * 3))
    made["grey"] = Image.frombytes("L", (w, h), noise(w * h))
    made["grey_alpha"] = Image.frombytes("LA", (w, h), noise(w * h * 2))
    pal = Image.frombytes("P", (w, h), bytes(rng.randrange(40) for _ in range(w * h)))
    pal.putpalette(noise(40 * 3))
    made["palette"] = pal
    # A large noisy image: Pillow writes its stream as several IDAT chunks.
    made["rgba_big"] = Image.frombytes("RGBA", (200, 150), noise(200 * 150 * 4))
    # Smooth content, where Pillow's encoder picks other filters.
    made["rgb_smooth"] = Image.frombytes(
        "RGB", (64, 48), bytes(((x * 3 + y * 5 + c * 40) & 0xFF) for y in range(48) for x in range(64) for c in range(3)))
    for name, im in made.items():
        im.save(os.path.join(out, name + ".png"))

    extra = {}
    grey_t = Image.frombytes("L", (w, h), noise(w * h))
    extra["grey_trns"] = (grey_t, {"transparency": grey_t.getpixel((3, 3))})
    rgb_t = Image.frombytes("RGB", (w, h), noise(w * h * 3))
    extra["rgb_trns"] = (rgb_t, {"transparency": rgb_t.getpixel((5, 2))})
    pal_t = pal.copy()
    extra["palette_trns"] = (pal_t, {"transparency": bytes([0, 64, 128, 200, 255, 17])})
    for name, (im, opts) in extra.items():
        im.save(os.path.join(out, name + ".png"), **opts)

    # Every filter type, by hand, in each colour type.
    filters = [0, 1, 2, 3, 4, 4, 3, 2, 1]
    for ctype, channels in ((0, 1), (2, 3), (4, 2), (6, 4)):
        width, height = 19, 18
        pix = noise(width * height * channels)
        with open(os.path.join(out, "filters_c%d.png" % ctype), "wb") as f:
            f.write(filtered_png(width, height, channels, ctype, pix, filters))
    smooth = bytes(((x * 7 + y * 3) & 0xFF) for y in range(30) for x in range(30 * 4))
    with open(os.path.join(out, "filters_smooth.png"), "wb") as f:
        f.write(filtered_png(30, 30, 4, 6, smooth, [4, 3, 1, 2]))

    for entry in sorted(os.listdir(out)):
        if entry.endswith(".png"):
            im = Image.open(os.path.join(out, entry))
            with open(os.path.join(out, entry[:-4] + ".rgba"), "wb") as f:
                f.write(im.convert("RGBA").tobytes())

    # Files our reader refuses, with the text it must give.
    refused = {}
    Image.frombytes("I;16", (8, 8), noise(128)).save(os.path.join(out, "deep16.png"))
    refused["deep16"] = "png: only 8-bit channels are supported"
    Image.frombytes("RGB", (8, 8), noise(192)).convert("1").save(os.path.join(out, "bits1.png"))
    refused["bits1"] = "png: only 8-bit channels are supported"
    small = Image.frombytes("P", (8, 8), bytes(rng.randrange(4) for _ in range(64)))
    small.putpalette(noise(12))
    small.save(os.path.join(out, "bits2.png"), bits=2)
    refused["bits2"] = "png: only 8-bit channels are supported"
    small.save(os.path.join(out, "bits4.png"), bits=4)
    refused["bits4"] = "png: only 8-bit channels are supported"
    # Pillow does not write interlaced files: mark a plain one so (its data is not read).
    with open(os.path.join(out, "rgb.png"), "rb") as f:
        data = f.read()
    laced = b"\x89PNG\r\n\x1a\n"
    for kind, body in chunks_of(data):
        if kind == b"IHDR":
            body = body[:12] + b"\x01"
        laced += chunk(kind, body)
    with open(os.path.join(out, "interlaced.png"), "wb") as f:
        f.write(laced)
    refused["interlaced"] = "png: interlaced images are not supported"
    Image.frombytes("L", (16385, 1), bytes(16385)).save(os.path.join(out, "wide.png"))
    refused["wide"] = "png: unsupported dimensions"
    for name, text in refused.items():
        with open(os.path.join(out, name + ".refused"), "w") as f:
            f.write(text)

    # Every file above must be what its name says.
    bits = {entry: Image.open(os.path.join(out, entry)).mode for entry in os.listdir(out) if entry.endswith(".png")}
    assert bits["deep16.png"].startswith("I"), bits
    assert bits["bits1.png"] == "1", bits
    assert sum(1 for kind, _ in chunks_of(open(os.path.join(out, "rgba_big.png"), "rb").read()) if kind == b"IDAT") > 1
    return 0


def png_check(folder):
    from PIL import Image

    bad = 0
    checked = 0
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".png"):
            continue
        name = entry[:-4]
        im = Image.open(os.path.join(folder, entry))
        im.load()
        with open(os.path.join(folder, name + ".rgba"), "rb") as f:
            expect = f.read()
        if im.mode != "RGBA":
            print("%s: Pillow reads mode %s, not RGBA" % (entry, im.mode))
            bad += 1
        elif im.tobytes() != expect:
            print("%s: Pillow reads other pixels" % entry)
            bad += 1
        checked += 1
    print("checked %d images" % checked)
    return 1 if bad or checked == 0 else 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    command, folder = sys.argv[1], sys.argv[2]
    commands = {"zlib-make": zlib_make, "zlib-check": zlib_check, "png-make": png_make, "png-check": png_check}
    if command not in commands:
        print(__doc__)
        return 2
    return commands[command](folder) or 0


if __name__ == "__main__":
    sys.exit(main())
