/*
 * Drives the DMA through its register interface and checks memory, registers, counters and
 * interrupts afterwards. The fixture wires real memory, scheduler and interrupt controllers
 * together, and its start helper programs a whole channel before the start write. Tests of late
 * endings move the scheduler's clock by hand, so the end can be pinned to an exact cycle. Each
 * test, or each table case that starts a transfer, builds a fresh fixture, so counters and raised
 * bits begin at zero.
 */
#include "holly/g2dma.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesta::holly {
namespace {

constexpr u32 kSrc = 0x0C010000;
constexpr u32 kSound = 0x00800000;

// Channel blocks are 0x20 apart, so the direction register of channel 1 is at 0x005F782C.
u32 reg(u32 ch, u32 r) {
    return G2Dma::kBase + 0x20 * ch + r;
}

// Members are built in declaration order, and dma holds references to the three it is given, so it
// has to stay below them.
struct Fixture {
    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    Intc intc{cpu_intc};
    G2Dma dma{scheduler, intc, memory};
    Fixture() {
        // Every word carries its own index, so a copy from the wrong offset shows up. The pattern
        // covers 8192 bytes, which bounds the lengths a test can check against it.
        for (u32 i = 0; i < 2048; ++i) memory.write32(kSrc + 4 * i, 0x5A000000 | i);
    }
    void set(u32 ch, u32 r, u32 v) { dma.write(reg(ch, r), v, 4); }
    u32 get(u32 ch, u32 r) { return dma.read(reg(ch, r), 4); }
    // An enabled channel from system RAM to sound RAM, then the start write.
    void start(u32 ch, u32 len, u32 sys = kSrc, u32 g2 = kSound, u32 dir = 0) {
        set(ch, G2Dma::kG2Addr, g2);
        set(ch, G2Dma::kSysAddr, sys);
        set(ch, G2Dma::kLength, len);
        set(ch, G2Dma::kDirection, dir);
        set(ch, G2Dma::kEnable, 1);
        set(ch, G2Dma::kStart, 1);
    }
    // Reads the sound RAM array directly, so the check does not depend on the address mapping the
    // DMA wrote through.
    u32 sound(u32 word) const {
        u32 v;
        std::memcpy(&v, memory.aram + 4 * word, 4);
        return v;
    }
};

TEST(G2Dma, ConstructionRegistersFourEventsAndIdleChannels) {
    Fixture f;
    ASSERT_EQ(f.scheduler.events.size(), 4u);
    for (u32 ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(f.scheduler.events[f.dma.events[ch]].name, "g2dma");
        EXPECT_EQ(f.get(ch, G2Dma::kStatus), 0x10u);
        EXPECT_EQ(f.get(ch, G2Dma::kStart), 0u);
    }
    EXPECT_EQ(f.dma.read(0x005F7880, 4), 0x12u);
    // The ID register drops writes, while other offsets above it are plain storage, as 0xA0 shows.
    f.dma.write(0x005F7880, 0, 4);
    EXPECT_EQ(f.dma.read(0x005F7880, 4), 0x12u);
    f.dma.write(0x005F78A0, 0xCAFE, 4);
    EXPECT_EQ(f.dma.read(0x005F78A0, 4), 0xCAFEu);
}

TEST(G2Dma, RegisterWriteMasks) {
    Fixture f;
    // Status starts at 0x10 and accepts only bit 0, so writing 0xFF reads 0x11. Trigger keeps bit
    // 0 alone, so 2 reads back as 0.
    struct Case {
        u32 r, write, read;
    } cases[] = {
        {G2Dma::kG2Addr, 0xFFFFFFFF, 0x1FFFFFE0},
        {G2Dma::kSysAddr, 0xFFFFFFFF, 0x1FFFFFE0},
        {G2Dma::kLength, 0xFFFFFFFF, 0x9FFFFFFF},
        {G2Dma::kDirection, 3, 1},
        {G2Dma::kTrigger, 2, 0},
        {G2Dma::kStatus, 0xFF, 0x11},
    };
    for (const Case& c : cases) {
        f.set(1, c.r, c.write);
        EXPECT_EQ(f.get(1, c.r), c.read) << std::hex << "register " << c.r;
    }
    // The low address bits are ignored.
    f.dma.write(reg(1, G2Dma::kDirection) + 2, 0, 2);
    // The table left direction at 1, so reading 0 proves that the write at offset +2 reached this
    // register.
    EXPECT_EQ(f.get(1, G2Dma::kDirection), 0u);
}

TEST(G2Dma, ShortTransferEndsInsideTheStartWrite) {
    Fixture f;
    f.start(0, 64);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(f.sound(i), 0x5A000000u | i);
    // The word just past the 64 bytes must stay untouched.
    EXPECT_EQ(f.sound(16), 0u);
    EXPECT_EQ(f.get(0, G2Dma::kStart), 0u);
    EXPECT_EQ(f.get(0, G2Dma::kG2Addr), kSound + 64);
    EXPECT_EQ(f.get(0, G2Dma::kSysAddr), kSrc + 64);
    EXPECT_EQ(f.get(0, G2Dma::kLength), 0u);
    EXPECT_EQ(f.get(0, G2Dma::kStatus) & 0x10, 0x10u);
    EXPECT_EQ(f.get(0, G2Dma::kEnable), 1u);
    EXPECT_TRUE(f.intc.raised(Irq::G2DmaEnd0));
    EXPECT_EQ(f.dma.transfers, 1u);
    EXPECT_EQ(f.dma.bytes, 64u);
    EXPECT_EQ(f.dma.sound_bytes, 64u);
}

TEST(G2Dma, LongTransferEndsFourCyclesPerByteLater) {
    Fixture f;
    // A clock that is not at zero shows that the delay counts from the start write: 4096 bytes at
    // 4 cycles each end at 1000 + 16384.
    f.scheduler.advance_to(1000);
    f.start(2, 4096);
    EXPECT_EQ(f.sound(1023), 0x5A000000u | 1023);  // the data is there at once
    EXPECT_EQ(f.get(2, G2Dma::kStart), 1u);
    EXPECT_EQ(f.get(2, G2Dma::kStatus) & 0x10, 0u);
    EXPECT_FALSE(f.intc.raised(Irq::G2DmaEnd2));
    f.set(2, G2Dma::kStart, 1);  // busy: ignored
    EXPECT_EQ(f.dma.transfers, 1u);
    // One cycle before the deadline nothing may have been raised.
    f.scheduler.advance_to(1000 + 16384 - 1);
    EXPECT_FALSE(f.intc.raised(Irq::G2DmaEnd2));
    f.scheduler.advance_to(1000 + 16384);
    EXPECT_TRUE(f.intc.raised(Irq::G2DmaEnd2));
    EXPECT_EQ(f.get(2, G2Dma::kStart), 0u);
    EXPECT_EQ(f.get(2, G2Dma::kSysAddr), kSrc + 4096);
    EXPECT_EQ(f.get(2, G2Dma::kG2Addr), kSound + 4096);
}

TEST(G2Dma, ImmediateLimitIs128Bytes) {
    struct Case {
        u32 len;
        // 129 bytes is the first length to end late, at 129 * 4 = 516. A length of 128 or less
        // never makes a request, so the deadline stays kNever.
        u64 delay;  // 0: finished within the start write
    } cases[] = {{128, 0}, {129, 516}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        Fixture f;
        f.start(0, c.len);
        EXPECT_EQ(f.intc.raised(Irq::G2DmaEnd0), c.delay == 0);
        EXPECT_EQ(f.scheduler.deadlines[f.dma.events[0]], c.delay ? c.delay : sched::kNever);
    }
}

TEST(G2Dma, DisableAtEndFollowsLengthBit31) {
    for (bool disable : {false, true}) {
        Fixture f;
        // Bit 31 is a flag and not part of the count: the address advances by 32 in both runs.
        f.start(1, 32 | (disable ? 0x80000000u : 0));
        EXPECT_EQ(f.get(1, G2Dma::kEnable), disable ? 0u : 1u);
        EXPECT_EQ(f.get(1, G2Dma::kSysAddr), kSrc + 32);
    }
}

TEST(G2Dma, DisabledChannelIgnoresStart) {
    Fixture f;
    f.set(0, G2Dma::kSysAddr, kSrc);
    f.set(0, G2Dma::kG2Addr, kSound);
    f.set(0, G2Dma::kLength, 64);
    f.set(0, G2Dma::kStart, 1);
    EXPECT_EQ(f.sound(0), 0u);
    // A start on a disabled channel returns before the checks, so it counts neither as a transfer
    // nor as refused.
    EXPECT_EQ(f.dma.transfers + f.dma.refused, 0u);
    EXPECT_FALSE(f.intc.raised(Irq::G2DmaEnd0));
    EXPECT_EQ(f.get(0, G2Dma::kStart), 0u);
}

TEST(G2Dma, RefusedStarts) {
    struct Case {
        const char* what;
        // Each case breaks one condition: 0x10000000 has bit 28, 0x00800000 lacks bit 26, and
        // 0x04000000 >> 26 gives area 1. In the last, masking off bit 31 leaves a count of 0.
        u32 sys, g2, len;
    } cases[] = {
        {"system side with bit 28", 0x10000000, kSound, 64},
        {"system side without bit 26", 0x00800000, kSound, 64},
        {"G2 side in area 1", kSrc, 0x04000000, 64},
        {"length 0", kSrc, kSound, 0},
        {"length only bit 31", kSrc, kSound, 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.start(3, c.len, c.sys, c.g2);
        EXPECT_EQ(f.dma.refused, 1u);
        EXPECT_EQ(f.dma.transfers, 0u);
        EXPECT_EQ(f.get(3, G2Dma::kEnable), 0u);
        EXPECT_EQ(f.get(3, G2Dma::kStart), 0u);
        EXPECT_TRUE(f.intc.raised(Irq::G2DmaError));
        // G2DmaError is number 79, which is bit 79 - 64 = 15 of the error register.
        EXPECT_TRUE(f.intc.isterr & (1u << 15));
        EXPECT_FALSE(f.intc.raised(Irq::G2DmaEnd3));
        EXPECT_EQ(f.sound(0), 0u);
    }
}

TEST(G2Dma, OddLengthCopiesWholeWordsButCountsBytes) {
    Fixture f;
    // The loop runs at offsets 0 and 4, moving two words, yet the counter and the addresses
    // advance by 6.
    f.start(0, 6);
    EXPECT_EQ(f.sound(0), 0x5A000000u);
    EXPECT_EQ(f.sound(1), 0x5A000001u);
    EXPECT_EQ(f.sound(2), 0u);
    EXPECT_EQ(f.dma.bytes, 6u);
    EXPECT_EQ(f.get(0, G2Dma::kSysAddr), kSrc + 6);
}

TEST(G2Dma, SoundToRamIsNotCountedAsSoundBytes) {
    Fixture f;
    std::memcpy(f.memory.aram + 0x100, "\x11\x22\x33\x44", 4);
    // Direction 1 makes system RAM the destination. 0x0C300000 lies outside the sound RAM range,
    // so only the total byte count grows.
    f.start(0, 4, 0x0C300000, kSound + 0x100, 1);
    EXPECT_EQ(f.memory.read32(0x0C300000), 0x44332211u);
    EXPECT_EQ(f.dma.sound_bytes, 0u);
    EXPECT_EQ(f.dma.bytes, 4u);
}

TEST(G2Dma, FinishReadsTheLengthAsItIsThen) {
    Fixture f;
    f.start(0, 256);
    // The 256-byte copy is already done and its event stays at 256 * 4 = 1024. finish sees the new
    // value, so it advances by 0x20 and bit 31 disables the channel.
    f.set(0, G2Dma::kLength, 0x80000020);  // changed while busy
    f.scheduler.advance_to(1024);
    EXPECT_EQ(f.get(0, G2Dma::kSysAddr), kSrc + 0x20);
    EXPECT_EQ(f.get(0, G2Dma::kEnable), 0u);
    EXPECT_TRUE(f.intc.raised(Irq::G2DmaEnd0));
}

}  // namespace
}  // namespace vesta::holly
