// The slow path allocates nothing: every guest access of a run, once its fault keys are known,
// goes through the map without touching the heap. Its own program, since it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "mem/dc_memory.h"
#include "mem/serial_capture.h"

namespace {
std::size_t g_allocations = 0;
}

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vesta::mem {
namespace {

// Touches every kind of place the map decodes, with every access width.
void run_accesses(DcMemory& mem) {
    const u32 addrs[] = {0x8C000100, 0xA5000100, 0x04000100, 0x00800100, 0x00200100,
                         0x00000100, 0x7C000100, 0xE0000100, 0x005F6904, 0x10000000,
                         0xFFA00000, 0xFFE8000C, 0xF4000000, 0x00600000};
    for (u32 a : addrs) {
        mem.write8_slow(a, 1);
        mem.write16_slow(a, 2);
        mem.write32_slow(a, 3);
        mem.write64_slow(a, 4);
        mem.read8_slow(a);
        mem.read16_slow(a);
        mem.read32_slow(a);
        mem.read64_slow(a);
    }
    mem.write32_slow(0xFF000038, 0x10);
    mem.write32_slow(0xFF00003C, 0x0C);
    mem.read32_slow(0xFF000024);
    mem.write32_slow(0xF6000000, 0xE0000100);
    mem.read32_slow(0xF7000000);
    mem.sq_write32(0xE0000000, 5);
    mem.sq_flush(0xE0000000);  // to the device window
    mem.sq_flush(0xE0000020);  // to main RAM
}

TEST(SlowPath, AllocatesNothing) {
    DcMemory mem;
    RegisterFile regs(0x005F6900, 0x40);
    RegisterFile ta(0x10000000, 0x20);
    RegisterFile dmac(0xFFA00000, 0x44);
    NullRegion null;
    SerialCapture serial;
    serial.text.reserve(256);
    // A run's worth of windows, the ones used here last.
    for (u32 i = 0; i < 16; ++i)
        mem.map_mmio(0x00400000 + 0x100 * i, 0x00400080 + 0x100 * i, &null);
    mem.map_mmio(0x005F6900, 0x005F6940, &regs);
    mem.map_mmio(0x10000000, 0x12000000, &ta);
    mem.map_p4(0xF0000000, 0xF8000000, &null);
    mem.map_p4(0xFFA00000, 0xFFA00044, &dmac);
    mem.map_p4(0xFFE80000, 0xFFE80028, &serial);
    u64 hooks = 0;
    mem.mmio_hook = [&hooks] { ++hooks; };
    mem.fault_hook = [&hooks](u32, u32, bool) { ++hooks; };
    mem.watch_hook = [&hooks](u32, u32, u32) { ++hooks; };
    mem.write_log_hook = [&hooks](u64, u32, u64, u32) { ++hooks; };
    mem.watch_lo = 0x0C000000;
    mem.watch_hi = 0x0D000000;
    mem.write_hash_on = true;
    mem.log_from = 0;
    mem.log_to = ~u64{0};
    run_accesses(mem);  // learns the fault keys
    const u64 faults = mem.faults.total;

    const std::size_t before = g_allocations;
    ASSERT_GT(before, 0u);  // the count sees the map's own buffers and windows
    run_accesses(mem);
    EXPECT_EQ(g_allocations, before);
    EXPECT_GT(mem.faults.total, faults);  // the faults were seen again, only counted

    // The journal grows only its own array.
    mem.journal_on = true;
    mem.journal.reserve(4096);
    const std::size_t journaling = g_allocations;
    run_accesses(mem);
    EXPECT_EQ(g_allocations, journaling);
    EXPECT_FALSE(mem.journal.empty());
    EXPECT_GT(hooks, 0u);
}

}  // namespace
}  // namespace vesta::mem
