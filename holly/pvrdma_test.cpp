/*
 * Drives the PVR DMA through its register writes and checks the copied words, the channel 0 end
 * flag and the end interrupt. Each run gets a new Fixture, which fills the two buffers with
 * different patterns so that the direction of a copy shows in the data.
 */
#include "holly/pvrdma.h"

#include <gtest/gtest.h>

namespace vesta::holly {
namespace {

constexpr u32 kVram = 0x005F7C00, kRam = 0x005F7C04, kLen = 0x005F7C08, kDir = 0x005F7C0C;
constexpr u32 kStart = 0x005F7C18;
constexpr u32 kRamBuf = 0x0C200000, kVramBuf = 0x05100000;

struct Fixture {
    mem::DcMemory memory;
    sh4::Intc cpu_intc;
    Intc intc{cpu_intc};
    sh4::Dmac dmac{memory, &cpu_intc};
    PvrDma dma{dmac, intc, memory};
    Fixture() {
        // With 0x8201 a start is accepted; the refusal test uses 0x8001, which differs only in bit
        // 9.
        dmac.dmaor = 0x8201;
        for (u32 i = 0; i < 4; ++i) {
            memory.write32(kRamBuf + 4 * i, 0x11110000 + i);
            memory.write32(kVramBuf + 4 * i, 0x22220000 + i);
        }
    }
    // The start write comes last because it runs the copy at once from the four registers before
    // it.
    void run(u32 len, u32 dir) {
        dma.write(kVram, kVramBuf, 4);
        dma.write(kRam, kRamBuf, 4);
        dma.write(kLen, len, 4);
        dma.write(kDir, dir, 4);
        dma.write(kStart, 1, 4);
    }
};

TEST(PvrDma, CopiesWholeWordsInEitherDirection) {
    // Length 6 rounds down to one word and 2 to none; length 0 copies nothing but must still
    // report completion.
    struct Case {
        u32 len, dir, words;
    } cases[] = {{6, 0, 1}, {2, 0, 0}, {16, 0, 4}, {12, 1, 3}, {0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " dir " << c.dir);
        Fixture f;
        f.run(c.len, c.dir);
        for (u32 i = 0; i < 4; ++i) {
            const u32 ram = f.memory.read32(kRamBuf + 4 * i);
            const u32 vram = f.memory.read32(kVramBuf + 4 * i);
            if (i < c.words) {
                EXPECT_EQ(ram, vram) << "word " << i;
                EXPECT_EQ(ram, c.dir ? 0x22220000 + i : 0x11110000 + i);
            } else {
                // Words past the rounded length keep their own pattern on both sides, which
                // catches an overrun.
                EXPECT_EQ(ram, 0x11110000 + i);
                EXPECT_EQ(vram, 0x22220000 + i);
            }
        }
        EXPECT_TRUE(f.intc.raised(Irq::PvrDmaEnd));
        EXPECT_TRUE(f.dmac.channels[0].chcr & sh4::Dmac::kChcrTe);
        // The registers keep what the guest wrote; the start register reads 0.
        EXPECT_EQ(f.dma.read(kLen, 4), c.len);
        EXPECT_EQ(f.dma.read(kVram, 4), kVramBuf);
        EXPECT_EQ(f.dma.read(kStart, 4), 0u);
    }
}

TEST(PvrDma, RefusedWhileDmaorNotReady) {
    Fixture f;
    f.dmac.dmaor = 0x8001;
    f.run(16, 0);
    EXPECT_EQ(f.memory.read32(kVramBuf), 0x22220000u);
    EXPECT_FALSE(f.intc.raised(Irq::PvrDmaEnd));
    EXPECT_FALSE(f.dmac.channels[0].chcr & sh4::Dmac::kChcrTe);
}

TEST(PvrDma, StartBitClearDoesNothingAndOtherOffsetsStore) {
    Fixture f;
    f.dma.write(kLen, 16, 4);
    // Value 2 has bit 0 clear, so no transfer begins despite the stored length.
    f.dma.write(kStart, 2, 4);
    EXPECT_FALSE(f.intc.raised(Irq::PvrDmaEnd));
    // Offset 0x42 falls in the word at 0x40, and the write replaces that whole word.
    f.dma.write(0x005F7C42, 0xBEEF, 2);
    EXPECT_EQ(f.dma.read(0x005F7C40, 4), 0xBEEFu);
}

}  // namespace
}  // namespace vesta::holly
