#!/usr/bin/env python3
"""Writes the fuzz seeds of the Maple bus: a flags byte (bit 0 MMSEL, bit 1 MDTSEL, bit 2 a
vertical blank after the start), then a descriptor list as the guest lays it out.
Run from the repository root: python3 testdata/maple/make_seeds.py"""
import struct

RECV = 0x0C020000


def frame(port, recv, cmd, rcpt, payload, end=False, swap=False):
    instr = (0x80000000 if end else 0) | port << 16 | len(payload)
    words = [cmd | rcpt << 8 | (port << 6) << 16 | len(payload) << 24] + payload
    if swap:  # MMSEL 0: the header and payload words are stored byte-reversed
        words = [int.from_bytes(w.to_bytes(4, 'little'), 'big') for w in words]
    return struct.pack('<II', instr, recv) + b''.join(struct.pack('<I', w) for w in words)


def loc(block, phase):
    return phase << 8 | (block >> 8 & 0xFF) << 16 | (block & 0xFF) << 24


PATTERN = struct.pack('<I', 0x00000100)

plain = (bytes([1]) + frame(0, RECV, 1, 0x20, []) + frame(0, RECV + 0x100, 9, 0x20, [0x01000000])
         + PATTERN + frame(0, RECV + 0x200, 11, 0x01, [0x02000000, loc(255, 0)])
         + frame(0, RECV + 0x1000, 12, 0x01, [0x02000000, loc(3, 1)] + list(range(32)))
         + frame(0, RECV + 0x400, 14, 0x02, [0x00010000, 0x10FF7700])
         + frame(1, RECV + 0x500, 2, 0x70, []) + frame(2, RECV + 0x600, 1, 0xA0, [], end=True))

# Byte-reversed words, a reply aimed at the bus's own registers, and a restart by vertical blank.
swapped = (bytes([2 | 4]) + frame(0, RECV, 9, 0x20, [0x01000000], swap=True)
           + frame(0, 0x005F6C00, 11, 0x01, [0x02000000, loc(0, 0)], swap=True)
           + frame(0, RECV + 0x300, 10, 0x01, [0x02000000], end=True, swap=True))

with open('testdata/maple/list.bin', 'wb') as f:
    f.write(plain)
with open('testdata/maple/list_mmsel0.bin', 'wb') as f:
    f.write(swapped)
