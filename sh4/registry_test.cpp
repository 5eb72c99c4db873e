// The function registry: exact lookups through the cache, overlays told apart by signature,
// the containing-function search and the interpret switches. Each test uses its own addresses,
// since the registry is process-wide and keeps what was registered.
#include <gtest/gtest.h>

#include "sh4/interpret_list.h"
#include "sh4/runtime_internal.h"
#include "sh4/test_memory.h"

namespace vesta::sh4 {
namespace {

using testing::TestMemory;

// Distinct host functions to tell entries apart.
template <int N>
void fn(Ctx&, Memory&) {}
template <int N>
void resume_fn(Ctx&, Memory&, u32) {}

FunctionEntry unsigned_row(u32 start, u32 end, EntryFn e) {
    return {start, e, nullptr, 0, end, resume_fn<0>};
}
FunctionEntry signed_row(u32 start, u32 end, const u16* sig, u32 len, EntryFn e) {
    return {start, e, sig, len, end, resume_fn<0>};
}

void put_code(TestMemory& m, u32 addr, std::initializer_list<u16> halfwords) {
    for (u16 h : halfwords) {
        m.put16(addr, h);
        addr += 2;
    }
}

TEST(Registry, AliasesShareOneEntryAndOneCacheSlot) {
    const FunctionEntry rows[] = {unsigned_row(0x8C010000, 0x8C010040, fn<1>)};
    register_functions(rows, 1);
    EXPECT_EQ(find_function(0x8C010000, nullptr), fn<1>);
    EXPECT_EQ(fn_cache_slot(0x0C010000).tag, 0x0C010000u);  // stored masked
    EXPECT_EQ(fn_cache_slot(0x0C010000).fn, fn<1>);
    EXPECT_EQ(&fn_cache_slot(0x8C010000), &fn_cache_slot(0x0C010000));
    EXPECT_EQ(find_function(0x0C010000, nullptr), fn<1>);
    EXPECT_EQ(find_function(0xAC010000, nullptr), fn<1>);
    EXPECT_EQ(find_function(0x8C010002, nullptr), nullptr);  // inside is not a start
}

TEST(Registry, AnEmptyCacheSlotIsAMissEvenForAddressZero) {
    // Address 0's masked form is 0, which an empty slot's tag must never equal.
    const FunctionEntry rows[] = {unsigned_row(0x80000000, 0x80000010, fn<6>)};
    register_functions(rows, 1);
    ASSERT_EQ(fn_cache_slot(0).fn, nullptr);
    EXPECT_EQ(find_function(0xA0000000, nullptr), fn<6>);
    EXPECT_EQ(find_function(0, nullptr), fn<6>);
}

// Translated code calls a slot whose tag matches without looking at its pointer: a row
// without an entry must not put its address in a slot.
TEST(Registry, ARowWithoutAnEntryNeverEntersTheCache) {
    const FunctionEntry rows[] = {unsigned_row(0x0C012000, 0x0C012010, nullptr)};
    register_functions(rows, 1);
    EXPECT_EQ(find_function(0x8C012000, nullptr), nullptr);
    EXPECT_NE(fn_cache_slot(0x0C012000).tag, 0x0C012000u);
}

TEST(Registry, RegistrationEmptiesTheCache) {
    const FunctionEntry a[] = {unsigned_row(0x0C011000, 0x0C011010, fn<2>)};
    register_functions(a, 1);
    ASSERT_EQ(find_function(0x0C011000, nullptr), fn<2>);
    const FunctionEntry b[] = {unsigned_row(0x0C011100, 0x0C011110, fn<3>)};
    register_functions(b, 1);
    for (u32 i = 0; i < kFnCacheSlots; ++i) ASSERT_EQ(g_fn_cache[i].fn, nullptr) << i;
}

TEST(Registry, InterpretRangeWinsOverTheCache) {
    const FunctionEntry rows[] = {unsigned_row(0x0C012000, 0x0C012010, fn<4>)};
    register_functions(rows, 1);
    ASSERT_EQ(find_function(0x0C012000, nullptr), fn<4>);  // now cached
    set_interpret_range(0x8C012000, 0x8C012100);
    EXPECT_EQ(find_function(0x0C012000, nullptr), nullptr);
    EXPECT_TRUE(interpreted(0xAC0120FF));
    EXPECT_FALSE(interpreted(0x0C012100));
    set_interpret_range(0x8C012000, 0x8C012000);  // lo = hi: nothing forced
    EXPECT_EQ(find_function(0x0C012000, nullptr), fn<4>);
    set_interpret_range(0, 0);
}

TEST(Registry, InterpretListDropsEmptyPairsAndConsultsOnlyTheLastStart) {
    set_interpret_functions(
        {{0x100, 0x100}, {0x8C000500, 0x8C000400}, {0x100, 0x500}, {0x200, 0x300}});
    struct Row {
        u32 addr;
        bool interpreted;
    };
    const Row rows[] = {
        {0x0FF, false},
        {0x100, true},
        {0x1FF, true},
        {0x200, true},
        {0x2FF, true},
        {0x300, false},  // inside {0x100, 0x500}, but {0x200, 0x300} is the pair
                         // consulted
        {0x400, false},
        {0xA0000150, true},
        {0x0C000450, false},  // the reversed pair was dropped
    };
    for (const Row& r : rows) EXPECT_EQ(interpreted(r.addr), r.interpreted) << std::hex << r.addr;

    // The drop test compares the pairs as given, before the top bits are cleared; an empty
    // pair that survived would be the last start below 0x0C001300 and hide the pair around it.
    set_interpret_functions({{0x8C000600, 0x0C000700},  // end below start as given: dropped
                             {0x0C000800, 0x8C000900},  // kept as {0x0C000800, 0x0C000900}
                             {0x0C001000, 0x0C001400},
                             {0x0C001200, 0x0C001200}});
    const Row unmasked[] = {
        {0x0C000650, false},
        {0x8C000850, true},
        {0x0C000900, false},
        {0x0C001300, true},
    };
    for (const Row& r : unmasked)
        EXPECT_EQ(interpreted(r.addr), r.interpreted) << std::hex << r.addr;

    const FunctionEntry f[] = {unsigned_row(0x0C013000, 0x0C013010, fn<5>)};
    register_functions(f, 1);
    ASSERT_EQ(find_function(0x0C013000, nullptr), fn<5>);
    set_interpret_functions({{0x8C013000, 0x8C013010}});  // empties the cache too
    EXPECT_EQ(find_function(0x0C013000, nullptr), nullptr);
    EXPECT_FALSE(interpreted(0x150));  // the list was replaced
    set_interpret_functions({});
    EXPECT_EQ(find_function(0x0C013000, nullptr), fn<5>);
}

const u16 kSigA[] = {0x1111, 0x2222, 0x3333};
const u16 kSigB[] = {0x4444, 0x5555};

TEST(Registry, OverlayChosenByTheCodeInMemory) {
    const FunctionEntry rows[] = {
        signed_row(0x0C500020, 0x0C500040, kSigA, 3, fn<10>),
        signed_row(0x0C500020, 0x0C500030, kSigB, 2, fn<11>),
    };
    register_functions(rows, 2);
    TestMemory m;
    EXPECT_EQ(find_function(0x8C500020, &m), nullptr);  // neither overlay loaded
    put_code(m, 0x8C500020, {0x4444, 0x5555});
    EXPECT_EQ(find_function(0x8C500020, &m), fn<11>);
    put_code(m, 0x8C500020, {0x1111, 0x2222, 0x3333});
    EXPECT_EQ(find_function(0x8C500020, &m), fn<10>);
    EXPECT_EQ(find_function(0x0C500020, &m), fn<10>);
    put_code(m, 0x8C500020, {0x1111, 0x2222, 0x3334});  // last signed halfword differs
    EXPECT_EQ(find_function(0x8C500020, &m), nullptr);
    EXPECT_EQ(fn_cache_slot(0x0C500020).fn, nullptr);  // signed hits are never cached
}

TEST(Registry, SignatureIsReadAtTheAddressAsCalled) {
    // A slow-path memory sees the address with its top bits, as the caller passed it.
    const FunctionEntry rows[] = {signed_row(0x0C501020, 0x0C501040, kSigB, 2, fn<12>)};
    register_functions(rows, 1);
    TestMemory m(false);
    put_code(m, 0xAC501020, {0x4444, 0x5555});
    EXPECT_EQ(find_function(0xAC501020, &m), fn<12>);
    ASSERT_EQ(m.slow.size(), 2u);
    EXPECT_EQ(m.slow[0], (TestMemory::Access{'r', 2, 0xAC501020, 0x4444}));
    EXPECT_EQ(m.slow[1], (TestMemory::Access{'r', 2, 0xAC501022, 0x5555}));
}

TEST(Registry, LookupWithoutMemorySkipsSignedRows) {
    const FunctionEntry rows[] = {
        signed_row(0x0C502020, 0x0C502040, kSigA, 3, fn<13>),
        signed_row(0x0C502100, 0x0C502140, kSigA, 3, fn<14>),
        unsigned_row(0x0C502100, 0x0C502140, fn<15>),
    };
    register_functions(rows, 3);
    EXPECT_EQ(find_function(0x8C502020, nullptr), nullptr);
    EXPECT_EQ(find_function(0x8C502100, nullptr), fn<15>);
}

TEST(Registry, UnsignedFallbackIsCachedAndThenWins) {
    // Registered unsigned first: the sort still puts the signed row ahead of it.
    const FunctionEntry rows[] = {
        unsigned_row(0x0C503000, 0x0C503040, fn<17>),
        signed_row(0x0C503000, 0x0C503040, kSigB, 2, fn<16>),
    };
    register_functions(rows, 2);
    TestMemory m;
    put_code(m, 0x8C503000, {0x4444, 0x5555});
    EXPECT_EQ(find_function(0x8C503000, &m), fn<16>);
    put_code(m, 0x8C503000, {0x0009, 0x0009});
    EXPECT_EQ(find_function(0x8C503000, &m), fn<17>);
    EXPECT_EQ(fn_cache_slot(0x0C503000).fn, fn<17>);
    put_code(m, 0x8C503000, {0x4444, 0x5555});
    EXPECT_EQ(find_function(0x8C503000, &m), fn<17>);  // from the cache, no signature check
}

TEST(Registry, CacheNeverHoldsSignedRows) {
    const FunctionEntry rows[] = {signed_row(0x0C504000, 0x0C504040, kSigA, 3, fn<18>)};
    register_functions(rows, 1);
    TestMemory m;
    put_code(m, 0x8C504000, {0x1111, 0x2222, 0x3333});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(find_function(0x8C504000, &m), fn<18>);
    for (u32 i = 0; i < kFnCacheSlots; ++i) ASSERT_NE(g_fn_cache[i].fn, fn<18>) << i;
}

TEST(Registry, ContainingFunction) {
    const FunctionEntry rows[] = {
        unsigned_row(0x0C505000, 0x0C505040, fn<20>),
        unsigned_row(0x0C505010, 0x0C505020, fn<21>),  // runs inside the first one's range
        {0x0C505100, fn<22>, nullptr, 0, 0, nullptr},  // a host hook: never contains anything
    };
    register_functions(rows, 3);
    TestMemory m;
    struct Row {
        u32 pc;
        EntryFn expected;
    };
    const Row cases[] = {
        {0x8C505000, fn<20>},
        {0x8C50500E, fn<20>},
        {0x8C505010, fn<21>},
        {0x8C50501E, fn<21>},
        {0x8C505020, fn<20>},  // past the inner function: the outer one
                               // again
        {0x8C50503E, fn<20>},
        {0x8C505040, nullptr},  // end is outside
        {0x8C505100, nullptr},
        {0x8C504FFE, nullptr},
    };
    for (const Row& r : cases) {
        const FunctionEntry* c = find_containing(r.pc, m);
        EXPECT_EQ(c ? c->entry : nullptr, r.expected) << std::hex << r.pc;
    }
    EXPECT_EQ(find_function(0x8C505100, nullptr), fn<22>);
}

TEST(Registry, ContainingOverlayNeedsItsCodeInMemory) {
    static const u16 kC[] = {0xAAAA}, kD[] = {0xBBBB};  // rows keep pointing at these
    const FunctionEntry rows[] = {
        signed_row(0x0C506000, 0x0C506020, kC, 1, fn<23>),
        signed_row(0x0C506000, 0x0C506040, kD, 1, fn<24>),
    };
    register_functions(rows, 2);
    TestMemory m;
    EXPECT_EQ(find_containing(0x8C506010, m), nullptr);
    m.put16(0x0C506000, 0xBBBB);  // read at the stored, masked start
    EXPECT_EQ(find_containing(0x8C506010, m)->entry, fn<24>);
    EXPECT_EQ(find_containing(0x8C506030, m)->entry, fn<24>);
    m.put16(0x0C506000, 0xAAAA);
    EXPECT_EQ(find_containing(0x8C506010, m)->entry, fn<23>);
    EXPECT_EQ(find_containing(0x8C506030, m), nullptr);
}

TEST(Registry, ContainingSearchLooksAtMost1024Records) {
    // One long function followed by n small ones inside its range, each ending before the pc.
    auto build = [](u32 base, u32 n) {
        std::vector<FunctionEntry> rows;
        rows.push_back(unsigned_row(base, base + 0x10000, fn<30>));
        for (u32 i = 1; i <= n; ++i)
            rows.push_back(unsigned_row(base + 2 * i, base + 2 * i + 2, fn<31>));
        register_functions(rows.data(), rows.size());
    };
    TestMemory m;
    build(0x0C600000, 1023);  // 1,023 records after it: the walk reaches it as the 1,024th
    EXPECT_EQ(find_containing(0x0C608000, m)->entry, fn<30>);
    build(0x0C700000, 1024);  // one more: out of reach
    EXPECT_EQ(find_containing(0x0C708000, m), nullptr);
}

}  // namespace
}  // namespace vesta::sh4
