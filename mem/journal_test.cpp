// The per-store paths: write journal with undo and redo, write hash, write log and watch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mem/dc_memory.h"
#include "mem/test_handlers.h"

namespace vesta::mem {
namespace {

// One line per record, oldest first, so a whole journal can be compared as text and a mismatch
// shows which store differs.
std::string text(const std::vector<DcMemory::WriteRecord>& journal) {
    std::string out;
    char line[96];
    for (const auto& r : journal) {
        std::snprintf(line, sizeof line, "%08x %u %llx -> %llx\n", r.addr, r.size,
                      static_cast<unsigned long long>(r.old_value),
                      static_cast<unsigned long long>(r.new_value));
        out += line;
    }
    return out;
}

// Copies just the bytes the stores of the undo test can reach: 32 bytes of main RAM around offset
// 0x1000 and the first 32 of video RAM. A store added outside these windows would go unchecked.
struct Snapshot {
    std::vector<u8> ram, vram;
    explicit Snapshot(const DcMemory& m)
        : ram(m.main_ram + 0xFF0, m.main_ram + 0x1010), vram(m.vram, m.vram + 0x20) {}
    bool operator==(const Snapshot&) const = default;
};

// Overlapping stores of every size through cached, uncached and mirror views, and both
// video-RAM paths; undo puts every byte back, redo makes them again.
TEST(Journal, UndoThenRedoOfOverlappingMixedStores) {
    DcMemory mem;
    // Every byte in the window gets a different value, so an old value in the journal shows which
    // offset it was read from: b3b2b1b0 can only be RAM offset 0x1000.
    for (u32 i = 0; i < 0x20; ++i) mem.main_ram[0xFF0 + i] = static_cast<u8>(0xA0 + i);
    for (u32 i = 0; i < 0x20; ++i) mem.vram[i] = static_cast<u8>(0x40 + i);
    const Snapshot before(mem);
    mem.journal_on = true;
    mem.write_hash_on = true;
    mem.refresh_fast_path();

    mem.write32_slow(0x8C001000, 0x11223344);
    mem.write8_slow(0x0C001001, 0x55);
    mem.write16_slow(0xAC001002, 0x6677);
    // A 64-bit store is journaled as two words, low word first. This one straddles 0x1000, so its
    // high word replaces 66775544, the result of the three stores before it.
    mem.write64_slow(0x0D000FFC, 0x8899AABBCCDDEEFFull);
    mem.write32_slow(0x05000000, 0xDEADBEEF);
    mem.write8_slow(0x04000001, 0x42);
    // Consecutive words of this view lie 8 bytes apart in vram: the old values 4b4a4948 and
    // 53525150 come from offsets 8 and 0x10.
    mem.write64_slow(0xA5000004, 0x0102030405060708ull);
    EXPECT_EQ(text(mem.journal),
              "8c001000 4 b3b2b1b0 -> 11223344\n"
              "0c001001 1 33 -> 55\n"
              "ac001002 2 1122 -> 6677\n"
              "0d000ffc 4 afaeadac -> ccddeeff\n"
              "0d001000 4 66775544 -> 8899aabb\n"
              "05000000 4 43424140 -> deadbeef\n"
              "04000001 1 be -> 42\n"
              "a5000004 4 4b4a4948 -> 5060708\n"
              "a5000008 4 53525150 -> 1020304\n");
    const Snapshot after(mem);
    EXPECT_EQ(mem.read32_slow(0x8C001000), 0x8899AABBu);
    EXPECT_EQ(mem.read32_slow(0x05000008), 0x01020304u);
    const u64 hash = mem.write_hash, count = mem.write_count;
    // Seven stores, two of them 64-bit and counted as two words each, make nine.
    EXPECT_EQ(count, 9u);

    // Undo empties the journal, so a copy is kept for the redo below.
    const auto recorded = mem.journal;
    // The records overlap, so they have to be undone newest first. In the other order the word at
    // 0x1000 would end as 66775544, the old value of its last record, and not as b3b2b1b0.
    mem.undo_journal();
    EXPECT_TRUE(mem.journal.empty());
    EXPECT_TRUE(Snapshot(mem) == before);
    mem.redo_journal();  // nothing left to redo
    EXPECT_TRUE(Snapshot(mem) == before);

    // Memory is back at its first state, which is where a redo has to start. Redo applies the
    // records oldest first and, unlike undo, leaves the journal filled.
    mem.journal = recorded;
    mem.redo_journal();
    EXPECT_TRUE(Snapshot(mem) == after);
    EXPECT_EQ(text(mem.journal), text(recorded));
    // Neither undo nor redo is a guest store.
    EXPECT_EQ(mem.write_hash, hash);
    EXPECT_EQ(mem.write_count, count);
}

// A device access leaves no record; it sets journal_mmio instead, for reads as well as writes. The
// last three cases are accesses that must not set it: a dropped store, a RAM read and a control
// register write.
TEST(Journal, DeviceAccessesAreFlaggedNotRecorded) {
    struct Case {
        const char* what;
        void (*access)(DcMemory&);
        bool flags;
    };
    const Case cases[] = {
        {"read8", [](DcMemory& m) { m.read8_slow(0x005F6900); }, true},
        {"read16", [](DcMemory& m) { m.read16_slow(0x005F6900); }, true},
        {"read32", [](DcMemory& m) { m.read32_slow(0x005F6900); }, true},
        {"read64", [](DcMemory& m) { m.read64_slow(0x005F6900); }, true},
        {"write8", [](DcMemory& m) { m.write8_slow(0x005F6900, 1); }, true},
        {"write16", [](DcMemory& m) { m.write16_slow(0x005F6900, 1); }, true},
        {"write32", [](DcMemory& m) { m.write32_slow(0xFFD00000, 1); }, true},
        {"write64", [](DcMemory& m) { m.write64_slow(0x005F6900, 1); }, true},
        {"unmapped", [](DcMemory& m) { m.write32_slow(0x00600000, 1); }, false},
        {"ram read", [](DcMemory& m) { m.read32_slow(0x8C000000); }, false},
        {"control register", [](DcMemory& m) { m.write32_slow(0xFF000038, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        test::Recorder dev;
        mem.map_mmio(0x005F6900, 0x005F6940, &dev);
        mem.map_p4(0xFFD00000, 0xFFD00010, &dev);
        // The same access runs twice on one memory, first with the journal off and then with it
        // on, so the first check also proves that the flag was clear before the second run.
        c.access(mem);
        EXPECT_FALSE(mem.journal_mmio);  // journal off: never flagged
        mem.journal_on = true;
        c.access(mem);
        EXPECT_EQ(mem.journal_mmio, c.flags);
        EXPECT_TRUE(mem.journal.empty());
    }
}

// The cap holds for every store, not only where a recording looks at it: a full journal
// switches itself off (inline stores come back) and the stores still land.
TEST(Journal, AFullJournalStopsGrowingAndSaysSo) {
    struct Case {
        const char* what;
        void (*stores)(DcMemory&);
        // How many consecutive words from 0x8C000100 must hold 0x100, 0x101 and so on afterwards,
        // whether or not they were journaled.
        std::size_t landed_words;
    };
    const Case cases[] = {
        {"single stores",
         [](DcMemory& m) {
             for (u32 i = 0; i < 5; ++i) m.write32_slow(0x8C000100 + 4 * i, 0x100 + i);
         },
         5},
        {"a 64-bit store across the cap",
         [](DcMemory& m) {
             m.write32_slow(0x8C000100, 0x100);
             m.write32_slow(0x8C000104, 0x101);
             // Two records exist by now and the limit is 3, so the low word 0x102 takes the last
             // place and the high word 0x103 finds the journal full. Both must still reach memory.
             m.write64_slow(0x8C000108, 0x0000010300000102ull);
             m.write32_slow(0x8C000110, 0x104);
         },
         5},
        {"a store-queue flush",
         [](DcMemory& m) {
             for (u32 i = 0; i < 8; ++i) m.sq_write32(0xE0000000 + 4 * i, 0x100 + i);
             m.qacr[0] = 0x0C;  // area 3: main RAM
             // The target is 0x0C << 24 plus the offset 0x100, that is 0x0C000100, which the check
             // below reads back through 0x8C000100.
             m.sq_flush(0xE0000100);
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        mem.journal_limit = 3;
        mem.journal_on = true;
        mem.refresh_fast_path();
        EXPECT_EQ(mem.fast_writes, 0);
        c.stores(mem);
        EXPECT_EQ(mem.journal.size(), 3u);
        EXPECT_TRUE(mem.journal_overflow);
        EXPECT_FALSE(mem.journal_on);
        // The test does not call refresh_fast_path again, so the store that hits the cap has to
        // bring the inline stores back itself. This needs a process whose environment leaves the
        // fast path enabled.
        EXPECT_EQ(mem.fast_writes, 1);
        for (u32 i = 0; i < c.landed_words; ++i)
            EXPECT_EQ(mem.read32_slow(0x8C000100 + 4 * i), 0x100 + i) << i;
        // The records kept are the first three, not the latest three.
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(mem.journal[i].new_value, 0x100 + i);
    }
}

// Whether the bytes the journaled stores wrote still hold their last values, after writes that
// did not go through the memory map (a DMA, the sound CPU); the memory stays as it is.
TEST(Journal, HoldsUnlessSomethingElseWroteItsBytes) {
    struct Case {
        const char* what;
        void (*writes)(DcMemory&);  // stores, with direct writes between them
        bool holds;
    };
    const Case cases[] = {
        {"stores only",
         [](DcMemory& m) {
             m.write32_slow(0x8C000100, 0x11223344);
             // Byte 1 must now be 0x55, not the 0x33 of the first record. A check that compared
             // each record with memory by itself would wrongly fail here.
             m.write8_slow(0x8C000101, 0x55);
         },
         true},
        {"written over after the last store",
         [](DcMemory& m) {
             m.write32_slow(0x8C000100, 0x11223344);
             m.main_ram[0x102] = 0x99;
         },
         false},
        {"written before a store that covers it",
         [](DcMemory& m) {
             m.main_ram[0x102] = 0x99;
             // The store covers the byte written directly, so 0x22 replaces the 0x99 and nothing
             // foreign is left.
             m.write32_slow(0x8C000100, 0x11223344);
         },
         true},
        {"written between two stores, the later one narrower",
         [](DcMemory& m) {
             m.write32_slow(0x8C000100, 0x11223344);
             m.main_ram[0x103] = 0x99;
             // This store renews byte 1 only. Byte 3 was last stored as 0x11 and now reads 0x99,
             // so comparing just the latest record would miss the change.
             m.write8_slow(0x8C000101, 0x55);
         },
         false},
        {"written beside the stores",
         [](DcMemory& m) {
             m.write16_slow(0x8C000100, 0x1122);
             // The halfword covers offsets 0x100 and 0x101; 0x102 belongs to no record and may
             // change freely.
             m.main_ram[0x102] = 0x99;
         },
         true},
        {"sound memory",
         [](DcMemory& m) {
             m.write32_slow(0x00800040, 0x01020304);
             // The store at 0x00800040 landed in aram from offset 0x40, low byte 0x04 first, and
             // that is the byte changed here.
             m.aram[0x40] = 0x77;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        mem.journal_on = true;
        c.writes(mem);
        mem.journal_on = false;
        // These two windows take in every offset the cases touch. Together with the record count
        // they show that journal_holds() leaves both memory and journal as it found them.
        const std::vector<u8> ram(mem.main_ram + 0x100, mem.main_ram + 0x108);
        const std::vector<u8> aram(mem.aram + 0x40, mem.aram + 0x44);
        const std::size_t records = mem.journal.size();
        EXPECT_EQ(mem.journal_holds(), c.holds);
        EXPECT_EQ(std::vector<u8>(mem.main_ram + 0x100, mem.main_ram + 0x108), ram);
        EXPECT_EQ(std::vector<u8>(mem.aram + 0x40, mem.aram + 0x44), aram);
        EXPECT_EQ(mem.journal.size(), records);
    }
}

TEST(WriteHash, FollowsTheStoreSequence) {
    DcMemory mem;
    mem.write32_slow(0x8C000010, 5);
    EXPECT_EQ(mem.write_hash, 0u);  // off: nothing changes
    EXPECT_EQ(mem.write_count, 0u);

    mem.write_hash_on = true;
    // The word already holds 5, yet the store is hashed: what counts is the sequence of stores,
    // not whether memory changes.
    mem.write32_slow(0x8C000010, 5);
    // The exact value pins the hash function, so any change to how address, value or size are
    // mixed in shows up here.
    EXPECT_EQ(mem.write_hash, 0x8ae389f0528e53b1ull);
    mem.write8_slow(0x0C000011, 0xAB);
    EXPECT_EQ(mem.write_hash, 0x570cae1c53bc6350ull);
    EXPECT_EQ(mem.write_count, 2u);
    mem.write64_slow(0x8C000020, 1);
    // A 64-bit store counts as two words, taking the count from 2 to 4.
    EXPECT_EQ(mem.write_count, 4u);
    test::Recorder dev;
    mem.map_mmio(0x10000000, 0x12000000, &dev);
    const u64 h = mem.write_hash;
    mem.write32_slow(0x10000000, 1);  // device stores are not hashed
    mem.write32_slow(0x00600000, 1);  // nor dropped ones
    EXPECT_EQ(mem.write_hash, h);
    EXPECT_EQ(mem.write_count, 4u);
}

TEST(WriteHash, AddressIsPhysicalAndMaskingTouchesOnlyWords) {
    // Each call builds a new memory, so a hash depends only on the mask setting and the stores
    // passed in.
    auto hash_of = [](bool mask, auto&& stores) {
        DcMemory mem;
        mem.write_hash_on = true;
        mem.mask_29bit = mask;
        stores(mem);
        return mem.write_hash;
    };
    auto cached = [](DcMemory& m) { m.write32_slow(0x8C000100, 0x8C001234); };
    auto uncached = [](DcMemory& m) { m.write32_slow(0xAC000100, 0x0C001234); };
    // The two stores differ in the top bits of both address and value. The addresses name one
    // physical word, and 0x8C001234 masked to 29 bits is 0x0C001234, so the hashes meet. Without
    // the mask the values keep them apart.
    EXPECT_EQ(hash_of(true, cached), hash_of(true, uncached));
    EXPECT_NE(hash_of(false, cached), hash_of(false, uncached));
    auto half_a = [](DcMemory& m) { m.write16_slow(0x8C000100, 0x0001); };
    auto half_b = [](DcMemory& m) { m.write16_slow(0x8C000100, 0x2001); };
    // These halfwords differ only in bit 13 and must stay distinct with masking on.
    EXPECT_NE(hash_of(true, half_a), hash_of(true, half_b));
}

TEST(WriteHash, LogWindowAndWatch) {
    DcMemory mem;
    mem.write_hash_on = true;
    mem.mask_29bit = true;
    mem.log_from = 1;
    // Stores are numbered from 0 and the end is exclusive, so 1 to 3 logs numbers 1 and 2.
    mem.log_to = 3;
    std::vector<std::string> log, watch;
    mem.write_log_hook = [&](u64 n, u32 a, u64 v, u32 s) {
        log.push_back(std::to_string(n) + " " + std::to_string(a) + " " + std::to_string(v) + " " +
                      std::to_string(s));
    };
    mem.watch_lo = 0x0C000104;
    // The end of the watch range is exclusive too: the byte at 0x0C000107 is inside and the word
    // at 0x0C000108 is not. The range is physical, so it matches both views used below.
    mem.watch_hi = 0x0C000108;
    mem.watch_hook = [&](u32 a, u32 v, u32 s) {
        watch.push_back(std::to_string(a) + " " + std::to_string(v) + " " + std::to_string(s));
    };
    mem.write32_slow(0x8C000100, 0xE0000001);  // 0
    mem.write32_slow(0xAC000104, 0xE0000002);  // 1: logged, watched
    mem.write8_slow(0x8C000107, 0xE3);         // 2: logged, watched
    mem.write32_slow(0x8C000108, 4);           // 3
    // The log hook gets the address as accessed but the masked value: 0xE0000002 becomes 2, while
    // the byte 0xE3 stays 227.
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::to_string(1) + " " + std::to_string(0xAC000104u) + " 2 4",
                       std::to_string(2) + " " + std::to_string(0x8C000107u) + " 227 1"}));
    // The watch hook gets the same address with the full value, 0xE0000002.
    EXPECT_EQ(watch, (std::vector<std::string>{
                         std::to_string(0xAC000104u) + " " + std::to_string(0xE0000002u) + " 4",
                         std::to_string(0x8C000107u) + " 227 1"}));
    // The watch works without the hash.
    mem.write_hash_on = false;
    watch.clear();
    mem.write64_slow(0x0C000100, 0x1111111122222222ull);
    // The store splits into words at 0x0C000100 and 0x0C000104, and only the second, the high
    // half, lies in the range.
    EXPECT_EQ(watch, (std::vector<std::string>{std::to_string(0x0C000104u) + " " +
                                               std::to_string(0x11111111u) + " 4"}));
    EXPECT_EQ(mem.write_count, 4u);
}

}  // namespace
}  // namespace vesta::mem
