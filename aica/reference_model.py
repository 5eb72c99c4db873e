#!/usr/bin/env python3
"""A second implementation of the sound chip's voices, envelopes, filter, LFO, effect DSP and
output mix, written apart from the C++ one and kept plain rather than fast: the mixer test
drives both with the same register writes and sound RAM and expects the same samples.

Usage: reference_model.py SCENARIO OUTPUT

SCENARIO (little-endian): "VSCN", u32 samples, u32 events, the 2 MB of sound RAM, then the
events sorted by sample index, 16 bytes each: u32 sample, u8 kind, u8 size, u16 zero, u32
address, u32 value. Kind 0 is an SH-4 write of `size` bytes into the register window at offset
`address`; kind 1 stores the byte `value` into sound RAM at `address`. An event with sample
index t happens before sample t is mixed.
OUTPUT: for each sample i16 left and right, then the 16 EFREG registers and the 16 MIXS
inputs (i32) as the sample left them; after the last sample TEMP (128 x i32), MEMS (32 x i32) and the 2 MB of sound RAM.
"""
import math
import struct
import sys

RAM_MASK = 0x1FFFFF

# ---- tables ----------------------------------------------------------------------------------

TL_LUT = [math.trunc(32768.0 * 2.0 ** (-i / 16.0)) for i in range(256)]
VOLUME_LUT = [0] + [math.trunc(2.0 ** (7.5 + i / 2.0)) for i in range(1, 16)]
SEND_LEVEL = [255, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0]
AEG_ATTACK = [
    0, 0, 3623066098, 3086320419, 2683761160, 2147015482, 1789185030, 1520812190,
    1341896964, 1073524125, 894608899, 760422480, 670964867, 536778447, 447320834, 384700505,
    339971699, 268405609, 223676802, 192366638, 170002235, 134219190, 111854788, 98436146,
    85017505, 67125983, 58180223, 49234462, 42525143, 34026671, 28211929, 24633626,
    21055324, 17029736, 13898724, 12109575, 10767715, 8531283, 6742142, 5847574,
    5400291, 4237361, 3566445, 3074445, 2716630, 2135192, 1732673, 1553783,
    1374899, 1106593, 927744, 838331, 748929, 614858, 525512, 449606,
    413904, 324735, 271339, 231390, 213679, 191598, 65536, 65536]
AEG_DSR = [
    0, 0, 13, 15, 17, 21, 26, 30, 34, 43, 51, 60, 69, 86, 103, 120,
    137, 171, 206, 242, 277, 346, 411, 476, 543, 692, 845, 951, 1087, 1383, 1654, 1926,
    2205, 2767, 3308, 3902, 4476, 5636, 6616, 7609, 8951, 10870, 13834, 15528, 17903, 22379,
    26697, 31056, 35389, 44757, 54348, 60870, 69170, 84541, 108696, 126812,
    138340, 179029, 214330, 249466, 281804, 353894, 422706, 490885]
Q_TABLE = [2048, 1536, 1024, 512, 0, -256, -512, -768, -1024, -1280, -1536, -1792, -2048,
           -2176, -2304, -2432, -2560, -2688, -2816, -2944, -3072, -3136, -3200, -3264, -3328,
           -3392, -3456, -3520, -3584, -3648, -3712, -3776]
PLFO = [[1024] * 256]
for s in range(1, 8):
    depth = 231.0 * 2.0 ** (s - 7)
    PLFO.append([math.trunc(1024.0 * 2.0 ** ((w - 128) * depth / 128 / 1200)) for w in range(256)])
ADPCM_SCALE = [1, 3, 5, 7, 9, 11, 13, 15]
ADPCM_QS = [230, 230, 230, 230, 307, 409, 512, 614]

PCM16, PCM8, ADPCM, ADPCM_STREAM, NOISE = 0, 1, 2, 3, 4
ATTACK, DECAY1, DECAY2, RELEASE = 0, 1, 2, 3


def u32(x):
    return x & 0xFFFFFFFF


def i32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x & 0x80000000 else x


def i16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def i8(x):
    x &= 0xFF
    return x - 0x100 if x & 0x80 else x


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def lfo_wave(kind, p):
    if kind == 0:
        return p
    if kind == 1:
        return 0 if p < 128 else 255
    if kind == 2:
        return 2 * p if p < 128 else 2 * (255 - p)
    return (109 * p + 57) & 0xFF


# ---- the chip --------------------------------------------------------------------------------


class Voice:
    def __init__(self, chip, index):
        self.chip = chip
        self.base = index * 0x80
        self.start = 0
        self.position = 0
        self.phase = 0
        self.step = 0
        self.s0 = self.s1 = 0
        self.loop_start = self.loop_end = 0
        self.loop_passed = 0
        self.adpcm_step = 127
        self.loop_adpcm_step = self.loop_adpcm_value = 0
        self.loop_saved = 0
        self.noise = 0
        self.att_left = self.att_right = self.att_send = 0
        self.isel = 0
        self.aeg_level = 0
        self.aeg_state = RELEASE
        self.aeg_attack = self.aeg_decay1 = self.aeg_decay_level = 0
        self.aeg_decay2 = self.aeg_release = 0
        self.feg_value = 0
        self.feg_state = 0
        self.y1 = self.y2 = self.residue = 0
        self.q = 0
        self.feg_rates = [0, 0, 0, 0]
        self.filter_on = 0
        self.lfo_countdown = 0
        self.lfo_period = 0
        self.lfo_phase = 0
        self.alfo = 0
        self.alfo_shift = 8
        self.plfo = 1024
        self.plfo_row = PLFO[0]
        self.alfo_wave = self.plfo_wave = 0
        self.active = 0
        # The routine choice: format, loop flag and LPSLNK as of the last write that made it.
        self.fmt = PCM16
        self.loop = 0
        self.lpslnk = 0

    def reg(self, off):
        return self.chip.reg(self.base + off)

    # ---- register reactions ----

    def choose(self):
        r0 = self.reg(0)
        self.fmt = NOISE if r0 & 0x400 else (r0 >> 7) & 3
        self.loop = (r0 >> 9) & 1
        self.lpslnk = (self.reg(0x14) >> 14) & 1

    def update_start(self):
        r0 = self.reg(0)
        self.start = ((r0 & 0x7F) << 16) | self.reg(4)
        if (r0 >> 7) & 3 == PCM16:
            self.start &= ~1

    def update_step(self):
        r = self.reg(0x18)
        octave = (r >> 11) & 15
        f = 0x400 | (r & 0x3FF)
        self.step = f << octave if octave < 8 else f >> (16 - octave)

    def rate(self, r):
        out = 2 * r
        krs = (self.reg(0x14) >> 10) & 15
        if krs != 15:
            pitch = self.reg(0x18)
            octave = ((pitch >> 11) & 15) ^ 8
            out += ((pitch >> 9) & 1) + max(2 * (octave + krs), 16) - 16
        return min(out, 63)

    def update_aeg(self):
        r10, r14 = self.reg(0x10), self.reg(0x14)
        self.aeg_attack = AEG_ATTACK[self.rate(r10 & 0x1F)]
        self.aeg_decay1 = AEG_DSR[self.rate((r10 >> 6) & 0x1F)]
        self.aeg_decay2 = AEG_DSR[self.rate((r10 >> 11) & 0x1F)]
        self.aeg_decay_level = ((r14 >> 5) & 0x1F) * 32
        self.aeg_release = AEG_DSR[self.rate(r14 & 0x1F)]

    def update_feg(self):
        r28 = self.reg(0x28)
        if r28 & 0x20:
            self.filter_on = 0
            return
        q = r28 & 0x1F
        if q == 4 and all((self.reg(0x2C + 4 * i) & 0x1FF8) == 0x1FF8 for i in range(5)):
            self.filter_on = 0
            return
        self.filter_on = 1
        self.q = Q_TABLE[q]
        r40, r44 = self.reg(0x40), self.reg(0x44)
        self.feg_rates = [AEG_DSR[self.rate((r40 >> 8) & 0x1F)], AEG_DSR[self.rate(r40 & 0x1F)],
                          AEG_DSR[self.rate((r44 >> 8) & 0x1F)], AEG_DSR[self.rate(r44 & 0x1F)]]

    def lfo_values(self):
        self.alfo = lfo_wave(self.alfo_wave, self.lfo_phase) >> self.alfo_shift
        self.plfo = self.plfo_row[lfo_wave(self.plfo_wave, self.lfo_phase)]

    def update_lfo(self):
        r = self.reg(0x1C)
        self.alfo_wave = (r >> 3) & 3
        self.plfo_wave = (r >> 8) & 3
        if self.alfo_wave == 3 and self.plfo_wave == 3:
            self.lfo_period = 1
            self.lfo_countdown = 1
        else:
            lfof = (r >> 10) & 0x1F
            self.lfo_period = (8 - (lfof & 3)) * 2 ** (7 - (lfof >> 2)) - 4
            self.lfo_countdown = self.lfo_period
        self.alfo_shift = 8 - (r & 7)
        self.plfo_row = PLFO[(r >> 5) & 7]
        if r & 0x8000:
            self.lfo_phase = 0
            self.lfo_countdown = self.lfo_period
            self.alfo = (0x39 if self.alfo_wave == 3 else 0) >> self.alfo_shift
            self.plfo = self.plfo_row[0x39 if self.plfo_wave == 3 else 0]
        else:
            self.lfo_values()

    def update_attenuation(self):
        r28 = self.reg(0x28)
        tl = 0 if r28 & 0x40 else r28 >> 8
        r24 = self.reg(0x24)
        base = SEND_LEVEL[(r24 >> 8) & 15] + tl
        dipan = r24 & 0x1F
        panned = base + SEND_LEVEL[15 - (dipan & 15)]
        if dipan & 0x10:
            self.att_left, self.att_right = base, panned
        else:
            self.att_left, self.att_right = panned, base
        self.att_send = SEND_LEVEL[(self.reg(0x20) >> 4) & 15] + tl

    def written(self, off, size):
        if off & 2:
            return
        slot = off & 0x7C
        if slot == 0x00:
            self.choose()
            if off == 0 or size == 2:
                self.update_start()
            if (off == 1 or size == 2) and self.reg(0) & 0x8000:
                self.chip.regs[self.base + 1] &= 0x7F
                self.chip.key_on_off()
        elif slot == 0x04:
            self.update_start()
        elif slot in (0x08, 0x0C):
            self.loop_start, self.loop_end = self.reg(0x08), self.reg(0x0C)
        elif slot == 0x10:
            self.update_aeg()
        elif slot == 0x14:
            self.choose()
            self.update_aeg()
        elif slot == 0x18:
            self.update_step()
            self.update_aeg()
        elif slot == 0x1C:
            self.update_lfo()
        elif slot == 0x20:
            if off == 0x20:
                self.isel = self.reg(0x20) & 15
                self.update_attenuation()
        elif slot == 0x24:
            self.update_attenuation()
        elif slot == 0x28:
            if off == 0x28 or size == 2:
                self.update_feg()
            self.update_attenuation()
        elif 0x2C <= slot <= 0x44:
            self.update_feg()

    # ---- keys ----

    def clear_keyonb(self):
        self.chip.regs[self.base + 1] &= ~0x40 & 0xFF

    def key_on(self):
        self.active = 1
        self.aeg_level = 0x2800000
        self.aeg_state = ATTACK
        self.feg_state = 0
        self.feg_value = (self.reg(0x2C) & 0x1FFF) << 16
        self.y1 = self.y2 = self.residue = 0
        self.position = 0
        self.phase = 0
        self.loop_passed = 0
        self.adpcm_step = 127
        self.s0 = 0
        self.loop_adpcm_step = self.loop_adpcm_value = 0
        self.loop_saved = 0
        self.decode_initial()

    def key_off(self):
        self.aeg_state = RELEASE
        self.feg_state = 3
        self.clear_keyonb()

    def end(self):
        self.position = 0
        self.loop_passed = 1
        self.active = 0
        self.aeg_state = RELEASE
        self.aeg_level = 0x3FF0000
        self.clear_keyonb()

    # ---- samples ----

    def end_of(self):
        return (self.loop_end + 3) & ~3 if self.fmt == ADPCM_STREAM else self.loop_end

    def partner(self, p, e):
        return self.loop_start if p + 1 >= e and e > self.loop_start else p + 1

    def nibble(self, k, state):
        step, value = state
        if self.fmt == ADPCM and k == self.loop_start:
            if self.loop_saved:
                step, value = self.loop_adpcm_step, self.loop_adpcm_value
            else:
                self.loop_adpcm_step, self.loop_adpcm_value = step, value
                self.loop_saved = 1
        byte = self.chip.ram[(self.start + k // 2) & RAM_MASK]
        n = byte >> 4 if k & 1 else byte & 15
        m = n & 7
        d = min((ADPCM_SCALE[m] * step) >> 3, 0x7FFF)
        value = clamp(value - d if n & 8 else value + d, -0x8000, 0x7FFF)
        step = clamp((ADPCM_QS[m] * step) >> 8, 127, 0x6000)
        return step, value

    def decode_pair(self, p):
        step, value = self.nibble(p, (self.adpcm_step, self.s0))
        self.s0, self.adpcm_step = value, step
        q = self.partner(p, self.end_of())
        self.s1 = self.nibble(q, (step, value))[1]

    def draw(self):
        self.noise = u32(self.noise * 1103515245 + 12345)
        return i32(self.noise) >> 16

    def fetch(self, p, e):
        ram = self.chip.ram
        q = self.partner(p, e)
        if self.fmt == PCM16:
            self.s0 = i16(self.chip.ram16(self.start + 2 * p))
            self.s1 = i16(self.chip.ram16(self.start + 2 * q))
        elif self.fmt == PCM8:
            self.s0 = i8(ram[(self.start + p) & RAM_MASK]) * 256
            self.s1 = i8(ram[(self.start + q) & RAM_MASK]) * 256
        elif self.fmt == NOISE:
            self.s0 = self.draw()
            self.s1 = self.draw()
        else:
            self.decode_pair(p)

    def decode_initial(self):
        if self.fmt == ADPCM_STREAM:
            step, value = self.nibble(0, (self.adpcm_step, self.s0))
            self.s0, self.adpcm_step = value, step
            self.s1 = self.nibble(1, (step, value))[1]
        else:
            self.fetch(0, self.loop_end)

    def advance(self):
        n = u32(self.phase + ((self.plfo * self.step) >> 10))
        self.phase = n & 0x3FF
        if n < 0x400:
            return
        e = self.end_of()
        count = n >> 10
        while count > 0:
            self.position = u32(self.position + 1)
            if self.lpslnk and self.aeg_state == ATTACK and self.position >= self.loop_start:
                self.aeg_state = DECAY1
            if self.position >= e:
                if self.loop_start <= e:
                    if self.loop:
                        self.loop_passed = 1
                        self.position = self.loop_start
                    else:
                        self.end()
                        return
                elif self.position >= self.loop_start:
                    self.end()
                    return
            if self.fmt in (ADPCM, ADPCM_STREAM) and count > 1:
                self.adpcm_step, self.s0 = self.nibble(self.position, (self.adpcm_step, self.s0))
                self.s1 = 0
            count -= 1
        self.fetch(self.position, e)

    def aeg_step(self):
        st = self.aeg_state
        if st == ATTACK:
            if self.aeg_attack == 0:
                return
            level = u32(self.aeg_level)
            nxt = i32(level - (level << 16) // self.aeg_attack - 1)
            if nxt < 0x10000:
                self.aeg_level = 0
                if not (self.reg(0x14) >> 14) & 1:
                    self.aeg_state = DECAY1
            else:
                self.aeg_level = nxt
        elif st == DECAY1:
            self.aeg_level += self.aeg_decay1
            if (self.aeg_level >> 16) >= self.aeg_decay_level:
                self.aeg_state = DECAY2
        elif st == DECAY2:
            self.aeg_level += self.aeg_decay2
            if self.aeg_level > 0x3FEFFFF:
                self.aeg_level = 0x3FF0000
                self.aeg_state = RELEASE
                self.clear_keyonb()
        else:
            self.aeg_level += self.aeg_release
            if self.aeg_level > 0x3FEFFFF:
                self.active = 0
                self.aeg_level = 0x3FF0000
                self.position = 0
                self.clear_keyonb()

    def feg_step(self):
        target = (self.reg(0x30 + 4 * self.feg_state) & 0x1FFF) << 16
        inc = self.feg_rates[self.feg_state]
        if self.feg_value < target:
            self.feg_value += min(target - self.feg_value, inc)
        elif self.feg_value > target:
            self.feg_value -= min(self.feg_value - target, inc)
        elif self.feg_state <= 1:
            self.feg_state += 1

    def filter(self, x):
        f = self.feg_value
        e = f >> 25
        m = (f >> 16) & 0x1FF
        mm = 0x200 | m
        d = ((mm << (2 * e)) * ((m + 511) >> 3)) >> 17
        c = mm << (e + 5)
        c = c + trunc_div(c * self.q, 4096)
        a = (1 << 31) - d - c
        b = c - (1 << 30)
        r = self.residue if f >= 0x2000000 else 0
        acc = a * self.y1 + b * self.y2 - d * x - r
        self.residue = i32(-(acc & 0x3FFFFFFF))
        self.y2 = self.y1
        self.y1 = clamp(acc >> 30, -0x80000, 0x7FFFF)
        return self.y1

    def lfo_step(self):
        self.lfo_countdown -= 1
        if self.lfo_countdown != 0:
            return
        self.lfo_phase = (self.lfo_phase + 1) & 0xFF
        self.lfo_countdown = self.lfo_period
        self.lfo_values()

    def sample(self):
        ph = self.phase & 0x3FF
        x = (((0x400 - ph) * self.s0) >> 10) + ((self.s1 * ph) >> 10)
        x = i32(x << 4)
        if self.filter_on:
            x = self.filter(x)
        voff = self.reg(0x28) & 0x40
        e = 0 if voff else min(255, self.alfo + (self.aeg_level >> 18))
        left = (TL_LUT[min(255, e + self.att_left)] * x) >> 19
        right = (TL_LUT[min(255, e + self.att_right)] * x) >> 19
        send = (TL_LUT[min(255, e + self.att_send)] * x) >> 15
        self.aeg_step()
        if self.active:
            if self.filter_on:
                self.feg_step()
            self.advance()
            self.lfo_step()
        return left, right, send


def unpack(w):
    s = (w >> 15) & 1
    e = (w >> 11) & 15
    m = w & 0x7FF
    x = (s << 30) | (m << 19)
    if e <= 11:
        x ^= 1 << 30
    x |= s << 31
    return (i32(x) >> 8) >> min(e, 11)


def pack(v):
    t = (v ^ (v << 1)) & 0xFFFFFF
    k = 0
    while k < 12 and not (t >> (23 - k)) & 1:
        k += 1
    mantissa = ((v << min(k, 11)) >> 11) & 0x7FF
    return (((v >> 23) & 1) << 15) | (k << 11) | mantissa


class Chip:
    def __init__(self, ram):
        self.ram = ram
        self.regs = bytearray(0x8000)
        self.voices = [Voice(self, i) for i in range(64)]
        for v in self.voices:
            for off in range(0, 0x80, 2):
                v.written(off, 2)
            v.active = 0
            v.aeg_state = RELEASE
            v.aeg_level = 0x3FF0000
            v.position = 0
            v.clear_keyonb()
        self.temp = [0] * 128
        self.mems = [0] * 32
        self.mixs = [0] * 16
        self.ring_base = 0
        self.ring_mask = 0x7FFF
        self.mdec_ct = 1
        self.stopped = 1
        self.dirty = 1
        self.steps = 0
        self.program = []

    def reg(self, off):
        return self.regs[off] | self.regs[off + 1] << 8

    def ram16(self, addr):
        a = addr & (RAM_MASK & ~1)
        return self.ram[a] | self.ram[a + 1] << 8

    def store(self, off, value, size):
        if size == 1:
            self.regs[off] = value & 0xFF
        else:
            self.regs[off & 0x7FFE] = value & 0xFF
            self.regs[off | 1] = (value >> 8) & 0xFF

    def key_on_off(self):
        for v in self.voices:
            keyonb = self.regs[v.base + 1] & 0x40
            if keyonb and v.aeg_state == RELEASE:
                v.key_on()
            elif not keyonb and v.aeg_state != RELEASE:
                v.key_off()

    # The SH-4's write into the register window, for the registers the voices and the DSP use.
    def write(self, off, value, size):
        off &= 0x7FFF
        if size == 4:
            size = 2
            value &= 0xFFFF
        if off < 0x2000:
            self.store(off, value, size)
            self.voices[off >> 7].written(off & 0x7F, size)
        elif off & ~3 == 0x2804:
            self.store(off, value, size)
            r = self.reg(0x2804)
            self.ring_mask = (0x2000 << ((r >> 13) & 3)) - 1
            self.ring_base = (r & 0x3FF) << 11
        elif off >= 0x3000:
            if off & 2:
                return
            if 0x4000 <= off < 0x4580:
                self.state_write(off, value, size)
                return
            self.store(off, value, size)
            if 0x3400 <= off < 0x3C00:
                self.dirty = 1
        else:
            self.store(off, value, size)

    def state_write(self, off, value, size):
        if off < 0x4400:
            arr, k, low = self.temp, ((off - 0x4000) >> 3) & 0x7F, 8
        elif off < 0x4500:
            arr, k, low = self.mems, ((off - 0x4400) >> 3) & 0x1F, 8
        else:
            arr, k, low = self.mixs, ((off - 0x4500) >> 3) & 0xF, 4
        x = u32(arr[k])
        lmask = (1 << low) - 1
        if not off & 4:
            if size == 1 and off & 1:
                return
            x = (x & ~lmask) | (value & lmask)
        elif size != 1:
            x = (x & lmask) | u32(i16(value) << low)
        elif not off & 1:
            x = (x & ~(0xFF << low)) | ((value & 0xFF) << low)
        else:
            x = (x & ((1 << (low + 8)) - 1)) | u32(i8(value) << (low + 8))
        arr[k] = i32(x)

    # ---- the effect DSP ----

    def decode(self):
        self.dirty = 0
        self.stopped = 1
        self.steps = 0
        self.program = []
        for i in range(128):
            base = 0x3400 + 16 * i
            if not any(self.regs[base:base + 16]):
                self.program.append(None)
                continue
            w0, w1, w2, w3 = (self.reg(base + 4 * k) for k in range(4))
            self.program.append(dict(
                tra=(w0 >> 9) & 0x7F, twt=(w0 >> 8) & 1, twa=(w0 >> 1) & 0x7F,
                xsel=(w1 >> 15) & 1, ysel=(w1 >> 13) & 3, ira=(w1 >> 7) & 0x3F,
                iwt=(w1 >> 6) & 1, iwa=(w1 >> 1) & 0x1F,
                table=(w2 >> 15) & 1, mwt=(w2 >> 14) & 1, mrd=(w2 >> 13) & 1,
                ewt=(w2 >> 12) & 1, ewa=(w2 >> 8) & 15, adrl=(w2 >> 7) & 1, frcl=(w2 >> 6) & 1,
                shift=(w2 >> 4) & 3, yrl=(w2 >> 3) & 1, negb=(w2 >> 2) & 1, zero=(w2 >> 1) & 1,
                bsel=w2 & 1, masa=(w3 >> 9) & 0x3F, adreb=(w3 >> 8) & 1, nxadr=(w3 >> 7) & 1))
            self.stopped = 0
            self.steps = i + 1

    def dsp(self):
        if self.dirty:
            self.decode()
        if self.stopped:
            return
        acc = frc = yreg = adrs = 0
        memval = [0, 0, 0, 0]
        ct = self.mdec_ct
        temp = self.temp
        for i in range(self.steps):
            s = self.program[i]
            if s is None:
                t = temp[ct & 0x7F]
                acc = i32(t + ((t * frc) >> 12))
                continue
            ira = s["ira"]
            if ira < 32:
                inputs = self.mems[ira]
            elif ira < 48:
                inputs = self.mixs[ira - 32] << 4
            elif ira < 50:
                inputs = i16(self.reg(0x45C0 + 4 * (ira - 48))) << 8
            else:
                inputs = 0
            if s["iwt"]:
                self.mems[s["iwa"]] = memval[i & 3]
            tv = temp[(s["tra"] + ct) & 0x7F]
            if s["zero"]:
                b = 0
            else:
                b = acc if s["bsel"] else tv
                if s["negb"]:
                    b = -b
            x = inputs if s["xsel"] else tv
            ysel = s["ysel"]
            if ysel == 0:
                y = frc
            elif ysel == 1:
                y = i16(self.reg(0x3000 + 4 * i)) >> 3
            elif ysel == 2:
                y = yreg >> 11
            else:
                y = (yreg >> 4) & 0xFFF
            if s["yrl"]:
                yreg = inputs
            sh = s["shift"]
            if sh == 0:
                shifted = clamp(acc, -0x800000, 0x7FFFFF)
            elif sh == 1:
                shifted = clamp(acc * 2, -0x800000, 0x7FFFFF)
            elif sh == 2:
                shifted = i32(acc * 2)
            else:
                shifted = acc
            if s["twt"]:
                temp[(s["twa"] + ct) & 0x7F] = shifted
            if s["frcl"]:
                frc = shifted & 0xFFF if sh == 3 else shifted >> 11
            if i & 1 and (s["mrd"] or s["mwt"]):
                addr = self.reg(0x3200 + 4 * s["masa"])
                if s["adreb"]:
                    addr += adrs & 0xFFF
                addr += s["nxadr"]
                addr = addr & 0xFFFF if s["table"] else (addr + ct) & self.ring_mask
                byte = (self.ring_base + 2 * addr) & (RAM_MASK & ~1)
                if s["mrd"]:
                    memval[(i + 2) & 3] = unpack(self.ram[byte] | self.ram[byte + 1] << 8)
                if s["mwt"]:
                    w = pack(shifted)
                    self.ram[byte] = w & 0xFF
                    self.ram[byte + 1] = w >> 8
            acc = i32(b + ((x * y) >> 12))
            if s["adrl"]:
                adrs = shifted >> 12 if sh == 3 else inputs >> 16
            if s["ewt"]:
                w = (u32(shifted) >> 8) & 0xFFFF
                o = 0x4580 + 4 * s["ewa"]
                self.regs[o:o + 4] = bytes((w & 0xFF, w >> 8, 0, 0))
        self.mdec_ct -= 1
        if self.mdec_ct == 0:
            self.mdec_ct = self.ring_mask + 1

    def sample(self):
        left = right = 0
        self.mixs = [0] * 16
        for v in self.voices:
            if v.active:
                l, r, send = v.sample()
                left += l
                right += r
                self.mixs[v.isel] += send
        self.regs[0x45C0:0x45C8] = bytes(8)
        self.dsp()
        if not self.stopped:
            for i in range(16):
                w = self.reg(0x2000 + 4 * i)
                v = i16(self.reg(0x4580 + 4 * i))
                g = (v * VOLUME_LUT[(w >> 8) & 15]) >> 15
                h = (g * VOLUME_LUT[15 - (w & 15)]) >> 15
                if w & 0x10:
                    left += g
                    right += h
                else:
                    left += h
                    right += g
        master = self.reg(0x2800)
        if master & 0x8000:
            left = right = (left + right) >> 1
        vol = VOLUME_LUT[master & 15]
        left = (vol * left) >> 15
        right = (vol * right) >> 15
        if master & 0x100:
            left >>= 2
            right >>= 2
        return clamp(left, -32768, 32767), clamp(right, -32768, 32767)


def main():
    data = open(sys.argv[1], "rb").read()
    magic, samples, events = struct.unpack_from("<4sII", data, 0)
    assert magic == b"VSCN"
    ram = bytearray(data[12:12 + (2 << 20)])
    at = 12 + (2 << 20)
    chip = Chip(ram)
    ev = [struct.unpack_from("<IBBHII", data, at + 16 * k) for k in range(events)]
    out = bytearray()
    k = 0
    for t in range(samples):
        while k < len(ev) and ev[k][0] == t:
            _, kind, size, _, addr, value = ev[k]
            if kind == 0:
                chip.write(addr, value, size)
            else:
                ram[addr & RAM_MASK] = value & 0xFF
            k += 1
        left, right = chip.sample()
        out += struct.pack("<hh", left, right)
        out += bytes(b for i in range(16) for b in chip.regs[0x4580 + 4 * i:0x4582 + 4 * i])
        out += struct.pack("<16i", *chip.mixs)
    out += struct.pack("<128i", *chip.temp) + struct.pack("<32i", *chip.mems) + ram
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
