/*
 * Drives the DMA controller mostly through register writes on channel 1 and checks registers,
 * copied bytes and pending interrupt bits afterwards. Transfers run inside the CHCR write, so a
 * test can look at the result on the next line without waiting. Tests touch the public fields
 * directly where a register write can't produce the state, such as a set DMAOR flag, or where only
 * complete is under test. Each test builds its own controller and memory, so nothing carries over
 * between them.
 */
#include "sh4/dmac.h"

#include <gtest/gtest.h>

#include <vector>

#include "mem/dc_memory.h"

namespace vesta::sh4 {
namespace {

constexpr u32 kSar1 = 0xFFA00010, kDar1 = 0xFFA00014, kDmatcr1 = 0xFFA00018, kChcr1 = 0xFFA0001C;
constexpr u32 kDmaor = 0xFFA00040;
// Masked to 24 bits these become RAM offsets 0x100000 and 0x200000, far enough apart that the 256
// pattern bytes and the small copies never overlap.
constexpr u32 kSrc = 0x0C100000, kDst = 0x0C200000;

// CHCR is the last of a channel's four registers, so channel 2 gives 0xFFA0002C.
u32 chcr_addr(u32 ch) {
    return 0xFFA0000C + 16 * ch;
}
// Relies on the four channel-end sources being consecutive from Dmte0, one bit each, as end_source
// does.
bool pending(const Intc& intc, u32 ch) {
    return (intc.pending >> (static_cast<u32>(Irq::Dmte0) + ch)) & 1;
}

// CHCR for an auto-request transfer: DE, RS = 4, the given TS, SM and DM.
u32 auto_chcr(u32 ts, u32 sm, u32 dm, bool ie = false) {
    return Dmac::kChcrDe | (ts << 4) | (4u << 8) | (sm << 12) | (dm << 14) |
           (ie ? Dmac::kChcrIe : 0);
}

// The member order matters: dmac keeps a reference to memory and a pointer to intc, so both are
// declared, and thus constructed, before it.
struct Fixture {
    mem::DcMemory memory;
    Intc intc;
    Dmac dmac{memory, &intc};
    Fixture() {
        // Multiplying by an odd number gives all 256 offsets different bytes, so a copy from the
        // wrong offset shows. Offset 0 holds 1, offset 5 holds 36 and offset 31 holds 218.
        for (u32 i = 0; i < 256; ++i)
            memory.main_ram[(kSrc & 0xFFFFFF) + i] = static_cast<u8>(i * 7 + 1);
    }
    u8 dst(u32 i) const { return memory.main_ram[(kDst & 0xFFFFFF) + i]; }
    u8 src(u32 i) const { return memory.main_ram[(kSrc & 0xFFFFFF) + i]; }
};

TEST(Dmac, RegistersReadBackThroughTheirMasks) {
    Fixture f;
    f.dmac.write(kSar1, 0x12345678, 4);
    f.dmac.write(kDar1, 0x9ABCDEF0, 4);
    f.dmac.write(kDmatcr1, 0xFFFFFFFF, 4);
    EXPECT_EQ(f.dmac.read(kSar1, 4), 0x12345678u);
    EXPECT_EQ(f.dmac.read(kDar1, 4), 0x9ABCDEF0u);
    EXPECT_EQ(f.dmac.read(kDmatcr1, 4), 0x00FFFFFFu);
    // DE clear: stored only. Bit 3 and bits 20-23 read 0; channels 2 and 3 also lose 16 and 18.
    f.dmac.write(chcr_addr(1), 0xFFFFFFFE, 4);
    // The low digit E becomes 4: DE was written 0, bit 3 is masked out, and TE written as 1
    // doesn't stick because it wasn't set before.
    EXPECT_EQ(f.dmac.read(chcr_addr(1), 4), 0xFF0FFFF4u);
    f.dmac.write(chcr_addr(2), 0xFFFFFFFE, 4);
    EXPECT_EQ(f.dmac.read(chcr_addr(2), 4), 0xFF0AFFF4u);
    // Offsets within a channel other than 0, 4, 8 reach CHCR.
    EXPECT_EQ(f.dmac.read(0xFFA0002D, 1), 0xFF0AFFF4u);
    f.dmac.write(kDmaor, 0xFFFFFFFF, 4);
    EXPECT_EQ(f.dmac.read(kDmaor, 4), 0xFFFF8201u);
    // DMAOR answers only at its exact address. One byte further on, reads give 0 and writes are
    // dropped, which the unchanged value below confirms.
    EXPECT_EQ(f.dmac.read(kDmaor + 1, 1), 0u);
    f.dmac.write(kDmaor + 1, 0, 1);
    EXPECT_EQ(f.dmac.read(kDmaor, 4), 0xFFFF8201u);
}

TEST(Dmac, DmaorFlagsClearOnlyByWritingZero) {
    Fixture f;
    // Set directly, because a register write can clear the flags but not set them.
    f.dmac.dmaor = 0x8207;
    f.dmac.write(kDmaor, 0x8207, 4);
    EXPECT_EQ(f.dmac.dmaor, 0x8207u);
    f.dmac.write(kDmaor, 0x8203, 4);  // clears the address-error flag only
    EXPECT_EQ(f.dmac.dmaor, 0x8203u);
    f.dmac.write(kDmaor, 0x8201, 4);
    EXPECT_EQ(f.dmac.dmaor, 0x8201u);
    f.dmac.write(kDmaor, 0x8207, 4);  // writing 1 never sets a flag
    EXPECT_EQ(f.dmac.dmaor, 0x8201u);
}

// One transfer on channel 1 and its expected outcome. Deltas wrap modulo 2^32, so a destination
// that ends 8 lower has 0xFFFFFFF8, and adding that to kDst gives the lower address.
struct AutoCase {
    u32 ts, sm, dm, count;
    u32 sar_end_delta, dar_end_delta;  // final SAR - start, DAR - start
    std::vector<u32> copied;           // destination offsets, each with the source byte it holds
    std::vector<u32> from;
};

TEST(Dmac, AutoRequestTransfersByUnitAndMode) {
    const AutoCase cases[] = {
        // 32-bit units, both incrementing: 16 bytes.
        {3, 1, 1, 4, 16, 16, {0, 5, 15}, {0, 5, 15}},
        // 8-bit units, fixed source: the first byte four times.
        {1, 0, 1, 4, 0, 4, {0, 1, 2, 3}, {0, 0, 0, 0}},
        // 16-bit units: 3 x 2 bytes.
        {2, 1, 1, 3, 6, 6, {0, 1, 4, 5}, {0, 1, 4, 5}},
        // 8-byte units, two of them.
        {0, 1, 1, 2, 16, 16, {0, 7, 8, 15}, {0, 7, 8, 15}},
        // 32-byte unit, once.
        {4, 1, 1, 1, 32, 32, {0, 31}, {0, 31}},
        // Decrementing destination, 32-bit: the second word lands 4 below the first.
        {3,
         1,
         2,
         2,
         8,
         static_cast<u32>(-8),
         {0, 3, static_cast<u32>(-4), static_cast<u32>(-1)},
         {0, 3, 4, 7}},
    };
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ts " << c.ts << " sm " << c.sm << " dm " << c.dm);
        Fixture f;
        f.dmac.write(kDmaor, Dmac::kDmaorDme, 4);
        f.dmac.write(kSar1, kSrc, 4);
        f.dmac.write(kDar1, kDst, 4);
        f.dmac.write(kDmatcr1, c.count, 4);
        // CHCR goes last because this write starts the transfer and returns only when it has
        // ended.
        f.dmac.write(kChcr1, auto_chcr(c.ts, c.sm, c.dm), 4);
        EXPECT_EQ(f.dmac.read(kSar1, 4), kSrc + c.sar_end_delta);
        EXPECT_EQ(f.dmac.read(kDar1, 4), kDst + c.dar_end_delta);
        EXPECT_EQ(f.dmac.read(kDmatcr1, 4), 0u);
        EXPECT_TRUE(f.dmac.read(kChcr1, 4) & Dmac::kChcrTe);
        EXPECT_EQ(f.dmac.manual_transfers, 1u);
        // copied and from are read in step and must have equal lengths. In the decrementing case
        // offset -4 must hold source byte 4, the first byte of the second word.
        for (std::size_t i = 0; i < c.copied.size(); ++i)
            EXPECT_EQ(f.dst(c.copied[i]), f.src(c.from[i])) << "destination offset " << c.copied[i];
    }
}

// Each case spoils one condition and keeps the others. The first three are stopped in write_chcr,
// while the TS cases pass its test and return early from manual_dma. The count must stay 4 and TE
// clear, and the destination must still read 0 where a copy would have stored 1.
TEST(Dmac, NoTransferWithoutItsConditions) {
    struct Case {
        const char* what;
        u32 dmaor, chcr;
    } cases[] = {
        {"DME clear", 0, auto_chcr(3, 1, 1)},
        {"DE clear", 1, auto_chcr(3, 1, 1) & ~Dmac::kChcrDe},
        {"not auto request", 1, (auto_chcr(3, 1, 1) & ~0xF00u) | (2u << 8)},
        {"TS 5", 1, auto_chcr(5, 1, 1)},
        {"TS 7", 1, auto_chcr(7, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.dmac.write(kDmaor, c.dmaor, 4);
        f.dmac.write(kSar1, kSrc, 4);
        f.dmac.write(kDar1, kDst, 4);
        f.dmac.write(kDmatcr1, 4, 4);
        f.dmac.write(kChcr1, c.chcr, 4);
        EXPECT_EQ(f.dmac.manual_transfers, 0u);
        EXPECT_EQ(f.dmac.read(kDmatcr1, 4), 4u);
        EXPECT_FALSE(f.dmac.read(kChcr1, 4) & Dmac::kChcrTe);
        EXPECT_EQ(f.dst(0), 0u);
    }
}

TEST(Dmac, CountZeroMeansSixteenMegaTransfers) {
    Fixture f;
    f.dmac.write(kDmaor, Dmac::kDmaorDme, 4);
    f.dmac.write(kSar1, kSrc, 4);
    f.dmac.write(kDar1, kDst, 4);
    f.dmac.write(kDmatcr1, 0, 4);
    f.dmac.write(kChcr1, auto_chcr(1, 1, 0), 4);  // byte units, fixed destination
    // DMATCR is 0 both before and after, so the distance SAR has moved is what proves the full
    // count ran.
    EXPECT_EQ(f.dmac.read(kSar1, 4), kSrc + 0x1000000u);
    EXPECT_EQ(f.dmac.read(kDar1, 4), kDst);
    EXPECT_EQ(f.dmac.manual_transfers, 1u);
}

TEST(Dmac, EndInterruptFollowsIeAndTeAcknowledges) {
    Fixture f;
    std::vector<u32> hooked;
    f.dmac.end_hook = [&](u32 ch) { hooked.push_back(ch); };
    f.dmac.write(kDmaor, Dmac::kDmaorDme, 4);
    f.dmac.write(kDmatcr1, 1, 4);
    f.dmac.write(kChcr1, auto_chcr(3, 1, 1, false), 4);
    EXPECT_FALSE(pending(f.intc, 1));
    EXPECT_TRUE(hooked.empty());

    // The first transfer left the count at 0, which would mean 0x1000000 units on the next start.
    f.dmac.write(kDmatcr1, 1, 4);
    f.dmac.write(kChcr1, auto_chcr(3, 1, 1, true), 4);  // TE written 0: a new transfer runs
    EXPECT_TRUE(pending(f.intc, 1));
    EXPECT_EQ(hooked, std::vector<u32>{1});
    // Writing TE = 1 neither withdraws nor raises; DE clear so nothing restarts.
    f.dmac.write(kChcr1, Dmac::kChcrTe | Dmac::kChcrIe, 4);
    EXPECT_TRUE(pending(f.intc, 1));
    f.dmac.write(kChcr1, Dmac::kChcrIe, 4);
    EXPECT_FALSE(pending(f.intc, 1));
    // Neither of the last two CHCR writes set DE, so the count stays at the two real transfers.
    EXPECT_EQ(f.dmac.manual_transfers, 2u);
}

TEST(Dmac, HookThatClearsIeSuppressesTheSource) {
    Fixture f;
    f.dmac.channels[2].chcr = Dmac::kChcrIe;
    // The hook indexes channels with its argument, so it depends on complete passing the masked
    // number 2 and not 6.
    f.dmac.end_hook = [&](u32 ch) { f.dmac.channels[ch].chcr &= ~Dmac::kChcrIe; };
    f.dmac.complete(6);  // channel 6 & 3
    EXPECT_TRUE(f.dmac.channels[2].chcr & Dmac::kChcrTe);
    EXPECT_FALSE(pending(f.intc, 2));
}

// Covers both places that use the controller pointer: complete with IE set, which would raise, and
// a CHCR write with TE clear, which would withdraw.
TEST(Dmac, WithoutControllerNothingIsRaised) {
    mem::DcMemory memory;
    Dmac dmac(memory, nullptr);
    dmac.channels[0].chcr = Dmac::kChcrIe;
    dmac.channels[0].dmatcr = 9;
    dmac.complete(0);
    EXPECT_EQ(dmac.channels[0].dmatcr, 0u);
    EXPECT_TRUE(dmac.channels[0].chcr & Dmac::kChcrTe);
    dmac.write(0xFFA0000C, 0, 4);
    EXPECT_EQ(dmac.channels[0].chcr, 0u);
}

TEST(Dmac, ResetClearsEverything) {
    Fixture f;
    f.dmac.write(kDmaor, 0x8201, 4);
    f.dmac.write(kSar1, 1, 4);
    // DE is clear in 0x10, so the value is only stored and gives reset something nonzero to clear.
    f.dmac.write(kChcr1, 0x10, 4);
    f.dmac.reset();
    EXPECT_EQ(f.dmac.read(kDmaor, 4), 0u);
    EXPECT_EQ(f.dmac.read(kSar1, 4), 0u);
    EXPECT_EQ(f.dmac.read(kChcr1, 4), 0u);
}

TEST(Dmac, HollyReadyTest) {
    // 0x8207 is ready because the two flag bits lie outside kDmaorWritable. The failing values
    // lack bit 9, DME or bit 15 in turn, and the last has bit 16 set.
    struct Case {
        u32 dmaor;
        bool ready;
    } cases[] = {{0x8201, true},  {0x8207, true},  {0x8001, false},
                 {0x8200, false}, {0x0201, false}, {0x18201, false}};
    for (const Case& c : cases) {
        Fixture f;
        f.dmac.dmaor = c.dmaor;
        EXPECT_EQ(f.dmac.holly_ready(), c.ready) << std::hex << c.dmaor;
    }
}

}  // namespace
}  // namespace vesta::sh4
