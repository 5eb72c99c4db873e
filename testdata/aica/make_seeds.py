#!/usr/bin/env python3
"""Writes the fuzz seeds of the AICA: a length byte n, n x 64 bytes of sound program at sound-RAM
address 0, then 5-byte commands (op: size in bits 0-1, from the sound CPU in bit 2, ticks to run
in bits 3-7; a 16-bit offset; a 16-bit value).
Run from the repository root: python3 testdata/aica/make_seeds.py"""
import struct


def cmd(offset, value, size=2, arm=False, ticks=0):
    op = {1: 0, 2: 1, 4: 2}[size] | (4 if arm else 0) | ticks << 3
    return struct.pack('<BHH', op, offset, value)


def channel(c, regs):
    return b''.join(cmd(c * 0x80 + off, val) for off, val in regs)


# The sound program: exception vectors that return at once, then a loop writing the master
# volume (ARM words, assembled by hand: see the comments).
ARM = struct.pack('<16I',
                  0xEA000006,  # 00: b 0x20
                  0xE25EF004, 0xE25EF004, 0xE25EF004, 0xE25EF004, 0xE25EF004, 0xE25EF004,
                  0xE59F8010,  # 1c: ldr r8, [pc, #16] (0x802D04)
                  0xE3A0100F,  # 20: mov r1, #15
                  0xE59F0008,  # 24: ldr r0, [pc, #8] (0x802800)
                  0xE5801000,  # 28: str r1, [r0]
                  0xE2811001,  # 2c: add r1, r1, #1
                  0xEAFFFFFC,  # 30: b 0x28
                  0x00802800,  # 34
                  0x00802D04,  # 38
                  0x00000000)

voices = (bytes([1]) + ARM
          + cmd(0x2800, 0x000F)
          + channel(0, [(0x04, 0x1000), (0x08, 0), (0x0C, 64), (0x10, 0x1F), (0x18, 0),
                        (0x24, 0x0F00), (0x28, 0x0020), (0x00, 0xC200)])
          + channel(1, [(0x00, 0x0100), (0x04, 0xFF00), (0x0C, 0xFFFF), (0x10, 0x0410),
                        (0x1C, 0xFB6B), (0x20, 0x00F3), (0x24, 0x0C1F), (0x2C, 0x0800),
                        (0x30, 0x1C00), (0x40, 0x1414), (0x28, 0x0809), (0x00, 0xC17F)])
          + channel(2, [(0x00, 0x0580), (0x0C, 0x0100), (0x28, 0x0000), (0x00, 0xC580)])
          + cmd(0x2804, 0x6001) + cmd(0x3400, 0x0204) + cmd(0x3404, 0x9000)
          + cmd(0x3408, 0x4002) + cmd(0x3418, 0x2002) + cmd(0x341C, 0x0200)
          + cmd(0x2000, 0x0F00) + cmd(0x2890, 0x00FE) + cmd(0x289C, 0x0040)
          + cmd(0x28B4, 0x0420) + cmd(0x2D04, 1, arm=True) + cmd(0x28A0, 0x0020, ticks=31)
          + cmd(0x280C, 0x0100, ticks=31) + cmd(0x2811, 0, size=1, ticks=31)
          + cmd(0x4004, 0xFF, size=1) + cmd(0x4505, 0x80, size=1, ticks=31))

# A sound program of undefined and coprocessor words, SWIs and wild branches.
wild = (bytes([1]) + struct.pack('<16I', 0xEE000000, 0xEF000000, 0xE7F000F0, 0xE12FFF10,
                                 0xE8BD8000, 0xE1B0F00E, 0xE321F0D5, 0xE59FF000,
                                 0xE3A0D000, 0xE8FD7FFF, 0xE9ED7FFF, 0xE0100090,
                                 0xE0D00FD0, 0xE0C00FF0, 0xE1A0F00F, 0xEAFFFFF0)
        + cmd(0x28A0, 0x20, arm=True, ticks=31) + cmd(0x2C00, 1) + cmd(0x2C00, 0, ticks=31))

for name, data in (('voices.bin', voices), ('wild_arm.bin', wild)):
    with open('testdata/aica/' + name, 'wb') as f:
        f.write(data)


# Loops for fuzz_arm7_loops: a count byte (n % 12 + 1 instructions), per instruction a form
# (see the fuzz target), a destination, a base (8: r15) and an immediate; the closing branch's
# condition (bits 0-1: always, EQ, NE, bits 4-7); eight register picks; events of 3 bytes
# (tick, bit 0 set: a FIQ, else a word written from outside at 0x1000 + (byte >> 1) x 4; value).
def loop(body, cond, regs, events):
    out = bytes([len(body) - 1])
    for form, rd, rn, imm in body:
        out += bytes([form, rd, rn, imm])
    return out + bytes([cond]) + bytes(regs) + b''.join(bytes(e) for e in events)


LOOPS = {
    # ldr r2, [r3, #24]; add r2, r2, #1; str r2, [r3, #24]; b loop
    'counter.bin': loop([(6, 2, 3, 24), (1, 2, 2, 1), (7, 2, 3, 24)], 0x00,
                        range(8), [(12, 1, 0), (20, 3, 0)]),
    # ldr r0, [r1]; cmp r0, #0; beq loop, the word written at tick 9
    'poll.bin': loop([(6, 0, 1, 0), (4, 0, 0, 0)], 0x01, [0, 0, 0, 0, 0, 0, 0, 0],
                     [(5, 1, 0), (9, 0, 1)]),
    # add r0, r0, #3; sub r1, r1, #1; mov r4, r0; ldrb r5, [r15, #4]; b loop
    'steps.bin': loop([(1, 0, 0, 3), (2, 1, 1, 1), (3, 4, 0, 0), (8, 5, 8, 4)], 0x00,
                      [0xC5, 1, 2, 3, 4, 5, 6, 7], [(7, 1, 0)]),
}
for name, data in LOOPS.items():
    with open('testdata/aica/arm7_loops/' + name, 'wb') as f:
        f.write(data)
