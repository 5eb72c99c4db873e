/* The kernels of the demo title (see kernels.h). Freestanding: no library calls. */
#include "kernels.h"

static uint32_t rng_state;

static uint32_t rng(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

/* ---- CRC-32 ---------------------------------------------------------------------------- */

static uint32_t crc_table[256];
static uint8_t crc_buf[8192];

uint32_t k_crc32(uint32_t scale) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    rng_state = 0x12345678u;
    for (uint32_t i = 0; i < sizeof crc_buf; ++i) crc_buf[i] = (uint8_t)rng();
    uint32_t acc = 0;
    for (uint32_t s = 0; s < scale * 4; ++s) {
        uint32_t crc = 0xFFFFFFFFu ^ s;
        for (uint32_t i = 0; i < sizeof crc_buf; ++i)
            crc = crc_table[(crc ^ crc_buf[i]) & 0xFF] ^ (crc >> 8);
        acc = acc * 31u + (crc ^ 0xFFFFFFFFu);
    }
    return acc;
}

/* ---- sorting --------------------------------------------------------------------------- */

#define SORT_N 2048
static uint32_t sort_a[SORT_N];

static void quicksort(uint32_t* a, int lo, int hi) {
    while (hi - lo > 16) {
        const uint32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                const uint32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
    for (int i = lo + 1; i <= hi; ++i) {
        const uint32_t v = a[i];
        int j = i - 1;
        while (j >= lo && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

uint32_t k_sort(uint32_t scale) {
    uint32_t acc = 0;
    rng_state = 0xC0FFEE11u;
    for (uint32_t s = 0; s < scale * 2; ++s) {
        for (int i = 0; i < SORT_N; ++i) sort_a[i] = rng() % 100000u;
        quicksort(sort_a, 0, SORT_N - 1);
        for (int i = 0; i < SORT_N; i += 7) acc = acc * 33u + sort_a[i] * (uint32_t)i;
        for (int i = 1; i < SORT_N; ++i)
            if (sort_a[i - 1] > sort_a[i]) acc ^= 0xDEAD0000u;
    }
    return acc;
}

/* ---- matrices and floats --------------------------------------------------------------- */

typedef struct {
    float m[16];
} Mat4;

static void mat_mul(Mat4* out, const Mat4* a, const Mat4* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a->m[r * 4 + k] * b->m[k * 4 + c];
            out->m[r * 4 + c] = s;
        }
}

static uint32_t fbits(float f) {
    union {
        float f;
        uint32_t u;
    } b;
    b.f = f;
    return b.u;
}

#define VERTS 256
static float verts[VERTS * 4];
static float outv[VERTS * 4];

uint32_t k_matrix(uint32_t scale) {
    Mat4 rot, acc, tmp;
    const float c = 0.98006658f, s = 0.19866933f;
    for (int i = 0; i < 16; ++i) rot.m[i] = acc.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    rot.m[0] = c;
    rot.m[1] = -s;
    rot.m[4] = s;
    rot.m[5] = c;
    rot.m[3] = 0.5f;
    rot.m[7] = -0.25f;
    for (int i = 0; i < VERTS; ++i) {
        verts[i * 4 + 0] = (float)(i % 17) - 8.0f;
        verts[i * 4 + 1] = (float)(i % 13) * 0.5f;
        verts[i * 4 + 2] = (float)(i % 7) * -0.75f;
        verts[i * 4 + 3] = 1.0f;
    }
    uint32_t h = 0;
    for (uint32_t step = 0; step < scale * 24; ++step) {
        mat_mul(&tmp, &acc, &rot);
        acc = tmp;
        float len = 0.0f;
        for (int v = 0; v < VERTS; ++v) {
            const float* p = &verts[v * 4];
            float* o = &outv[v * 4];
            for (int r = 0; r < 4; ++r)
                o[r] = acc.m[r * 4] * p[0] + acc.m[r * 4 + 1] * p[1] + acc.m[r * 4 + 2] * p[2] +
                       acc.m[r * 4 + 3] * p[3];
            const float d = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
            len += __builtin_sqrtf(d) / (1.0f + o[3] * o[3]);
        }
        h = h * 16777619u ^ fbits(len);
    }
    return h ^ fbits(acc.m[0]) ^ fbits(acc.m[5]);
}

/* ---- strings --------------------------------------------------------------------------- */

static char text[4096];
static char work[4096];

static uint32_t str_len(const char* s) {
    const char* p = s;
    while (*p) ++p;
    return (uint32_t)(p - s);
}

static int str_cmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

static const char* str_str(const char* h, const char* n) {
    for (; *h; ++h) {
        const char* a = h;
        const char* b = n;
        while (*a && *b && *a == *b) {
            ++a;
            ++b;
        }
        if (!*b) return h;
    }
    return 0;
}

static const char* const kWords[] = {"marble", "shore", "vesta",   "tide", "stone", "wave",
                                     "sand",   "light", "harbour", "sail", "drift", "gull"};

uint32_t k_strings(uint32_t scale) {
    uint32_t acc = 0;
    rng_state = 0x5EED1234u;
    for (uint32_t s = 0; s < scale * 4; ++s) {
        uint32_t n = 0;
        while (n < sizeof text - 16) {
            const char* w = kWords[rng() % 12u];
            while (*w) text[n++] = *w++;
            text[n++] = (rng() & 7) ? ' ' : '\n';
        }
        text[n] = 0;
        uint32_t words = 0, upper = 0;
        int in_word = 0;
        for (uint32_t i = 0; text[i]; ++i) {
            const char ch = text[i];
            const int letter = ch >= 'a' && ch <= 'z';
            work[i] = letter ? (char)(ch - 32) : ch;
            upper += letter;
            if (letter && !in_word) ++words;
            in_word = letter;
        }
        work[n] = 0;
        uint32_t found = 0;
        for (const char* p = text; (p = str_str(p, "harbour sail")) != 0; ++p) ++found;
        uint32_t cmp = 0;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                cmp = cmp * 3u + (uint32_t)(str_cmp(kWords[i], kWords[j]) + 16);
        for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
            const char t = work[i];
            work[i] = work[j];
            work[j] = t;
        }
        acc = acc * 1000003u + str_len(text) + words * 7u + upper + found * 101u + cmp +
              (uint8_t)work[n / 2];
    }
    return acc;
}

/* ---- LZ decompression -------------------------------------------------------------------- */
/* Tokens: a control byte whose bits (low first) say literal (0) or match (1); a literal is
 * one byte, a match two: 12 bits of distance - 1 and 4 bits of length - 3. */

#define LZ_N 6144
static uint8_t lz_plain[LZ_N];
static uint8_t lz_packed[LZ_N * 2];
static uint8_t lz_out[LZ_N];

static uint32_t lz_compress(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t o = 0, i = 0;
    while (i < n) {
        const uint32_t ctrl = o++;
        uint8_t bits = 0;
        for (int b = 0; b < 8 && i < n; ++b) {
            uint32_t best = 0, dist = 0;
            const uint32_t lo = i > 4096 ? i - 4096 : 0;
            for (uint32_t j = i; j-- > lo && i - j <= 256;) {
                uint32_t l = 0;
                while (l < 18 && i + l < n && in[j + l] == in[i + l]) ++l;
                if (l > best) {
                    best = l;
                    dist = i - j;
                }
            }
            if (best >= 3) {
                bits |= (uint8_t)(1u << b);
                out[o++] = (uint8_t)((dist - 1) & 0xFF);
                out[o++] = (uint8_t)(((dist - 1) >> 8) << 4 | (best - 3));
                i += best;
            } else {
                out[o++] = in[i++];
            }
        }
        out[ctrl] = bits;
    }
    return o;
}

static uint32_t lz_decompress(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t i = 0, o = 0;
    while (i < n) {
        const uint8_t bits = in[i++];
        for (int b = 0; b < 8 && i < n; ++b) {
            if (bits & (1u << b)) {
                const uint32_t d = (uint32_t)in[i] | (uint32_t)(in[i + 1] >> 4) << 8;
                const uint32_t len = (in[i + 1] & 15u) + 3u;
                i += 2;
                const uint8_t* src = out + o - d - 1;
                for (uint32_t k = 0; k < len; ++k) out[o + k] = src[k];
                o += len;
            } else {
                out[o++] = in[i++];
            }
        }
    }
    return o;
}

uint32_t k_lz(uint32_t scale) {
    rng_state = 0xABCDEF01u;
    for (uint32_t i = 0; i < LZ_N;) {
        const char* w = kWords[rng() % 12u];
        while (*w && i < LZ_N) lz_plain[i++] = (uint8_t)*w++;
        if (i < LZ_N) lz_plain[i++] = (rng() & 3) ? ' ' : (uint8_t)('0' + rng() % 10u);
    }
    const uint32_t packed = lz_compress(lz_plain, LZ_N, lz_packed);
    uint32_t acc = packed;
    for (uint32_t s = 0; s < scale * 24; ++s) {
        const uint32_t n = lz_decompress(lz_packed, packed, lz_out);
        uint32_t h = 2166136261u;
        for (uint32_t i = 0; i < n; i += 3) h = (h ^ lz_out[i]) * 16777619u;
        acc = acc * 7u + h + (n == LZ_N ? 0u : 0x80000000u);
    }
    return acc;
}
