#pragma once
// Float-to-byte colour conversions shared by the parser and the background plane. Every
// conversion clamps in float first, NaN to 0: an out-of-range float-to-integer conversion is
// undefined, and on x86-64 gives INT_MIN.
#include <cstring>

#include "sh4/types.h"

namespace vesta::render {

// clamp(trunc(v), 0, 255) with NaN as 0.
inline u32 clamp_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<u32>(v);
}

inline float as_float(u32 word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

inline u32 float_bits(float f) {
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A float colour component: trunc(f x 255 + 0.5), clamped.
inline u32 colour_byte(float f) {
    return clamp_byte(f * 255.0f + 0.5f);
}

// An ARGB word from four float components in the order A, R, G, B.
inline u32 argb_from_floats(const u32* words) {
    return colour_byte(as_float(words[0])) << 24 | colour_byte(as_float(words[1])) << 16 |
           colour_byte(as_float(words[2])) << 8 | colour_byte(as_float(words[3]));
}

// A face colour scaled by an intensity: R, G, B scaled, A kept.
inline u32 scale_by_intensity(u32 argb, float intensity) {
    auto scale = [intensity](u32 c) {
        return clamp_byte(static_cast<float>(c) / 255.0f * intensity * 255.0f + 0.5f);
    };
    return (argb & 0xFF000000u) | scale((argb >> 16) & 0xFF) << 16 |
           scale((argb >> 8) & 0xFF) << 8 | scale(argb & 0xFF);
}

}  // namespace vesta::render
