/* The kernels of the demo title (see kernels.h). Freestanding: no library calls. */
#include "kernels.h"

/* Runs a set of compute kernels that each turn a scale into a fixed amount of repeatable work and
   fold the results into one 32-bit checksum. Kernels that need random data seed this shared
   generator first, so their input doesn't depend on what ran earlier. Inputs and outputs live in
   file-scope buffers that a kernel refills, so two calls of one kernel must not overlap. The table
   at the end pairs each kernel with its name. */
static uint32_t rng_state;

/* Xorshift step whose result is also the next state. Zero would map to itself for good, so each
   seed must be non-zero. The order of the three shifts decides the sequence, and with it the
   checksums. */
static uint32_t rng(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

/* ---- CRC-32 ---------------------------------------------------------------------------- */

static uint32_t crc_table[256];
static uint8_t crc_buf[8192];

/* Each pass runs a table-driven CRC over the same 8192 bytes with a different starting register.
   Pass 0 starts from all ones and so gives the ordinary CRC-32 of the buffer. A scale of 0 skips
   the passes and returns 0. */
uint32_t k_crc32(uint32_t scale) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        /* Reflected form, so bits leave at the low end. For i = 128, seven plain shifts bring c to
           1 and the eighth step leaves 0xEDB88320. */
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
        /* The final inversion completes the CRC, and the multiplication makes the order of the
           passes count. */
        acc = acc * 31u + (crc ^ 0xFFFFFFFFu);
    }
    return acc;
}

/* ---- sorting --------------------------------------------------------------------------- */

#define SORT_N 2048
static uint32_t sort_a[SORT_N];

/* Sorts a[lo..hi], both ends included. Ranges of 18 or more elements are partitioned; shorter ones
   fall through to the insertion sort below. An empty range, with hi below lo, does nothing. */
static void quicksort(uint32_t* a, int lo, int hi) {
    while (hi - lo > 16) {
        /* The pivot is copied by value because the swaps may move the element it came from. */
        const uint32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            /* Both scans stop on elements equal to the pivot, so they need no bounds checks: the
               pivot, and later the swapped elements, halt them. Swapping equal elements also keeps
               runs of duplicates from giving lopsided splits. Stepping both indices after a swap
               guarantees progress. */
            if (i <= j) {
                const uint32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* Recurse into the smaller side and loop on the larger one, which keeps the stack depth
           logarithmic even when the pivots are poor. Elements left between j and i equal the pivot
           and are already in place. */
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
    /* Insertion sort finishes the range that the loop has narrowed down to; every recursive call
       does this for its own part. */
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

/* Fills, sorts and hashes the array in each pass. The seed is set once outside the loop, so
   successive passes sort different data. */
uint32_t k_sort(uint32_t scale) {
    uint32_t acc = 0;
    rng_state = 0xC0FFEE11u;
    for (uint32_t s = 0; s < scale * 2; ++s) {
        for (int i = 0; i < SORT_N; ++i) sort_a[i] = rng() % 100000u;
        quicksort(sort_a, 0, SORT_N - 1);
        /* Samples every seventh element weighted by its index, so a value in the wrong place
           changes the sum. Element 0 has weight 0 and adds nothing. */
        for (int i = 0; i < SORT_N; i += 7) acc = acc * 33u + sort_a[i] * (uint32_t)i;
        /* A neighbouring pair out of order disturbs the checksum, which covers the elements that
           the sampling skips. */
        for (int i = 1; i < SORT_N; ++i)
            if (sort_a[i - 1] > sort_a[i]) acc ^= 0xDEAD0000u;
    }
    return acc;
}

/* ---- matrices and floats --------------------------------------------------------------- */

typedef struct {
    float m[16];
} Mat4;

/* Row-major product a * b. out must not be a or b, because its elements are written while the
   inputs are still being read; callers go through a temporary for this reason. */
static void mat_mul(Mat4* out, const Mat4* a, const Mat4* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a->m[r * 4 + k] * b->m[k * 4 + c];
            out->m[r * 4 + c] = s;
        }
}

/* Returns the bit pattern of the float, not its value converted to an integer, so a difference in
   the last bit of rounding shows up in the hashes. */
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

/* Accumulates a rotation with translation, transforms a fixed batch of vertices by it in every
   step and hashes the summed lengths. It uses no random numbers. */
uint32_t k_matrix(uint32_t scale) {
    Mat4 rot, acc, tmp;
    /* Cosine and sine of 0.2 radians, written as constants so that no math library is needed. */
    const float c = 0.98006658f, s = 0.19866933f;
    /* Indices 0, 5, 10 and 15 are the diagonal, so both matrices start as the identity. */
    for (int i = 0; i < 16; ++i) rot.m[i] = acc.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    rot.m[0] = c;
    rot.m[1] = -s;
    rot.m[4] = s;
    rot.m[5] = c;
    /* Vertices are column vectors, so the translation sits in the last column, at indices 3 and 7. */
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
            /* The bottom row stays 0, 0, 0, 1 and each input w is 1, so o[3] is 1 and the divisor
               is 2. */
            len += __builtin_sqrtf(d) / (1.0f + o[3] * o[3]);
        }
        /* Multiplication binds tighter than XOR: the old hash is scaled first, then the new bits
           are mixed in. */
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

/* Compares as unsigned char, so bytes above 127 sort after ASCII whether or not plain char is
   signed. */
static int str_cmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

/* Plain search that retries at every position and returns 0 if nothing matches. An empty h returns
   0 even for an empty n, since the loop body never runs. */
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

/* Builds random text in each pass, then upper-cases, counts, searches, compares and reverses it,
   folding every result into the checksum. */
uint32_t k_strings(uint32_t scale) {
    uint32_t acc = 0;
    rng_state = 0x5EED1234u;
    for (uint32_t s = 0; s < scale * 4; ++s) {
        uint32_t n = 0;
        /* The longest word has 7 letters and its separator takes one more byte. A round that
           starts at the last permitted n, 4079, therefore ends at 4087 and leaves room for the
           terminator. */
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
            /* A word is counted at its first letter, where the previous character was not one. */
            if (letter && !in_word) ++words;
            in_word = letter;
        }
        /* The loop above stops before copying the terminator, so work needs its own. */
        work[n] = 0;
        uint32_t found = 0;
        /* Resumes one character after each match start. Stepping past it can't leave the text,
           because a match is never empty. The pattern holds a space, so the same two words split
           by a newline don't count. */
        for (const char* p = text; (p = str_str(p, "harbour sail")) != 0; ++p) ++found;
        /* The offset of 16 doesn't make every term positive: "drift" against "wave" gives 100 -
           119 + 16 = -3, which the cast wraps modulo 2^32. */
        uint32_t cmp = 0;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                cmp = cmp * 3u + (uint32_t)(str_cmp(kWords[i], kWords[j]) + 16);
        /* Reverses work in place. n - 1 would wrap for an empty text, but the fill loop leaves n
           at 4080 or more. */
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
/* All literals would cost one control byte for every eight input bytes, well within twice the
   input size. */
static uint8_t lz_packed[LZ_N * 2];
static uint8_t lz_out[LZ_N];

/* Greedy compressor that takes the longest match at each position and returns the packed size. For
   "abcabcabc" it writes three literals and then a match of distance 3 and length 6: control byte
   8, the letters, then the bytes 2 and 3. */
static uint32_t lz_compress(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t o = 0, i = 0;
    while (i < n) {
        /* The control byte's place is reserved now and filled in after the group, once its token
           kinds are known. */
        const uint32_t ctrl = o++;
        uint8_t bits = 0;
        for (int b = 0; b < 8 && i < n; ++b) {
            uint32_t best = 0, dist = 0;
            const uint32_t lo = i > 4096 ? i - 4096 : 0;
            /* Walks back from the nearest candidate. The limit of 256 is tighter than lo, so
               distance - 1 fits in the first match byte. The strict comparison below keeps the
               nearest of equally long matches. */
            for (uint32_t j = i; j-- > lo && i - j <= 256;) {
                uint32_t l = 0;
                while (l < 18 && i + l < n && in[j + l] == in[i + l]) ++l;
                if (l > best) {
                    best = l;
                    dist = i - j;
                }
            }
            /* A match costs two bytes, so it is used from length 3 upwards. The search stops at
               18, which is 3 plus the largest 4-bit value. */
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

/* Rebuilds the plain bytes and returns their count. It checks neither the room in out nor that a
   distance stays inside what was written, so the input must come from lz_compress and out must
   hold the whole plain text. */
static uint32_t lz_decompress(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t i = 0, o = 0;
    while (i < n) {
        const uint8_t bits = in[i++];
        /* The last group may hold fewer than eight tokens; the test on i ends it there, and its
           unused control bits stay unread. */
        for (int b = 0; b < 8 && i < n; ++b) {
            if (bits & (1u << b)) {
                const uint32_t d = (uint32_t)in[i] | (uint32_t)(in[i + 1] >> 4) << 8;
                const uint32_t len = (in[i + 1] & 15u) + 3u;
                i += 2;
                const uint8_t* src = out + o - d - 1;
                /* The copy must go forward one byte at a time. A match may overlap its own output:
                   with distance 3 and length 6, the last three bytes read are ones this loop has
                   just written. */
                for (uint32_t k = 0; k < len; ++k) out[o + k] = src[k];
                o += len;
            } else {
                out[o++] = in[i++];
            }
        }
    }
    return o;
}

/* Packs a word list once, then unpacks it in every pass, so the repeated work is decompression. */
uint32_t k_lz(uint32_t scale) {
    rng_state = 0xABCDEF01u;
    for (uint32_t i = 0; i < LZ_N;) {
        /* The last word may be cut short where the buffer ends, so the plain text has exactly LZ_N
           bytes. */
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
        /* A wrong unpacked length flips the top bit of this pass's contribution. */
        acc = acc * 7u + h + (n == LZ_N ? 0u : 0x80000000u);
    }
    return acc;
}

/* ---- division and modulo ---------------------------------------------------------------- */
/* 32-bit quotients and remainders by divisors only known at run time, which SH-4 code gets
 * from libgcc's routines (the same call for a quotient and the remainder derived from it):
 * unsigned and signed pairs over divisors of every size, Euclid's algorithm and a conversion
 * into a base that changes from number to number. */

static uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

/* The digits of v in base b (2..36), least significant first, folded into a hash. */
static uint32_t digits(uint32_t v, uint32_t b) {
    uint32_t h = 17;
    /* The body runs before the test, so 0 still yields one digit. For v = 5 and b = 2 the digits
       are 1, 0, 1, and h goes 630, 23310, 862471. */
    do {
        h = h * 37u + v % b;
        v /= b;
    } while (v != 0);
    return h;
}

uint32_t k_divmod(uint32_t scale) {
    /* Divisor sizes: 1 to 7, 8, 16 and 24 bits and full width. */
    static const uint8_t kShift[] = {29, 28, 25, 24, 20, 16, 12, 8, 4, 0, 26, 18};
    uint32_t acc = 0;
    rng_state = 0x0D1F0D1Fu;
    for (uint32_t s = 0; s < scale * 4; ++s) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t a = rng();
            /* The shift varies the divisor's size, and setting the low bit keeps it from being
               zero. */
            const uint32_t d = (rng() >> kShift[i % 12]) | 1u;
            /* Division and remainder bind tighter than XOR, so the quotient is XORed with the
               remainder before the addition. */
            acc += a / d ^ a % d;
            const int32_t sa = (int32_t)(a ^ (i << 28));
            int32_t sd = (int32_t)(d >> (i & 3));
            if (sd == 0 || sd == -1) sd = -7; /* never INT32_MIN / -1 */
            if (i & 4) sd = -sd;
            /* C truncates toward zero and the remainder takes the sign of the dividend: -20 by 7
               gives -2 and -6. */
            acc = acc * 3u + (uint32_t)(sa / sd) + (uint32_t)(sa % sd);
        }
        for (uint32_t i = 0; i < 32; ++i) {
            /* Both operands are odd, so neither is zero, and b spans 17 to 32 bits depending on
               the shift. */
            const uint32_t a = rng() | 1u, b = (rng() >> (i & 15)) | 1u;
            acc ^= gcd(a, b) << (i & 7);
            /* The base comes out between 2 and 36, the range that digits accepts. */
            acc += digits(a, 2u + (b % 35u));
        }
    }
    return acc;
}

/* ---- byte and halfword strings ---------------------------------------------------------- */
/* Text as bytes and as 16-bit characters: widening and narrowing, case folding, searching,
 * comparing, run-length coding and a byte-wise checksum, all through 8- and 16-bit loads and
 * stores. */

#define BYTES_N 3072
static uint8_t b_text[BYTES_N + 1];
static uint16_t h_text[BYTES_N + 1];
static uint16_t h_work[BYTES_N + 1];
static uint8_t rle[BYTES_N * 2];
static uint8_t b_back[BYTES_N + 1];

static uint32_t h_len(const uint16_t* s) {
    const uint16_t* p = s;
    while (*p) ++p;
    return (uint32_t)(p - s);
}

/* Compares at most n halfwords and doesn't stop at a zero, so both arrays must hold n elements
   unless they differ earlier. */
static int h_cmp(const uint16_t* a, const uint16_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    return 0;
}

/* Occurrences of a byte pattern. */
static uint32_t b_count(const uint8_t* s, uint32_t n, const uint8_t* pat, uint32_t m) {
    uint32_t found = 0;
    /* Written as i + m <= n because n - m would wrap for a pattern longer than the text. Moving on
       by one counts overlapping occurrences too. */
    for (uint32_t i = 0; i + m <= n; ++i) {
        uint32_t k = 0;
        while (k < m && s[i + k] == pat[k]) ++k;
        found += k == m;
    }
    return found;
}

/* Writes pairs of count and value: five dots become 5 and '.'. Runs are cut at 255 to fit the
   count byte. Without repeats the output is twice the input, which is the size of rle. */
static uint32_t rle_encode(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t o = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t run = 1;
        while (i + run < n && run < 255 && in[i + run] == in[i]) ++run;
        out[o++] = (uint8_t)run;
        out[o++] = in[i];
        i += run;
    }
    return o;
}

static uint32_t rle_decode(const uint8_t* in, uint32_t n, uint8_t* out) {
    uint32_t o = 0;
    /* Reads whole pairs only; a lone trailing byte is ignored. */
    for (uint32_t i = 0; i + 1 < n; i += 2)
        for (uint32_t k = 0; k < in[i]; ++k) out[o++] = in[i + 1];
    return o;
}

/* Generates text in each pass, widens it, reverses its words, compares, and runs it through the
   run-length coder, folding all results into the checksum. */
uint32_t k_bytes(uint32_t scale) {
    static const uint8_t kPat[] = {'s', 'a', 'n', 'd', ' '};
    uint32_t acc = 0;
    rng_state = 0xB17E5EEDu;
    for (uint32_t s = 0; s < scale * 2; ++s) {
        uint32_t n = 0;
        while (n < BYTES_N - 32) { /* a word, its repeats and the dots fit in what is left */
            const char* w = kWords[rng() % 12u];
            const uint32_t reps = (rng() & 15) == 0 ? 3u : 1u; /* some long runs */
            for (uint32_t r = 0; r < reps; ++r)
                for (const char* p = w; *p; ++p) b_text[n++] = (uint8_t)*p;
            b_text[n++] = (rng() & 3) ? ' ' : (uint8_t)(0xC0u + (rng() & 31)); /* high bytes */
            if ((rng() & 7) == 0)
                for (uint32_t r = 0; r < 5; ++r) b_text[n++] = '.';
        }
        b_text[n] = 0;
        /* Widen into 16-bit characters, folding case and mapping the high bytes above 0x100. */
        for (uint32_t i = 0; i <= n; ++i) {
            /* The loop includes the terminator, which stays 0 and lets h_len find the end. 'a'
               becomes 0x41 and the byte 0xC5 becomes 0x4C5. */
            const uint8_t c = b_text[i];
            uint16_t h = c;
            if (c >= 'a' && c <= 'z') h = (uint16_t)(c - 32);
            if (c >= 0xC0) h = (uint16_t)(0x400u + c);
            h_text[i] = h;
        }
        const uint32_t len = h_len(h_text);
        /* Reverse the halfwords of each word, in place of a copy. */
        for (uint32_t i = 0, start = 0; i <= len; ++i) {
            /* The end of the text closes the last word as a space would. Only spaces split words,
               so dots and high characters are reversed along with the letters beside them. */
            if (i == len || h_text[i] == ' ') {
                /* b is exclusive. For a four-letter word the pairs 0 and 3, then 1 and 2, are
                   swapped, and the loop ends with a and b both 2. */
                for (uint32_t a = start, b = i; a + 1 < b; ++a, --b) {
                    const uint16_t t = h_text[a];
                    h_text[a] = h_text[b - 1];
                    h_text[b - 1] = t;
                }
                start = i + 1;
            }
        }
        /* Flipping bit 5 makes every element differ from its source. Spaces become 0, so h_work
           can't be treated as zero-terminated. */
        for (uint32_t i = 0; i <= len; ++i) h_work[i] = (uint16_t)(h_text[i] ^ 0x20u);
        uint32_t cmp = 0;
        /* Each comparison ends at its first element, with a difference of 32 or -32: 'S' against
           's' masks to 0xE0, a space against 0 to 0x20. */
        for (uint32_t i = 0; i + 64 < len; i += 61)
            cmp = cmp * 5u + (uint32_t)(h_cmp(h_text + i, h_work + i, 64) & 0xFF);
        /* Narrow back to bytes, then run-length code them and decode again. */
        for (uint32_t i = 0; i <= len; ++i) {
            const uint16_t h = h_text[i];
            b_back[i] = h >= 0x400 ? (uint8_t)(h - 0x400) : (uint8_t)(h | 0x20);
        }
        const uint32_t packed = rle_encode(b_text, n, rle);
        const uint32_t unpacked = rle_decode(rle, packed, b_back);
        uint32_t sum = 0;
        /* By now b_back holds the decoded text. Rotating before each XOR makes a byte's position
           matter. */
        for (uint32_t i = 0; i < n; ++i) sum = (sum << 1 | sum >> 31) ^ b_back[i];
        acc = acc * 1000003u + len + cmp + packed * 3u + unpacked + sum +
              b_count(b_text, n, kPat, sizeof kPat) * 11u;
    }
    return acc;
}

/* ---- single-precision vectors and matrices ---------------------------------------------- */
/* What a 3D title does per frame: a batch of vertices transformed by a 4x4 matrix with a
 * perspective divide, normals rotated and renormalised, a lighting dot product, particles
 * integrated with damping, and the matrix product that builds the next frame's transform. */

typedef struct {
    float x, y, z;
} Vec3;

#define VM_VERTS 384
static Vec3 vm_pos[VM_VERTS];
static Vec3 vm_nrm[VM_VERTS];
static Vec3 vm_vel[VM_VERTS];
static float vm_out[VM_VERTS * 4];

static float dot3(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

static Vec3 cross3(Vec3 a, Vec3 b) {
    const Vec3 r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return r;
}

/* The small term keeps the divisor above zero, so a zero vector stays zero instead of becoming
   NaN. Other results come out very slightly shorter than 1. */
static Vec3 normalize3(Vec3 v) {
    const float inv = 1.0f / __builtin_sqrtf(dot3(v, v) + 1e-6f);
    const Vec3 r = {v.x * inv, v.y * inv, v.z * inv};
    return r;
}

/* Carries positions, velocities and the transform from frame to frame, so each frame's hash
   depends on all earlier ones. It uses no random numbers. */
uint32_t k_vecmat(uint32_t scale) {
    Mat4 m, step, tmp;
    for (int i = 0; i < 16; ++i) m.m[i] = step.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    /* Cosine and sine of 0.1 radians, placed for a rotation about the y axis; index 11 adds a
       small step along z. */
    step.m[0] = 0.99500417f;
    step.m[2] = 0.09983342f;
    step.m[8] = -0.09983342f;
    step.m[10] = 0.99500417f;
    step.m[11] = 0.01f;
    for (int i = 0; i < VM_VERTS; ++i) {
        vm_pos[i].x = (float)(i % 19) - 9.0f;
        vm_pos[i].y = (float)(i % 11) * 0.75f - 3.0f;
        vm_pos[i].z = (float)(i % 23) * 0.5f + 4.0f;
        const Vec3 n = {(float)(i % 7) - 3.0f, 1.0f, (float)(i % 5) - 2.0f};
        vm_nrm[i] = normalize3(n);
        vm_vel[i].x = (float)(i % 3) * 0.01f;
        vm_vel[i].y = 0.02f;
        vm_vel[i].z = -(float)(i % 4) * 0.005f;
    }
    const Vec3 light = normalize3((Vec3){0.3f, 0.8f, -0.5f});
    uint32_t h = 0;
    for (uint32_t frame = 0; frame < scale * 4; ++frame) {
        float lit = 0.0f, depth = 0.0f;
        for (int i = 0; i < VM_VERTS; ++i) {
            const Vec3 p = vm_pos[i];
            const float* r = m.m;
            const float x = r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3];
            const float y = r[4] * p.x + r[5] * p.y + r[6] * p.z + r[7];
            const float z = r[8] * p.x + r[9] * p.y + r[10] * p.z + r[11];
            const float w = r[12] * p.x + r[13] * p.y + r[14] * p.z + r[15];
            /* The divide uses z + 16 rather than w, which stays 1. With x = 2 and z = 4, iz is
               0.05 and the screen x is 352. The negative y factor below makes larger y move up the
               screen. */
            const float iz = 1.0f / (z + 16.0f);
            vm_out[i * 4 + 0] = x * iz * 320.0f + 320.0f;
            vm_out[i * 4 + 1] = y * iz * -240.0f + 240.0f;
            vm_out[i * 4 + 2] = iz;
            vm_out[i * 4 + 3] = w;
            const Vec3 n = vm_nrm[i];
            /* Normals are directions, so the translation column is left out. */
            Vec3 rn = {r[0] * n.x + r[1] * n.y + r[2] * n.z, r[4] * n.x + r[5] * n.y + r[6] * n.z,
                       r[8] * n.x + r[9] * n.y + r[10] * n.z};
            rn = normalize3(rn);
            const float d = dot3(rn, light);
            /* Normals facing away from the light add nothing instead of darkening the sum. */
            lit += d > 0.0f ? d : 0.0f;
            depth += iz;
            Vec3 v = vm_vel[i];
            /* The velocity is updated before it moves the position, so the order of these steps
               affects the result. */
            v.y -= 0.001f;
            v.x *= 0.999f;
            v.z *= 0.999f;
            Vec3 q = {p.x + v.x, p.y + v.y, p.z + v.z};
            /* At the floor the position is clamped and the falling speed comes back as half that
               speed upwards. */
            if (q.y < -4.0f) {
                q.y = -4.0f;
                v.y = -v.y * 0.5f;
            }
            vm_vel[i] = v;
            vm_pos[i] = q;
        }
        /* The next transform, kept orthonormal by crossing two of its rows. */
        mat_mul(&tmp, &m, &step);
        /* Repeated products drift through rounding. The first row is normalised, the third is made
           perpendicular to both, and the second is rebuilt from those two, which also keeps the
           handedness. The translation elements aren't touched. */
        Vec3 ax = {tmp.m[0], tmp.m[1], tmp.m[2]}, ay = {tmp.m[4], tmp.m[5], tmp.m[6]};
        ax = normalize3(ax);
        const Vec3 az = normalize3(cross3(ax, ay));
        ay = cross3(az, ax);
        tmp.m[0] = ax.x, tmp.m[1] = ax.y, tmp.m[2] = ax.z;
        tmp.m[4] = ay.x, tmp.m[5] = ay.y, tmp.m[6] = ay.z;
        tmp.m[8] = az.x, tmp.m[9] = az.y, tmp.m[10] = az.z;
        m = tmp;
        h = h * 16777619u ^ fbits(lit) ^ fbits(depth) ^
            fbits(vm_out[(frame * 7u) % (VM_VERTS * 4)]);
    }
    return h ^ fbits(m.m[3]) ^ fbits(m.m[11]);
}

/* ---- mixed single and double precision -------------------------------------------------- */
/* Float data summed and integrated in double, the way careful numeric code does: -m4 code
 * switches FPSCR.PR between the two around each stretch of single-precision work. */

static float mx_samples[512];

/* Simpson's rule over f(x) = x / (1 + x * x), f evaluated in single precision. */
static double simpson(float a, float b, uint32_t n) {
    /* n must be non-zero and even, since the weights run 1, 4, 2, ... 4, 1. */
    const double hstep = ((double)b - (double)a) / (double)n;
    double sum = 0.0;
    for (uint32_t i = 0; i <= n; ++i) {
        /* x is computed from i each time instead of being accumulated, so rounding errors don't
           build up along the range. */
        const float x = (float)((double)a + hstep * (double)i);
        const float f = x / (1.0f + x * x);
        const double wgt = (i == 0 || i == n) ? 1.0 : ((i & 1) ? 4.0 : 2.0);
        sum += wgt * (double)f;
    }
    return sum * hstep / 3.0;
}

/* Newton's method in double from a single-precision first guess. */
static double newton_sqrt(double v) {
    /* v must be positive: 0 would lead to 0 / 0 in the loop. For v = 4 the guess is about 2.667,
       and the next values are about 2.0833 and 2.0017. */
    double x = (double)(1.0f / (0.5f + (float)v * 0.25f)) * v;
    for (int k = 0; k < 6; ++k) x = 0.5 * (x + v / x);
    return x;
}

uint32_t k_mixed(uint32_t scale) {
    rng_state = 0x3A5F0C17u;
    /* Samples run from -10 to 10 in steps of 0.001. The signed cast is exact, as the remainder is
       at most 20000. */
    for (int i = 0; i < 512; ++i) mx_samples[i] = (float)(int32_t)(rng() % 20001u) * 0.001f - 10.0f;
    uint32_t acc = 0;
    for (uint32_t s = 0; s < scale * 8; ++s) {
        /* Kahan-summed double mean and variance of float samples. */
        double sum = 0.0, c = 0.0, sq = 0.0;
        float fmin = mx_samples[0], fmax = mx_samples[0];
        for (int i = 0; i < 512; ++i) {
            const float v = mx_samples[i] * (1.0f + (float)(s & 7) * 0.125f);
            fmin = v < fmin ? v : fmin;
            fmax = v > fmax ? v : fmax;
            /* c holds the rounding error of the last addition and is taken off the next value. A
               compiler allowed to reorder float arithmetic could reduce it to zero and lose the
               correction. */
            const double y = (double)v - c;
            const double t = sum + y;
            c = (t - sum) - y;
            sum = t;
            sq += (double)v * (double)v;
        }
        const double mean = sum / 512.0;
        const double var = sq / 512.0 - mean * mean;
        const double area = simpson(-2.0f + (float)(s & 3), 3.0f, 64);
        const double root = newton_sqrt(var + 1.0);
        const float back = (float)(mean * 1000.0) + fmax - fmin;
        /* Truncating to integers drops most last-bit differences, unlike the hashes of raw float
           bits in the other kernels. */
        const int32_t q = (int32_t)(area * 100000.0) + (int32_t)(root * 1000.0) + (int32_t)back;
        acc = acc * 2654435761u + (uint32_t)q;
    }
    return acc;
}

/* ---- a switch-dispatch interpreter ------------------------------------------------------ */
/* A small stack machine whose main loop is one switch over its opcodes (a jump table in the
 * compiled code), running a program that counts the steps of the Collatz sequences of a range
 * of numbers and keeps a checksum of the numbers it finished. */

enum {
    /* An operand, where one is noted, takes the next code word, so immediates are limited to 16
       bits and jump targets are absolute word indices. */
    VM_HALT,
    VM_PUSH,  /* imm */
    VM_LOAD,  /* slot */
    VM_STORE, /* slot */
    VM_ADD,
    VM_SUB,
    VM_MUL,
    VM_AND,
    VM_XOR,
    VM_SHL, /* imm */
    VM_SHR, /* imm */
    VM_LT,
    VM_EQZ,
    VM_JMP, /* target */
    VM_JZ,  /* target */
    VM_INC, /* slot */
    VM_DUP,
    VM_SWAP,
    VM_DROP,
};

/* sp is the next free stack entry. Neither the 32-entry stack nor the code or slot indices are
   checked, so the program must balance its pushes and pops and end in a halt. */
static uint32_t vm_run(const uint16_t* code, uint32_t* slots) {
    uint32_t stack[32];
    uint32_t sp = 0, pc = 0, steps = 0;
    for (;;) {
        const uint16_t op = code[pc++];
        ++steps;
        switch (op) {
            case VM_HALT:
                /* The result mixes the number of instructions executed with the top of the stack,
                   or with 0 if the stack is empty. */
                return steps ^ (sp ? stack[sp - 1] : 0);
            case VM_PUSH:
                stack[sp++] = code[pc++];
                break;
            case VM_LOAD:
                stack[sp++] = slots[code[pc++]];
                break;
            case VM_STORE:
                slots[code[pc++]] = stack[--sp];
                break;
            case VM_ADD:
                /* After the decrement, stack[sp] is the right operand and the entry below is both
                   left operand and result. This order matters for VM_SUB and VM_LT. */
                --sp;
                stack[sp - 1] += stack[sp];
                break;
            case VM_SUB:
                --sp;
                stack[sp - 1] -= stack[sp];
                break;
            case VM_MUL:
                --sp;
                stack[sp - 1] *= stack[sp];
                break;
            case VM_AND:
                --sp;
                stack[sp - 1] &= stack[sp];
                break;
            case VM_XOR:
                --sp;
                stack[sp - 1] ^= stack[sp];
                break;
            case VM_SHL:
                /* The count must stay below 32; a larger shift is undefined in C. */
                stack[sp - 1] <<= code[pc++];
                break;
            case VM_SHR:
                stack[sp - 1] >>= code[pc++];
                break;
            case VM_LT:
                --sp;
                stack[sp - 1] = stack[sp - 1] < stack[sp];
                break;
            case VM_EQZ:
                stack[sp - 1] = stack[sp - 1] == 0;
                break;
            case VM_JMP:
                pc = code[pc];
                break;
            case VM_JZ:
                /* Pops the condition. Zero takes the target; otherwise pc + 1 steps over the
                   target word. */
                pc = stack[--sp] == 0 ? code[pc] : pc + 1;
                break;
            case VM_INC:
                ++slots[code[pc++]];
                break;
            case VM_DUP:
                stack[sp] = stack[sp - 1];
                ++sp;
                break;
            case VM_SWAP: {
                const uint32_t t = stack[sp - 1];
                stack[sp - 1] = stack[sp - 2];
                stack[sp - 2] = t;
                break;
            }
            case VM_DROP:
                --sp;
                break;
            default:
                /* An unknown opcode ends the run with its number in the low 16 bits. */
                return 0xBAD0000u | op;
        }
    }
}

/* Slots: 0 the number n, 1 its sequence x, 2 steps in all, 3 the limit, 4 the checksum. */
/* clang-format off */
static const uint16_t kVmProgram[] = {
    /* 0: n = 1 */
    VM_PUSH, 1, VM_STORE, 0,
    /* 4: while n < limit */
    VM_LOAD, 0, VM_LOAD, 3, VM_LT, VM_JZ, 67,
    /* 11: x = n */
    VM_LOAD, 0, VM_STORE, 1,
    /* 15: until x == 1 */
    VM_LOAD, 1, VM_PUSH, 1, VM_SUB, VM_JZ, 51,
    /* 22: steps++; if x is even go to 43 */
    VM_INC, 2, VM_LOAD, 1, VM_PUSH, 1, VM_AND, VM_JZ, 43,
    /* 31: x = 3x + 1 */
    VM_LOAD, 1, VM_PUSH, 3, VM_MUL, VM_PUSH, 1, VM_ADD, VM_STORE, 1, VM_JMP, 15,
    /* 43: x = x / 2 */
    VM_LOAD, 1, VM_SHR, 1, VM_STORE, 1, VM_JMP, 15,
    /* 51: checksum = ((checksum << 1) ^ n) & 0xFFFF; n++ */
    VM_LOAD, 4, VM_SHL, 1, VM_LOAD, 0, VM_XOR, VM_PUSH, 0xFFFF, VM_AND, VM_STORE, 4,
    VM_INC, 0, VM_JMP, 4,
    /* 67: the steps */
    VM_LOAD, 2, VM_HALT,
};
/* clang-format on */

uint32_t k_dispatch(uint32_t scale) {
    uint32_t acc = 0;
    for (uint32_t s = 0; s < scale; ++s) {
        /* Slots are fresh in each pass. The limit, which is exclusive, goes from 200 to 452 in
           steps of 4 and repeats after 64 passes. */
        uint32_t slots[5] = {0, 0, 0, 200u + (s & 63) * 4u, s};
        acc = acc * 31u + vm_run(kVmProgram, slots) + slots[4];
    }
    return acc;
}

/* ---- call-heavy recursion --------------------------------------------------------------- */
/* Small functions calling each other deeply: Fibonacci, Ackermann's function, mutual recursion,
 * a binary tree built and walked recursively, and calls through a table of functions. */
/* Kept out of line: inlined into one another they would make one large function without
 * calls, which is not what this kernel is for. */
#define CALLED __attribute__((noinline))

/* Deliberately exponential: fib(17) is 1597 and takes 5167 calls. */
CALLED static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* For m = 2 the value is 2n + 3, so the arguments used below give 43 to 49; larger m would grow
   far faster in value and depth. */
CALLED static uint32_t ack(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ack(m - 1, 1);
    return ack(m - 1, ack(m, n - 1));
}

CALLED static uint32_t is_odd(uint32_t n);
CALLED static uint32_t is_even(uint32_t n) {
    return n == 0 ? 1u : is_odd(n - 1);
}
CALLED static uint32_t is_odd(uint32_t n) {
    return n == 0 ? 0u : is_even(n - 1);
}

typedef struct Node {
    struct Node* left;
    struct Node* right;
    uint32_t key;
} Node;

#define TREE_N 1023
static Node tree_nodes[TREE_N];

/* Returns the subtree's root so that the caller can store it back into its link; an empty link
   thus receives n. Equal keys go right. n must arrive with both children null, and there is no
   balancing. */
CALLED static Node* tree_insert(Node* root, Node* n) {
    if (!root) return n;
    if (n->key < root->key)
        root->left = tree_insert(root->left, n);
    else
        root->right = tree_insert(root->right, n);
    return root;
}

CALLED static uint32_t tree_sum(const Node* n, uint32_t depth) {
    /* A missing child counts as its depth, so the shape of the tree matters too. A lone root with
       key 5 gives (5 + 1) ^ 1 = 7. */
    if (!n) return depth;
    return (n->key * (depth + 1) + tree_sum(n->left, depth + 1)) ^ tree_sum(n->right, depth + 1);
}

CALLED static uint32_t op_add(uint32_t a, uint32_t b) {
    return a + b;
}
CALLED static uint32_t op_xor(uint32_t a, uint32_t b) {
    return a ^ (b << 1);
}
CALLED static uint32_t op_mix(uint32_t a, uint32_t b) {
    return a * 33u + b;
}
static uint32_t (*const kOps[3])(uint32_t, uint32_t) = {op_add, op_xor, op_mix};

/* A fold that recurses through the table of operations. */
CALLED static uint32_t fold(uint32_t depth, uint32_t v) {
    /* v grows on the way down and the operations apply on the way back, from depth 1 upwards.
       fold(2, 0) reaches v = 3, op_xor makes it 1, and op_mix makes it 35. */
    if (depth == 0) return v;
    return kOps[depth % 3](fold(depth - 1, v + depth), depth);
}

uint32_t k_recursion(uint32_t scale) {
    uint32_t acc = 0;
    rng_state = 0x7EC0A5E1u;
    for (uint32_t s = 0; s < scale; ++s) {
        acc += fib(17 + (s & 1));
        acc ^= ack(2, 20 + (s & 3)) << 3;
        acc += is_even(300 + (s & 7)) * 7u;
        Node* root = 0;
        for (int i = 0; i < TREE_N; ++i) {
            /* The nodes are reused in every pass, so their old links must be cleared before
               insertion, or the new tree would pick up branches of the previous one. */
            tree_nodes[i].left = tree_nodes[i].right = 0;
            tree_nodes[i].key = rng() % 100000u;
            root = tree_insert(root, &tree_nodes[i]);
        }
        acc = acc * 7u + tree_sum(root, 0);
        for (uint32_t k = 0; k < 16; ++k) acc += fold(40 + k, acc);
    }
    return acc;
}

/* ---- the index ---------------------------------------------------------------------------- */

const Kernel k_kernels[K_ALL] = {
    {"crc32", k_crc32},
    {"sort", k_sort},
    {"matrix", k_matrix},
    {"strings", k_strings},
    {"lz", k_lz},
    {"divmod", k_divmod},
    {"bytes", k_bytes},
    {"vecmat", k_vecmat},
    {"mixed", k_mixed},
    {"dispatch", k_dispatch},
    {"recursion", k_recursion},
};
