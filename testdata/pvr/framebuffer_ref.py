#!/usr/bin/env python3
"""Reference model of the PowerVR framebuffer registers and of video memory's 32-bit view.

  framebuffer_ref.py decode REGS VRAM OUT
      REGS: the 8 KB register file (2048 little-endian words); VRAM: 8 MB in the 64-bit path's
      layout. OUT gets u32 ok, width, height and, when ok, the RGBA pixels of the displayed
      framebuffer (FB_R_CTRL, FB_R_SOF1, FB_R_SIZE).
  framebuffer_ref.py encode REGS WIDTH HEIGHT IMAGE VRAM OUT
      Writes the RGBA image (WIDTH x HEIGHT) into the render's framebuffer (FB_W_CTRL,
      FB_W_SOF1, FB_W_LINESTRIDE, FB_X_CLIP, FB_Y_CLIP; WIDTH x HEIGHT when the clips are 0),
      scaled by nearest neighbour; OUT gets the new video memory, or nothing when refused.
"""
import struct
import sys

FB_R_CTRL, FB_W_CTRL, FB_W_LINESTRIDE, FB_R_SOF1 = 0x44, 0x48, 0x4C, 0x50
FB_R_SIZE, FB_W_SOF1, FB_X_CLIP, FB_Y_CLIP = 0x5C, 0x60, 0x68, 0x6C


def field(value, lo, n):
    return (value >> lo) & ((1 << n) - 1)


def linear(offset):
    """The 32-bit view's lower 4 MB are the even words of the buffer, its upper 4 MB the odd
    words; offsets repeat every 8 MB."""
    bank = (offset >> 22) & 1
    word = (offset >> 2) & 0xFFFFF
    return word * 8 + bank * 4 + (offset & 3)


class View:
    def __init__(self, vram):
        self.vram = vram

    def get(self, offset, n):
        return sum(self.vram[linear(offset + i)] << (8 * i) for i in range(n))

    def put(self, offset, value, n):
        for i in range(n):
            self.vram[linear(offset + i)] = (value >> (8 * i)) & 0xFF


def regs_of(path):
    data = open(path, "rb").read()
    return lambda off: struct.unpack_from("<I", data, off)[0]


def decode(reg, vram):
    ctrl, size = reg(FB_R_CTRL), reg(FB_R_SIZE)
    depth, concat = field(ctrl, 2, 2), field(ctrl, 4, 3)
    bpp = [2, 2, 3, 4][depth]
    words, lines, modulus = field(size, 0, 10) + 1, field(size, 10, 10) + 1, field(size, 20, 10)
    line_bytes = 4 * words
    width = line_bytes // bpp
    pitch = line_bytes + (4 * (modulus - 1) if modulus else 0)
    height = lines if ctrl & (1 << 23) or lines <= 240 else 240
    address = reg(FB_R_SOF1) & 0xFFFFFF
    if width > 1024 or address + pitch * height > len(vram):
        return None
    view = View(vram)
    pixels = []
    for y in range(height):
        for x in range(width):
            p = view.get(address + y * pitch + x * bpp, bpp)
            if depth == 0:
                r, g, b = field(p, 10, 5) << 3 | concat, field(p, 5, 5) << 3 | concat, \
                    field(p, 0, 5) << 3 | concat
            elif depth == 1:
                r, g, b = field(p, 11, 5) << 3 | concat, field(p, 5, 6) << 2 | concat >> 1, \
                    field(p, 0, 5) << 3 | concat
            else:
                r, g, b = field(p, 16, 8), field(p, 8, 8), field(p, 0, 8)
            pixels.append((r, g, b, 255))
    return width, height, pixels


def encode(reg, width, height, image, vram):
    xc, yc = field(reg(FB_X_CLIP), 16, 11), field(reg(FB_Y_CLIP), 16, 10)
    tw, th = (xc + 1, yc + 1) if xc and yc else (width, height)
    mode = reg(FB_W_CTRL) & 7
    if mode == 7 or not (tw and th and width and height):
        return False
    bpp = {0: 2, 1: 2, 2: 2, 3: 2, 4: 3, 5: 4, 6: 4}[mode]
    pitch = max(field(reg(FB_W_LINESTRIDE), 0, 9) * 8, tw * bpp)
    address = reg(FB_W_SOF1) & 0xFFFFFF
    if address + pitch * th > len(vram):
        return False
    view = View(vram)
    for y in range(th):
        sy = y if th == height else height * y // th
        for x in range(tw):
            sx = x if tw == width else x * width // tw
            r, g, b, _ = image[sy * width + sx]
            if mode in (0, 3):
                v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
            elif mode == 1:
                v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
            elif mode == 2:
                v = 0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4
            elif mode == 4:
                v = b | g << 8 | r << 16
            else:
                v = b | g << 8 | r << 16 | 0xFF000000
            view.put(address + y * pitch + x * bpp, v, bpp)
    return True


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "decode":
        result = decode(regs_of(args[1]), open(args[2], "rb").read())
        with open(args[3], "wb") as out:
            if result is None:
                out.write(struct.pack("<III", 0, 0, 0))
            else:
                w, h, pixels = result
                out.write(struct.pack("<III", 1, w, h))
                out.write(bytes(c for p in pixels for c in p))
    elif len(args) == 7 and args[0] == "encode":
        width, height = int(args[2]), int(args[3])
        raw = open(args[4], "rb").read()
        image = [tuple(raw[4 * i:4 * i + 4]) for i in range(width * height)]
        vram = bytearray(open(args[5], "rb").read())
        if encode(regs_of(args[1]), width, height, image, vram):
            open(args[6], "wb").write(vram)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
