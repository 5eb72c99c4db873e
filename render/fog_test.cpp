/*
 * Checks the way from raw fog registers to a fog factor in two stages. The first test decodes a
 * register image with describe_fog and looks at the resulting settings; the second fills the
 * settings by hand, so its lookups do not depend on the decoding. Both include the inputs that
 * take a fallback: a null register pointer, NaN and infinities.
 */
#include "render/fog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pvr/regs.h"

namespace vesta::render {
namespace {

using namespace pvr::reg;

TEST(Fog, Settings) {
    FogSettings fog;
    // A value other than the default shows that a null pointer resets the settings instead of
    // leaving them alone.
    fog.density = 7;
    describe_fog(nullptr, fog);
    EXPECT_EQ(fog.density, 1.0f);
    EXPECT_FALSE(fog.clamp);
    EXPECT_EQ(fog.clamp_max, 0xFFFFFFFFu);

    u32 regs[2048] = {};
    struct Case {
        u32 reg;
        float density;
    } cases[] = {{0x8000, 1.0f}, {0x80FF, 0.5f}, {0xFF07, 255.0f}, {0x4002, 2.0f}, {0x0005, 0}};
    // The low byte is a signed exponent and the byte above it a mantissa over 128: 0x80FF gives 1
    // x 2^-1 = 0.5, and 0xFF07 gives 255/128 x 2^7 = 255.
    for (const Case& c : cases) {
        regs[FOG_DENSITY >> 2] = c.reg;
        describe_fog(regs, fog);
        EXPECT_EQ(fog.density, c.density) << std::hex << c.reg;
    }
    regs[FOG_COL_RAM >> 2] = 0x00112233;
    regs[FOG_COL_VERT >> 2] = 0xFF445566;
    regs[FOG_CLAMP_MIN >> 2] = 0;
    // The minimum is at its default of 0, so this maximum alone sets the clamp flag.
    regs[FOG_CLAMP_MAX >> 2] = 0;
    regs[(FOG_TABLE >> 2) + 3] = 0xABCD;
    describe_fog(regs, fog);
    EXPECT_EQ(fog.table_color, 0xFF332211u);
    EXPECT_EQ(fog.vertex_color, 0xFF665544u);
    EXPECT_TRUE(fog.clamp);
    EXPECT_EQ(fog.clamp_max, 0u);
    EXPECT_EQ(fog.table[3], 0xABu);
    EXPECT_EQ(fog.table[131], 0xCDu);
    regs[FOG_CLAMP_MAX >> 2] = 0xFFFFFFFF;
    describe_fog(regs, fog);
    EXPECT_FALSE(fog.clamp);
}

TEST(Fog, TableLookup) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float density, z, index;
    } cases[] = {
        {1, 0.5f, 0}, {1, 1, 0},     {1, 2, 16},    {1, 3, 24},   {1, 255, 127}, {1, 1e9f, 127},
        {2, 1, 16},   {0.5f, 4, 16}, {1, -3, 0},    {1, nan, 0},  {1, inf, 127}, {1, -inf, 0},
        {nan, 2, 0},  {1, 1.5f, 8},  {1, 128, 112}, {1, 96, 104},
    };
    // Each doubling spans 16 entries: for 96, e = 6 and f = 16 x 96/64 - 16 = 8, so the position
    // is 8 + 96 = 104.
    for (const Case& c : cases)
        EXPECT_EQ(fog_table_index(c.density, c.z), c.index) << c.density << " " << c.z;

    FogSettings fog;
    for (u32 i = 0; i < 128; ++i) {
        fog.table[i] = static_cast<u8>(i);            // high byte: this entry
        fog.table[128 + i] = static_cast<u8>(i + 2);  // low byte: towards the next
    }
    EXPECT_FLOAT_EQ(fog_table_value(fog, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(fog_table_value(fog, 2.0f), 16.0f / 255);
    // Here e = 1 and f = 0.5, so entry 16 is read halfway from 16 to 18, giving 17. Blending
    // towards entry 17's high byte would give 16.5.
    EXPECT_FLOAT_EQ(fog_table_value(fog, 2.0625f), (16.0f + 2 * 0.5f) / 255);
    EXPECT_FLOAT_EQ(fog_table_value(fog, 255.0f), (127.0f + 2 * 0.875f) / 255);
    EXPECT_FLOAT_EQ(fog_table_value(fog, nan), 0.0f);
    EXPECT_TRUE(std::isfinite(fog_table_value(fog, inf)));
    fog.density = nan;
    EXPECT_FLOAT_EQ(fog_table_value(fog, 2.0f), 0.0f);
}

}  // namespace
}  // namespace vesta::render
