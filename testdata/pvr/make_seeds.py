#!/usr/bin/env python3
"""Writes the seeds of the render fuzz target: small TA streams with texture and framebuffer
words up front. Run from this folder: python3 make_seeds.py"""
import struct


def f(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def pcw(kind, lst, flags=0):
    return kind << 29 | lst << 24 | flags


def block(*w):
    w = list(w) + [0] * (8 - len(w))
    return struct.pack("<8I", *w)


def write(name, data):
    open("seeds/" + name, "wb").write(data)


# A prefix block whose words the harness reads as registers (type 3: no TA meaning): a 16x16
# twiddled 565 texture at 0, a 565 framebuffer of 8 x 2 lines, fog density 1.0.
prefix = struct.pack("<8I", pcw(3, 0), 0x08000000, 0x09, 0x1, 1 | 1 << 2, 0, 3 | 1 << 10, 1)
triangle = prefix + block(pcw(4, 0, 2), 0x80000000, 0x20800440) + b"".join(
    block(pcw(7, 0, (1 << 28) if i == 2 else 0), f(10 * i), f(5 * i), f(1 + i), 0, 0, 0xFF00FF00)
    for i in range(3)) + block(pcw(0, 0))
write("triangle.bin", triangle)

sprite = prefix + block(pcw(5, 2, 8), 0, 0x94000000, 0x1000, 0xFFFFFFFF) + \
    block(pcw(7, 0, 1 << 28), f(0), f(0), f(1), f(10), f(0), f(1), f(10)) + \
    block(f(10), f(1), f(0), f(10), 0, 0, 0x3F800000, 0x3F803F80) + block(pcw(0, 2)) + \
    block(pcw(4, 1, 1 << 6), 0x10000000) + \
    block(pcw(7, 0), f(0), f(0), f(2), f(9), f(0), f(2), f(0)) + block(f(9), f(2)) + \
    block(pcw(0, 1))
write("sprite_modvol.bin", sprite)

textured = prefix + block(pcw(1, 0), 0, 0, 0, 1, 2, 3, 4) + \
    block(pcw(4, 4, 8 | 1 << 4 | 4 | 2), 0x82000000, 0x94800009, 0x80001000) + b"".join(
        block(pcw(7, 0, (1 << 28) if i == 3 else 0), f(i * 20), f((i & 1) * 20), f(2), f(0.5),
              f(0.25)) + block(f(1), f(1), f(0.5), f(0.5), f(0), f(0), f(0), f(0))
        for i in range(4)) + block(pcw(0, 4))
write("textured_float.bin", textured)
