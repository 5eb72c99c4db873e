/*
 * Checks the interrupt controller from its zeroed start through its lookups and its choice of
 * source to its register window. The lookup and selection tests set the public fields directly,
 * which keeps them independent of write(); a later test goes through write() to show that a new
 * priority reaches the next select(). Table rows each get a fresh Intc, so no state carries from
 * one row to the next.
 */
#include "sh4/intc.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vesta::sh4 {
namespace {

constexpr u32 kBl = 1u << 28;
u32 imask(u32 level) {
    return level << 4;
}

TEST(Sh4Intc, StartsZeroed) {
    Intc intc;
    EXPECT_EQ(intc.ipra, 0);
    EXPECT_EQ(intc.iprb, 0);
    EXPECT_EQ(intc.iprc, 0);
    EXPECT_EQ(intc.icr, 0);
    EXPECT_EQ(intc.pending, 0u);
    EXPECT_FALSE(intc.select(0).has_value());
}

TEST(Sh4Intc, IntevtTable) {
    Intc intc;
    const u32 expected[] = {0x320, 0x360, 0x3A0, 0x400, 0x420, 0x440, 0x640, 0x660,
                            0x680, 0x6A0, 0x6C0, 0x700, 0x720, 0x740, 0x760};
    for (u32 n = 0; n < kIrqCount; ++n) {
        EXPECT_EQ(intc.intevt(static_cast<Irq>(n)), expected[n]) << n;
    }
    // 15 is the first number past the table, so it must give 0 and not an element beyond the end.
    EXPECT_EQ(intc.intevt(static_cast<Irq>(15)), 0u);
    EXPECT_EQ(intc.priority(static_cast<Irq>(15)), 0u);
}

TEST(Sh4Intc, PriorityComesFromTheRegisterNibbles) {
    Intc intc;
    // From the top nibble down, 0x1230 gives Tuni0 1, Tuni1 2 and Tuni2 3; the lowest nibble is
    // read by no source. In IPRC below, 0xA goes to the five DMA sources and 5 to the four SCIF
    // ones.
    intc.ipra = 0x1230;
    intc.iprc = 0x0A50;
    const u32 expected[] = {6, 4, 2, 1, 2, 3, 0xA, 0xA, 0xA, 0xA, 0xA, 5, 5, 5, 5};
    for (u32 n = 0; n < kIrqCount; ++n) {
        EXPECT_EQ(intc.priority(static_cast<Irq>(n)), expected[n]) << n;
    }
    intc.iprb = 0xFFF0;  // no source listens to IPRB
    intc.icr = 0x0080;   // nor does the IRL mode change the Holly levels
    EXPECT_EQ(intc.priority(Irq::HollyLevel6), 6u);
    EXPECT_EQ(intc.priority(Irq::Tuni0), 1u);
}

TEST(Sh4Intc, SetPendingSetsAndClearsOneBit) {
    Intc intc;
    intc.set_pending(Irq::Tuni1, true);
    intc.set_pending(Irq::ScifTxi, true);
    EXPECT_EQ(intc.pending, (1u << 4) | (1u << 14));
    intc.set_pending(Irq::Tuni1, false);
    EXPECT_EQ(intc.pending, 1u << 14);
    // The range check has to come before the shift, since shifting a 32-bit value by 40 is
    // undefined.
    intc.set_pending(static_cast<Irq>(40), true);  // no such source
    EXPECT_EQ(intc.pending, 1u << 14);
}

// An expected value of nullopt means that select() must accept nothing.
struct SelectCase {
    const char* what;
    u32 pending;
    u16 ipra, iprc;
    u32 sr;
    std::optional<Irq> expected;
};

TEST(Sh4Intc, Select) {
    auto bit = [](Irq i) { return 1u << static_cast<u32>(i); };
    const u32 holly64 = bit(Irq::HollyLevel6) | bit(Irq::HollyLevel4);
    // Each row isolates one rule. In the row with the timer above Holly level 6, IPRA 0x9000 gives
    // Tuni0 priority 9, which beats both 6 and IMASK 2 although its number is higher. In the last
    // row BL is clear and IMASK is 1, so level 2 passes whatever the other bits hold.
    const std::vector<SelectCase> cases = {
        {"nothing pending", 0, 0xFFFF, 0xFFFF, 0, std::nullopt},
        {"BL blocks all", holly64, 0, 0, kBl, std::nullopt},
        {"IMASK 15 blocks all", holly64 | bit(Irq::Tuni0), 0xF000, 0, imask(15), std::nullopt},
        {"highest priority wins", holly64, 0, 0, imask(5), Irq::HollyLevel6},
        {"level 4 above IMASK 3", bit(Irq::HollyLevel4) | bit(Irq::HollyLevel2), 0, 0, imask(3),
         Irq::HollyLevel4},
        {"priority equal to IMASK refused", bit(Irq::HollyLevel4), 0, 0, imask(4), std::nullopt},
        {"equal nibbles: lower number", bit(Irq::Tuni1) | bit(Irq::Tuni0), 0x7700, 0, 0,
         Irq::Tuni0},
        {"higher nibble beats lower number", bit(Irq::Tuni0) | bit(Irq::Tuni2), 0x3070, 0, 0,
         Irq::Tuni2},
        {"priority 0 never accepted", bit(Irq::Tuni0), 0x0FFF, 0, 0, std::nullopt},
        {"timer above Holly level 6", bit(Irq::HollyLevel6) | bit(Irq::Tuni0), 0x9000, 0, imask(2),
         Irq::Tuni0},
        {"DMA end by IPRC", bit(Irq::Dmte2) | bit(Irq::HollyLevel2), 0, 0x0300, 0, Irq::Dmte2},
        {"SCIF by IPRC bits 4-7", bit(Irq::ScifRxi), 0, 0x0040, imask(3), Irq::ScifRxi},
        {"T bit and other SR bits ignored", bit(Irq::HollyLevel2), 0, 0, 0x40000001 | imask(1),
         Irq::HollyLevel2},
    };
    for (const auto& c : cases) {
        Intc intc;
        intc.pending = c.pending;
        intc.ipra = c.ipra;
        intc.iprc = c.iprc;
        auto got = intc.select(c.sr);
        // Must stop here on a mismatch: the checks below dereference both optionals. A failure
        // also ends the test, so later rows do not run.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->irq, *c.expected) << c.what;
            EXPECT_EQ(got->intevt, intc.intevt(*c.expected)) << c.what;
            EXPECT_EQ(got->priority, intc.priority(*c.expected)) << c.what;
        }
        EXPECT_EQ(intc.pending, c.pending) << c.what << ": select must not change anything";
    }
}

TEST(Sh4Intc, SelectReportsHollyLevel6Code) {
    Intc intc;
    intc.set_pending(Irq::HollyLevel6, true);
    intc.set_pending(Irq::HollyLevel4, true);
    auto got = intc.select(imask(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->irq, Irq::HollyLevel6);
    EXPECT_EQ(got->intevt, 0x320u);
    EXPECT_EQ(got->priority, 6u);
}

TEST(Sh4Intc, PriorityWriteTakesEffectAtNextSelect) {
    Intc intc;
    intc.set_pending(Irq::Tuni2, true);
    EXPECT_FALSE(intc.select(0));
    // Puts 1 into IPRA bits 4-7. Tuni2 was pending all along with priority 0; it now has 1, which
    // is above IMASK 0.
    intc.write(0xFFD00004, 0x0010, 2);
    auto got = intc.select(0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->irq, Irq::Tuni2);
    EXPECT_EQ(got->priority, 1u);
}

struct RegCase {
    u32 addr;
    u32 written;
    u32 read_back;
};

TEST(Sh4Intc, RegisterWindow) {
    // Values are cut to 16 bits, then masked for ICR and IPRB: 0xFFFFABCD reads back from IPRA as
    // 0xABCD.
    const RegCase cases[] = {
        {0xFFD00000, 0xFFFFFFFF, 0xC380},  // ICR
        {0xFFD00004, 0xFFFFABCD, 0xABCD},  // IPRA
        {0xFFD00008, 0x0000FFFF, 0xFFF0},  // IPRB
        {0xFFD0000C, 0x12345678, 0x5678},  // IPRC
        {0xFFD00002, 0xFFFFFFFF, 0},       // unaligned
        {0xFFD00010, 0xFFFFFFFF, 0},       // past the registers
    };
    for (const auto& c : cases) {
        Intc intc;
        intc.write(c.addr, c.written, 2);
        EXPECT_EQ(intc.read(c.addr, 2), c.read_back) << std::hex << c.addr;
        EXPECT_EQ(intc.read(c.addr, 4), c.read_back) << "size is not consulted";
    }
    Intc intc;
    intc.write(0xFFD00002, 0xFFFF, 2);
    intc.write(0xFFD00006, 0xFFFF, 2);
    // The OR is 0 only if all four registers stayed 0, so a write landing in a neighbour would
    // show as well.
    EXPECT_EQ(intc.icr | intc.ipra | intc.iprb | intc.iprc, 0) << "unaligned writes are dropped";
}

}  // namespace
}  // namespace vesta::sh4
