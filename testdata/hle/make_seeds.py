#!/usr/bin/env python3
"""Writes the fuzz seeds of the BIOS calls: runs of 18-byte calls (a selector, r4, r5, r6, r7,
a byte of guest time after it), as hle/fuzz/fuzz_bios.cpp reads them.
Run from the repository root: python3 testdata/hle/make_seeds.py"""
import struct

SYSTEM, FONT, FLASH, GDROM, GDROM2, MISC, MAIN_LOOP, CHECK = range(8)
IN_RAM5, IN_RAM4, AT_END, SMALL6 = 0x08, 0x10, 0x20, 0x40
PARAMS, RESULT, BUFFER = 0x8C100000, 0x8C100100, 0x8C200000


def call(sel, r4=0, r5=0, r6=0, r7=0, wait=0):
    return struct.pack('<BIIIIB', sel, r4, r5, r6, r7, wait)


POKE = 0x80  # stores r4-r7 at PARAMS instead of calling


def params(a, b=0, c=0, d=0):
    return call(POKE, a, b, c, d)


def command(cmd, *words, wait=0):
    return params(*words) + call(GDROM, cmd, PARAMS, 0, 0) + call(MAIN_LOOP) + call(CHECK, wait=wait)


# Reads of 3, 12 and 0 sectors at the start of the high-density area, one below the lead-in,
# one past the disc, the table of contents, the session, the mode, command 34 and the version.
reads = b''.join([
    command(16, 45000 + 150, 3, BUFFER, wait=1), call(CHECK),
    command(17, 45003 + 150, 12, BUFFER, wait=200), call(CHECK, wait=200), call(CHECK),
    command(16, 45000 + 150, 0, BUFFER, wait=1), call(CHECK),
    command(16, 149, 1, BUFFER), command(16, 900000, 2, 0x8CFFF800, wait=1), call(CHECK),
    command(19, 1, BUFFER), command(19, 0, 0x8CFFFFFE), command(35, 2, BUFFER),
    command(30, 0x8CFFFFFF), command(31, 1, 2, 3, 4), command(34, 0, 200, 0x8CFFFFC0),
    call(GDROM, 16, 0x8C000000, 0, 0),  # parameters from the 0xFF fill: an endless read
    call(MAIN_LOOP), call(CHECK, wait=255), call(CHECK),
    call(GDROM, 4, RESULT, 0, 4), call(GDROM, 5, 0, 0, 5),
    call(GDROM, 40, 0x8CFFFFF8, 0, 0), call(MAIN_LOOP), call(CHECK),
    call(GDROM, 0, 0x8CFFFFFD, 0, 8), call(GDROM, 0, 0, 0, 9), call(GDROM, 0, 0, 0, 3),
    call(GDROM2, 0, 0, 0xFFFFFFFF, 1), call(GDROM, 0, 0, 0, 14),
])

flash = b''.join([
    call(FLASH, 2, PARAMS, 0, 0), call(FLASH, 5, PARAMS, 0, 0),
    call(FLASH, 0x1FFFE, 0x8CFFFFFE, 4, 1), call(FLASH, 0x100, BUFFER, 0xFFFFFFFF, 2),
    call(FLASH, 0x1C123, 0, 0, 3), call(FLASH, 0x20000, 0, 0, 3), call(FLASH, 0, 0, 0, 7),
    call(SYSTEM, 0, 0, 0, 0), call(SYSTEM, 9, 0, 0, 2), call(SYSTEM, 0, 0, 0, 3),
    call(SYSTEM, 0, 0, 0, 1), call(FONT, 0, 0, 0, 0), call(FONT, 0, 0, 0, 3),
    call(MISC, 0), call(MISC, 2), call(MISC, 7),
])

# Pointers at the ends of the buffers, unaligned: RAM, flash, video and sound RAM, P4.
edges = b''.join(
    call(FLASH, 0, p, 0, 0) + call(GDROM, p, 0, 0, 4) + call(GDROM, 1, p, 0, 1)
    for p in (0x8CFFFFFE, 0x8C000000 - 3, 0xA021FFFD, 0xA57FFFFF, 0xA4FFFFFE, 0xA09FFFFE,
              0xFFFFFFFD, 0x7C001FFF))

for name, data in (('reads', reads), ('flash', flash), ('edges', edges)):
    with open('testdata/hle/seeds/%s.bin' % name, 'wb') as f:
        f.write(data)
