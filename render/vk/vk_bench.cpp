// Frames per second drawn off screen, and pipelines prepared from the pipeline-cache file at
// start. Not a test: run build/render/vk/vk_bench by hand (VK_ICD_FILENAMES picks the driver).
//
// The frame stands for a busy 3D scene: a background plane, 1,200 textured opaque strips,
// 200 punch-through and 400 translucent strips (four blend modes) over 32 textures, with
// three cull modes, and one modifier volume, parsed from a tile-accelerator stream as the host
// would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "render/display_list.h"
#include "render/test_words.h"
#include "render/vk/context.h"
#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"

namespace {

using namespace vesta;
using namespace vesta::render;
using namespace vesta::render::test;
using vesta::render::vk::Context;
using vesta::render::vk::FrameGeometry;
using vesta::render::vk::Offscreen;
using vesta::render::vk::Renderer;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

constexpr u32 kTextures = 32;

// Control word of scene texture i. Addresses are stored in 8-byte units, hence the shift by 3:
// texture 3 sits at 0x10000 + 3 * 0x4000 = 0x1C000, is 565 with mip levels, and gives 0x88003800.
// At the 128 x 128 size set in scene(), 16-bit texels take 0x8000 bytes, so neighbouring textures
// share half their memory.
u32 texture_word(u32 i) {
    const u32 format = (i % 4 == 0) ? 2u : 1u;  // 4444 or 565, twiddled
    const u32 mip = (i % 8 == 3) ? 1u << 31 : 0;
    return mip | (format << 27) | ((0x10000 + i * 0x4000) >> 3);
}

// Builds the command stream list by list, ending each list before the next begins. The generator's
// seed is fixed, so every run of the program draws the same strips.
Stream scene() {
    Stream s;
    std::mt19937 rng(5);
    auto strip = [&](u32 list, u32 isp, u32 tsp, u32 i, float z, u32 alpha) {
        const u32 tex = texture_word(i % kTextures);
        // Culling, depth writes and (for translucent strips) blend modes vary as in a game, so
        // the frame needs a few dozen pipelines.
        const u32 run = i / 50;  // state changes in runs, as a game sorts by material
        // Strips 0-49 get cull mode 0, 50-99 get 2, 100-149 get 3, and then the cycle repeats.
        const u32 cull = (run % 3) == 0 ? 0u : (run % 3) == 1 ? 2u : 3u;
        // Only opaque runs 6, 13 and 20 have this bit, for example strips 300-349.
        const u32 no_z = (list == 0 && run % 7 == 6) ? 1u << 26 : 0u;
        static constexpr u32 kBlends[4] = {(4u << 29) | (5u << 26), (1u << 29) | (1u << 26),
                                           (4u << 29) | (1u << 26), (2u << 29) | (0u << 26)};
        // Both blend fields, bits 26 to 31, must be cleared first, or the caller's factors would
        // be ORed into the new ones. The 400 translucent strips make eight runs, so each blend
        // mode comes up twice.
        if (list == 2) tsp = (tsp & ~(63u << 26)) | kBlends[run % 4];
        // The two size codes of 4 make the texture 8 << 4 = 128 texels each way.
        s.header(list, kTextured | kGouraud | (list == 0 && i % 5 == 0 ? 0x80 : 0),
                 isp | (cull << 27) | no_z, tsp | (4u << 3) | 4u, tex);
        const float x = float(rng() % 600), y = float(rng() % 440);
        // Four to six vertices zigzag between a top and a bottom edge, giving two to four
        // triangles. With x below 600 and y below 440, the farthest vertex is at 628, 469, inside
        // the 640 x 480 screen.
        const int n = 4 + int(i % 3);
        for (int k = 0; k < n; ++k)
            s.vertex(x + 12.0f * float(k / 2) + float(k % 2) * 5, y + 30.0f * float(k % 2), z,
                     (alpha << 24) | (rng() & 0xFFFFFF), k == n - 1, f(0.5f * float(k / 2)),
                     f(float(k % 2)));
    };
    // Background plane: one full-screen opaque strip.
    s.header(0, kGouraud, 7u << 29, (1u << 29) | (2u << 22), 0);
    s.vertex(0, 0, 0.0001f, 0xFF203040).vertex(640, 0, 0.0001f, 0xFF203040);
    s.vertex(0, 480, 0.0001f, 0xFF203040).vertex(640, 480, 0.0001f, 0xFF203040, true);
    for (u32 i = 0; i < 1200; ++i)
        strip(0, 6u << 29, (1u << 29) | (2u << 22) | (1u << 13), i, 0.01f + 0.001f * float(i % 900),
              0xFF);
    s.end(0);
    // The modifier volume: a box's six faces, twelve triangles.
    for (int t = 0; t < 12; ++t) {
        const u32 last = t == 11 ? 1u : 0u;
        s.add({word0(kPoly, 1), (last ? 1u : 0u) << 29, 0, 0, 0, 0, 0, 0});
        // A triangle fills two eight-word blocks: the third corner's x ends the first, and its y
        // and z open the second.
        s.add({word0(kVertex, 1), f(200.0f + 10 * t), f(150.0f), f(2.0f), f(400.0f), f(150.0f),
               f(2.0f), f(300.0f)});
        s.add({f(350.0f), f(2.0f), 0, 0, 0, 0, 0, 0});
    }
    s.end(1);
    for (u32 i = 0; i < 200; ++i)
        strip(4, 6u << 29, (1u << 29) | (1u << 20) | (2u << 22), i, 0.5f, 0xFF);
    s.end(4);
    for (u32 i = 0; i < 400; ++i)
        strip(2, 6u << 29, (4u << 29) | (5u << 26) | (1u << 20) | (2u << 22) | (1u << 13), i,
              0.02f + 0.002f * float(i), 0x80);
    s.end(2);
    return s;
}

struct Result {
    double fps;
    double ms_per_frame;
};

// Draws one frame repeatedly and averages the time. Twenty untimed frames come first, so that
// decoding textures and building pipelines stay out of the measurement.
Result run(Context& ctx, Renderer& renderer, Offscreen& target, const Frame& frame, u32 frames) {
    FrameGeometry g;
    for (u32 i = 0; i < 20; ++i) {
        renderer.textures.begin_frame();
        target.render(renderer, frame, g);
    }
    // Warm-up work still on the GPU would otherwise be charged to the timed frames.
    target.wait();
    const Clock::time_point t = Clock::now();
    for (u32 i = 0; i < frames; ++i) {
        renderer.textures.begin_frame();
        if (!target.render(renderer, frame, g)) {
            std::fprintf(stderr, "render: %s\n", target.error.c_str());
            std::exit(1);
        }
        // Fetching the pixels inside the loop makes the read-back part of each frame's cost.
        if (target.readback && target.pixels() == nullptr) std::exit(1);
    }
    // The clock stops only after the GPU has finished; without the waits the last frames would
    // count as submitted, not drawn.
    target.wait();
    ctx.wait_idle();
    const double ms = ms_since(t);
    // 200 frames in 500 ms give 400 frames/s and 2.5 ms a frame.
    return {1000.0 * frames / ms, ms / frames};
}

}  // namespace

int main(int argc, char** argv) {
    const u32 frames = argc > 1 ? u32(std::atoi(argv[1])) : 200;
    Context ctx;
    if (!ctx.create({}, false)) {
        std::fprintf(stderr, "vulkan: %s\n", ctx.error.c_str());
        return 1;
    }
    std::printf("device: %s\n", ctx.device_name.c_str());

    std::vector<u8> vram(8u << 20);
    std::mt19937 rng(9);
    for (u8& b : vram) b = static_cast<u8>(rng());
    // The scene uses only 565 and 4444 textures, so these zeros do not affect the picture.
    u32 palette[1024] = {};
    const Stream stream = scene();
    DisplayList list;
    list.reset();
    // Parsed once and shared by all the runs, so parsing is not part of any timing.
    list.feed_stream(stream.words.data(), stream.words.size());
    std::printf("frame: %zu vertices, %zu polygons, %zu modifier triangles\n", list.vertices.size(),
                list.polygon_count(), list.modifiers.size());

    const std::string cache_file =
        (std::filesystem::temp_directory_path() / "vesta_vk_bench_pipeline_cache.bin").string();
    // A file left by an earlier run would give the first configuration ready-made pipelines.
    std::filesystem::remove(cache_file);
    for (u32 scale : {1u, 2u}) {
        for (bool readback : {false, true}) {
            // Each configuration gets a new target and renderer. The renderer is declared second
            // and so is destroyed first, while the target still exists.
            Offscreen target;
            target.readback = readback;
            if (!target.create(ctx, 640 * scale, 480 * scale)) return 1;
            Renderer renderer;
            if (!renderer.create(ctx, target.render_pass)) return 1;
            renderer.use_pipeline_cache(cache_file);
            renderer.set_memory(vram.data(), vram.size(), palette, PaletteFormat::Argb8888);
            const Result r = run(ctx, renderer, target, list, frames);
            std::printf("%ux%u%s: %.1f frames/s (%.2f ms a frame), %u pipelines, %u textures\n",
                        640 * scale, 480 * scale, readback ? " with read-back" : "", r.fps,
                        r.ms_per_frame, renderer.pipelines, renderer.textures.decoded);
        }
    }

    // Start-up with the file the runs above saved, against building the same pipelines cold.
    Offscreen target;
    // Nothing is drawn to this target; it supplies the render pass that both renderers below need.
    if (!target.create(ctx, 640, 480)) return 1;
    {
        Renderer warm;
        warm.create(ctx, target.render_pass);
        // Started after create(), so that only the work with the cache file is timed.
        const Clock::time_point t = Clock::now();
        warm.use_pipeline_cache(cache_file);
        std::printf("pipelines: %u prepared in %.1f ms (from %s)\n", warm.prepared, ms_since(t),
                    cache_file.c_str());
        warm.cache_path.clear();  // keep the file as it is
    }
    {
        // Only the list of keys is taken from the file, to build the same set of pipelines again.
        // A file that cannot be opened leaves the byte vector empty.
        const vk::PipelineCacheFile file = [&] {
            std::FILE* in = std::fopen(cache_file.c_str(), "rb");
            std::vector<u8> bytes;
            if (in != nullptr) {
                // An int, because a char could not tell EOF from a 0xFF byte.
                int c;
                while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<u8>(c));
                std::fclose(in);
            }
            return vk::parse_pipeline_cache(bytes);
        }();
        // This renderer is never given the cache file, so it gets neither the file's data nor
        // pipelines prepared from it.
        Renderer cold;
        cold.create(ctx, target.render_pass);
        const Clock::time_point t = Clock::now();
        for (u16 bits : file.keys) {
            vk::PipelineKey key;
            key.bits = bits;
            cold.pipeline_for(key);
        }
        std::printf("pipelines: %u built without cache data in %.1f ms\n", cold.pipelines,
                    ms_since(t));
    }
    std::filesystem::remove(cache_file);
    return 0;
}
