#!/usr/bin/env python3
"""Reference reader of tile-accelerator display lists, written from the TA parameter formats.

  ta_ref.py STREAM OUT
      STREAM: little-endian 32-bit words, whole 32-byte parameters. OUT gets the frame the
      render front end builds from them, one line per polygon, vertex and modifier triangle
      (floats as the hexadecimal bits of their single-precision value), then the counters.

Parameters: control word bits 29-31 give the type (0 end of list, 1 user tile clip, 2 object
list set, 4 polygon or modifier-volume header, 5 sprite header, 7 vertex), bits 24-26 the list
(0 opaque, 1 opaque modifier volume, 2 translucent, 3 translucent modifier volume, 4
punch-through; latched by the first header after an end of list), bit 28 the end of a strip.
Header flags: bit 0 16-bit UV, bit 2 offset colour, bit 3 textured, bits 4-5 colour type
(packed, float, intensity, intensity with the previous face colour), bit 6 two volumes, bits
16-17 the user clip mode.
"""
import math
import struct
import sys

NO_LIST = 5


def f32(x):
    """x rounded to single precision; beyond its range, infinity."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def as_float(w):
    return struct.unpack("<f", struct.pack("<I", w & 0xFFFFFFFF))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def clamp_byte(v):
    if not v > 0:
        return 0
    return 255 if v >= 255 else int(v)


def component(w):
    return clamp_byte(f32(f32(as_float(w) * 255.0) + 0.5))


def argb(words):
    a, r, g, b = (component(w) for w in words)
    return a << 24 | r << 16 | g << 8 | b


def intensity(face, i):
    def scale(c):
        return clamp_byte(f32(f32(f32(f32(c / 255.0) * i) * 255.0) + 0.5))
    return (face & 0xFF000000) | scale((face >> 16) & 255) << 16 | scale((face >> 8) & 255) << 8 \
        | scale(face & 255)


def uv16(w):
    """The 16-bit UV form as the bits of two floats: u from the high half, v from the low."""
    return w & 0xFFFF0000, (w << 16) & 0xFFFFFFFF


class Polygon:
    def __init__(self):
        self.first = self.count = self.pcw = self.isp = self.tsp = self.tcw = 0
        self.tsp1 = self.tcw1 = 0xFFFFFFFF
        self.clip = 0
        self.rect = (0, 0, 1280, 480)

    def copy(self):
        p = Polygon()
        p.__dict__.update(self.__dict__)
        return p


class Reader:
    def __init__(self):
        self.vertices = []
        self.lists = [[] for _ in range(5)]
        self.modifiers = []
        self.z = None
        self.strips = self.sprites = self.strays = self.unknown = 0
        self.list = NO_LIST
        self.header = Polygon()
        self.open = None  # None, "polygon", "sprite", "volume"
        self.volumes = 0
        self.volume_bit = self.volume_translucent = 0
        self.clip = (0, 0, 1280, 480)
        self.face = (0xFFFFFFFF, 0)
        self.sprite_colours = (0xFFFFFFFF, 0)
        self.waiting = None  # (kind, first half) of a 64-byte parameter

    def depth(self, z):
        if not math.isfinite(z):
            return
        self.z = (z, z) if self.z is None else (min(self.z[0], z), max(self.z[1], z))

    def close_strip(self):
        h = self.header
        if h.count >= 3 and self.list < 5:
            self.lists[self.list].append(h.copy())
            self.strips += 1
        h.first, h.count = len(self.vertices), 0

    def block(self, w):
        if self.waiting:
            kind, first = self.waiting
            self.waiting = None
            if kind == "face":
                two = self.header.pcw & 0x40
                self.face = (argb(w[0:4]), 0 if two else argb(w[4:8]))
            elif kind == "vertex":
                self.vertex(first, w)
            elif kind == "sprite":
                self.sprite(first, w)
            else:
                self.triangle(first, w)
            return
        kind = w[0] >> 29
        if kind == 0:
            self.close_strip()
            self.open = None
            self.list = NO_LIST
        elif kind == 1:
            self.clip = (32 * (w[4] & 63), 32 * (w[5] & 31), 32 * ((w[6] & 63) + 1),
                         32 * ((w[7] & 31) + 1))
        elif kind == 2:
            pass
        elif kind in (4, 5):
            self.global_parameter(w)
        elif kind == 7:
            if self.open is None:
                self.strays += 1
            elif self.list in (1, 3):
                self.waiting = ("triangle", w)
            elif self.open == "sprite":
                self.waiting = ("sprite", w)
            elif self.vertex_is_64():
                self.waiting = ("vertex", w)
            else:
                self.vertex(w, None)
        else:
            self.unknown += 1

    def vertex_is_64(self):
        p = self.header.pcw
        return bool(p & 8) and (bool(p & 0x40) or (p >> 4) & 3 == 1)

    def global_parameter(self, w):
        self.close_strip()
        if self.open != "sprite":
            self.open = None
        if self.list == NO_LIST:
            wanted = (w[0] >> 24) & 7
            if wanted > 4:
                self.unknown += 1
                return
            self.list = wanted
        h = self.header
        h.first, h.count = len(self.vertices), 0
        h.pcw, h.isp, h.tsp, h.tcw = w[0], w[1], w[2], w[3]
        h.tsp1 = h.tcw1 = 0xFFFFFFFF
        h.clip = (w[0] >> 16) & 3
        h.rect = self.clip
        if w[0] >> 29 == 5:
            h.isp ^= 1 << 27
            self.sprite_colours = (w[4], w[5])
            self.open = "sprite"
            return
        self.open = "polygon"
        if self.list in (1, 3):
            self.volumes += 1
            self.volume_bit = (w[0] >> 6) & 1
            self.volume_translucent = 1 if self.list == 3 else 0
            return
        if w[0] & 0x40:
            h.tsp1, h.tcw1 = w[4], w[5]
        if (w[0] >> 4) & 3 == 2:
            if (w[0] & 0x40) or (w[0] & 0xC) == 0xC:
                self.waiting = ("face", None)
            else:
                self.face = (argb(w[4:8]), 0)

    def vertex(self, w, second):
        p = self.header.pcw
        # Coordinates are kept as the words that hold them: they pass through unchanged.
        x, y, z = w[1], w[2], w[3]
        self.depth(as_float(z))
        u = v = 0
        textured = bool(p & 8)
        if textured:
            u, v = uv16(w[4]) if p & 1 else (w[4], w[5])
        at = 4 if (not textured and p & 0x40) else 6
        offset_on = bool(p & 4) and not (not textured and p & 0x40)
        colour_type = (p >> 4) & 3
        if colour_type == 0:
            base, offset = w[at], (w[7] if offset_on else 0)
        elif colour_type == 1:
            if second is not None:
                base, offset = argb(second[0:4]), (argb(second[4:8]) if p & 4 else 0)
            else:
                base, offset = argb(w[4:8]), 0
        else:
            base = intensity(self.face[0], as_float(w[at]))
            offset = intensity(self.face[1], as_float(w[at + 1])) if offset_on else 0
        self.vertices.append((x, y, z, u, v, base, offset))
        self.header.count += 1
        if w[0] & (1 << 28):
            self.close_strip()

    def sprite(self, w, s):
        textured = bool(self.header.pcw & 8)
        raw = dict(ax=w[1], ay=w[2], az=w[3], bx=w[4], by=w[5], bz=w[6], cx=w[7], cy=s[0],
                   cz=s[1], dx=s[2], dy=s[3])
        if textured:
            (raw["au"], raw["av"]), (raw["bu"], raw["bv"]), (raw["cu"], raw["cv"]) = \
                uv16(s[5]), uv16(s[6]), uv16(s[7])
        else:
            raw.update(au=0, av=0, bu=0, bv=0, cu=0, cv=0)
        ax, ay, az, bx, by, bz, cx, cy, cz, dx, dy, au, av, bu, bv, cu, cv = (
            as_float(raw[k]) for k in ("ax", "ay", "az", "bx", "by", "bz", "cx", "cy", "cz", "dx",
                                       "dy", "au", "av", "bu", "bv", "cu", "cv"))
        base, off = self.sprite_colours[0], (self.sprite_colours[1] if textured else 0)

        def sub(a, b):
            return f32(a - b)

        def mul(a, b):
            return f32(a * b)

        det = sub(mul(sub(cx, ax), sub(by, ay)), mul(sub(cy, ay), sub(bx, ax)))
        if det == 0:
            dz, du, dv = raw["az"], 0, 0
        else:
            t = f32(sub(mul(sub(dx, ax), sub(by, ay)), mul(sub(dy, ay), sub(bx, ax))) / det)
            if bx != ax:
                s_ = f32(sub(sub(dx, ax), mul(t, sub(cx, ax))) / sub(bx, ax))
            elif by != ay:
                s_ = f32(sub(sub(dy, ay), mul(t, sub(cy, ay))) / sub(by, ay))
            else:
                s_ = 0.0

            def plane(a, b, c):
                return f32(f32(a + mul(s_, sub(b, a))) + mul(t, sub(c, a)))
            dz, du, dv = (bits(plane(az, bz, cz)), bits(plane(au, bu, cu)),
                          bits(plane(av, bv, cv)))
        h = self.header
        h.first, h.count = len(self.vertices), 4
        r = raw
        for corner in ((r["dx"], r["dy"], dz, du, dv), (r["cx"], r["cy"], r["cz"], r["cu"], r["cv"]),
                       (r["ax"], r["ay"], r["az"], r["au"], r["av"]),
                       (r["bx"], r["by"], r["bz"], r["bu"], r["bv"])):
            self.depth(as_float(corner[2]))
            self.vertices.append(corner + (base, off))
        self.sprites += 1
        if self.list < 5:
            self.lists[self.list].append(h.copy())
        h.count = 0

    def triangle(self, w, s):
        xs, ys, zs = (w[1], w[4], w[7]), (w[2], w[5], s[0]), (w[3], w[6], s[1])
        for z in zs:
            self.depth(as_float(z))
        self.modifiers.append((xs, ys, zs, self.header.isp, self.volumes, self.volume_bit,
                               self.volume_translucent))

    def report(self):
        lines = []
        for n, polys in enumerate(self.lists):
            for p in polys:
                lines.append("poly %d %d %d %08x %08x %08x %08x %08x %08x %d %d %d %d %d" % (
                    n, p.first, p.count, p.pcw, p.isp, p.tsp, p.tcw, p.tsp1, p.tcw1, p.clip,
                    *p.rect))
        for x, y, z, u, v, base, off in self.vertices:
            lines.append("vert %08x %08x %08x %08x %08x %08x %08x" % (x, y, z, u, v, base, off))
        for xs, ys, zs, isp, vol, bit, tr in self.modifiers:
            lines.append("mod %s %08x %d %d %d" % (
                " ".join("%08x" % c for c in xs + ys + zs), isp, vol, bit, tr))
        zmin, zmax = self.z if self.z else (0.0, 0.0)
        lines.append("frame %08x %08x %d %d %d %d" % (bits(zmin), bits(zmax), self.strips,
                                                  self.sprites, self.strays, self.unknown))
        return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    words = struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4])
    reader = Reader()
    for i in range(0, len(words) - 7, 8):
        reader.block(words[i:i + 8])
    open(sys.argv[2], "w").write(reader.report())


if __name__ == "__main__":
    main()
