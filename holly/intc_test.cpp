/*
 * Checks the controller from both sides: devices raise and clear numbers, the guest reads and
 * writes registers, and the result is seen in the CPU controller's pending bits. Most tests set a
 * mask, raise a number and follow the line up and down. Some set fields or pending bits directly,
 * bypassing recompute, to prove whether a later write recomputes. The register addresses are
 * spelled out here instead of taken from the class, so a changed offset there would fail.
 */
#include "holly/intc.h"

#include <gtest/gtest.h>

namespace vesta::holly {
namespace {

constexpr u32 kIstnrm = 0x005F6900, kIstext = 0x005F6904, kIsterr = 0x005F6908;
constexpr u32 kIml2nrm = 0x005F6910, kIml4ext = 0x005F6924, kIml6nrm = 0x005F6930;
constexpr u32 kIml6err = 0x005F6938;

struct Fixture {
    sh4::Intc cpu;
    Intc intc{cpu};
    Fixture() { intc.reset(); }
    // Looks at the pending word itself, so a test sees the line regardless of what the CPU would
    // select.
    bool level(sh4::Irq i) const { return (cpu.pending >> static_cast<u32>(i)) & 1; }
    bool l6() const { return level(sh4::Irq::HollyLevel6); }
    bool l4() const { return level(sh4::Irq::HollyLevel4); }
    bool l2() const { return level(sh4::Irq::HollyLevel2); }
};

TEST(HollyIntc, VblankInAtLevel6ClearedByWritingOne) {
    Fixture f;
    // VblankIn is number 3, so bit 3 of the level 6 mask lets it through to that line alone.
    f.intc.write(kIml6nrm, 1u << 3, 4);
    f.intc.raise(Irq::VblankIn);
    EXPECT_TRUE(f.l6());
    EXPECT_FALSE(f.l4());
    EXPECT_FALSE(f.l2());
    f.intc.write(kIstnrm, 0, 4);
    EXPECT_TRUE(f.l6()) << "writing 0 leaves the bit";
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 0x8u);
    f.intc.write(kIstnrm, 0x00000008, 4);
    EXPECT_FALSE(f.l6());
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 0u);
}

TEST(HollyIntc, ExternalStatusIsReadOnly) {
    Fixture f;
    // Aica is number 33, bit 1 of the external register, hence the mask 0x2.
    f.intc.write(kIml4ext, 0x2, 4);
    f.intc.raise(Irq::Aica);
    EXPECT_TRUE(f.intc.raised(Irq::Aica));
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 1u << 30);
    EXPECT_EQ(f.intc.read(kIstext, 4), 0x00000002u);
    EXPECT_TRUE(f.l4());
    f.intc.write(kIstext, 0x00000002, 4);
    // Writing all ones can clear stored normal bits only. Bit 30 is derived from the external
    // register, so it stays until the device clears its number.
    f.intc.write(kIstnrm, 0xFFFFFFFF, 4);  // the summary bit is not stored either
    EXPECT_EQ(f.intc.read(kIstext, 4), 0x00000002u);
    EXPECT_TRUE(f.l4());
    f.intc.clear(Irq::Aica);
    EXPECT_FALSE(f.intc.raised(Irq::Aica));
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 0u);
    EXPECT_FALSE(f.l4());
}

TEST(HollyIntc, ErrorStatusWriteOneToClear) {
    Fixture f;
    // G2DmaError is number 79, so it lands in bit 15 of the error register, 0x8000.
    f.intc.write(kIml6err, 0x00008000, 4);
    f.intc.raise(Irq::G2DmaError);
    EXPECT_EQ(f.intc.read(kIsterr, 4), 0x00008000u);
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 1u << 31);
    EXPECT_TRUE(f.l6());
    f.intc.write(kIsterr, 0x00008000, 4);
    EXPECT_EQ(f.intc.read(kIsterr, 4), 0u);
    EXPECT_EQ(f.intc.read(kIstnrm, 4), 0u);
    EXPECT_FALSE(f.l6());
}

TEST(HollyIntc, MaskedRaiseWaitsForTheMask) {
    Fixture f;
    // With all masks zero the bit is latched but drives no line; opening the mask later is enough
    // to deliver it.
    f.intc.raise(Irq::MapleDmaEnd);
    EXPECT_EQ(f.cpu.pending, 0u);
    f.intc.write(kIml2nrm, 1u << 12, 4);
    EXPECT_TRUE(f.l2());
    f.intc.write(kIml2nrm, 0, 4);
    EXPECT_FALSE(f.l2()) << "unmasking is a level, masking again withdraws it";
    // Masking hides the interrupt from the CPU without acknowledging it.
    EXPECT_TRUE(f.intc.raised(Irq::MapleDmaEnd));
}

TEST(HollyIntc, OneBitAtSeveralLevels) {
    Fixture f;
    f.intc.write(kIml6nrm, 1u << 14, 4);
    f.intc.write(kIml2nrm, 1u << 14, 4);
    f.intc.raise(Irq::GdromDmaEnd);
    EXPECT_TRUE(f.l6());
    EXPECT_FALSE(f.l4());
    EXPECT_TRUE(f.l2());
    // Levels 6 and 2 are both pending here, and the CPU controller has to pick the higher one.
    auto sel = f.cpu.select(0);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->irq, sh4::Irq::HollyLevel6);
}

TEST(HollyIntc, StatusBitsByNumber) {
    struct Case {
        u32 n;
        u32 addr;
        u32 bit;
    };
    // Takes the first and last bit of each register, where an error in the split by 32 would show.
    const Case cases[] = {{0, kIstnrm, 1u << 0},  {21, kIstnrm, 1u << 21}, {31, kIstnrm, 1u << 31},
                          {32, kIstext, 1u << 0}, {63, kIstext, 1u << 31}, {64, kIsterr, 1u << 0},
                          {95, kIsterr, 1u << 31}};
    for (const auto& c : cases) {
        Fixture f;
        f.intc.raise(static_cast<Irq>(c.n));
        // Uses the fields because a read of ISTNRM replaces bits 30 and 31 with the summary, which
        // would hide number 31.
        u32 stored = c.addr == kIstnrm   ? f.intc.istnrm
                     : c.addr == kIstext ? f.intc.istext
                                         : f.intc.isterr;
        EXPECT_EQ(stored, c.bit) << c.n;
        // The union of all three equals one bit, so nothing leaked into another register.
        EXPECT_EQ(f.intc.istnrm | f.intc.istext | f.intc.isterr, c.bit) << c.n;
        EXPECT_TRUE(f.intc.raised(static_cast<Irq>(c.n))) << c.n;
        f.intc.clear(static_cast<Irq>(c.n));
        EXPECT_EQ(f.intc.istnrm | f.intc.istext | f.intc.isterr, 0u) << c.n;
    }
}

TEST(HollyIntc, NumbersOutsideTheRegistersDoNothing) {
    // 96 >> 5 is 3, the first value without a register. The larger numbers make sure the bit index
    // does not wrap into a valid one.
    for (u32 n : {96u, 97u, 127u, 128u, 1000u, 0xFFFFFFFFu}) {
        Fixture f;
        f.intc.write(kIml6nrm, 0xFFFFFFFF, 4);
        // 0x10 is bit 4, and 96 to 1000 would hit other bits if wrongly accepted, so both a stray
        // set and a stray clear would have to leave this value alone.
        f.intc.istnrm = 0x10;
        // The field was set directly, so level 6 rises only after this call.
        f.intc.recompute();
        f.intc.raise(static_cast<Irq>(n));
        EXPECT_FALSE(f.intc.raised(static_cast<Irq>(n))) << n;
        EXPECT_EQ(f.intc.istnrm, 0x10u) << n;
        EXPECT_EQ(f.intc.istext | f.intc.isterr, 0u) << n;
        f.intc.clear(static_cast<Irq>(n));
        EXPECT_EQ(f.intc.istnrm, 0x10u) << n;
        EXPECT_TRUE(f.l6()) << n;
    }
}

TEST(HollyIntc, UndecodedAddressesReadZeroAndSkipRecompute) {
    Fixture f;
    f.intc.write(kIml6nrm, 1, 4);
    f.intc.raise(Irq::EndOfRenderVideo);
    for (u32 addr :
         {0x005F690Cu, 0x005F691Cu, 0x005F692Cu, 0x005F693Cu, 0x005F6901u, 0x005F6932u}) {
        // The status and mask still call for level 6, so any recompute would set the bit again.
        f.cpu.pending = 0;  // would come back if the write recomputed
        f.intc.write(addr, 0xFFFFFFFF, 4);
        EXPECT_EQ(f.cpu.pending, 0u) << std::hex << addr;
        EXPECT_EQ(f.intc.read(addr, 4), 0u) << std::hex << addr;
    }
    EXPECT_EQ(f.intc.istnrm, 1u);
    EXPECT_EQ(f.intc.iml6nrm, 1u);
}

TEST(HollyIntc, MaskRegistersReadBack) {
    Fixture f;
    u32 v = 0x01010101;
    for (u32 addr = 0x005F6910; addr <= 0x005F6938; addr += 0x10) {
        // Gives each register its own value: at 0x005F6924 the group is 2 and k is 1, so
        // 0x02020203 is written. Two registers sharing storage would then fail the read back.
        for (u32 k = 0; k < 3; ++k) f.intc.write(addr + 4 * k, v * (addr >> 4 & 0xF) + k, 4);
    }
    for (u32 addr = 0x005F6910; addr <= 0x005F6938; addr += 0x10) {
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(f.intc.read(addr + 4 * k, 1), v * (addr >> 4 & 0xF) + k)
                << std::hex << addr + 4 * k;
        }
    }
    EXPECT_EQ(f.intc.iml2nrm, v * 1);
    EXPECT_EQ(f.intc.iml4ext, v * 2 + 1);
    EXPECT_EQ(f.intc.iml6err, v * 3 + 2);
}

TEST(HollyIntc, EveryWriteRecomputesAllThreeLines) {
    Fixture f;
    f.intc.iml4nrm = 1;
    f.intc.istnrm = 1;  // behind the controller's back: nothing recomputed yet
    // Plants a stale level 6 line that no status bit supports.
    f.cpu.pending = 1u << static_cast<u32>(sh4::Irq::HollyLevel6);
    // The mask is already 0, so the write changes no value; the lines are corrected only because
    // every decoded write recomputes.
    f.intc.write(kIml2nrm, 0, 4);
    EXPECT_FALSE(f.l6());
    EXPECT_TRUE(f.l4());
    EXPECT_FALSE(f.l2());
}

TEST(HollyIntc, ResetClearsEverything) {
    Fixture f;
    // Steps through 0x005F691C and 0x005F692C as well, which are undecoded and ignore the write.
    for (u32 addr = 0x005F6910; addr <= 0x005F6938; addr += 4) f.intc.write(addr, 0xFFFFFFFF, 4);
    f.intc.raise(Irq::VblankOut);
    f.intc.raise(Irq::Aica);
    f.intc.raise(Irq::G2DmaError);
    // A timer source shares the pending word, and a reset of this controller must leave it set.
    f.cpu.set_pending(sh4::Irq::Tuni0, true);
    EXPECT_TRUE(f.l6() && f.l4() && f.l2());
    f.intc.reset();
    for (u32 addr = 0x005F6900; addr < 0x005F6940; addr += 4) {
        EXPECT_EQ(f.intc.read(addr, 4), 0u) << std::hex << addr;
    }
    EXPECT_EQ(f.cpu.pending, 1u << static_cast<u32>(sh4::Irq::Tuni0)) << "only Holly's lines";
}

}  // namespace
}  // namespace vesta::holly
