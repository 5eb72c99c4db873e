/* Integer arithmetic: 32- and 64-bit division through libgcc, multiplies, shifts and
 * rotations, bit tricks, a CRC-16 table loop and a number formatter (both once miscompiled by
 * the SH-4 compiler's T-bit passes). */
#include "prog.h"

/* Folds the results of integer operations into accumulators, mostly by multiplying before adding
   so that the order of the results counts as well as their values. prog_run fills g_crc_table
   once, before crc16 reads it, and reseeds g_seed for each repetition; next_rand then feeds the
   sections in turn, so an extra draw in one changes the input of those after it. Each repetition
   rewrites the same 25 words. */
static uint32_t g_seed = 0x12345678u;

/* The low bits of the raw state repeat quickly, bit 0 simply alternating, so the high half is
   mixed into the returned value. The stored state stays unmixed. */
static uint32_t next_rand(void) {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed ^ (g_seed >> 16);
}

static uint16_t g_crc_table[256];

/* Entry i is the remainder of byte i, worked out from the top bit down. For i = 1, seven shifts
   bring 0x0100 to 0x8000, and the eighth drops that bit and leaves 0x1021. */
static void crc16_init(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t h = (uint16_t)(i << 8);
        for (int b = 0; b < 8; ++b)
            h = (h & 0x8000) ? (uint16_t)((h << 1) ^ 0x1021) : (uint16_t)(h << 1);
        g_crc_table[i] = h;
    }
}

/* crc16_init must have run first. The top byte of crc, combined with the next input byte, picks
   the entry: a first byte of 0xFF picks entry 0 and leaves 0xFF00. Empty input returns 0xFFFF. */
static uint16_t crc16(const uint8_t* p, uint32_t n) {
    uint16_t crc = 0xFFFF;
    while (n--) crc = (uint16_t)((crc << 8) ^ g_crc_table[((crc >> 8) ^ *p++) & 0xFF]);
    return crc;
}

/* Formats v in the given base with a sign, returns the length; the sign flag is the case
 * that the broken passes got wrong. */
static int format_int(char* buf, int32_t v, uint32_t base) {
    char tmp[40];
    int neg = v < 0;
    /* Negating as unsigned also works for INT32_MIN, whose magnitude, 0x80000000, does not fit
       int32_t. */
    uint32_t u = neg ? 0u - (uint32_t)v : (uint32_t)v;
    int n = 0;
    /* Digits come out lowest first and are reversed below; testing at the end gives zero its one
       digit. Base 2 needs up to 32 digits, so buf must hold 34 bytes with sign and terminator. */
    do {
        uint32_t d = u % base;
        tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        u /= base;
    } while (u);
    int len = 0;
    if (neg) buf[len++] = '-';
    while (n) buf[len++] = tmp[--n];
    buf[len] = 0;
    return len;
}

static uint32_t rotl32(uint32_t x, uint32_t r) {
    /* A rotation by 0 is split off because x >> 32 is undefined; r must be below 32. */
    return r ? (x << r) | (x >> (32 - r)) : x;
}

static uint32_t popcount32(uint32_t x) {
    uint32_t c = 0;
    while (x) {
        /* Clears the lowest set bit, so the loop runs once per set bit: 0x2C, 0x28, 0x20, 0 counts
           3. */
        x &= x - 1;
        ++c;
    }
    return c;
}

static uint32_t clz32(uint32_t x) {
    /* Without this exit the loop would never end for zero, as no shift brings up a top bit. */
    if (!x) return 32;
    uint32_t n = 0;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        ++n;
    }
    return n;
}

/* Finds the root rounded down, one binary digit per power of four. For v = 10, bit starts at 4: v
   becomes 6 and r 4; at bit 1, v becomes 1 and r 3. For v = 0, bit shifts down to zero and the
   result is 0. */
static uint32_t isqrt64(uint64_t v) {
    uint64_t r = 0, bit = 1ull << 62;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)r;
}

static uint64_t gcd64(uint64_t a, uint64_t b) {
    while (b) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint32_t prog_run(uint32_t* out, uint32_t scale) {
    uint32_t n = 0;
    crc16_init();
    for (uint32_t rep = 0; rep < scale; ++rep) {
        n = 0;
        g_seed = 0x12345678u + rep;
        /* 32-bit division, signed and unsigned, including negative operands and large divisors. */
        static const int32_t sd[] = {1,    -1,     3,     -7,         10,
                                     1000, -32768, 65537, 0x7FFFFFFF, (int32_t)0x80000001};
        uint32_t acc = 0;
        for (int i = 0; i < 24; ++i) {
            int32_t a = (int32_t)next_rand();
            for (uint32_t j = 0; j < sizeof sd / sizeof sd[0]; ++j) {
                int32_t b = sd[j];
                /* This quotient, 2^31, does not fit int32_t and the division is undefined, so the
                   pair is left out, its unsigned half included. */
                if (a == (int32_t)0x80000000 && b == -1) continue;
                acc = acc * 31u + (uint32_t)(a / b);
                acc = acc * 31u + (uint32_t)(a % b);
                uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
                acc = acc * 31u + ua / ub;
                acc = acc * 31u + ua % ub;
            }
        }
        out[n++] = acc;
        /* 64-bit division and multiplication (__divdi3, __udivdi3, __moddi3, __umoddi3). */
        uint64_t acc64 = 0;
        for (int i = 0; i < 32; ++i) {
            uint64_t a = ((uint64_t)next_rand() << 32) | next_rand();
            /* The set low bit keeps b from being zero. b also stays below 2^63, even at i = 31, so
               sb is positive and sa / sb cannot overflow. */
            uint64_t b =
                (i & 1) ? ((uint64_t)next_rand() << (i & 31)) | 1u : (uint64_t)(next_rand() | 1u);
            int64_t sa = (int64_t)a, sb = (int64_t)b;
            acc64 = acc64 * 0x100000001B3ull + a / b;
            acc64 = acc64 * 0x100000001B3ull + a % b;
            acc64 = acc64 * 0x100000001B3ull + (uint64_t)(sa / sb);
            acc64 = acc64 * 0x100000001B3ull + (uint64_t)(sa % sb);
            acc64 ^= a * b;
        }
        out[n++] = (uint32_t)acc64;
        out[n++] = (uint32_t)(acc64 >> 32);
        /* Widening multiplies (DMULS.L / DMULU.L) and 16-bit ones. */
        for (int i = 0; i < 4; ++i) {
            uint32_t a = next_rand(), b = next_rand();
            uint64_t u = (uint64_t)a * b;
            int64_t s = (int64_t)(int32_t)a * (int32_t)b;
            /* Only the high words are stored, because the low words of the signed and unsigned
               products are equal. */
            out[n++] = (uint32_t)(u >> 32);
            out[n++] = (uint32_t)((uint64_t)s >> 32);
            out[n++] = (uint32_t)((int32_t)(int16_t)a * (int32_t)(int16_t)b);
            /* The uint32_t cast avoids a multiplication in int, which 65535 * 65535 would
               overflow. */
            out[n++] = (uint32_t)((uint16_t)a * (uint32_t)(uint16_t)b);
        }
        /* Shifts by variable amounts, arithmetic and logical, and rotations. */
        uint32_t sh = 0;
        for (uint32_t i = 0; i < 32; ++i) {
            uint32_t x = next_rand();
            sh ^= (x << i) + (x >> i) + (uint32_t)((int32_t)x >> i) + rotl32(x, i);
        }
        out[n++] = sh;
        /* Bit counting, byte swaps, sign and zero extension. */
        uint32_t bits = 0;
        for (int i = 0; i < 16; ++i) {
            uint32_t x = next_rand() >> (i & 15);
            uint32_t sw = (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
            bits = bits * 17u + popcount32(x) + clz32(x) * 64u + sw;
            bits += (uint32_t)(int32_t)(int8_t)x + (uint32_t)(int32_t)(int16_t)x + (uint8_t)x +
                    (uint16_t)x;
        }
        out[n++] = bits;
        /* Unsigned and signed compares feeding conditions. */
        uint32_t cmp = 0;
        for (int i = 0; i < 32; ++i) {
            uint32_t a = next_rand(), b = next_rand() >> (i & 7);
            cmp = (cmp << 1) | (a > b);
            cmp += ((int32_t)a >= (int32_t)b) ? 3 : 5;
            cmp ^= (a == (b | a)) ? 0x100 : 0;
        }
        out[n++] = cmp;
        /* CRC-16 over a generated buffer. */
        uint8_t buf[200];
        for (int i = 0; i < 200; ++i) buf[i] = (uint8_t)next_rand();
        out[n++] = crc16(buf, sizeof buf);
        /* Number formatting in several bases. */
        char text[48];
        uint32_t h = 2166136261u;
        static const int32_t vals[] = {
            0, 7, -7, 123456789, -123456789, 0x7FFFFFFF, (int32_t)0x80000000, -1};
        for (uint32_t i = 0; i < sizeof vals / sizeof vals[0]; ++i) {
            for (uint32_t base = 2; base <= 16; base += 7) {
                int len = format_int(text, vals[i], base);
                for (int k = 0; k < len; ++k) h = (h ^ (uint8_t)text[k]) * 16777619u;
                h += (uint32_t)len;
            }
        }
        out[n++] = h;
        /* Square roots and gcds of 64-bit values. */
        uint32_t r = 0;
        for (int i = 0; i < 8; ++i) {
            uint64_t v = ((uint64_t)next_rand() << 20) ^ next_rand();
            r = r * 7u + isqrt64(v);
            /* Setting bits with 6 keeps the second operand from being zero. */
            r ^= (uint32_t)gcd64(v, ((uint64_t)next_rand() << 8) | 6u);
        }
        out[n++] = r;
    }
    return n;
}
