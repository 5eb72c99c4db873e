// The inline fast paths of vesta::Memory: which addresses reach main RAM directly, which land
// in the store-queue words, and which go through a (counted) slow accessor.
#include <gtest/gtest.h>

#include <cstring>

#include "sh4/abi.h"
#include "sh4/test_memory.h"

namespace vesta {
namespace {

using testing::TestMemory;

enum class Op { R8, R16, R32, W8, W16, W32, Pair };
// Ram means no slow access at all, Slow exactly one, and Sq a word stored in the queue array
// without a slow access.
enum class Where { Ram, Slow, Sq };

// The flags default to on, so a row names them only when it takes a fast path away.
struct Row {
    const char* what;
    Op op;
    u32 addr;
    Where where;
    bool with_ram = true;
    bool fast = true;
    bool with_sq = true;
};

// Indexed by the enum's value, so the names must keep the order of Op.
const char* name(Op op) {
    constexpr const char* kNames[] = {"read8",   "read16",  "read32",    "write8",
                                      "write16", "write32", "write_pair"};
    return kNames[static_cast<int>(op)];
}

u32 size_of(Op op) {
    switch (op) {
        case Op::R8:
        case Op::W8:
            return 1;
        case Op::R16:
        case Op::W16:
            return 2;
        default:
            return 4;
    }
}

// An address counts as RAM when its top three bits are not 7 and its bits 26-28 are those of
// 0x0C000000. 0x8BFFFFFC leaves 0x08000000 under that mask and goes slow. Inside the area, the
// offset in 16 MB must also leave room for the whole access, whichever mirror is used: 0xAFFFFFFD
// has offset 0xFFFFFD, past the last word offset 0xFFFFFC, so a read32 there goes slow.
const Row kRows[] = {
    {"read32 at the last whole word of RAM", Op::R32, 0x8CFFFFFC, Where::Ram},
    {"read32 one byte past it", Op::R32, 0x8CFFFFFD, Where::Slow},
    {"read32 two bytes past it", Op::R32, 0x8CFFFFFE, Where::Slow},
    {"read32 at the last byte", Op::R32, 0x8CFFFFFF, Where::Slow},
    {"read16 at the last halfword", Op::R16, 0x8CFFFFFE, Where::Ram},
    {"read16 at the last byte", Op::R16, 0x8CFFFFFF, Where::Slow},
    {"write32 one byte past the last word", Op::W32, 0x8CFFFFFD, Where::Slow},
    {"write16 at the last byte", Op::W16, 0x8CFFFFFF, Where::Slow},
    {"write16 at the last halfword", Op::W16, 0x8CFFFFFE, Where::Ram},
    {"P1 alias", Op::R8, 0x8C010000, Where::Ram},
    {"P2 alias", Op::R8, 0xAC010000, Where::Ram},
    {"P3 alias", Op::R32, 0xCC010000, Where::Ram},
    {"U0 address", Op::R8, 0x0C010000, Where::Ram},
    {"second 16 MB mirror", Op::R8, 0x0D010000, Where::Ram},
    {"misaligned word inside RAM", Op::R32, 0x8C010001, Where::Ram},
    {"misaligned halfword store inside RAM", Op::W16, 0x8C010003, Where::Ram},
    {"misaligned word store in the last word", Op::W32, 0x8CFFFFFA, Where::Ram},
    {"fourth mirror", Op::W32, 0x8F010000, Where::Ram},
    {"last word of P2's fourth mirror", Op::W32, 0xAFFFFFFC, Where::Ram},
    {"read32 one byte past P2's fourth mirror", Op::R32, 0xAFFFFFFD, Where::Slow},
    {"read32 one byte past a P3 mirror", Op::R32, 0xCCFFFFFD, Where::Slow},
    {"U0 mirror at 0x2C000000", Op::R16, 0x2C000000, Where::Ram},
    {"U0 mirror at 0x4C000000", Op::R32, 0x4C010000, Where::Ram},
    {"last halfword of the top U0 mirror", Op::W16, 0x6FFFFFFE, Where::Ram},
    {"read16 at the last byte of a U0 mirror", Op::R16, 0x4CFFFFFF, Where::Slow},
    {"word just below area 3", Op::R32, 0x8BFFFFFC, Where::Slow},
    {"P4's last byte with the area-3 bits", Op::R8, 0xEFFFFFFF, Where::Slow},
    {"area 7 in P1", Op::R8, 0x9C000000, Where::Slow},
    {"P4 with the area-3 bits", Op::R8, 0xEC010000, Where::Slow},
    {"P4 word store with the area-3 bits", Op::W32, 0xEC010000, Where::Slow},
    {"area 4", Op::R32, 0x10000000, Where::Slow},
    {"area 7 bits", Op::R32, 0x1C000000, Where::Slow},
    {"area 0", Op::W32, 0x80000000, Where::Slow},
    {"byte store to the store queues", Op::W8, 0xE0000010, Where::Slow},
    {"halfword store to the store queues", Op::W16, 0xE0000010, Where::Slow},
    {"word store to the store queues", Op::W32, 0xE0000010, Where::Sq},
    {"word store at the queues' top alias", Op::W32, 0xE3FFFFE4, Where::Sq},
    {"word store past the queues", Op::W32, 0xE4000000, Where::Slow},
    {"word store to the queues without sq", Op::W32, 0xE0000010, Where::Slow, true, true, false},
    {"read without ram", Op::R32, 0x8C010000, Where::Slow, false, false},
    {"write without fast writes", Op::W32, 0x8C010000, Where::Slow, true, false},
    {"byte write without fast writes", Op::W8, 0x8C010000, Where::Slow, true, false},
};

// Every row through one set of accessors: `read` gives what an access loads, `write` stores a
// value; `extends` says whether bytes and halfwords come sign-extended.
template <class Read, class Write>
void check_rows(Read read, Write write, bool extends) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.what) + ": " + name(row.op));
        // A new memory for every row, so that the slow accesses counted below belong to this row
        // alone.
        TestMemory m(row.with_ram, row.fast, row.with_sq);
        const u32 size = size_of(row.op);
        // Keeps the low `size` bytes: 0x11, 0x2211 or 0x44332211. The bytes all differ, so a
        // swapped or shifted access shows. The 64-bit shift matters for words, where it is by 32.
        const u64 value = 0x8877665544332211ull & ((u64{1} << (8 * size)) - 1);
        const u32 off = row.addr & 0xFFFFFF;
        const bool is_read = row.op == Op::R8 || row.op == Op::R16 || row.op == Op::R32;
        if (is_read) {
            // The same bytes are visible either way; only the path differs.
            for (u32 i = 0; i < size; ++i) m.byte(row.addr + i) = static_cast<u8>(value >> (8 * i));
            // Sign extension stops at 32 bits, the width of a guest register: the outer u32 keeps
            // the upper half of `want` 0.
            const u64 want = !extends || size == 4 ? value
                             : size == 1           ? u32(i32(i8(value)))
                                                   : u32(i32(i16(value)));
            EXPECT_EQ(read(m, row.op, row.addr), want);
        } else {
            write(m, row.op, row.addr, value);
        }
        switch (row.where) {
            case Where::Ram:
                EXPECT_TRUE(m.slow.empty());
                if (!is_read) {
                    // Starts at 0 because the copy fills only `size` bytes; the rest must compare
                    // equal to the zero upper bytes of `value`.
                    u64 stored = 0;
                    std::memcpy(&stored, m.ram_bytes.data() + off, size);
                    EXPECT_EQ(stored, value);
                }
                break;
            case Where::Slow:
                // The entry is read next, so an empty log must stop here. The failure leaves
                // check_rows, and the remaining rows are not run.
                ASSERT_EQ(m.slow.size(), 1u);
                // The slow accessor must see the guest address unmasked, with its segment and
                // mirror bits, since it decides what lies there.
                EXPECT_EQ(m.slow[0],
                          (TestMemory::Access{is_read ? 'r' : 'w', size, row.addr, value}));
                break;
            case Where::Sq:
                EXPECT_TRUE(m.slow.empty());
                // Address bits 2-5 pick the word: 0xE0000010 lands in word 4 and 0xE3FFFFE4 in
                // word 9.
                EXPECT_EQ(m.sq_words[(row.addr >> 2) & 15], value);
                break;
        }
    }
}

TEST(MemoryFastPath, EachAddressTakesItsPath) {
    // The accessors return unsigned u8 and u16, so narrow reads arrive zero-extended and `extends`
    // is false.
    check_rows(
        [](TestMemory& m, Op op, u32 a) -> u64 {
            return op == Op::R8 ? m.read8(a) : op == Op::R16 ? m.read16(a) : m.read32(a);
        },
        [](TestMemory& m, Op op, u32 a, u64 v) {
            if (op == Op::W8)
                m.write8(a, static_cast<u8>(v));
            else if (op == Op::W16)
                m.write16(a, static_cast<u16>(v));
            else
                m.write32(a, static_cast<u32>(v));
        },
        false);
}

// Translated code carries its own copy of the fast paths (the forms of sh4/abi.h, with the
// memory's state taken once into a Fast): every address must take the path Memory's accessors
// take, with the same value.
TEST(MemoryFastPath, TranslatedFormsTakeTheSamePaths) {
    using namespace sh4::forms;
    check_rows(
        [](TestMemory& m, Op op, u32 a) -> u64 {
            // A Fast is a snapshot of one memory's fast-path state, so it is taken anew for each
            // row's memory.
            const Fast f = fast_of(m);
            return op == Op::R8 ? rd8(m, f, a) : op == Op::R16 ? rd16(m, f, a) : rd32(m, f, a);
        },
        [](TestMemory& m, Op op, u32 a, u64 v) {
            const Fast f = fast_of(m);
            // The store forms take a u32 at every width; `value` was already cut to the size of
            // the access.
            if (op == Op::W8)
                wr8(m, f, a, u32(v));
            else if (op == Op::W16)
                wr16(m, f, a, u32(v));
            else
                wr32(m, f, a, u32(v));
        },
        true);
}

// A translated 64-bit FMOV takes both words from RAM or hands the whole pair to the memory's
// accessors word by word, which must leave the same values and the same slow accesses as the
// memory's own pair accessors.
TEST(MemoryFastPath, TranslatedPairsTakeTheSamePaths) {
    // The interesting pairs straddle a border. 0x8CFFFFFC has its second word at 0x8D000000, the
    // next mirror, which is RAM again at offset 0. 0x0FFFFFFC, 0xAFFFFFFC and 0x6FFFFFFC have
    // theirs just past area 3, so one word is fast and the other slow. 0xE0000038 stores into
    // queue words 14 and 15, and 0xA0800000 is slow for both words.
    const u32 kAddrs[] = {0x8C010000, 0x8CFFFFF8, 0x8CFFFFFC, 0x0FFFFFFC, 0xAFFFFFF8, 0xAFFFFFFC,
                          0xCC010000, 0x6FFFFFFC, 0xE0000038, 0xA0800000, 0x8C010004, 0x8DFFFFF4};
    for (const u32 a : kAddrs) {
        SCOPED_TRACE(::testing::Message() << std::hex << a);
        // Two memories get the same contents and accesses: `got` through the translated forms,
        // `want` through the pair accessors, whose results are the reference.
        TestMemory want, got;
        const sh4::forms::Fast f = sh4::forms::fast_of(got);
        for (TestMemory* m : {&want, &got}) {
            m->put32(a, 0x11223344);
            m->put32(a + 4, 0x55667788);
            // Drops whatever filling the memory logged, so that the logs compared below hold only
            // the pair accesses.
            m->slow.clear();
        }
        u32 hi = 0, lo = 0;
        sh4::forms::rd64(got, f, a, hi, lo);
        EXPECT_EQ((u64{hi} << 32) | lo, sh4::read_pair(want, a));
        // The form takes the pair as two words, high half first: 0x01020304 and 0x05060708, the
        // same value that write_pair gets whole.
        sh4::forms::wr64(got, f, a, 0x0102030405060708ull >> 32, 0x05060708u);
        sh4::write_pair(want, a, 0x0102030405060708ull);
        // The log is not cleared between the load and the store, so this compares the order and
        // values of both.
        EXPECT_EQ(got.slow, want.slow);
        // Comparing all of RAM also catches a store that went to a wrong offset.
        EXPECT_EQ(std::memcmp(got.ram_bytes.data(), want.ram_bytes.data(), got.ram_bytes.size()),
                  0);
        EXPECT_EQ(std::vector<u32>(got.sq_words, got.sq_words + 16),
                  std::vector<u32>(want.sq_words, want.sq_words + 16));
    }
}

TEST(MemoryFastPath, PairStoreSplitsAcrossStoreQueueWords) {
    TestMemory m(true, true, true);
    // The first word's index is 0x3C / 4 = 15. The second, at 0xE0000040, has index 16, which the
    // mask of 15 wraps to 0.
    sh4::write_pair(m, 0xE000003C, 0x1111222233334444ull);
    EXPECT_TRUE(m.slow.empty());
    EXPECT_EQ(m.sq_words[15], 0x11112222u);
    EXPECT_EQ(m.sq_words[0], 0x33334444u);
}

TEST(MemoryFastPath, PairPutsTheHighHalfAtTheLowerAddress) {
    TestMemory m;
    m.put32(0x8CFFFFFC, 0xAAAABBBB);
    m.put32(0x8D000000, 0xCCCCDDDD);  // the next mirror: RAM offset 0
    // Both halves pass the RAM test on their own, so the pair wraps from the end of RAM to its
    // start without a slow access.
    EXPECT_EQ(sh4::read_pair(m, 0x8CFFFFFC), 0xAAAABBBBCCCCDDDDull);
    EXPECT_TRUE(m.slow.empty());
    // The low half overwrites the 0xAAAABBBB stored above, so a stale word at 0x8CFFFFFC would be
    // noticed.
    sh4::write_pair(m, 0x8CFFFFF8, 0x0102030405060708ull);
    EXPECT_EQ(m.read32(0x8CFFFFF8), 0x01020304u);
    EXPECT_EQ(m.read32(0x8CFFFFFC), 0x05060708u);
}

TEST(MemoryFastPath, PairOutsideRamUsesTwoSlowWordsHighFirst) {
    TestMemory m;
    // The address has none of the area-3 bits set, so each half becomes its own 32-bit slow
    // access, logged in the order made.
    sh4::write_pair(m, 0xA0800000, 0x0102030405060708ull);
    ASSERT_EQ(m.slow.size(), 2u);
    EXPECT_EQ(m.slow[0], (TestMemory::Access{'w', 4, 0xA0800000, 0x01020304}));
    EXPECT_EQ(m.slow[1], (TestMemory::Access{'w', 4, 0xA0800004, 0x05060708}));
    // Without this the two writes would still be counted among the reads.
    m.slow.clear();
    EXPECT_EQ(sh4::read_pair(m, 0xA0800000), 0x0102030405060708ull);
    EXPECT_EQ(m.slow.size(), 2u);
}

}  // namespace
}  // namespace vesta
