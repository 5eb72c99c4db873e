#!/usr/bin/env python3
"""Builds a blank formatted console flash from the published layout, independently of the
runtime's code: the system text at 0x1A000 and 0x1A0A0, headers on partitions 2-4, and the
settings block (id 5) as partition 2's first user block with its CRC-16/GENIBUS from crcmod.

usage: make_flash.py OUT REGION LANGUAGE BROADCAST
"""
import sys

import crcmod.predefined

out, region, language, broadcast = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
crc16 = crcmod.predefined.mkCrcFun("crc-16-genibus")
flash = bytearray(b"\xff" * 0x20000)
text = bytearray(b"00000Dreamcast  ")
text[2:5] = bytes([0x30 + region, 0x30 + language, 0x30 + broadcast])
flash[0x1A000:0x1A010] = text
flash[0x1A0A0:0x1A0B0] = text
for number, offset in ((2, 0x1C000), (3, 0x10000), (4, 0x00000)):
    flash[offset:offset + 64] = b"KATANA_FLASH____" + bytes([number]) + bytes(47)
block = bytearray(64)
block[0:2] = (5).to_bytes(2, "little")
block[2 + 5] = language
block[2 + 7] = 1
block[62:64] = crc16(bytes(block[:62])).to_bytes(2, "little")
flash[0x1C040:0x1C080] = block
flash[0x1FFC0] = 0x7F  # user block 1 of partition 2 in use
open(out, "wb").write(flash)
