// Speed of the codec on texture-sized pictures; not a test: run build/render/png/png_bench by
// hand. Bytes per second count the RGBA pixel bytes (or for zlib the uncompressed bytes).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "render/png/png.h"
#include "render/png/zlib.h"

namespace {

using namespace vesta::render::png;

// A texture-like picture: smooth ramps with a little noise, opaque.
std::vector<std::uint32_t> picture(std::uint32_t w, std::uint32_t h) {
    // The fixed seed gives the same picture on every run, so timings and file sizes can be
    // compared.
    std::mt19937 rng(1);
    std::vector<std::uint32_t> px(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // One noise value of 0 to 7 is added to three channels, and each sum wraps at 256: x =
            // 250 with noise 7 gives 1. Alpha stays 255.
            const std::uint32_t n = rng() & 7;
            px[std::size_t{y} * w + x] = ((x + n) & 0xFF) | ((y * 2 + n) & 0xFF) << 8 |
                                         (((x ^ y) + n) & 0xFF) << 16 | 0xFF000000u;
        }
    return px;
}

// The picture is built once outside the loop, so only encoding is timed. The file size of the last
// round is reported as a counter next to the speed.
void BM_Encode(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto px = picture(w, w);
    std::size_t size = 0;
    for (auto _ : state) {
        const auto file = encode(px, w, w);
        size = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    // Four bytes a pixel: one round at side 256 counts as 262144 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * px.size() * 4));
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Encode)->Arg(256)->Arg(1024);

void BM_Decode(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto px = picture(w, w);
    const auto file = encode(px, w, w);
    // decode empties the image at the start of each call, so the time includes allocating the
    // pixels again.
    Image img;
    for (auto _ : state) {
        if (!decode(file.data(), file.size(), img, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * px.size() * 4));
}
BENCHMARK(BM_Decode)->Arg(256)->Arg(1024);

// Inflating zlib's own level-6 output (dynamic blocks), as pack files made by other tools hold.
void BM_InflateZlibLevel6(benchmark::State& state) {
    const auto px = picture(1024, 1024);
    const auto* src = reinterpret_cast<const Bytef*>(px.data());
    const uLong n = static_cast<uLong>(px.size() * 4);
    // compressBound gives the worst-case size, so compress2 has room; it then sets `zn` to the
    // size really used, and the buffer is cut to that.
    std::vector<std::uint8_t> z(compressBound(n));
    uLongf zn = static_cast<uLongf>(z.size());
    compress2(z.data(), &zn, src, n, 6);
    z.resize(zn);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        if (!zlib_decompress(z.data(), z.size(), out, n, nullptr)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(zn);
}
BENCHMARK(BM_InflateZlibLevel6);

// Takes the same 1024x1024 picture as the inflate case, as plain pixel bytes without PNG row
// filters, so the ratio is not that of an encoded file.
void BM_Compress(benchmark::State& state) {
    const auto px = picture(1024, 1024);
    const auto* src = reinterpret_cast<const std::uint8_t*>(px.data());
    const std::size_t n = px.size() * 4;
    std::size_t zn = 0;
    for (auto _ : state) {
        const auto z = zlib_compress(src, n);
        zn = z.size();
        benchmark::DoNotOptimize(z.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(zn);
}
BENCHMARK(BM_Compress);

void BM_Crc32(benchmark::State& state) {
    // 1 << 20 bytes make 1 MiB a round; DoNotOptimize keeps the otherwise unused result from being
    // dropped.
    const std::vector<std::uint8_t> data(1 << 20, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(crc32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32);

}  // namespace

BENCHMARK_MAIN();
