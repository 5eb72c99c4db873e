/*
 * Runs the system block against real memory and DMA controller objects, with a recorder in place
 * of the PowerVR core. A test calls prepare() to load the DMA controller and the block's
 * registers, then start(), and looks at the recorded bursts, video RAM, counters and interrupt
 * flags. The cases cover register masks, both data paths and the two kinds of refusal, which leave
 * different traces behind.
 */
#include "holly/sysblock.h"

#include <gtest/gtest.h>

#include <vector>

#include "mem/test_handlers.h"

namespace vesta::holly {
namespace {

constexpr u32 kC2dstat = 0x005F6800, kC2dlen = 0x005F6804, kC2dst = 0x005F6808;
constexpr u32 kSar2 = 0xFFA00020, kChcr2 = 0xFFA0002C, kDmaor = 0xFFA00040;
// Bits 26 to 28 of this address select the RAM area, so a start from here passes the source check.
constexpr u32 kSrc = 0x0C100000;

struct Fixture {
    mem::DcMemory memory;
    sh4::Intc cpu_intc;
    Intc intc{cpu_intc};
    sh4::Dmac dmac{memory, &cpu_intc};
    mem::test::Recorder core;
    SysBlock sb{dmac, intc, memory, core};
    Fixture() {
        // Each word carries its own index in the low bits, so a skipped, repeated or swapped word
        // shows up in the comparisons.
        for (u32 i = 0; i < 1024; ++i) memory.write32(kSrc + 4 * i, 0xA0000000 | i);
    }
    // Channel 2 ready to start: DMAOR, SAR2 and the system block's destination and length.
    void prepare(u32 dmaor, u32 sar2, u32 c2dstat, u32 len, bool ie = false) {
        // The controller side goes through its own registers, as a guest would write it. Nothing
        // moves until start(), so a test may still change a register in between.
        dmac.write(kDmaor, dmaor, 4);
        dmac.write(kSar2, sar2, 4);
        dmac.write(kChcr2, ie ? sh4::Dmac::kChcrIe : 0, 4);
        sb.write(kC2dstat, c2dstat, 4);
        sb.write(kC2dlen, len, 4);
    }
    void start() { sb.write(kC2dst, 1, 4); }
    // Looks at the CPU's interrupt controller, whereas intc.raised() looks at Holly's; a completed
    // transfer can signal both.
    bool dmte2() const { return (cpu_intc.pending >> static_cast<u32>(sh4::Irq::Dmte2)) & 1; }
};

TEST(SysBlock, PowerOnValuesAndWriteMasks) {
    Fixture f;
    struct Case {
        u32 off, write, read;
    } cases[] = {
        {0x00, 0xFFFFFFFF, 0x13FFFFE0},
        {0x04, 0xFFFFFFFF, 0x00FFFFE0},
        {0x08, 0xFFFFFFFE, 0},
        {0x10, 0xFFFFFFFF, 0x0FFFFFE0},
        {0x14, 0x0, 0x08000000},
        {0x18, 0xFF, 1},
        {0x1C, 0xFE, 0},
        {0x20, 0xFE, 0},
        {0x40, 3, 1},
        {0x44, 0xFF, 0x1F},
        {0x48, 0xFF, 0xF},
        {0x4C, 0xFF, 3},
        {0x60, 0xFF, 0},
        {0x80, 0xFF, 8},
        {0x84, 0xFF, 1},
        {0x88, 0xFE, 0},
        {0x8C, 0xFF, 0},
        {0x90, 0x1234, 0},
        {0x9C, 0xFF, 11},
        {0xA0, 0xFFFFFFFF, 0x80000000},
        {0xC4, 0x55AA55AA, 0x55AA55AA},
    };
    // Power-on values are read before the loop, since its writes change some of these registers.
    EXPECT_EQ(f.sb.read(0x005F6800, 4), 0x10000000u);
    EXPECT_EQ(f.sb.read(0x005F6810, 4), 0x08000000u);
    EXPECT_EQ(f.sb.read(0x005F6880, 4), 8u);
    EXPECT_EQ(f.sb.read(0x005F689C, 4), 11u);
    // Each row's read value is what the mask leaves: at 0x10, all ones become 0x0FFFFFE0 because
    // bit 27 is forced on and the low five bits off. The rows for 0x08, 0x20 and 0x90 use values
    // that neither start a transfer nor trigger the hook. Offset 0xC4 has no case of its own and
    // keeps the full value.
    for (const Case& c : cases) {
        f.sb.write(SysBlock::kBase + c.off, c.write, 4);
        EXPECT_EQ(f.sb.read(SysBlock::kBase + c.off, 4), c.read) << std::hex << "offset " << c.off;
    }
    // An unaligned write is stored unchanged into the register that contains it.
    f.sb.write(0x005F68C6, 0x77, 1);
    EXPECT_EQ(f.sb.read(0x005F68C4, 4), 0x77u);
    // The register at 0x80 ignores an aligned write, as the table shows, but an unaligned one does
    // land in it.
    f.sb.write(0x005F6881, 0x1234, 2);
    EXPECT_EQ(f.sb.read(0x005F6880, 4), 0x1234u);
    // Reads ignore both the low address bits and the size, so a one-byte read returns the whole
    // word.
    EXPECT_EQ(f.sb.read(0x005F6883, 1), 0x1234u);
    f.sb.reset();
    EXPECT_EQ(f.sb.read(0x005F6800, 4), 0x10000000u);
    EXPECT_EQ(f.sb.read(0x005F68C4, 4), 0u);
}

TEST(SysBlock, SoftResetCallsTheHookOnlyForItsValue) {
    Fixture f;
    // An empty std::function throws when called, so this write also proves that the hook is tested
    // first.
    f.sb.write(0x005F6890, 0x7611, 4);  // no hook: nothing
    int calls = 0;
    f.sb.soft_reset_hook = [&] { ++calls; };
    f.sb.write(0x005F6890, 0x7610, 4);
    EXPECT_EQ(calls, 0);
    f.sb.write(0x005F6890, 0x7611, 4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.sb.read(0x005F6890, 4), 0u);
    f.sb.write(0x005F6892, 0x7611, 2);  // not the whole register: stored, no reset
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.sb.read(0x005F6890, 4), 0x7611u);
}

TEST(SysBlock, SortDmaStartIsCountedOnly) {
    Fixture f;
    // Only bit 0 counts as a start, so the write of 0 must leave the counter alone.
    f.sb.write(0x005F6820, 0, 4);
    f.sb.write(0x005F6820, 1, 4);
    EXPECT_EQ(f.sb.sort_dma_starts, 1u);
    EXPECT_TRUE(f.core.log.empty());
}

TEST(SysBlock, TileAcceleratorTransfer) {
    for (bool ie : {false, true}) {
        SCOPED_TRACE(ie ? "IE set" : "IE clear");
        Fixture f;
        // The source is given as 0x8C100000 to show that its top bits are dropped: the data must
        // come from kSrc. Length 64 makes two bursts of 32 bytes.
        f.prepare(0x8201, 0x8C100000, 0x10000000, 64, ie);
        f.start();
        ASSERT_EQ(f.core.bursts.size(), 2u);
        // Both bursts go to one address, because the destination does not advance on this path.
        EXPECT_EQ(f.core.log[0].addr, 0x10000000u);
        EXPECT_EQ(f.core.log[1].addr, 0x10000000u);
        for (u32 k = 0; k < 2; ++k)
            for (u32 i = 0; i < 8; ++i) EXPECT_EQ(f.core.bursts[k][i], 0xA0000000u | (8 * k + i));
        EXPECT_EQ(f.sb.ch2_ta_bytes, 64u);
        EXPECT_EQ(f.sb.ch2_transfers, 1u);
        EXPECT_EQ(f.sb.read(kC2dlen, 4), 0u);
        EXPECT_TRUE(f.dmac.read(kChcr2, 4) & sh4::Dmac::kChcrTe);
        EXPECT_TRUE(f.intc.raised(Irq::Ch2DmaEnd));
        EXPECT_FALSE(f.intc.raised(Irq::YuvDone));
        // The CPU-side interrupt follows the channel's IE bit, while the Holly interrupt above is
        // raised in both runs.
        EXPECT_EQ(f.dmte2(), ie);
    }
}

TEST(SysBlock, YuvRangeRaisesYuvDoneToo) {
    Fixture f;
    // Bit 23 of the destination marks the YUV range. It is also part of the address, so the burst
    // arrives at 0x10800000.
    f.prepare(0x8201, 0x0C100000, 0x10800000, 32);
    f.start();
    ASSERT_EQ(f.core.log.size(), 1u);
    EXPECT_EQ(f.core.log[0].addr, 0x10800000u);
    EXPECT_TRUE(f.intc.raised(Irq::YuvDone));
    EXPECT_TRUE(f.intc.raised(Irq::Ch2DmaEnd));
}

TEST(SysBlock, RefusedWhileDmaorNotReady) {
    Fixture f;
    // Without bit 9 in DMAOR the start is dropped: no data, no interrupt, and the length stays for
    // a later try.
    f.prepare(0x8001, 0x0C100000, 0x10000000, 64);
    f.start();
    EXPECT_TRUE(f.core.log.empty());
    EXPECT_EQ(f.sb.ch2_refused, 1u);
    EXPECT_EQ(f.sb.ch2_transfers, 0u);
    EXPECT_FALSE(f.intc.raised(Irq::Ch2DmaEnd));
    EXPECT_EQ(f.sb.read(kC2dlen, 4), 64u);
    const SysBlock::Refusal first{0x8001, 0x0C100000, 0x10000000, 64};
    for (const SysBlock::Refusal* r : {&f.sb.first_refusal, &f.sb.last_refusal}) {
        EXPECT_EQ(r->dmaor, first.dmaor);
        EXPECT_EQ(r->sar2, first.sar2);
        EXPECT_EQ(r->c2dstat, first.c2dstat);
        EXPECT_EQ(r->c2dlen, first.c2dlen);
    }
    // A second refusal with another length tells the two records apart: the first keeps 64 and the
    // last takes 96.
    f.sb.write(kC2dlen, 96, 4);
    f.start();
    EXPECT_EQ(f.sb.ch2_refused, 2u);
    EXPECT_EQ(f.sb.first_refusal.c2dlen, 64u);
    EXPECT_EQ(f.sb.last_refusal.c2dlen, 96u);
}

TEST(SysBlock, SourceOutsideRamIsAnAddressError) {
    Fixture f;
    // 0x04000000 lies outside the RAM area, while DMAOR is ready, so only the source check can
    // refuse this start.
    f.prepare(0x8201, 0x04000000, 0x10000000, 64);
    f.start();
    EXPECT_TRUE(f.core.log.empty());
    EXPECT_EQ(f.sb.ch2_refused, 1u);
    // 0x8205 is the prepared 0x8201 with the address-error bit added.
    EXPECT_EQ(f.dmac.read(kDmaor, 4), 0x8205u);
    EXPECT_TRUE(f.intc.raised(Irq::Ch2DmaEnd));
    EXPECT_EQ(f.sb.read(kC2dlen, 4), 64u);
    // The end interrupt is raised here although the channel's end flag stays clear, so the two
    // must be checked separately.
    EXPECT_FALSE(f.dmac.read(kChcr2, 4) & sh4::Dmac::kChcrTe);
}

TEST(SysBlock, TexturePathByBusMode) {
    struct Case {
        u32 c2dstat, lmmode0, lmmode1, area;
    } cases[] = {
        {0x11000020, 0, 0, 0x04000000},
        {0x11000020, 1, 0, 0x05000000},
        {0x13000020, 1, 0, 0x04000000},  // bit 25 selects LMMODE1
        {0x13000020, 0, 1, 0x05000000},
    };
    // Rows two and three hold the same mode values and differ only in bit 25, so the change of
    // area proves which register was consulted.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c2dstat << " " << c.lmmode0 << c.lmmode1);
        Fixture f;
        f.sb.write(0x005F6884, c.lmmode0, 4);
        f.sb.write(0x005F6888, c.lmmode1, 4);
        f.prepare(0x8201, 0x0C100000, c.c2dstat, 32);
        f.start();
        EXPECT_TRUE(f.core.log.empty());
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(f.memory.read32(c.area + 0x20 + 4 * i), 0xA0000000u | i) << "word " << i;
        // The word just past the 32 bytes must still be 0, so the copy did not run over.
        EXPECT_EQ(f.memory.read32(c.area + 0x40), 0u);
        EXPECT_EQ(f.sb.read(kC2dstat, 4), 0x11000040u);  // the end address drops bit 25
        EXPECT_EQ(f.sb.ch2_texture_bytes, 32u);
        EXPECT_EQ(f.sb.ch2_ta_bytes, 0u);
        EXPECT_TRUE(f.intc.raised(Irq::Ch2DmaEnd));
    }
}

}  // namespace
}  // namespace vesta::holly
