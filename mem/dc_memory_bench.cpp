// Costs of the memory map's slow path, with the windows of a run mapped.
#include <benchmark/benchmark.h>

#include "mem/dc_memory.h"

namespace {

using vesta::u32;
using vesta::mem::DcMemory;
using vesta::mem::NullRegion;
using vesta::mem::RegisterFile;

// Twenty-three windows, as a run maps them; the ones the benchmarks reach come last.
struct Machine {
    DcMemory mem;
    NullRegion null;
    RegisterFile regs{0x00710000, 0x100};
    RegisterFile ta{0x10000000, 0x20};
    Machine() {
        // Padding for the window search: 0x80-byte windows at a 0x100 stride, the last ending at
        // 0x00401380, clear of every address used below.
        for (u32 i = 0; i < 20; ++i)
            mem.map_mmio(0x00400000 + 0x100 * i, 0x00400080 + 0x100 * i, &null);
        mem.map_mmio(0x00710000, 0x00710100, &regs);
        mem.map_mmio(0x10000000, 0x12000000, &ta);
        mem.map_p4(0xFFD00000, 0xFFD00010, &null);
        // Does nothing, so device timings include the bare cost of calling the hook.
        mem.mmio_hook = [] {};
    }
};

void BM_RamReadSlow(benchmark::State& state) {
    Machine m;
    u32 a = 0;
    for (auto _ : state) {
        // The mask keeps addresses word-aligned and wraps them after 16 MB, the size of main RAM.
        benchmark::DoNotOptimize(m.mem.read32_slow(0x8C000000 | (a & 0xFFFFFC)));
        a += 4;
    }
}
BENCHMARK(BM_RamReadSlow);

void BM_RamWriteSlow(benchmark::State& state) {
    Machine m;
    u32 a = 0;
    for (auto _ : state) {
        m.mem.write32_slow(0x8C000000 | (a & 0xFFFFFC), a);
        a += 4;
    }
}
BENCHMARK(BM_RamWriteSlow);

// Same stores as BM_RamWriteSlow, so the difference between the two is the cost of hashing.
void BM_RamWriteHashed(benchmark::State& state) {
    Machine m;
    m.mem.write_hash_on = true;
    u32 a = 0;
    for (auto _ : state) {
        m.mem.write32_slow(0x8C000000 | (a & 0xFFFFFC), a);
        a += 4;
    }
}
BENCHMARK(BM_RamWriteHashed);

void BM_DeviceReadLastWindow(benchmark::State& state) {
    Machine m;
    // Matched as 0x00710004, after the twenty null windows have been passed over.
    for (auto _ : state) benchmark::DoNotOptimize(m.mem.read32_slow(0xA0710004));
}
BENCHMARK(BM_DeviceReadLastWindow);

void BM_UnmappedRead(benchmark::State& state) {
    Machine m;
    // No window covers this address, so each read searches the whole list and then counts a fault.
    for (auto _ : state) benchmark::DoNotOptimize(m.mem.read32_slow(0x00600000));
}
BENCHMARK(BM_UnmappedRead);

void BM_FlushToRam(benchmark::State& state) {
    Machine m;
    // QACR0 bits 4-2 = 3 select area 3, so flushes of queue 0 go to 0x0C000000 and up.
    m.mem.write32_slow(0xFF000038, 0x0C);
    u32 a = 0;
    for (auto _ : state) {
        // Steps of 64 keep bit 5 clear, which stays on queue 0 and therefore on QACR0.
        m.mem.sq_flush(0xE0000000 | (a & 0x3FFFFC0));
        a += 64;
    }
}
BENCHMARK(BM_FlushToRam);

void BM_FlushToVram32(benchmark::State& state) {
    Machine m;
    m.mem.write32_slow(0xFF000038, 0x04);
    u32 a = 0;
    for (auto _ : state) {
        // Area 1 with bit 24 set gives 0x05000000, the 32-bit path; the mask wraps after its 8 MB.
        m.mem.sq_flush(0xE1000000 | (a & 0x7FFFC0));
        a += 64;
    }
}
BENCHMARK(BM_FlushToVram32);

void BM_FlushToDevice(benchmark::State& state) {
    Machine m;
    // Area 4: the flush lands at 0x10000000, the start of the `ta` window.
    m.mem.write32_slow(0xFF000038, 0x10);
    for (auto _ : state) m.mem.sq_flush(0xE0000000);
}
BENCHMARK(BM_FlushToDevice);

}  // namespace

BENCHMARK_MAIN();
