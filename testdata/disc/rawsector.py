#!/usr/bin/env python3
"""Wraps 2048-byte user sectors into raw CD sectors with sync, header, EDC and ECC.

usage: rawsector.py MODE START_LBA IN OUT
  MODE  mode1     2352-byte Mode 1 sectors
        mode2f1   2352-byte Mode 2 Form 1 sectors (subheader, EDC over it, ECC with a zero header)
        mode2336  the same Mode 2 Form 1 sectors without their sync and header (2336 bytes)
"""
import sys

SYNC = bytes([0x00] + [0xFF] * 10 + [0x00])

EDC_TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ (0xD8018001 if v & 1 else 0)
    EDC_TABLE.append(v)

F_LUT = [0] * 256
B_LUT = [0] * 256
for i in range(256):
    j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
    F_LUT[i] = j
    B_LUT[i ^ j] = i


def edc(data):
    v = 0
    for b in data:
        v = (v >> 8) ^ EDC_TABLE[(v ^ b) & 0xFF]
    return v.to_bytes(4, "little")


def ecc_block(sector, major_count, minor_count, major_mult, minor_inc, dest):
    src = sector[12:]
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = F_LUT[a]
        a = B_LUT[F_LUT[a] ^ b]
        sector[dest + major] = a
        sector[dest + major + major_count] = a ^ b


def ecc(sector):
    ecc_block(sector, 86, 24, 2, 86, 0x81C)
    ecc_block(sector, 52, 43, 86, 88, 0x8C8)


def bcd(n):
    return (n // 10) << 4 | n % 10


def header(lba, mode):
    fad = lba + 150
    return bytes([bcd(fad // 4500), bcd(fad // 75 % 60), bcd(fad % 75), mode])


def mode1(lba, user):
    s = bytearray(2352)
    s[0:12] = SYNC
    s[12:16] = header(lba, 1)
    s[16:2064] = user
    s[2064:2068] = edc(s[0:2064])
    ecc(s)
    return bytes(s)


def mode2f1(lba, user):
    s = bytearray(2352)
    s[0:12] = SYNC
    s[16:24] = bytes([0, 0, 8, 0, 0, 0, 8, 0])  # file 0, channel 0, submode data, twice
    s[24:2072] = user
    s[2072:2076] = edc(s[16:2072])
    ecc(s)  # Form 1's ECC sees a zero header
    s[12:16] = header(lba, 2)
    return bytes(s)


def main():
    mode, start, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    data = open(src, "rb").read()
    data += bytes(-len(data) % 2048)
    out = bytearray()
    for i in range(len(data) // 2048):
        user = data[i * 2048:(i + 1) * 2048]
        if mode == "mode1":
            out += mode1(start + i, user)
        elif mode == "mode2f1":
            out += mode2f1(start + i, user)
        elif mode == "mode2336":
            out += mode2f1(start + i, user)[16:]
        else:
            sys.exit("rawsector.py: unknown mode " + mode)
    open(dst, "wb").write(out)


main()
