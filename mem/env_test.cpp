// Behaviour chosen by environment switches, which are read once per process: ctest runs this
// program once per setting, each run selecting the cases that setting must pass.
#include <gtest/gtest.h>

#include <functional>

#include "mem/dc_memory.h"
#include "mem/test_handlers.h"

namespace vesta::mem {
namespace {

// Every switch of the instruments, with whether inline stores may stay on.
struct FastCase {
    const char* what;
    std::function<void(DcMemory&)> set;
    bool inline_stores;
};

// Both fast-path tests walk this table. A watch costs the inline stores just when a hook is set
// and its range is not empty; either half alone leaves them on.
const FastCase kFastCases[] = {
    {"nothing on", [](DcMemory&) {}, true},
    {"journal", [](DcMemory& m) { m.journal_on = true; }, false},
    {"write hash", [](DcMemory& m) { m.write_hash_on = true; }, false},
    {"watch hook, empty range", [](DcMemory& m) { m.watch_hook = [](u32, u32, u32) {}; }, true},
    {"watch hook, lo == hi",
     [](DcMemory& m) {
         m.watch_hook = [](u32, u32, u32) {};
         m.watch_lo = m.watch_hi = 0x0C000000;
     },
     true},
    {"watch hook and range",
     [](DcMemory& m) {
         m.watch_hook = [](u32, u32, u32) {};
         m.watch_lo = 0x0C000000;
         m.watch_hi = 0x0C000004;
     },
     false},
    {"range without hook",
     [](DcMemory& m) {
         m.watch_lo = 0x0C000000;
         m.watch_hi = 0x0C000004;
     },
     true},
};

TEST(FastPathOn, FieldsFollowTheInstruments) {
    for (const FastCase& c : kFastCases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        EXPECT_EQ(mem.ram, mem.main_ram);
        EXPECT_EQ(mem.fast_writes, 1);
        EXPECT_EQ(mem.sq, mem.sq_data);
        c.set(mem);
        // The setters assign plain fields; this call is what turns them into ram, fast_writes, sq
        // and the masks, so it has to follow them.
        mem.refresh_fast_path();
        EXPECT_EQ(mem.ram, mem.main_ram);  // reads stay inline
        EXPECT_EQ(mem.fast_writes, c.inline_stores ? 1 : 0);
        EXPECT_EQ(mem.sq, c.inline_stores ? mem.sq_data : nullptr);
        // and translated code's window masks with them
        EXPECT_EQ(mem.masks().rd, Memory::kFastWindowMask);
        EXPECT_EQ(mem.masks().wr, c.inline_stores ? Memory::kFastWindowMask : 0u);
        // Entry 2 stays set whatever the instruments do, as the read window does, while entry 6
        // drops to 0 together with the write window.
        EXPECT_EQ(mem.masks().single[2], Memory::kFastSingleMask | 3u);
        EXPECT_EQ(mem.masks().single[6], c.inline_stores ? Memory::kFastSingleMask | 3u : 0u);
    }
}

// With inline stores off every store reaches the journal, including store-queue words.
TEST(FastPathOn, JournaledStoresTakeTheSlowPath) {
    DcMemory mem;
    mem.journal_on = true;
    mem.refresh_fast_path();
    Memory& guest = mem;
    guest.write32(0x8C000010, 7);
    guest.write16(0x8C000014, 8);
    guest.write8(0x8C000016, 9);
    guest.write32(0xE0000004, 10);
    // Each of the four stores is at most 32 bits wide, so each makes one record. The last keeps
    // its store-queue address and also lands in sq_data[1], since 0xE0000004 is word 1 of the
    // queue.
    ASSERT_EQ(mem.journal.size(), 4u);
    EXPECT_EQ(mem.journal[3].addr, 0xE0000004u);
    EXPECT_EQ(mem.sq_data[1], 10u);
    EXPECT_EQ(guest.read32(0x8C000010), 7u);
}

// Here inline_stores is not consulted: even the case with nothing on must end with null pointers
// and zero masks.
TEST(FastPathOff, EveryAccessTakesTheSlowAccessors) {
    for (const FastCase& c : kFastCases) {
        SCOPED_TRACE(c.what);
        DcMemory mem;
        c.set(mem);
        mem.refresh_fast_path();
        EXPECT_EQ(mem.ram, nullptr);
        EXPECT_EQ(mem.fast_writes, 0);
        EXPECT_EQ(mem.sq, nullptr);
        EXPECT_EQ(mem.masks().rd, 0u);
        EXPECT_EQ(mem.masks().wr, 0u);
        for (const u32 single : mem.masks().single) EXPECT_EQ(single, 0u);
    }
    // Still the same memory behind the interface, and stores are seen by the instruments.
    DcMemory mem;
    int watched = 0;
    mem.watch_hook = [&](u32, u32, u32) { ++watched; };
    // The range is compared with the physical address: 0x8C000010 counts as 0x0C000010 and is
    // seen. The store-queue address 0xE0000004 lies outside it, so the two stores below give one
    // hit.
    mem.watch_lo = 0x0C000000;
    mem.watch_hi = 0x0D000000;
    Memory& guest = mem;
    guest.write32(0x8C000010, 7);
    guest.write32(0xE0000004, 10);
    EXPECT_EQ(guest.read32(0xAC000010), 7u);
    EXPECT_EQ(mem.main_ram[0x10], 7);
    EXPECT_EQ(mem.sq_data[1], 10u);
    EXPECT_EQ(watched, 1);
}

TEST(TraceOn, ControlWritesAndFlushesArePrinted) {
    DcMemory mem;
    test::Recorder ta;
    mem.map_mmio(0x10000000, 0x12000000, &ta);
    mem.sq_data[0] = 0x11111111;
    mem.sq_data[1] = 0x22222222;
    mem.sq_data[8] = 0x33333333;
    // This pair of writes maps the page at 0xE0000000 to 0x10000000, which the second flush relies
    // on.
    mem.utlb_write(0xF7000000, 0x10000100);
    mem.utlb_write(0xF6000000, 0xE0000100);
    ::testing::internal::CaptureStderr();
    // All ones are written, yet the flush reports qacr 1c. Those bits shifted left by 24, with the
    // 0x1240 of the flush address, give the target 0x1c001240.
    mem.write32_slow(0xFF000038, 0xFFFFFFFF);
    mem.sq_flush(0xE0001240);
    mem.write32_slow(0xFF000010, 1);
    // After the write of 1 to 0xFF000010 the target comes from the mapping set up above, so it is
    // 0x10000020 although qacr is 0. Address bit 5 picks the second queue, whose first word is
    // sq_data[8].
    mem.sq_flush(0xE0000020);
    // Reads are not traced: the expected text has no line for this one.
    mem.read32_slow(0xFF000038);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ccn: write32 ff000038 = ffffffff\n"
              "sq: flush e0001240 -> 1c001240 qacr 0000001c w0 11111111 w1 22222222\n"
              "ccn: write32 ff000010 = 00000001\n"
              "sq: flush e0000020 -> 10000020 qacr 00000000 w0 33333333 w1 00000000\n");
}

TEST(TraceOff, NothingIsPrinted) {
    DcMemory mem;
    ::testing::internal::CaptureStderr();
    mem.write32_slow(0xFF000038, 0x10);
    // The test maps no device at the target, 0x10000000, and even so the flush must leave stderr
    // empty.
    mem.sq_flush(0xE0000000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vesta::mem
