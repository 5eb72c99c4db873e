/* Floating point in both precisions: arithmetic, square roots, compares, conversions to and
 * from 32- and 64-bit integers (the 64-bit ones through our own helpers), mixed precision,
 * series and iterations whose rounding must match the host's exactly. */
#include "prog.h"

/* Computes with pseudo-random and fixed operands and stores the raw bits of the results, so that
   even a difference in the last place shows. prog_run reseeds g_rng for each repetition, draws
   operands through rnd_double and rnd_float, and turns its accumulators into words with prog_fbits
   and prog_dbits, splitting or folding a double into 32-bit halves. Each repetition rewrites the
   same 30 words, and a scale of 0 writes none. */
static uint32_t g_rng = 0xC0FFEEu;

static uint32_t rnd(void) {
    g_rng = g_rng * 1664525u + 1013904223u;
    return g_rng;
}

/* A value in roughly [-1000, 1000) with a fraction. */
static double rnd_double(void) {
    return ((double)(int32_t)rnd()) / 2147483.648;
}
static float rnd_float(void) {
    return (float)(int32_t)rnd() / 2147483.648f;
}

/* Newton's iteration with a fixed 30 rounds instead of a convergence test, so the amount of work
   does not depend on rounding. Starting at 1.0 or more keeps the first v / x defined; for 2.0 the
   values run 2, 1.5, 1.41667. */
static double newton_sqrt(double v) {
    double x = v > 1.0 ? v : 1.0;
    for (int i = 0; i < 30; ++i) x = 0.5 * (x + v / x);
    return x;
}

static float poly(float x) {
    /* Horner form of a short series (no fused multiply-add: -ffp-contract=off). */
    static const float c[] = {1.0f, -0.5f, 0.041666668f, -0.0013888889f, 2.4801587e-05f};
    float x2 = x * x, r = c[4];
    for (int i = 3; i >= 0; --i) r = r * x2 + c[i];
    return r;
}

/* Trapezoid rule: the two ends weigh half as much as the inner points. Each point comes from i
   rather than a running sum, so rounding errors do not pile up in it. steps must not be zero. For
   cubic from -1 to 2 in 200 steps, h is 0.015 and s starts at 0.5 * (1.25 + 4.25) = 2.75. */
static double integrate(double (*f)(double), double a, double b, int steps) {
    double h = (b - a) / steps, s = 0.5 * (f(a) + f(b));
    for (int i = 1; i < steps; ++i) s += f(a + i * h);
    return s * h;
}

static double cubic(double x) {
    return x * x * x - 2.0 * x + 0.25;
}
static double recip(double x) {
    return 1.0 / (1.0 + x * x);
}

uint32_t prog_run(uint32_t* out, uint32_t scale) {
    uint32_t n = 0;
    for (uint32_t rep = 0; rep < scale; ++rep) {
        n = 0;
        g_rng = 0xC0FFEEu + rep;
        /* Double arithmetic and compares. */
        double dacc = 0.0;
        uint32_t cmp = 0;
        for (int i = 0; i < 40; ++i) {
            double a = rnd_double(), b = rnd_double();
            /* b is no lower than about -1000, which keeps b + 1024.0 well above zero. */
            dacc += a * b - a / (b + 1024.0) + __builtin_sqrt(a * a + b * b);
            cmp = (cmp << 1) ^ (a < b) ^ ((a >= b * 0.5) << 2) ^ ((a == b) << 3);
        }
        uint64_t db = prog_dbits(dacc);
        out[n++] = (uint32_t)db;
        out[n++] = (uint32_t)(db >> 32);
        out[n++] = cmp;
        /* Single arithmetic. */
        float facc = 0.0f;
        cmp = 0;
        for (int i = 0; i < 40; ++i) {
            float a = rnd_float(), b = rnd_float();
            facc = facc * 0.75f + a * b - a / (b * b + 1.0f) + __builtin_sqrtf(a * a + 1.0f);
            cmp = (cmp << 1) ^ (a > b) ^ ((a <= -b) << 3);
            if (a < 0.0f) facc = -facc;
            if (__builtin_fabsf(a) > 500.0f) facc -= __builtin_fabsf(b);
        }
        out[n++] = prog_fbits(facc);
        out[n++] = cmp;
        /* Conversions to and from integers, truncation toward zero, unsigned forms. */
        uint32_t conv = 0;
        for (int i = 0; i < 32; ++i) {
            double d = rnd_double() * 1000.0;
            float f = rnd_float() * 100.0f;
            /* d stays within about a million and f within about a hundred thousand, so both fit
               int32_t; converting a value outside the integer's range is undefined in C. */
            conv = conv * 31u + (uint32_t)(int32_t)d + (uint32_t)(int32_t)f;
            conv ^= (uint32_t)(__builtin_fabs(d) * 2.0);
            conv += (uint32_t)(double)(rnd() >> 1) + (uint32_t)(float)(rnd() & 0xFFFFFF);
            double back = (double)(int32_t)rnd() + (double)rnd();
            conv ^= (uint32_t)prog_dbits(back) ^ (uint32_t)(prog_dbits(back) >> 32);
            conv +=
                prog_fbits((float)(int32_t)rnd()) + prog_fbits((float)d) + prog_fbits((float)rnd());
        }
        out[n++] = conv;
        /* 64-bit conversions: large values that libgcc's own helpers get wrong. */
        static const double big[] = {1.5e19,  9.2e18,          -9.2e18, 4294967296.5,
                                     -1.0e15, 123456789012.75, 0.99,    -0.99};
        for (uint32_t i = 0; i < sizeof big / sizeof big[0]; ++i) {
            /* 1.5e19 is beyond int64_t but below 2^64, so it converts only as unsigned, and
               negative values only as signed. 4294967296.5 truncates to 2^32, whose halves fold to
               1 in both words. */
            int64_t s = big[i] < 9.3e18 ? (int64_t)big[i] : 0;
            uint64_t u = big[i] >= 0.0 ? (uint64_t)big[i] : 0;
            uint64_t uf = big[i] >= 0.0 ? (uint64_t)(float)big[i] : 0;
            out[n++] = (uint32_t)s ^ (uint32_t)((uint64_t)s >> 32);
            out[n++] = (uint32_t)u ^ (uint32_t)(u >> 32) ^ (uint32_t)uf ^ (uint32_t)(uf >> 40);
        }
        uint64_t i64 = ((uint64_t)rnd() << 32) | rnd();
        /* The two conversions agree, and cancel to zero, unless the top bit of i64 is set. */
        uint64_t db2 = prog_dbits((double)i64) ^ prog_dbits((double)(int64_t)i64);
        out[n++] = (uint32_t)db2 ^ (uint32_t)(db2 >> 32) ^ prog_fbits((float)i64);
        /* Iterations and series. */
        uint64_t nb = prog_dbits(newton_sqrt(2.0)) ^ prog_dbits(newton_sqrt(12345.678));
        out[n++] = (uint32_t)nb ^ (uint32_t)(nb >> 32);
        float pacc = 0.0f;
        for (int i = -20; i <= 20; ++i) pacc += poly((float)i * 0.1f);
        out[n++] = prog_fbits(pacc);
        uint64_t ib = prog_dbits(integrate(cubic, -1.0, 2.0, 200)) +
                      prog_dbits(integrate(recip, 0.0, 4.0, 100));
        out[n++] = (uint32_t)ib ^ (uint32_t)(ib >> 32);
        /* Mixed precision: float values widened, double results narrowed. */
        float mf = 1.0f;
        double md = 1.0;
        for (int i = 1; i < 25; ++i) {
            mf = (float)(md * (double)mf / (double)i + 0.1);
            md = md + (double)mf * 1e-3;
        }
        out[n++] = prog_fbits(mf);
        uint64_t mdb = prog_dbits(md);
        out[n++] = (uint32_t)mdb ^ (uint32_t)(mdb >> 32);
        /* Negative zero, infinities and NaN through compares. */
        volatile double zero = 0.0;
        double inf = 1.0 / zero, nz = -zero, nan = zero / zero;
        out[n++] = (uint32_t)(prog_dbits(nz) >> 32) ^ (uint32_t)(prog_dbits(inf) >> 32);
        /* Both NaN compares are false and the other three true, giving 4 + 8 + 16 = 28. The NaN's
           own bits are not stored, since its sign and payload may differ between machines. */
        out[n++] = (nan == nan) | ((nan < 1.0) << 1) | ((inf > 1e308) << 2) | ((nz == 0.0) << 3) |
                   ((-inf < nz) << 4);
    }
    return n;
}
