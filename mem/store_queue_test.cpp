// Control registers at 0xFF000000, the UTLB arrays and the store-queue flush.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mem/dc_memory.h"
#include "mem/test_handlers.h"

namespace vesta::mem {
namespace {

using test::Access;
using test::Recorder;

TEST(ControlRegisters, WriteMasks) {
    struct Row {
        u32 addr;
        u32 value;
        u32 read_back;
    };
    const Row rows[] = {
        {0xFF000038, 0xFFFFFFFF, 0x1C},        // QACR0
        {0xFF00003C, 0xFFFFFFFF, 0x1C},        // QACR1
        {0xFF000020, 0xFFFFFFFF, 0x3FC},       // TRA
        {0xFF000024, 0xFFFFFFFF, 0xFFF},       // EXPEVT
        {0xFF000028, 0xFFFFFFFF, 0xFFF},       // INTEVT
        {0xFF000014, 0xFFFFFFFF, 0xFFFFFFFF},  // unmasked (CCR)
        {0xFF000010, 0x00000101, 0x00000101},  // MMUCR
        {0xFF000000, 0x12345678, 0x12345678},  // PTEH
        {0xFF000034, 0xFFFFFFFF, 0xFFFFFFFF},  // PTEA
        {0xFF00002C, 0xFFFFFFFF, 0xFFFFFFFF},  // a gap
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "addr 0x" << r.addr);
        DcMemory mem;
        mem.write32_slow(r.addr, r.value);
        EXPECT_EQ(mem.read32_slow(r.addr), r.read_back);
        EXPECT_EQ(mem.read32_slow(r.addr | 3), r.read_back);  // bits 1-0 ignored
        EXPECT_EQ(mem.faults.total, 0u);
    }
    DcMemory mem;
    mem.write32_slow(0xFF000022, 0xFFFF);
    mem.write32_slow(0xFF000025, 0x1234);
    mem.write32_slow(0xFF00002B, 0x5678);
    mem.write32_slow(0xFF000039, 0x10);
    mem.write32_slow(0xFF00003C, 0x0C);
    mem.write32_slow(0xFF000010, 1);
    EXPECT_EQ(mem.tra, 0x3FCu);
    EXPECT_EQ(mem.expevt, 0x234u);
    EXPECT_EQ(mem.intevt, 0x678u);
    EXPECT_EQ(mem.qacr[0], 0x10u);
    EXPECT_EQ(mem.qacr[1], 0x0Cu);
    EXPECT_EQ(mem.ccn[4], 1u);
    // What the exception model stores directly is read back unmasked.
    mem.expevt = 0x12345;
    EXPECT_EQ(mem.read32_slow(0xFF000024), 0x12345u);
}

TEST(ControlRegisters, OnlyThirtyTwoBitAccessesReachThem) {
    DcMemory mem;
    mem.tra = 0x3FC;
    EXPECT_EQ(mem.read16_slow(0xFF000020), 0);
    EXPECT_EQ(mem.read8_slow(0xFF000020), 0);
    mem.write16_slow(0xFF000038, 0x1C);
    EXPECT_EQ(mem.qacr[0], 0u);
    EXPECT_EQ(mem.faults.format(), "0xff000020 r1 x1\n0xff000020 r2 x1\n0xff000038 w2 x1\n");
    EXPECT_EQ(mem.read32_slow(0xFF000040), 0u);  // past the block: the P4 list, nothing mapped
    EXPECT_EQ(mem.faults.total, 4u);
}

TEST(Utlb, DirectAddressArrayWriteSetsTheSlot) {
    DcMemory mem;
    mem.write32_slow(0xF7000000, 0x0C000000);  // data entry 0, V clear
    EXPECT_EQ(mem.sq_map[0], 0u);
    mem.write32_slow(0xF6000000, 0xE0000100);  // VPN 0xE0000000, V set
    EXPECT_EQ(mem.utlb_addr[0], 0xE0000000u);
    EXPECT_EQ(mem.utlb_data[0], 0x0C000100u);
    EXPECT_EQ(mem.sq_map[0], 0x0C000000u);
    EXPECT_EQ(mem.read32_slow(0xF6000000), 0xE0000100u);
    // V and D of the address array read from the data entry.
    mem.write32_slow(0xF7000000, 0x0C000104);
    EXPECT_EQ(mem.read32_slow(0xF6000000), 0xE0000300u);
    EXPECT_EQ(mem.read32_slow(0xF7000000), 0x0C000104u);
    EXPECT_EQ(mem.read32_slow(0xF7800000), 0x0C000104u);  // data array 2 reads the same word
    // Entry 5, VPN in the third 1 MB slot, D written through the address array.
    mem.write32_slow(0xF6000500, 0xE0200000 | 0x300 | 0x2A);
    EXPECT_EQ(mem.utlb_addr[5], 0xE020002Au);
    EXPECT_EQ(mem.utlb_data[5], 0x104u);
    EXPECT_EQ(mem.sq_map[2], 0u);  // PPN 0
    mem.write32_slow(0xF7000500, 0x10000000 | 0x100 | 0x3F);
    EXPECT_EQ(mem.sq_map[2], 0x10000000u);
    // The slot keeps PPN bits 28-10 only.
    mem.write32_slow(0xF7000500, 0xEC0FFC00 | 0x100 | 0x3FF);
    EXPECT_EQ(mem.sq_map[2], 0x0C0FFC00u);
    // A valid entry outside the queue area maps nothing.
    mem.write32_slow(0xF7000600, 0x0C100100);
    mem.write32_slow(0xF6000600, 0x8C000100);
    for (u32 i = 3; i < 64; ++i) EXPECT_EQ(mem.sq_map[i], 0u) << i;
    // 8- and 16-bit accesses go through the map to the null region (or count as unmapped).
    EXPECT_EQ(mem.read16_slow(0xF6000000), 0);
    EXPECT_EQ(mem.faults.total, 1u);
}

TEST(Utlb, AssociativeWrites) {
    DcMemory mem;
    mem.utlb_write(0xF7000300, 0x0E000000);
    mem.utlb_write(0xF6000300, 0xE0000500);  // entry 3: VPN 0xE0000400 (bit 10), valid
    mem.utlb_write(0xF7000000, 0x0C000000);
    mem.utlb_write(0xF6000000, 0xE0000100);  // entry 0: VPN 0xE0000000, valid, PPN 0x0C000000
    mem.utlb_write(0xF7000100, 0x0D000000);
    mem.utlb_write(0xF6000100, 0xE0000005);  // entry 1: same VPN, other ASID, invalid
    mem.utlb_write(0xF6000200, 0xE0100000);  // entry 2: other VPN
    // V clear: both matching entries invalidated (ASID not compared), D set; the slot stays.
    mem.utlb_write(0xF6000080, 0xE0000200);
    EXPECT_EQ(mem.utlb_data[0], 0x0C000004u);
    EXPECT_EQ(mem.utlb_data[1], 0x0D000004u);
    EXPECT_EQ(mem.utlb_data[2], 0u);
    EXPECT_EQ(mem.sq_map[0], 0x0C000000u);
    // V set: both valid again, D cleared, and the slot takes the last one's page.
    mem.utlb_write(0xF6000080, 0xE00003FF & ~0x200u);
    EXPECT_EQ(mem.utlb_data[0], 0x0C000100u);
    EXPECT_EQ(mem.utlb_data[1], 0x0D000100u);
    EXPECT_EQ(mem.sq_map[0], 0x0D000000u);
    EXPECT_EQ(mem.utlb_addr[0], 0xE0000000u);  // the address array is not rewritten
    EXPECT_EQ(mem.utlb_data[3], 0x0E000100u);  // VPN bits 13-10 are compared too
    // Data array 2 changes nothing.
    mem.utlb_write(0xF7800000, 0xFFFFFFFF);
    mem.utlb_write(0xF7800100, 0);
    EXPECT_EQ(mem.utlb_data[0], 0x0C000100u);
    EXPECT_EQ(mem.utlb_data[1], 0x0D000100u);
    EXPECT_EQ(mem.sq_map[0], 0x0D000000u);
}

TEST(StoreQueue, WritesPickQueueAndWord) {
    DcMemory mem;
    mem.sq_write32(0xE0000004, 1);
    mem.sq_write32(0xE000003F, 2);
    mem.sq_write32(0xE3FFFFE0, 3);
    EXPECT_EQ(mem.sq_data[1], 1u);
    EXPECT_EQ(mem.sq_data[15], 2u);
    EXPECT_EQ(mem.sq_data[8], 3u);
    mem.write32_slow(0xE0000018, 4);
    EXPECT_EQ(mem.sq_data[6], 4u);
    EXPECT_EQ(mem.read32_slow(0xE000003C), 2u);
}

// Where a flush goes, by QACR with translation off and by the UTLB with it on.
TEST(StoreQueue, FlushTargets) {
    enum Where { Ta, Ram, Aram, Boot, Unmapped };
    struct Case {
        const char* what;
        u32 qacr0, qacr1, mmucr;
        u32 flush;
        Where where;
        u32 target;  // the device address or the buffer offset
    };
    const Case cases[] = {
        {"qacr0 TA", 0x10, 0, 0, 0xE0001240, Ta, 0x10001240},
        {"qacr1 TA", 0, 0x10, 0, 0xE1FFFFE0, Ta, 0x11FFFFE0},
        {"qacr1 RAM", 0, 0x0C, 0, 0xE0000020, Ram, 0x000020},
        {"qacr0 RAM, high bits", 0x0C, 0, 0, 0xE0FFFFC0, Ram, 0xFFFFC0},
        {"qacr0 RAM, bits 1-0 and 4-2 ignored", 0x0C, 0, 0, 0xE000005F, Ram, 0x000040},
        {"qacr zero: area 0 sound RAM", 0, 0, 0, 0xE0800040, Aram, 0x000040},
        {"qacr unused for the other queue", 0x10, 0x0C, 0, 0xE0000060, Ram, 0x000060},
        {"qacr area 2: unmapped", 0x08, 0, 0, 0xE0000040, Unmapped, 0x08000040},
        {"utlb slot 0 to RAM", 0x10, 0x10, 1, 0xE0000040, Ram, 0x000040},
        {"utlb slot 0 keeps bits 19-5", 0x10, 0x10, 1, 0xE00FFFE0, Ram, 0x0FFFE0},
        {"utlb slot 2 to TA", 0x0C, 0x0C, 1, 0xE0200060, Ta, 0x10000060},
        {"utlb slot without entry", 0x0C, 0x0C, 1, 0xE0100040, Boot, 0x000040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        Recorder ta;
        mem.map_mmio(0x10000000, 0x12000000, &ta);
        mem.utlb_write(0xF7000000, 0x0C000000);
        mem.utlb_write(0xF6000000, 0xE0000100);
        mem.utlb_write(0xF7000500, 0x10000100);
        mem.utlb_write(0xF6000500, 0xE0200100);
        mem.write32_slow(0xFF000038, c.qacr0);
        mem.write32_slow(0xFF00003C, c.qacr1);
        mem.write32_slow(0xFF000010, c.mmucr);
        const u32 q = (c.flush >> 5) & 1;
        u32 words[8];
        for (u32 i = 0; i < 8; ++i) {
            words[i] = 0x5A000000 | (q << 16) | i;
            mem.sq_write32(0xE0000000 | (q << 5) | (i << 2), words[i]);
        }
        mem.sq_flush(c.flush);
        const std::vector<u32> want(words, words + 8);
        u8* buffer = c.where == Ram ? mem.main_ram : c.where == Aram ? mem.aram : mem.boot_rom;
        switch (c.where) {
            case Ta:
                EXPECT_EQ(ta.log, (std::vector<Access>{{Access::Burst, c.target, words[0], 32}}));
                ASSERT_EQ(ta.bursts.size(), 1u);
                EXPECT_EQ(ta.bursts[0], want);
                break;
            case Unmapped:
                EXPECT_TRUE(ta.log.empty());
                EXPECT_EQ(mem.faults.total, 1u);
                EXPECT_EQ(mem.faults.records().at(0).addr, c.target);
                EXPECT_EQ(mem.faults.format(), "0x08000040 w4 x1\n");
                break;
            default: {
                EXPECT_TRUE(ta.log.empty());
                std::vector<u32> got(8);
                std::memcpy(got.data(), buffer + c.target, 32);
                EXPECT_EQ(got, want);
                EXPECT_EQ(mem.faults.total, 0u);
            }
        }
    }
}

TEST(StoreQueue, QueueKeepsItsWordsAcrossFlushes) {
    DcMemory mem;
    Recorder ta;
    mem.map_mmio(0x10000000, 0x12000000, &ta);
    mem.write32_slow(0xFF000038, 0x10);
    for (u32 i = 0; i < 8; ++i) mem.sq_write32(0xE0000000 + 4 * i, 100 + i);
    int hooks = 0;
    mem.mmio_hook = [&] { ++hooks; };
    mem.journal_on = true;
    mem.sq_flush(0xE0000000);
    mem.sq_flush(0xE0000000);
    ASSERT_EQ(ta.bursts.size(), 2u);
    EXPECT_EQ(ta.bursts[0], ta.bursts[1]);
    EXPECT_EQ(hooks, 2);
    EXPECT_TRUE(mem.journal_mmio);
    EXPECT_TRUE(mem.journal.empty());
    EXPECT_EQ(mem.sq_data[7], 107u);
}

std::string journal_text(const DcMemory& m) {
    std::string out;
    for (const auto& r : m.journal)
        out += std::to_string(r.addr) + ":" + std::to_string(r.size) + ":" +
               std::to_string(r.old_value) + ":" + std::to_string(r.new_value) + "\n";
    return out;
}

// A flush into a buffer lands exactly as eight 32-bit stores to the same addresses would: the
// same bytes, journal, dirty pages and write hash. On the 32-bit video-RAM path that means word
// by word through vram_map32.
TEST(StoreQueue, FlushMatchesEightWordStores) {
    struct Case {
        const char* what;
        u32 qacr;
        u32 flush;
        u32 target;
    };
    const Case cases[] = {
        {"main RAM", 0x0C, 0xE0001240, 0x0C001240},
        {"video RAM, 64-bit path", 0x04, 0xE0000FE0, 0x04000FE0},
        {"video RAM, 32-bit path", 0x04, 0xE1000FE0, 0x05000FE0},
        {"video RAM, 32-bit path, upper half", 0x04, 0xE17FFFE0, 0x057FFFE0},
        {"sound RAM", 0x00, 0xE09FFFE0, 0x009FFFE0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory flushed, stored;
        for (DcMemory* m : {&flushed, &stored}) {
            for (u32 i = 0; i < DcMemory::kVramSize; i += 4) std::memcpy(m->vram + i, &i, 4);
            for (u32 i = 0; i < DcMemory::kRamSize; i += 4096) std::memcpy(m->main_ram + i, &i, 4);
            m->journal_on = true;
            m->write_hash_on = true;
            m->refresh_fast_path();
        }
        const u32 q = (c.flush >> 5) & 1;
        flushed.write32_slow(0xFF000038 + 4 * q, c.qacr);
        for (u32 i = 0; i < 8; ++i) flushed.sq_write32(0xE0000000 + 32 * q + 4 * i, 0xC0DE0000 + i);
        flushed.sq_flush(c.flush);
        for (u32 i = 0; i < 8; ++i) stored.write32_slow(c.target + 4 * i, 0xC0DE0000 + i);

        EXPECT_EQ(journal_text(flushed), journal_text(stored));
        EXPECT_EQ(flushed.journal.size(), 8u);
        EXPECT_EQ(flushed.write_hash, stored.write_hash);
        EXPECT_EQ(flushed.write_count, 8u);
        EXPECT_EQ(std::memcmp(flushed.vram, stored.vram, DcMemory::kVramSize), 0);
        EXPECT_EQ(std::memcmp(flushed.main_ram, stored.main_ram, DcMemory::kRamSize), 0);
        EXPECT_EQ(std::memcmp(flushed.aram, stored.aram, DcMemory::kAramSize), 0);
        EXPECT_EQ(std::memcmp(flushed.vram_dirty, stored.vram_dirty, sizeof flushed.vram_dirty), 0);
        EXPECT_EQ(flushed.vram_any_dirty, stored.vram_any_dirty);
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(flushed.read32_slow(c.target + 4 * i), 0xC0DE0000 + i) << i;

        // Undo takes back exactly those bytes; redo puts them again.
        const auto records = flushed.journal;
        flushed.undo_journal();
        for (u32 i = 0; i < DcMemory::kVramSize; i += 4) {
            u32 w;
            std::memcpy(&w, flushed.vram + i, 4);
            ASSERT_EQ(w, i);
        }
        flushed.journal = records;
        flushed.redo_journal();
        EXPECT_EQ(std::memcmp(flushed.vram, stored.vram, DcMemory::kVramSize), 0);
        EXPECT_EQ(std::memcmp(flushed.main_ram, stored.main_ram, DcMemory::kRamSize), 0);
        EXPECT_EQ(std::memcmp(flushed.aram, stored.aram, DcMemory::kAramSize), 0);
    }
}

// Without the hash, a watch with a range still sees each word of a burst into a buffer.
TEST(StoreQueue, FlushFeedsTheWatchWithoutTheHash) {
    struct Case {
        const char* what;
        u32 qacr, flush;
        u32 watch_lo, watch_hi;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"main RAM",
         0x0C,
         0xE0001240,
         0x0C001248,
         0x0C001250,
         {"0c001248 c0de0002 4", "0c00124c c0de0003 4"}},
        {"video RAM, 32-bit path",
         0x04,
         0xE1000FC0,
         0x05000FD8,
         0x05000FE0,
         {"05000fd8 c0de0006 4", "05000fdc c0de0007 4"}},
        {"empty range", 0x0C, 0xE0001240, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        std::vector<std::string> seen;
        mem.watch_lo = c.watch_lo;
        mem.watch_hi = c.watch_hi;
        mem.watch_hook = [&](u32 a, u32 v, u32 s) {
            char line[32];
            std::snprintf(line, sizeof line, "%08x %08x %u", a, v, s);
            seen.push_back(line);
        };
        mem.refresh_fast_path();
        mem.write32_slow(0xFF000038, c.qacr);
        for (u32 i = 0; i < 8; ++i) mem.sq_write32(0xE0000000 + 4 * i, 0xC0DE0000 + i);
        mem.sq_flush(c.flush);
        EXPECT_EQ(seen, c.want);
        EXPECT_EQ(mem.write_count, 0u);
    }
}

TEST(StoreQueue, FlushWithoutInstrumentsStillMarksVideoRam) {
    DcMemory mem;
    mem.write32_slow(0xFF00003C, 0x04);
    mem.sq_flush(0xE07FFFE0);  // queue 1 to video RAM offset 0x7FFFE0
    EXPECT_TRUE(mem.vram_any_dirty);
    EXPECT_EQ(mem.vram_dirty[31], u64{1} << 63);
    EXPECT_TRUE(mem.journal.empty());
    EXPECT_EQ(mem.write_count, 0u);
}

}  // namespace
}  // namespace vesta::mem
