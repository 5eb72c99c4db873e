// Cost of hashing textures for packs and dumps; not a test: run build/render/texture_hash_bench
// by hand. Bytes per second count the texture's bytes in video memory.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/texture_hash.h"

namespace {

using namespace vesta;
using namespace vesta::render;

void BM_Xxh64(benchmark::State& state) {
    // A constant fill is enough because xxh64 branches on the length alone, never on the data.
    const std::vector<u8> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(xxh64(data.data(), data.size(), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Xxh64)->Arg(64)->Arg(32 << 10)->Arg(2 << 20);

void BM_TextureHash(benchmark::State& state) {
    // The fixed seed gives each run the same texture bytes, and so the same set of used palette
    // entries.
    std::mt19937 rng(1);
    std::vector<u8> vram(8 << 20);
    for (auto& b : vram) b = static_cast<u8>(rng());
    std::vector<u32> palette(kPaletteEntries, 0xFF00FF00u);
    TextureInfo t;
    // The address stays 0, so even the largest case, 1024 x 1024 at two bytes a texel, takes 2 MiB
    // of the 8 MiB buffer and passes the range check.
    t.width = t.height = static_cast<u32>(state.range(0));
    t.format = state.range(1) ? PixelFormat::Pal8 : PixelFormat::Rgb565;
    t.twiddled = true;
    const std::size_t bytes = std::size_t{t.width} * t.height * (state.range(1) ? 1 : 2);
    u64 h = 0;
    for (auto _ : state) {
        texture_hash(t, vram.data(), vram.size(), palette.data(), h);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The pairs are side length and format: 1 selects Pal8, which adds the scan for used colours to
// the cost.
BENCHMARK(BM_TextureHash)->Args({256, 0})->Args({1024, 0})->Args({256, 1})->Args({1024, 1});

}  // namespace

BENCHMARK_MAIN();
