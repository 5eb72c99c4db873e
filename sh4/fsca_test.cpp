// Properties of the FSCA table: quarter-turn symmetry of sine and cosine, the signs of the
// second half turn, and every value being the float nearest to the true sine.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

#include "sh4/abi.h"

namespace vesta::sh4 {
namespace {

u32 bits(float f) {
    return std::bit_cast<u32>(f);
}

TEST(Fsca, FirstHalfTurnRisesToOneAndIsNonNegative) {
    const detail::SinCos* t = detail::fsca_table();
    EXPECT_EQ(bits(t[0].sin), 0u);
    for (u32 i = 0; i < 0x8000; ++i) ASSERT_EQ(bits(t[i].sin) >> 31, 0u) << i;
    for (u32 i = 1; i <= 0x4000; ++i) ASSERT_GE(t[i].sin, t[i - 1].sin) << i;
    for (u32 i = 0x3FFE; i <= 0x4002; ++i) EXPECT_EQ(t[i].sin, 1.0f) << i;
}

TEST(Fsca, EveryValueIsTheNearestFloatToTheSine) {
    const detail::SinCos* t = detail::fsca_table();
    for (u32 i = 0; i < 0x10000; ++i) {
        // long double keeps 11 more bits than double; the nearest float lies within half a
        // float ulp, and the next float out lies beyond it.
        const long double x = 2.0L * 3.14159265358979323846264338327950288L * i / 65536.0L;
        const long double s = sinl(x);
        const float f = t[i].sin;
        const long double err = fabsl(static_cast<long double>(f) - s);
        const float up = std::nextafter(f, 2.0f), down = std::nextafter(f, -2.0f);
        ASSERT_LE(err, fabsl(static_cast<long double>(up) - s)) << i;
        ASSERT_LE(err, fabsl(static_cast<long double>(down) - s)) << i;
        ASSERT_LT(err, 1.2e-7L) << i;
    }
}

TEST(Fsca, SecondHalfTurnIsTheFirstWithTheSignFlipped) {
    const detail::SinCos* t = detail::fsca_table();
    for (u32 i = 0; i < 0x8000; ++i)
        ASSERT_EQ(bits(t[i + 0x8000].sin), bits(t[i].sin) ^ 0x80000000u) << i;
    EXPECT_EQ(bits(t[0x8000].sin), 0x80000000u);  // -0.0
}

TEST(Fsca, CosineIsTheSineAQuarterTurnOn) {
    const detail::SinCos* t = detail::fsca_table();
    for (u32 i = 0; i < 0x10000; ++i)
        ASSERT_EQ(bits(t[i].cos), bits(t[(i + 0x4000) & 0xFFFF].sin)) << i;
}

TEST(Fsca, TellingAngles) {
    struct Row {
        u32 fpul, sin, cos;
    };
    const Row rows[] = {
        {0x0000, 0x00000000, 0x3F800000},
        {0x4000, 0x3F800000, 0x80000000},  // cos -0.0
        {0x8000, 0x80000000, 0xBF800000},
        {0xC000, 0xBF800000, 0x00000000},
        {0x2000, 0x3F3504F3, 0x3F3504F3},
        {0x10000, 0x00000000, 0x3F800000},  // only the low 16 bits of FPUL count
        {0x12000, 0x3F3504F3, 0x3F3504F3},
    };
    const detail::SinCos* t = detail::fsca_table();
    for (const Row& r : rows) {
        const detail::SinCos& e = t[r.fpul & 0xFFFF];
        EXPECT_EQ(bits(e.sin), r.sin) << std::hex << r.fpul;
        EXPECT_EQ(bits(e.cos), r.cos) << std::hex << r.fpul;
    }
}

TEST(Fsca, ConcurrentFirstCallsSeeOneTable) {
    const detail::SinCos* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&seen, i] { seen[i] = detail::fsca_table(); });
    for (auto& th : threads) th.join();
    for (const auto* p : seen) EXPECT_EQ(p, detail::fsca_table());
    EXPECT_EQ(bits(seen[0][0x4000].sin), 0x3F800000u);
}

}  // namespace
}  // namespace vesta::sh4
