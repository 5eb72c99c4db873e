#include "sh4/guest_ram.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sh4/abi.h"
#include "sh4/test_memory.h"

namespace vesta {
namespace {

// Every 16 MB block whose addresses the fast halves keep holds RAM itself: a byte stored
// through data() is seen there at the same offset, and one stored there is seen in data()
// and in every other block.
TEST(GuestRam, EveryBlockTheWindowKeepsIsTheRam) {
    testing::TestMemory m;
    GuestRam& ram = m.ram_bytes;
    ASSERT_NE(ram.window(), nullptr);
    const sh4::forms::Fast f = sh4::forms::fast_of(m);
    int blocks = 0;
    for (u32 t = 0; t < 256; ++t) {
        const u32 a = t << 24;
        if (!sh4::forms::single_at<0>(f, a | 0x123456u)) continue;
        SCOPED_TRACE(::testing::Message() << std::hex << a);
        ++blocks;
        ram[0x123456] = static_cast<u8>(t);
        EXPECT_EQ(ram.window()[a | 0x123456u], static_cast<u8>(t));
        ram.window()[a | 0xFFFFFFu] = static_cast<u8>(t ^ 0x5A);
        EXPECT_EQ(ram[0xFFFFFF], static_cast<u8>(t ^ 0x5A));
        EXPECT_EQ(ram.window()[0x0C000000u | 0xFFFFFFu], static_cast<u8>(t ^ 0x5A));
    }
    // Area 3 at 0x0C and 0x2C (U0 and P0), in P1 and in P2, with its four mirrors each.
    EXPECT_EQ(blocks, 16);
}

// The spare bytes past the end read as zero and take stores.
TEST(GuestRam, SpareBytesFollowTheRam) {
    GuestRam ram(4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ram.data()[GuestRam::kSize + i], 0);
        ram.data()[GuestRam::kSize + i] = 1;
    }
}

// Two memories have RAM of their own.
TEST(GuestRam, TwoAreApart) {
    GuestRam a, b;
    ASSERT_NE(a.window(), nullptr);
    ASSERT_NE(b.window(), nullptr);
    a[100] = 7;
    EXPECT_EQ(b[100], 0);
    EXPECT_EQ(b.window()[0x8C000064u], 0);
    EXPECT_EQ(a.window()[0x8C000064u], 7);
}

// A memory without a window keeps its RAM for the inline accessors and the interpreter, and
// turns translated code's fast halves off: every translated access then takes the slow half.
TEST(GuestRam, NoWindowTurnsTheTranslatedFastHalvesOff) {
    testing::TestMemory m;
    m.set_fast_paths(m.ram_bytes.data(), true, nullptr, nullptr);
    EXPECT_EQ(m.window, Memory::no_window());
    EXPECT_EQ(m.masks().rd, 0u);
    EXPECT_EQ(m.masks().wr, 0u);
    for (const u32 single : m.masks().single) EXPECT_EQ(single, 0u);
    const sh4::forms::Fast f = sh4::forms::fast_of(m);
    m.ram_bytes[0x10] = 0x42;
    EXPECT_EQ(sh4::forms::rd8(m, f, 0x8C000010u), 0x42u);
    sh4::forms::wr8(m, f, 0x8C000011u, 0x43u);
    EXPECT_EQ(m.ram_bytes[0x11], 0x43);
    EXPECT_TRUE(m.slow.empty());  // the inline accessors served both from RAM
}

}  // namespace
}  // namespace vesta
