/* Floating point to 64-bit integer conversions for SH-4 programs, linked ahead of -lgcc.
 *
 * Debian's SH-4 libgcc was built by a compiler that miscompiles these helpers: large values
 * saturate wrongly ((u64)1.5e19 gives 0x7fffffff7fffffff). These work on the bit pattern
 * alone, so the compiler has no conversion of its own to turn back into a call.
 * Out-of-range values saturate; NaN gives 0. */
#include <stdint.h>

typedef union {
    double d;
    uint64_t u;
} dbits;

/* |a| truncated, with *neg set to the sign; returns 0 for |a| < 1 and for NaN, and
 * UINT64_MAX with *big set when |a| >= 2^64 (infinity included). */
static uint64_t magnitude(double a, int* neg, int* big) {
    dbits b;
    b.d = a;
    int exp = (int)((b.u >> 52) & 0x7FF);
    uint64_t mant = (b.u & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    *neg = (int)(b.u >> 63);
    *big = 0;
    if (exp == 0x7FF && (b.u & 0xFFFFFFFFFFFFFull)) return 0; /* NaN */
    if (exp < 1023) return 0;
    int shift = exp - 1075; /* value = mant * 2^shift */
    if (shift >= 12) {
        *big = 1;
        return UINT64_MAX;
    }
    return shift >= 0 ? mant << shift : mant >> -shift;
}

uint64_t __fixunsdfdi(double a) {
    int neg, big;
    uint64_t m = magnitude(a, &neg, &big);
    return neg ? 0 : m;
}

int64_t __fixdfdi(double a) {
    int neg, big;
    uint64_t m = magnitude(a, &neg, &big);
    if (neg) return (big || m > (1ull << 63)) ? INT64_MIN : (int64_t)(0 - m);
    return (big || m > (uint64_t)INT64_MAX) ? INT64_MAX : (int64_t)m;
}

/* float to double is exact, so the float forms share the double ones. */
uint64_t __fixunssfdi(float a) {
    return __fixunsdfdi((double)a);
}
int64_t __fixsfdi(float a) {
    return __fixdfdi((double)a);
}
