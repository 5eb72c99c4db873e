// Costs of the render front end's per-frame work: display-list parsing, texture and framebuffer
// decoding, interpolation. Not a test: run build/render/render_bench by hand.
#include <benchmark/benchmark.h>

#include <vector>

#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "render/display_list.h"
#include "render/framebuffer.h"
#include "render/interpolate.h"
#include "render/test_words.h"
#include "render/texture.h"

namespace {

using namespace vesta;
using namespace vesta::render;
using namespace vesta::render::test;

// A linear congruential generator started from a fixed seed fills the buffer, so every run decodes
// the same bytes. Each byte is the top eight bits of the state, because the low bits of such a
// generator repeat with short periods.
std::vector<u8> patterned(std::size_t n) {
    std::vector<u8> v(n);
    u32 seed = 1;
    for (u8& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<u8>(seed >> 24);
    }
    return v;
}

// A frame of 2,000 textured strips of four vertices: 10,000 blocks.
Stream scene() {
    // The end blocks come on top of the strips: one each after strips 499, 999, 1499 and 1999, and
    // one after the loop. That makes 10,005 blocks, or 80,040 words.
    Stream s;
    for (int i = 0; i < 2000; ++i) {
        s.header(i % 3 == 0 ? 2 : 0, kTextured | kGouraud, 0x80000000, 0x94800009, 0x1000);
        // Strips sit 64 to a row and z grows with i: strip 70 starts at x = 60, y = 7, z = 71.
        // Only the fourth vertex carries the end-of-strip bit.
        for (int k = 0; k < 4; ++k)
            s.vertex(10.0f * (i % 64) + k, 7.0f * (i / 64) + k, 1.0f + i, 0xFF808080u, k == 3,
                     f(0.25f * k), f(0.5f));
        if (i % 500 == 499) s.end(i % 3 == 0 ? 2 : 0);
    }
    s.end();
    return s;
}

void BM_DisplayListParse(benchmark::State& state) {
    const Stream s = scene();
    DisplayList dl;
    for (auto _ : state) {
        // One list serves all iterations, so it is reset before each feed to keep a pass from
        // building on the frame before.
        dl.reset();
        dl.feed_stream(s.words.data(), s.words.size());
        benchmark::DoNotOptimize(dl.vertices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.words.size() * 4));
}
BENCHMARK(BM_DisplayListParse);

// The core's side of the same frame: every block through the TA front end, then a list init.
void BM_TaFeed(benchmark::State& state) {
    const Stream s = scene();
    // Each object takes ones declared above it as constructor arguments, so these declarations
    // must keep their order.
    sched::Scheduler scheduler;
    sh4::Intc cpu;
    holly::Intc intc{cpu};
    pvr::Spg spg{scheduler, intc};
    mem::DcMemory memory;
    pvr::Core core{scheduler, intc, spg, memory};
    for (auto _ : state) {
        // One burst per block: scene appends only whole blocks of eight words, so the last burst
        // still starts eight words before the end.
        for (std::size_t i = 0; i < s.words.size(); i += 8)
            core.write_burst(pvr::Core::kPolygonPath, s.words.data() + i);
        core.write(0x005F8144, 0x80000000, 4);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.words.size() * 4));
}
BENCHMARK(BM_TaFeed);

void BM_DecodeTexture(benchmark::State& state) {
    const std::vector<u8> vram = patterned(mem::DcMemory::kVramSize);
    std::vector<u32> palette(1024, 0xFF00FF00);
    const u32 tcw = static_cast<u32>(state.range(0));
    TextureInfo t;
    describe_texture(tcw, 5 << 3 | 5, 0, t);  // 256 x 256
    std::vector<u32> out;
    for (auto _ : state) {
        decode_texture(t, vram.data(), vram.size(), palette.data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 256 * 256));
    state.SetLabel(t.describe());
}
// Each argument is a texture control word. Its low bits 0x200 are an address in units of eight
// bytes, so each texture starts at byte 0x1000.
BENCHMARK(BM_DecodeTexture)
    ->Arg(1 << 27 | 0x200)             // twiddled 565
    ->Arg(1 << 27 | 1 << 26 | 0x200)   // linear 565
    ->Arg(1 << 30 | 1 << 27 | 0x200)   // VQ 565
    ->Arg(6 << 27 | 0x200)             // pal8
    ->Arg(5 << 27 | 0x200)             // pal4
    ->Arg(3 << 27 | 1 << 26 | 0x200);  // YUV422

void BM_DecodeFramebuffer(benchmark::State& state) {
    const std::vector<u8> vram = patterned(mem::DcMemory::kVramSize);
    FramebufferInfo info;
    // Only the format varies between runs; the other fields keep their defaults.
    info.format = static_cast<u32>(state.range(0));
    std::vector<u32> out;
    for (auto _ : state) {
        decode_framebuffer(info, vram.data(), vram.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 640 * 480));
    state.SetLabel(framebuffer_format_name(info.format));
}
BENCHMARK(BM_DecodeFramebuffer)->Arg(1)->Arg(2)->Arg(3);

void BM_BlendFrames(benchmark::State& state) {
    const Stream s = scene();
    DisplayList a, b;
    a.feed_stream(s.words.data(), s.words.size());
    b.feed_stream(s.words.data(), s.words.size());
    // Both lists come from the same stream, so this shift in x is what makes the two frames
    // differ.
    for (Vertex& v : b.vertices) v.x += 2;
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    for (auto _ : state) {
        blend_frames(a, b, BlendOptions{}, pairs, out, stats);
        benchmark::DoNotOptimize(out.vertices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.polygon_count()));
}
BENCHMARK(BM_BlendFrames);

}  // namespace

BENCHMARK_MAIN();
