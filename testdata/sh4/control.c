/* Control flow: dense switches (jump tables), sparse switches, function pointers and tables
 * of them, recursion, a sort with a comparator callback, string and memory loops, structs
 * passed by value. */
#include "prog.h"

/* Drives branches and calls with pseudo-random and fixed input and folds each section's outcome
   into words of out, so that a wrong jump or return value changes a result. prog_run reseeds
   g_state for each repetition, and next() advances that shared state, so adding or dropping a draw
   shifts the input of the later sections that draw. The other helpers work only on their
   arguments. Each repetition overwrites the same 15 words. */
static uint32_t g_state = 1u;

/* Xorshift step: from state 1 the three lines give 0x2001, 0x2001 and 0x42021. A zero state would
   stay zero for ever, so the seed must not be zero. */
static uint32_t next(void) {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    return g_state;
}

/* Small dense switch: gcc makes a MOVA / MOV.B @(R0,Rn) / BRAF table of it. */
static uint32_t dense(uint32_t k, uint32_t x) {
    switch (k) {
        case 0:
            return x + 1;
        case 1:
            return x * 3;
        case 2:
            return x ^ 0x5A5A5A5Au;
        case 3:
            return x >> 3;
        case 4:
            return x << 5;
        case 5:
            return ~x;
        case 6:
            return x - 77;
        case 7:
            return (x & 0xFFFF) | 0x10000;
        case 8:
            return x / 7;
        case 9:
            return x % 13;
        /* prog_run passes k from 0 to 11, so 10 and 11 land here; x is dropped and the accumulator
           restarts from 0xDEAD. */
        default:
            return 0xDEADu;
    }
}

static uint32_t sparse(uint32_t k) {
    switch (k) {
        case 1:
            return 10;
        case 100:
            return 20;
        case 1000:
            return 30;
        case 12345:
            return 40;
        case 0x80000000u:
            return 50;
        case 0xFFFFFFFFu:
            return 60;
        default:
            return k & 3;
    }
}

typedef uint32_t (*binop)(uint32_t, uint32_t);
static uint32_t op_add(uint32_t a, uint32_t b) {
    return a + b;
}
static uint32_t op_sub(uint32_t a, uint32_t b) {
    return a - b;
}
static uint32_t op_mul(uint32_t a, uint32_t b) {
    return a * b;
}
static uint32_t op_div(uint32_t a, uint32_t b) {
    return b ? a / b : a;
}
static uint32_t op_xor(uint32_t a, uint32_t b) {
    return a ^ b;
}
static const binop kOps[] = {op_add, op_sub, op_mul, op_div, op_xor};

static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

typedef int (*cmp_fn)(const void*, const void*);

static int cmp_u32(const void* a, const void* b) {
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    /* Compares instead of subtracting, since the difference of two uint32_t values may not fit an
       int. */
    return x < y ? -1 : x > y;
}
static int cmp_i16_desc(const void* a, const void* b) {
    /* The operands are swapped for descending order; both promote to int, so the difference cannot
       overflow. */
    return *(const int16_t*)b - *(const int16_t*)a;
}

static void swap_bytes(uint8_t* a, uint8_t* b, uint32_t size) {
    while (size--) {
        uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* Shell sort through a comparator, like a libc qsort. */
static void sort(void* base, uint32_t count, uint32_t size, cmp_fn cmp) {
    uint8_t* p = (uint8_t*)base;
    /* For 40 elements the gaps are 20, 10, 5, 2 and 1; the last pass is a plain insertion sort and
       settles the order. Testing j >= gap first keeps j - gap from wrapping below zero. A count of
       0 or 1 does no work. */
    for (uint32_t gap = count / 2; gap > 0; gap /= 2)
        for (uint32_t i = gap; i < count; ++i)
            for (uint32_t j = i; j >= gap && cmp(p + (j - gap) * size, p + j * size) > 0; j -= gap)
                swap_bytes(p + (j - gap) * size, p + j * size, size);
}

static uint32_t str_len(const char* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

static int str_cmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    /* Bytes compare as unsigned, so the result does not depend on whether char is signed: "marble"
       against "mar" gives 98 - 0. */
    return (uint8_t)*a - (uint8_t)*b;
}

static void mem_copy(void* dst, const void* src, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (n--) *d++ = *s++;
}

struct point {
    int32_t x, y, z;
    int16_t tag;
    uint8_t flags;
};

/* Every field is computed from the old p, so the order of the assignments does not matter. For {3,
   -4, 5, -2, 0x80} and k = 2 the result is {-13, 6, -1, 0, 0x82}. */
static struct point transform(struct point p, int32_t k) {
    struct point q = p;
    /* Unsigned where the values may overflow; the divisor stays positive. */
    q.x = (int32_t)((uint32_t)p.y * (uint32_t)k - (uint32_t)p.z);
    /* The divisor is between 1 and 127 even for negative k: -100 gives 28 | 1 = 29. That rules out
       division by zero and INT32_MIN / -1. */
    q.y = (int32_t)((uint32_t)p.z + (uint32_t)(p.x / ((k & 0x7F) | 1)));
    q.z = p.x ^ p.y;
    q.tag = (int16_t)(p.tag + k);
    q.flags = (uint8_t)(p.flags | (k & 0x0F));
    return q;
}

uint32_t prog_run(uint32_t* out, uint32_t scale) {
    uint32_t n = 0;
    for (uint32_t rep = 0; rep < scale; ++rep) {
        n = 0;
        g_state = 0x9E3779B9u + rep;
        uint32_t acc = 0;
        for (int i = 0; i < 200; ++i) acc = dense(next() % 12, acc + (uint32_t)i);
        out[n++] = acc;
        static const uint32_t keys[] = {1, 2, 100, 999, 1000, 12345, 0x80000000u, 0xFFFFFFFFu, 7};
        acc = 0;
        for (uint32_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
            acc = acc * 10 + sparse(keys[i]);
        /* The nine keys map to 10, 2, 20, 3, 30, 40, 50, 60 and 3, which fold to 1040645603. */
        out[n++] = acc;
        acc = 12345;
        for (int i = 0; i < 100; ++i) {
            uint32_t r = next();
            acc = kOps[r % 5](acc, r >> 7);
        }
        out[n++] = acc;
        out[n++] = fib(18);
        out[n++] = ackermann(2, 9);
        uint32_t words[64];
        for (int i = 0; i < 64; ++i) words[i] = next();
        sort(words, 64, sizeof words[0], cmp_u32);
        acc = 0;
        for (int i = 0; i < 64; ++i) acc = acc * 31 + words[i] + (i > 0 && words[i - 1] > words[i]);
        out[n++] = acc;
        int16_t halves[40];
        for (int i = 0; i < 40; ++i) halves[i] = (int16_t)next();
        sort(halves, 40, sizeof halves[0], cmp_i16_desc);
        acc = 0;
        for (int i = 0; i < 40; ++i) acc = acc * 33 + (uint32_t)(int32_t)halves[i];
        out[n++] = acc;
        static const char* const names[] = {"marble",  "shore", "",     "mar",
                                            "marbles", "zeta",  "alpha"};
        acc = 0;
        for (uint32_t i = 0; i < 7; ++i)
            for (uint32_t j = 0; j < 7; ++j)
                acc = acc * 3 + (uint32_t)(str_cmp(names[i], names[j]) + 1) + str_len(names[j]);
        out[n++] = acc;
        uint8_t src[77], dst[80];
        for (int i = 0; i < 77; ++i) src[i] = (uint8_t)next();
        for (int i = 0; i < 80; ++i) dst[i] = 0;
        mem_copy(dst + 3, src, 77);
        acc = 0;
        for (int i = 0; i < 80; ++i) acc = (acc << 3) ^ (acc >> 29) ^ dst[i];
        out[n++] = acc;
        struct point p = {3, -4, 5, -2, 0x80};
        for (int i = 0; i < 10; ++i) p = transform(p, (int32_t)(next() & 0xFF) - 100);
        out[n++] = (uint32_t)p.x;
        out[n++] = (uint32_t)p.y;
        out[n++] = (uint32_t)p.z;
        out[n++] = (uint32_t)(int32_t)p.tag;
        out[n++] = p.flags;
        /* A loop whose exit depends on data, with break and continue. */
        acc = 0;
        for (uint32_t i = 0;; ++i) {
            uint32_t r = next();
            /* An odd value still advances i but skips the exit test, so past i = 500 the loop ends
               at the next even value. The value that ends it is not added to acc. */
            if (r & 1) continue;
            if ((r & 0xF0) == 0x40 || i > 500) break;
            acc += r >> 4;
        }
        out[n++] = acc;
    }
    return n;
}
