#!/usr/bin/env python3
"""Reference decoder of PowerVR textures, written from the published texture formats.

  texture_ref.py decode VRAM PALRAM CASES OUT
      VRAM: video memory in the 64-bit path's linear layout; PALRAM: the 1024 palette words
      (little-endian); CASES: one "tcw tsp stride palette_format" line per texture (hex).
      OUT gets, per case, a little-endian u32 width, u32 height, u32 ok (1 or 0) and, when ok,
      width x height RGBA pixels (4 bytes each, R first).
  texture_ref.py yuv420 CTRL BASE BLOCKS OUT
      The YUV converter: BLOCKS holds 384-byte macroblocks (U 8x8, V 8x8, Y as four 8x8
      blocks); OUT gets the converter's writes as "offset word" lines (hex).
"""
import struct
import sys

FORMATS = ["1555", "565", "4444", "yuv422", "bump", "pal4", "pal8", "reserved"]


def bits(value, lo, n):
    return (value >> lo) & ((1 << n) - 1)


def morton(x, y, size):
    """Twiddled position inside a square of side `size`: y in the even bits, x in the odd."""
    index, bit = 0, 0
    while (1 << (bit // 2)) < size:
        index |= ((y >> (bit // 2)) & 1) << bit
        index |= ((x >> (bit // 2)) & 1) << (bit + 1)
        bit += 2
    return index


def twiddled(x, y, w, h):
    """A rectangle is a row (or column) of squares of the shorter side, each twiddled."""
    s = min(w, h)
    block = x // s if w > h else y // s
    return block * s * s + morton(x % s, y % s, s)


def argb1555(t):
    r, g, b = bits(t, 10, 5), bits(t, 5, 5), bits(t, 0, 5)
    return ((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2), 255 if t & 0x8000 else 0)


def rgb565(t):
    r, g, b = bits(t, 11, 5), bits(t, 5, 6), bits(t, 0, 5)
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255)


def argb4444(t):
    return (bits(t, 8, 4) * 17, bits(t, 4, 4) * 17, bits(t, 0, 4) * 17, bits(t, 12, 4) * 17)


def argb8888(t):
    return (bits(t, 16, 8), bits(t, 8, 8), bits(t, 0, 8), bits(t, 24, 8))


def tdiv(a, b):
    """Integer division truncating toward zero, as the converter's hardware does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(v):
    return max(0, min(255, v))


def yuv(y, u, v):
    return (clamp(y + tdiv(11 * v, 8)), clamp(y - tdiv(22 * v + 11 * u, 32)),
            clamp(y + tdiv(110 * u, 64)), 255)


def palette_colours(palram, fmt):
    conv = [argb1555, rgb565, argb4444, argb8888][fmt]
    return [conv(w if fmt == 3 else w & 0xFFFF) for w in palram]


def mip_offset(fmt, vq, w):
    """Bytes before the largest level: the smaller levels from 1x1 up, the 1x1 level padded."""
    sizes = []
    g = 1
    while g < w:
        sizes.append(g * g)
        g *= 2
    if vq:
        # One index byte per 2x2 texels; the 1x1 level takes a whole byte.
        return 1 + sum(n // 4 for n in sizes[1:])
    bits_per_texel = {5: 4, 6: 8}.get(fmt, 16)
    return (3 + sum(sizes)) * bits_per_texel // 8


def decode(vram, palette, tcw, tsp, stride_reg):
    fmt = bits(tcw, 27, 3)
    vq = bool(tcw & (1 << 30))
    mip = bool(tcw & (1 << 31))
    scan = bool(tcw & (1 << 26))
    stride_bit = bool(tcw & (1 << 25))
    address = bits(tcw, 0, 21) * 8
    w = 8 << bits(tsp, 3, 3)
    h = 8 << bits(tsp, 0, 3)
    if mip:
        h = w
    if fmt == 7:
        return w, h, None
    paletted = fmt in (5, 6)
    twid = vq or paletted or not (scan or stride_bit)
    # The stride bit is a stride only for linear textures; paletted ones keep a bank there.
    pitch = stride_reg if (stride_bit and stride_reg and not twid) else w
    if fmt == 5:
        bank = bits(tcw, 21, 6) * 16
    elif fmt == 6:
        bank = bits(tcw, 25, 2) * 256
    else:
        bank = 0
    offset = mip_offset(fmt, vq, w) if mip else 0
    texel = None
    if vq:
        index_base = address + 2048 + offset
        per_byte = {5: 16, 6: 8}.get(fmt, 4)
        if len(vram) < address + 2048 or len(vram) < index_base + w * h // per_byte:
            return w, h, None

        def texel(x, y):
            t = twiddled(x, y, w, h)
            entry = vram[index_base + t // per_byte] * 8
            if fmt == 6:
                return palette[bank + vram[address + entry + t % 8]]
            if fmt == 5:
                b = vram[address + entry + (t % 16) // 2]
                return palette[bank + ((b >> 4) if t & 1 else (b & 15))]
            at = address + entry + (t % 4) * 2
            return vram[at] | vram[at + 1] << 8
    else:
        start = address + offset
        if fmt == 6:
            if len(vram) < start + w * h:
                return w, h, None

            def texel(x, y):
                return palette[bank + vram[start + (twiddled(x, y, w, h) if twid else y * w + x)]]
        elif fmt == 5:
            if len(vram) < start + w * h // 2:
                return w, h, None

            def texel(x, y):
                t = twiddled(x, y, w, h) if twid else y * w + x
                b = vram[start + t // 2]
                return palette[bank + ((b >> 4) if t & 1 else (b & 15))]
        else:
            span = w * h if twid else w + (h - 1) * pitch
            if len(vram) < start + 2 * span:
                return w, h, None

            def texel(x, y):
                t = twiddled(x, y, w, h) if twid else y * pitch + x
                return vram[start + 2 * t] | vram[start + 2 * t + 1] << 8
    out = []
    for y in range(h):
        row = [texel(x, y) for x in range(w)]
        if paletted:
            out.extend(row)
        elif fmt == 0:
            out.extend(argb1555(t) for t in row)
        elif fmt == 1:
            out.extend(rgb565(t) for t in row)
        elif fmt == 2:
            out.extend(argb4444(t) for t in row)
        elif fmt == 4:
            out.extend((0x80, 0x80, 0xFF, 0xFF) for _ in row)
        else:  # YUV422: U Y0 and V Y1 in a pair of texels
            pixels = [(0, 0, 0, 0)] * w
            for x in range(0, w - 1, 2):
                u, y0 = row[x] & 0xFF, row[x] >> 8
                v, y1 = row[x + 1] & 0xFF, row[x + 1] >> 8
                pixels[x] = yuv(y0, u - 128, v - 128)
                pixels[x + 1] = yuv(y1, u - 128, v - 128)
            out.extend(pixels)
    return w, h, out


def run_decode(vram_path, pal_path, cases_path, out_path):
    vram = open(vram_path, "rb").read()
    palram = struct.unpack("<1024I", open(pal_path, "rb").read())
    with open(out_path, "wb") as out:
        for line in open(cases_path):
            if not line.strip():
                continue
            tcw, tsp, stride, palfmt = (int(f, 16) for f in line.split())
            w, h, pixels = decode(vram, palette_colours(palram, palfmt), tcw, tsp, stride)
            out.write(struct.pack("<III", w, h, 1 if pixels is not None else 0))
            if pixels is not None:
                out.write(bytes(c for p in pixels for c in p))


def run_yuv420(ctrl, base, blocks_path, out_path):
    """The converter writes each 16x16 macroblock as YUV422 texels into a texture that is
    w x h macroblocks, row pitch w x 32 bytes, blocks left to right then top to bottom."""
    data = open(blocks_path, "rb").read()
    w, h = (ctrl & 0x3F) + 1, ((ctrl >> 8) & 0x3F) + 1
    base &= 0xFFFFF8
    with open(out_path, "w") as out:
        for n in range(len(data) // 384):
            mb = data[384 * n:384 * (n + 1)]
            u, v, luma = mb[0:64], mb[64:128], mb[128:384]
            slot = n % (w * h)
            ox, oy = slot % w, slot // w
            for r in range(16):
                row = base + (oy * 16 + r) * w * 32 + ox * 32
                for c in range(0, 16, 2):
                    quadrant = (r // 8) * 2 + c // 8
                    y0 = luma[quadrant * 64 + (r % 8) * 8 + c % 8]
                    y1 = luma[quadrant * 64 + (r % 8) * 8 + c % 8 + 1]
                    word = u[(r // 2) * 8 + c // 2] | y0 << 8 | v[(r // 2) * 8 + c // 2] << 16 \
                        | y1 << 24
                    out.write("%06x %08x\n" % ((row + c * 2) & 0xFFFFFC, word))


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "decode":
        run_decode(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "yuv420":
        run_yuv420(int(sys.argv[2], 16), int(sys.argv[3], 16), sys.argv[4], sys.argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
