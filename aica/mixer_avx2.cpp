// The voices' output stage with AVX2, eight voices at a time: the resonant filter, the three
// gains and the sums, bit for bit what the scalar form computes. The products are 32 x 32 -> 64
// bits (the filter's coefficients, its history and the gains fit 32 bits); VPMULDQ takes the
// even 32-bit lanes, so each product is made for the even and for the odd voices and the
// halves are put back together. Built for AVX2 by attribute, and called only on a host that
// has it.
#include <immintrin.h>

#include "aica/mixer_lanes.h"

namespace vesta::aica::lanes {

namespace {

#define VESTA_AVX2 __attribute__((target("avx2"), always_inline)) inline

VESTA_AVX2 __m256i load(const i32* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

VESTA_AVX2 void store(i32* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// The odd lanes moved down into the even ones, where VPMULDQ reads them.
VESTA_AVX2 __m256i odd(__m256i v) {
    return _mm256_srli_epi64(v, 32);
}

// Bits `s` to `s` + 31 of eight 64-bit products, four of the even voices and four of the odd
// ones, as eight 32-bit lanes in voice order: the low 32 bits of each product >> s.
template <int S>
VESTA_AVX2 __m256i bits_from(__m256i even, __m256i odd_products) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, S), _mm256_slli_epi64(odd_products, 32 - S),
                              0xAA);
}

// (g x y) >> S as a 32-bit int, by lane.
template <int S>
VESTA_AVX2 __m256i scaled(__m256i g, __m256i y, __m256i y_odd) {
    return bits_from<S>(_mm256_mul_epi32(g, y), _mm256_mul_epi32(odd(g), y_odd));
}

// The gain table's entry `i` (0-511): trunc(32768 x 2^(-i/16)) is entry i % 16 shifted right by
// i / 16 (no multiple of 2^k lies between a number and its integer part), and 0 from 256 on
// (shifts of 16 and more), as the table is. `low` holds entries 0-7 and 8-15.
struct LowGains {
    __m256i first, second;
};

VESTA_AVX2 __m256i gain_of(__m256i i, const LowGains& low) {
    const __m256i low8 = _mm256_permutevar8x32_epi32(low.first, i);
    const __m256i high8 = _mm256_permutevar8x32_epi32(low.second, i);
    const __m256i upper = _mm256_slli_epi32(i, 28);  // bit 3 into the sign bit, for the blend
    const __m256i entry = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(low8), _mm256_castsi256_ps(high8), _mm256_castsi256_ps(upper)));
    return _mm256_srlv_epi32(entry, _mm256_srli_epi32(i, 4));
}

}  // namespace

__attribute__((target("avx2"))) void mix_avx2(Mixer::Lanes& v, int& left, int& right) {
    const __m256i minus_one = _mm256_set1_epi32(-1);
    const __m256i low30 = _mm256_set1_epi32(0x3FFFFFFF);
    const __m256i lowest = _mm256_set1_epi32(-0x80000), highest = _mm256_set1_epi32(0x7FFFF);
    const LowGains low_gains{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kGain.v)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kGain.v + 8))};
    __m256i sum_left = _mm256_setzero_si256(), sum_right = _mm256_setzero_si256();
    for (u32 g = 0; g < Mixer::kChannels; g += 8) {
        const __m256i live = load(v.live + g);
        if (_mm256_testz_si256(live, live)) continue;
        // The input stage (Channel::step_input) for eight voices: the two samples either side
        // weighed by the phase, and the envelope's attenuation.
        const __m256i ph = _mm256_and_si256(load(reinterpret_cast<const i32*>(v.phase) + g),
                                            _mm256_set1_epi32(0x3FF));
        const __m256i before =
            _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x400), ph), load(v.s0 + g));
        const __m256i after = _mm256_mullo_epi32(load(v.s1 + g), ph);
        const __m256i x = _mm256_slli_epi32(
            _mm256_add_epi32(_mm256_srai_epi32(before, 10), _mm256_srai_epi32(after, 10)), 4);
        const __m256i level =
            _mm256_add_epi32(load(v.alfo + g), _mm256_srli_epi32(load(v.aeg_level + g), 18));
        const __m256i e =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(load(v.voff + g), _mm256_setzero_si256()),
                                _mm256_min_epu32(level, _mm256_set1_epi32(255)));
        __m256i out = x;
        const __m256i on = _mm256_and_si256(load(v.filtered + g), live);
        if (!_mm256_testz_si256(on, on)) {
            // acc = a y1 + b y2 - d x - (residue & mask), in 64 bits for the even and the odd
            // voices.
            const __m256i a = load(v.a + g), b = load(v.b + g), d = load(v.d + g);
            const __m256i y1 = load(v.y1 + g), y2 = load(v.y2 + g);
            const __m256i res_old = load(v.residue + g);
            const __m256i res = _mm256_and_si256(res_old, load(v.residue_mask + g));
            const __m256i neg_x = _mm256_sub_epi32(_mm256_setzero_si256(), x);
            const __m256i acc_even = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_mul_epi32(a, y1), _mm256_mul_epi32(b, y2)),
                _mm256_add_epi64(_mm256_mul_epi32(d, neg_x), _mm256_mul_epi32(res, minus_one)));
            const __m256i acc_odd =
                _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(odd(a), odd(y1)),
                                                  _mm256_mul_epi32(odd(b), odd(y2))),
                                 _mm256_add_epi64(_mm256_mul_epi32(odd(d), odd(neg_x)),
                                                  _mm256_mul_epi32(odd(res), minus_one)));
            // acc >> 30 fits 32 bits (|acc| < 2^52), so its low word is the quotient.
            __m256i y = bits_from<30>(acc_even, acc_odd);
            y = _mm256_min_epi32(_mm256_max_epi32(y, lowest), highest);
            const __m256i res_new = _mm256_sub_epi32(
                _mm256_setzero_si256(), _mm256_and_si256(bits_from<0>(acc_even, acc_odd), low30));
            store(v.residue + g, _mm256_blendv_epi8(res_old, res_new, on));
            store(v.y2 + g, _mm256_blendv_epi8(y2, y1, on));
            store(v.y1 + g, _mm256_blendv_epi8(y1, y, on));
            out = _mm256_blendv_epi8(x, y, on);
        }
        // The three gains: the envelope's attenuation plus each level's, through the table.
        const __m256i g_left = gain_of(_mm256_add_epi32(e, load(v.att_left + g)), low_gains);
        const __m256i g_right = gain_of(_mm256_add_epi32(e, load(v.att_right + g)), low_gains);
        const __m256i g_send = gain_of(_mm256_add_epi32(e, load(v.att_send + g)), low_gains);
        const __m256i out_odd = odd(out);
        sum_left =
            _mm256_add_epi32(sum_left, _mm256_and_si256(scaled<19>(g_left, out, out_odd), live));
        sum_right =
            _mm256_add_epi32(sum_right, _mm256_and_si256(scaled<19>(g_right, out, out_odd), live));
        store(v.send + g, scaled<15>(g_send, out, out_odd));
    }
    __m128i l =
        _mm_add_epi32(_mm256_castsi256_si128(sum_left), _mm256_extracti128_si256(sum_left, 1));
    __m128i r =
        _mm_add_epi32(_mm256_castsi256_si128(sum_right), _mm256_extracti128_si256(sum_right, 1));
    l = _mm_add_epi32(l, _mm_shuffle_epi32(l, 0x4E));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, 0x4E));
    l = _mm_add_epi32(l, _mm_shuffle_epi32(l, 0xB1));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, 0xB1));
    left += _mm_cvtsi128_si32(l);
    right += _mm_cvtsi128_si32(r);
}

}  // namespace vesta::aica::lanes
