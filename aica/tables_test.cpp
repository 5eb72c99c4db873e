// The hard-coded tables against the formulas they come from, evaluated here with the maths
// library (the runtime never calls it).
#include "aica/tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "aica/mixer.h"
#include "aica/mixer_lanes.h"

namespace vesta::aica {
namespace {

TEST(Tables, GainTableFollowsItsFormula) {
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(kTlLut[i], static_cast<i32>(std::trunc(32768.0 * std::pow(2.0, -i / 16.0)))) << i;
    EXPECT_EQ(kTlLut[0], 32768);
    EXPECT_EQ(kTlLut[16], 16384);
    // The formula's last non-zero entry is 240 (2^0 = 1); from 241 on the gain is 0.
    EXPECT_EQ(kTlLut[240], 1);
    EXPECT_EQ(kTlLut[241], 0);
}

TEST(Tables, WideGainIsTheFirstSixteenEntriesShifted) {
    // The vector output stage works a gain out as entry i % 16 shifted right by i / 16.
    for (u32 i = 0; i < 512; ++i) EXPECT_EQ(lanes::kGain.v[i], kTlLut[i % 16] >> (i / 16)) << i;
}

TEST(Tables, VolumeTableFollowsItsFormula) {
    const i32 expect[16] = {0,    256,  362,  512,  724,   1024,  1448,  2048,
                            2896, 4096, 5792, 8192, 11585, 16384, 23170, 32768};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kVolumeLut[i], expect[i]) << i;
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(kVolumeLut[i], static_cast<i32>(std::trunc(std::pow(2.0, 7.5 + i / 2.0)))) << i;
}

TEST(Tables, PitchLfoScalesFollowTheirFormula) {
    for (int w = 0; w < 256; ++w) EXPECT_EQ(kPlfoScales[0][w], 1024);
    for (int s = 1; s < 8; ++s) {
        const double depth = 231.0 * std::pow(2.0, s - 7);
        for (int w = 0; w < 256; ++w) {
            const double x = 1024.0 * std::pow(2.0, (w - 128) * depth / 128.0 / 1200.0);
            ASSERT_EQ(kPlfoScales[s][w], static_cast<i32>(std::trunc(x))) << s << " " << w;
        }
    }
    EXPECT_EQ(kPlfoScales[7][0], 896);
    EXPECT_EQ(kPlfoScales[7][128], 1024);
    EXPECT_EQ(kPlfoScales[7][255], 1168);
    // Both entries whose exact value lies just below 1035 truncate to 1034.
    EXPECT_EQ(kPlfoScales[4][210], 1034);
    EXPECT_EQ(kPlfoScales[5][169], 1034);
}

TEST(Tables, SoftClipTableMatchesSinglePrecisionTanh) {
    for (i32 d = 0; d < 90000; ++d) {
        const float t = std::tanh(static_cast<float>(d) / 8191.0f);
        const i32 want = d == 0 ? 24576 : static_cast<i32>(24576.0f + 8191.0f * t);
        ASSERT_EQ(soft_clip_value(24576 + d), want) << d;
        ASSERT_EQ(soft_clip_value(-24576 - d), -want) << d;
    }
    for (i32 v = 0; v <= 24576; v += 7) ASSERT_EQ(soft_clip_value(v), v);
    EXPECT_EQ(soft_clip_value(INT32_MAX), 32767);
    EXPECT_EQ(soft_clip_value(INT32_MIN), -32767);
}

TEST(Tables, ResonanceLiesWhereTheFilterCoefficientsFit32Bits) {
    // The filter's coefficients are proven to fit 32 bits for resonances from -4095 to 2048.
    for (int q = 0; q < 32; ++q) {
        EXPECT_GE(kQTable[q], -4095) << q;
        EXPECT_LE(kQTable[q], 2048) << q;
    }
}

TEST(Tables, RateTablesAreMonotonic) {
    for (int i = 3; i < 62; ++i) EXPECT_LT(kAegAttackSps[i], kAegAttackSps[i - 1]) << i;
    for (int i = 3; i < 64; ++i) EXPECT_GT(kAegDsrSps[i], kAegDsrSps[i - 1]) << i;
}

}  // namespace
}  // namespace vesta::aica
