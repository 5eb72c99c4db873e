// Per-frame costs of the port layer's frame work: sharp 2D and the HUD correction on a frame of
// 2,000 textured scene strips and a HUD of 200 sprites (score digits in rows, icons, panels).
// Not a test: run build/portkit/portkit_bench by hand.
#include <benchmark/benchmark.h>

#include "portkit/hud.h"
#include "portkit/sharp_2d.h"

namespace {

using namespace vesta;
using namespace vesta::render;

// Appends one strip in the order bottom left, bottom right, top left, top right. With tilt the
// right-hand pair gets half as much depth again, and one_texel_per_pixel turns down a quad whose
// four z values differ.
void quad(Frame& f, u32 list, u32 pcw, u32 tsp, float x0, float y0, float x1, float y1, float z,
          float u1, float v1, bool tilt = false) {
    Polygon p;
    // Taken before the vertices are pushed, so it is the index of the first of the four.
    p.first = u32(f.vertices.size());
    p.count = 4;
    p.pcw = pcw;
    p.tsp = tsp;
    p.tcw = 0x1000;
    f.vertices.push_back({x0, y1, z, 0, v1});
    f.vertices.push_back({x1, y1, tilt ? z * 1.5f : z, u1, v1});
    f.vertices.push_back({x0, y0, z, 0, 0});
    f.vertices.push_back({x1, y0, tilt ? z * 1.5f : z, u1, 0});
    f.lists[list].push_back(p);
}

Frame frame() {
    Frame f;
    constexpr u32 kStrip = (4u << 29) | pcw::kTextured;
    constexpr u32 kSprite = (5u << 29) | pcw::kTextured;
    // sharpen_2d decodes the low bits as 8 << 3 = 64 texels wide and 8 << 2 = 32 high.
    constexpr u32 kBilinear64x32 = 0x2000 | (3u << 3) | 2u;
    for (int i = 0; i < 2000; ++i)
        quad(f, i % 3 == 0 ? kListTranslucent : kListOpaque, kStrip, kBilinear64x32,
             10.0f * (i % 64), 7.0f * (i / 64), 10.0f * (i % 64) + 9, 7.0f * (i / 64) + 6,
             1.0f + 0.001f * i, 0.25f, 0.5f, true);
    // HUD: 150 digits in rows of 15 at the edges, 50 one-texel-per-pixel icons.
    for (int i = 0; i < 150; ++i) {
        // Rows alternate between left and right, and i / 30 gives each pair one height: digit 47
        // is in row 3, so x is 400 + 18 * 2 = 436 and y is 40.
        const float x = (i / 15) % 2 ? 400.0f + 18 * (i % 15) : 10.0f + 18 * (i % 15);
        // 0.125 of 64 is 8 texels across 16 pixels, so digits are magnified and must keep their
        // filter.
        quad(f, kListTranslucent, kSprite, kBilinear64x32, x, 10.0f + 30 * (i / 30), x + 16,
             34.0f + 30 * (i / 30), 10, 0.125f, 0.5f);
    }
    // A whole 64x32 texture on 64x32 pixels, the case sharpen_2d looks for.
    for (int i = 0; i < 50; ++i)
        quad(f, kListTranslucent, kSprite, kBilinear64x32, 20.0f + 12 * i, 440, 84.0f + 12 * i, 472,
             10, 1, 1);
    return f;
}

void BM_Sharpen2d(benchmark::State& state) {
    const Frame base = frame();
    Frame f = base;
    for (auto _ : state) {
        state.PauseTiming();
        // sharpen_2d clears filter bits in the polygons, so without fresh lists later passes would
        // find nothing left to change.
        f.lists = base.lists;
        state.ResumeTiming();
        benchmark::DoNotOptimize(portkit::sharpen_2d(f));
    }
    state.counters["polygons"] = double(f.polygon_count());
}
BENCHMARK(BM_Sharpen2d);

void BM_HudCorrect(benchmark::State& state) {
    const Frame base = frame();
    Frame f = base;
    portkit::PortInfo::HudRule rule;
    rule.enabled = true;
    portkit::hud::Overrides overrides;
    overrides.entries.push_back({0, 430, 640, 480, {}, portkit::hud::Anchor::kCenter, false});
    const bool snapshot = state.range(0) != 0;
    u64 corrected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.vertices = base.vertices;
        state.ResumeTiming();
        // Made after timing resumes, so setting up both objects is part of the measured cost.
        portkit::hud::Snapshot snap;
        portkit::hud::Stats stats;
        portkit::hud::correct(f, rule, 16.0f / 9.0f, true, true, overrides,
                              snapshot ? &snap : nullptr, stats);
        corrected = stats.corrected;
    }
    state.counters["corrected"] = double(corrected);
}
// Argument 0 passes a null snapshot and 1 passes a real one.
BENCHMARK(BM_HudCorrect)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
