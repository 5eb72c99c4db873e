#!/usr/bin/python3
"""Model of the codec's zlib compressor, written from its description, for byte-exact tests.

  deflate_model.py IN OUT   OUT gets the zlib stream of IN's bytes

The stream: header 78 01; one final block of fixed Huffman codes; greedy matches found through
hash chains (a head and a link table of 32768 positions; the hash of three bytes b0, b1, b2 is
(b0 | b1 << 8 | b2 << 16) x 0x9E3779B1 as a 32-bit number, shifted right by 17); a chain walk
stops at a distance of 32768, at a link not smaller than its candidate, at a negative link, or
after 32 candidates; among equal lengths the nearest candidate wins; a match of 3 to 258 bytes
enters every position it covers that has three bytes ahead; then the end-of-block code, zero bits
to the byte boundary and the Adler-32, most significant byte first.
"""
import sys
import zlib

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
               99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
             1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [n for n in range(1, 14) for _ in (0, 1)]
WINDOW = 32768


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        """Fields go least significant bit first."""
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, value, length):
        """Huffman codes go most significant bit first."""
        for i in reversed(range(length)):
            self.put((value >> i) & 1, 1)

    def symbol(self, s):
        if s < 144:
            self.code(0x30 + s, 8)
        elif s < 256:
            self.code(0x190 + s - 144, 9)
        elif s < 280:
            self.code(s - 256, 7)
        else:
            self.code(0xC0 + s - 280, 8)

    def flush(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        self.acc = self.n = 0


def largest_not_above(table, value):
    return max(i for i, base in enumerate(table) if base <= value)


def compress(data):
    n = len(data)
    bits = Bits()
    bits.put(1, 1)
    bits.put(1, 2)
    head = [-1] * WINDOW
    link = [-1] * WINDOW

    def hash3(p):
        v = data[p] | data[p + 1] << 8 | data[p + 2] << 16
        return ((v * 0x9E3779B1) & 0xFFFFFFFF) >> 17

    def enter(p):
        h = hash3(p)
        link[p % WINDOW] = head[h]
        head[h] = p

    p = 0
    while p < n:
        if n - p < 3:
            bits.symbol(data[p])
            p += 1
            continue
        best_len = best_dist = 0
        cand = head[hash3(p)]
        limit = min(258, n - p)
        seen = 0
        while cand >= 0 and seen < 32:
            seen += 1
            if p - cand >= WINDOW:
                break
            if best_len == 0 or data[cand + best_len] == data[p + best_len]:
                length = 0
                while length < limit and data[cand + length] == data[p + length]:
                    length += 1
                if length > best_len:
                    best_len, best_dist = length, p - cand
                    if length == limit:
                        break
            nxt = link[cand % WINDOW]
            if nxt < 0 or nxt >= cand:
                break
            cand = nxt
        if best_len >= 3:
            lc = largest_not_above(LENGTH_BASE, best_len)
            bits.symbol(257 + lc)
            bits.put(best_len - LENGTH_BASE[lc], LENGTH_EXTRA[lc])
            dc = largest_not_above(DIST_BASE, best_dist)
            bits.code(dc, 5)
            bits.put(best_dist - DIST_BASE[dc], DIST_EXTRA[dc])
            for q in range(p, p + best_len):
                if q + 3 <= n:
                    enter(q)
            p += best_len
        else:
            bits.symbol(data[p])
            enter(p)
            p += 1
    bits.symbol(256)
    bits.flush()
    return b"\x78\x01" + bytes(bits.out) + zlib.adler32(data).to_bytes(4, "big")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    open(sys.argv[2], "wb").write(compress(data))


if __name__ == "__main__":
    main()
