#include "render/fog.h"

#include <cmath>

#include "pvr/regs.h"
#include "render/colour.h"

namespace vesta::render {

namespace {

using namespace pvr::reg;

u32 host_colour(u32 reg) {
    return ((reg >> 16) & 255) | ((reg >> 8) & 255) << 8 | (reg & 255) << 16 | 0xFF000000u;
}

// The largest table position: 255.9999 as a single (0x437FFFF9).
const float kMaxFog = as_float(0x437FFFF9);

// c = max(1, min(x, 255.9999)); a NaN is taken as the near end's fallback, 1.
float fog_position(float density, float z) {
    const float x = density * z;
    if (!(x >= 1.0f)) return 1.0f;
    return x < kMaxFog ? x : kMaxFog;
}

// floor(log2 c) and f = 16c / 2^e - 16 for c in [1, 256), exact for every c.
void split(float c, int& e, float& f) {
    int ex = 0;
    const float m = std::frexp(c, &ex);  // c = m x 2^ex, m in [0.5, 1)
    e = ex - 1;
    f = 32.0f * m - 16.0f;
}

}  // namespace

void describe_fog(const u32* regs, FogSettings& fog) {
    fog = FogSettings{};
    if (!regs) return;
    const u32 density = regs[FOG_DENSITY >> 2];
    const int exponent = static_cast<i8>(density & 0xFF);
    fog.density = std::ldexp(static_cast<float>((density >> 8) & 0xFF) / 128.0f, exponent);
    fog.table_color = host_colour(regs[FOG_COL_RAM >> 2]);
    fog.vertex_color = host_colour(regs[FOG_COL_VERT >> 2]);
    fog.clamp_min = regs[FOG_CLAMP_MIN >> 2];
    fog.clamp_max = regs[FOG_CLAMP_MAX >> 2];
    fog.clamp = fog.clamp_min != 0 || fog.clamp_max != 0xFFFFFFFF;
    for (u32 i = 0; i < 128; ++i) {
        const u32 w = regs[(FOG_TABLE >> 2) + i];
        fog.table[i] = static_cast<u8>(w >> 8);
        fog.table[128 + i] = static_cast<u8>(w);
    }
}

float fog_table_index(float density, float z) {
    int e;
    float f;
    split(fog_position(density, z), e, f);
    return std::floor(f) + 16.0f * static_cast<float>(e);
}

float fog_table_value(const FogSettings& fog, float z) {
    int e;
    float f;
    split(fog_position(fog.density, z), e, f);
    int index = static_cast<int>(std::floor(f)) + 16 * e;
    index = index < 0 ? 0 : index > 127 ? 127 : index;
    const float h = fog.table[index], l = fog.table[128 + index];
    return (h + (l - h) * (f - std::floor(f))) / 255.0f;
}

}  // namespace vesta::render
