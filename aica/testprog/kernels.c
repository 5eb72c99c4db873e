/*
 * Runs a fixed set of small integer, memory, control-flow and floating-point computations and
 * reduces each to one 32-bit value, so that two builds or machines can be compared. kernels_run
 * seeds a shared generator, fills the shared arrays and then calls the kernels in table order.
 * Most kernels draw from that generator, so each result depends on the draws made before it.
 */
#include "kernels.h"

/* Entry i names the result in out[i], so this order must match the function table in kernels_run. */
const char* const kernel_names[KERNEL_COUNT] = {
    "crc32",        "adler32",   "mul32",      "umull64",      "smull64",
    "mac64",        "divide32",  "divide64",   "shifts",       "rotates",
    "signed_bytes", "halfwords", "bit_tricks", "switch_table", "struct_copy",
    "recursion",    "shift64",   "sort16",     "soft_double",  "soft_float",
};

/* Shared by the fills and the kernels: an added or removed draw changes the input of everything
   that draws later. */
static uint32_t g_seed;
static uint32_t rnd(void) {
    /* Wraps modulo 2^32. Multiplier and increment are both odd, so bit 0 simply alternates; the
       higher bits vary better. */
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed;
}

/* Two draws in a fixed order (the order of operands within one expression is unspecified). */
static uint64_t rnd64(void) {
    const uint64_t hi = rnd();
    return (hi << 32) | rnd();
}

/* Input data, refilled on every run. k_halfwords rewrites its two arrays in place, so without the
   refill a second run would differ. */
static uint8_t g_bytes[1024];
static int8_t g_signed[512];
static int16_t g_halves[256];
static uint16_t g_uhalves[256];

static uint32_t k_crc32(void) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        /* Bit-reversed CRC-32, one bit per step. For i = 128 seven shifts leave 1, and the eighth
           gives 0xEDB88320 itself. */
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < sizeof g_bytes; ++i)
        crc = table[(crc ^ g_bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static uint32_t k_adler32(void) {
    uint32_t a = 1, b = 0;
    for (uint32_t i = 0; i < sizeof g_bytes; ++i) {
        /* Reducing after each byte keeps both sums below 65521, so neither can overflow and b fits
           the upper half of the result. */
        a = (a + g_bytes[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

static uint32_t k_mul32(void) {
    uint32_t acc = 0x12345678u;
    for (int i = 0; i < 200; ++i) {
        /* Each initialiser is complete before the next begins, so x is always drawn before y. The
           shift makes y smaller as i grows. */
        const uint32_t x = rnd(), y = rnd() >> (i & 31);
        acc = acc * 31u + x * y;
        /* The signed 64-bit product shifted by 16 and cut to 32 bits leaves bits 16 to 47, so both
           halves of the product matter. */
        acc ^= (uint32_t)(((int64_t)(int32_t)x * (int32_t)(y | 1u)) >> 16);
    }
    return acc;
}

static uint32_t k_umull64(void) {
    uint64_t acc = 0;
    for (int i = 0; i < 200; ++i) {
        const uint32_t x = rnd(), y = rnd();
        acc ^= (uint64_t)x * y;
        /* Rotating left by 7 spreads each product over the whole accumulator before the next one
           is mixed in. */
        acc = (acc << 7) | (acc >> 57);
    }
    return (uint32_t)acc ^ (uint32_t)(acc >> 32);
}

static uint32_t k_smull64(void) {
    uint64_t acc = 0;
    for (int i = 0; i < 200; ++i) {
        const int32_t x = (int32_t)rnd() >> (i & 15), y = (int32_t)rnd();
        const int64_t p = (int64_t)x * y;
        /* Accumulated as unsigned, because signed overflow would be undefined; the shift of p
           below relies on negative values shifting arithmetically. */
        acc += (uint64_t)p;
        acc ^= (uint64_t)(p >> 13);
    }
    return (uint32_t)acc ^ (uint32_t)(acc >> 32);
}

static uint32_t k_mac64(void) {
    uint64_t su = 0, ss = 0;
    for (int i = 0; i < 300; ++i) {
        const uint32_t x = rnd(), y = rnd();
        su += (uint64_t)x * y;
        /* The shift is logical, so y can be negative only when i & 7 is 0; in the other rounds its
           top bit is clear. */
        ss += (uint64_t)((int64_t)(int32_t)x * (int32_t)(y >> (i & 7)));
    }
    return (uint32_t)su ^ (uint32_t)(su >> 32) ^ (uint32_t)ss ^ (uint32_t)(ss >> 32);
}

static uint32_t k_divide32(void) {
    uint32_t acc = 0;
    for (int i = 0; i < 150; ++i) {
        /* Setting bit 0 rules out division by zero. The shift runs from 0 to 31, so divisors range
           from full width down to 1. */
        const uint32_t a = rnd(), b = (rnd() >> (i & 31)) | 1u;
        const int32_t sa = (int32_t)rnd();
        /* Shifting by 1 to 20 keeps the value non-negative and | 3 makes it at least 3 before the
           sign alternates. So sb is never 0 or -1, and the most negative sa cannot overflow the
           division. */
        const int32_t sb = ((int32_t)(rnd() >> (i % 20 + 1)) | 3) * ((i & 1) ? -1 : 1);
        acc += a / b + a % b;
        acc ^= (uint32_t)(sa / sb) + (uint32_t)(sa % sb);
    }
    return acc;
}

static uint32_t k_divide64(void) {
    uint64_t acc = 0;
    for (int i = 0; i < 60; ++i) {
        const uint64_t a = rnd64();
        const uint64_t b = rnd64() >> (i % 60) | 1u;
        /* b >> 1 fits a signed 64-bit value and is never less than b >> 3, so with bit 0 set sb is
           at least 1: neither zero nor -1. */
        const int64_t sa = (int64_t)a, sb = ((int64_t)(b >> 1) - (int64_t)(b >> 3)) | 1;
        acc += a / b + a % b;
        acc ^= (uint64_t)(sa / sb) + (uint64_t)(sa % sb);
    }
    return (uint32_t)acc ^ (uint32_t)(acc >> 32);
}

static uint32_t k_shifts(void) {
    uint32_t acc = 0;
    for (uint32_t n = 0; n < 32; ++n) {
        const uint32_t x = rnd();
        const int32_t s = (int32_t)rnd();
        acc += (x << n) ^ (x >> n) ^ (uint32_t)(s >> n);
        /* s >> 31 gives 0 or -1 with arithmetic shifts. 31 - n stays within 0 to 31; a shift by 32
           would be undefined. */
        acc = acc * 3u + (uint32_t)(s >> 31) + (x >> (31 - n));
    }
    return acc;
}

static uint32_t k_rotates(void) {
    uint32_t acc = 0xDEADBEEFu;
    /* Starts at 1 because n = 0 would shift right by 32, which is undefined. */
    for (uint32_t n = 1; n < 32; ++n) {
        const uint32_t x = rnd();
        acc ^= (x << n) | (x >> (32 - n));
        acc = (acc >> 5) | (acc << 27);
    }
    return acc;
}

static uint32_t k_signed_bytes(void) {
    int32_t sum = 0;
    uint32_t acc = 0;
    for (uint32_t i = 0; i < sizeof g_signed; ++i) {
        const int8_t b = g_signed[i];
        sum += b;
        if (b < -100) acc += 3;
        if (b > 64) acc ^= (uint32_t)b << (i & 7);
        /* The product is formed as int, cut to 8 bits and sign-extended again: b = 50 gives 150,
           which becomes -106. */
        acc += (uint32_t)(int32_t)(int8_t)(uint8_t)(b * 3);
    }
    return acc ^ (uint32_t)sum;
}

static uint32_t k_halfwords(void) {
    uint32_t acc = 0;
    /* Stops at 254 so that i + 1 stays inside the arrays. Each step reads a neighbour that has not
       been updated yet. */
    for (uint32_t i = 0; i + 1 < 256; ++i) {
        /* The division rounds towards zero, so -3 / 2 is -1 where a shift would give -2. */
        g_halves[i] = (int16_t)(g_halves[i] + g_halves[i + 1] / 2);
        g_uhalves[i] = (uint16_t)(g_uhalves[i] ^ (g_uhalves[i + 1] >> 3));
        acc += (uint32_t)(int32_t)g_halves[i] * 7u + g_uhalves[i];
    }
    return acc;
}

static uint32_t k_bit_tricks(void) {
    uint32_t acc = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t x = rnd(), pop = 0, lz = 0, rev = 0;
        /* y & (y - 1) clears the lowest set bit, so the loop runs once per set bit. */
        for (uint32_t y = x; y; y &= y - 1) ++pop;
        /* The | 1 makes the loop end even for x = 0, for which lz is 31. */
        for (uint32_t y = x | 1; !(y & 0x80000000u); y <<= 1) ++lz;
        for (int b = 0; b < 32; ++b) rev |= ((x >> b) & 1u) << (31 - b);
        acc = acc * 17u + pop + (lz << 8) + rev;
    }
    return acc;
}

static uint32_t op(uint32_t kind, uint32_t a, uint32_t b) {
    switch (kind) {
        case 0:
            return a + b;
        case 1:
            return a - b;
        case 2:
            return a ^ b;
        case 3:
            return a & ~b;
        case 4:
            return a * 3u + b;
        case 5:
            return (a >> 3) | b;
        case 6:
            return a < b ? a : b;
        case 7:
            return a > b ? a : b;
        case 8:
            return (uint32_t)((int32_t)a >> 5);
        default:
            return ~a;
    }
}

static uint32_t k_switch_table(void) {
    uint32_t acc = 1;
    for (int i = 0; i < 500; ++i) {
        /* Gives 0 to 10, so 9 and 10 both reach the default. The draw is a separate statement to
           keep it ahead of the operand's, which is made even for kinds that ignore b. */
        const uint32_t kind = rnd() % 11u;
        acc = op(kind, acc, rnd());
    }
    return acc;
}

/* 39 bytes of members, padded to 40 where uint32_t is 4-aligned. The padding never enters a
   result, so its content does not matter. */
struct blob {
    uint32_t w[9];
    uint8_t tail[3];
};

static struct blob make_blob(uint32_t seed) {
    struct blob b;
    for (int i = 0; i < 9; ++i) b.w[i] = seed * (uint32_t)(i + 1);
    b.tail[0] = (uint8_t)seed;
    b.tail[1] = (uint8_t)(seed >> 8);
    b.tail[2] = (uint8_t)(seed >> 16);
    return b;
}

static uint32_t k_struct_copy(void) {
    struct blob a[4];
    uint32_t acc = 0;
    for (int i = 0; i < 4; ++i) a[i] = make_blob(rnd());
    for (int r = 0; r < 20; ++r) {
        /* Swaps two neighbouring blobs by whole-struct assignment; slot 3 pairs with slot 0. */
        const struct blob t = a[r & 3];
        a[r & 3] = a[(r + 1) & 3];
        a[(r + 1) & 3] = t;
        acc += a[0].w[r % 9] + a[1].tail[r % 3];
    }
    return acc;
}

static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t k_recursion(void) {
    /* fib(18) is 2584 and ackermann(2, 5) is 13, so the result is 18,101. */
    return fib(18) * 7u + ackermann(2, 5);
}

static uint32_t k_shift64(void) {
    uint64_t acc = 0;
    for (uint32_t n = 0; n < 64; ++n) {
        const uint64_t x = rnd64();
        const int64_t s = (int64_t)x;
        acc += (x << n) ^ (x >> n) ^ (uint64_t)(s >> n);
    }
    return (uint32_t)acc ^ (uint32_t)(acc >> 32);
}

static uint32_t k_sort16(void) {
    int16_t v[64];
    for (int i = 0; i < 64; ++i) v[i] = (int16_t)rnd();
    for (int i = 1; i < 64; ++i) {
        const int16_t x = v[i];
        /* Must be signed: j reaches -1 when x belongs at the front. */
        int j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
    uint32_t acc = 0;
    /* The cast stops negative values from being sign-extended into the hash. */
    for (int i = 0; i < 64; ++i) acc = acc * 33u + (uint16_t)v[i];
    return acc;
}

static uint32_t k_soft_double(void) {
    double acc = 0.5;
    uint32_t out = 0;
    for (int i = 0; i < 40; ++i) {
        /* x lies in -128 to 128 and y below 4096, so acc stays within about 2.1 million. That
           keeps acc * 7 inside 32 bits and the other conversions in range. */
        const double x = (double)(int32_t)rnd() / 16777216.0;
        const double y = (double)(rnd() >> 20) + 0.25;
        acc = acc * 0.75 + x * y;
        acc = acc / (1.0 + (double)(i & 7));
        out += (uint32_t)(int64_t)(acc * 1000.0) + (uint32_t)(int32_t)(acc * 7.0) +
               (uint32_t)(uint64_t)(acc * acc);
    }
    /* Reading the raw bits makes a difference in the last place of the final value visible. */
    union {
        double d;
        uint64_t u;
    } bits = {acc};
    return out ^ (uint32_t)bits.u ^ (uint32_t)(bits.u >> 32);
}

static uint32_t k_soft_float(void) {
    float acc = 1.0f;
    uint32_t out = 0;
    for (int i = 0; i < 60; ++i) {
        /* The draw has 20 bits and so is exact in a float's 24-bit significand. */
        const float x = (float)(int32_t)(rnd() >> 12) - 300000.0f;
        acc = acc * 0.5f + x / 1024.0f;
        if (acc > 1000.0f) acc -= 777.5f;
        out = out * 5u + (uint32_t)(int32_t)acc;
    }
    union {
        float f;
        uint32_t u;
    } bits = {acc};
    return out ^ bits.u;
}

void kernels_run(uint32_t out[KERNEL_COUNT]) {
    /* The fixed seed makes every run give the same results. */
    g_seed = 20240601u;
    for (uint32_t i = 0; i < sizeof g_bytes; ++i) g_bytes[i] = (uint8_t)(rnd() >> 24);
    for (uint32_t i = 0; i < sizeof g_signed; ++i) g_signed[i] = (int8_t)(rnd() >> 16);
    for (uint32_t i = 0; i < 256; ++i) {
        g_halves[i] = (int16_t)(rnd() >> 8);
        g_uhalves[i] = (uint16_t)(rnd() >> 3);
    }
    uint32_t (*const kernels[KERNEL_COUNT])(void) = {
        k_crc32,        k_adler32,   k_mul32,      k_umull64,      k_smull64,
        k_mac64,        k_divide32,  k_divide64,   k_shifts,       k_rotates,
        k_signed_bytes, k_halfwords, k_bit_tricks, k_switch_table, k_struct_copy,
        k_recursion,    k_shift64,   k_sort16,     k_soft_double,  k_soft_float,
    };
    /* Calls must stay in this order, since the kernels share the generator. */
    for (int i = 0; i < KERNEL_COUNT; ++i) out[i] = kernels[i]();
}
