#include "translator/sha1.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VESTA_SHA1_X86 1
#endif

namespace vesta {
namespace {

u32 rotl(u32 v, int n) {
    return (v << n) | (v >> (32 - n));
}

u32 load_be32(const u8* p) {
    return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}

void compress_portable(std::array<u32, 5>& h, const u8* block) {
    u32 w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const u32 t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void blocks_portable(std::array<u32, 5>& h, const u8* p, u64 blocks) {
    for (; blocks; --blocks, p += 64) compress_portable(h, p);
}

#if VESTA_SHA1_X86
// The SHA extensions do four rounds an instruction; the boot file is digested before the first
// guest instruction, so this is start-up time.
#define VESTA_SHA_TARGET __attribute__((target("sha,sse4.1")))

VESTA_SHA_TARGET inline __m128i rounds4(__m128i abcd, __m128i e, int f) {
    switch (f) {
        case 0:
            return _mm_sha1rnds4_epu32(abcd, e, 0);
        case 1:
            return _mm_sha1rnds4_epu32(abcd, e, 1);
        case 2:
            return _mm_sha1rnds4_epu32(abcd, e, 2);
        default:
            return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// Lanes hold words most significant first: A (and the round's E) in the top lane, the message
// words byte-swapped with word 0 on top. Group g does rounds 4g..4g+3; E for the next group is
// A from before this one, which SHA1NEXTE rotates and adds to the next message words.
VESTA_SHA_TARGET void blocks_sha_ni(std::array<u32, 5>& h, const u8* p, u64 blocks) {
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data())), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abcd_in = abcd;
        const __m128i e_in = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                    swap);
        __m128i e = _mm_add_epi32(e0, w[0]);
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            const __m128i before = abcd;
            abcd = rounds4(abcd, e, g / 5);
            // Words 4n..4n+3 from the four groups of words before them.
            const int n = g + 1;
            if (n >= 4 && n < 20)
                w[n % 4] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(w[n % 4], w[(n + 1) % 4]), w[(n + 2) % 4]),
                    w[(n + 3) % 4]);
            e = _mm_sha1nexte_epu32(before, n < 20 ? w[n % 4] : e_in);
        }
        abcd = _mm_add_epi32(abcd, abcd_in);
        e0 = e;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data()), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<u32>(_mm_extract_epi32(e0, 3));
}

bool cpu_has_sha_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse41 && ((b >> 29) & 1);
}
#endif

}  // namespace

bool sha1_host_instructions() {
#if VESTA_SHA1_X86
    static const bool has = cpu_has_sha_ni();
    return has;
#else
    return false;
#endif
}

std::string sha1_hex(const void* data, u64 size, Sha1Path path) {
    void (*blocks)(std::array<u32, 5>&, const u8*, u64) = blocks_portable;
#if VESTA_SHA1_X86
    if (path == Sha1Path::fastest && sha1_host_instructions()) blocks = blocks_sha_ni;
#else
    (void)path;
#endif
    std::array<u32, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const u8* p = static_cast<const u8*>(data);
    const u64 whole = size / 64;
    blocks(h, p, whole);
    p += whole * 64;
    const u64 left = size % 64;

    // The tail, the 0x80 terminator and the bit length, spilling into a second block when the
    // tail leaves fewer than 8 bytes for the length.
    u8 tail[128] = {};
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const size_t tail_len = left < 56 ? 64 : 128;
    const u64 bits = size * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<u8>(bits >> (8 * i));
    blocks(h, tail, tail_len / 64);

    static const char kHex[] = "0123456789abcdef";
    std::string out(40, '0');
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = kHex[(h[i] >> (28 - 4 * j)) & 0xF];
    return out;
}

}  // namespace vesta
