// The demo title's frames drawn off screen: frames per second at 640 x 480, and the time to have
// their pipelines at start, with no pipeline-cache file (built at first use) and from the file a
// previous run saved. Not a test: run build/games/demo/demo_vk_bench by hand (VK_ICD_FILENAMES
// picks the driver).
//
// The title's graphics section runs once on the machine with the PowerVR core; its renders
// become frames with their background planes, drawn in turn with the window driver's calls to
// the texture cache (palette and stride of each render). Start-up is measured in processes of
// its own, forked before anything of Vulkan exists, so that no run inherits what the driver
// built for another.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "games/demo/demo_machine.h"
#include "render/background.h"
#include "render/display_list.h"
#include "render/fog.h"
#include "render/vk/context.h"
#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"

namespace {

using namespace vesta;
using Clock = std::chrono::steady_clock;
using render::vk::Context;
using render::vk::FrameGeometry;
using render::vk::Offscreen;
using render::vk::Renderer;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One render as the window driver would draw it.
struct Job {
    render::Frame frame;
    FrameGeometry geometry;
    const u32* palette_ram;
    render::PaletteFormat palette_format;
    u32 stride;
};

struct Scene {
    std::unique_ptr<demo::MachineRun> machine;
    std::vector<Job> jobs;
    const std::vector<u8>* vram = nullptr;  // the first render's video memory
};

bool load_scene(Scene& s) {
    s.machine = std::make_unique<demo::MachineRun>(VESTA_DEMO_BIN, false, false);
    s.machine->renders.keep_vram = true;
    s.machine->run();
    if (!s.machine->error.empty() || s.machine->renders.renders.empty()) {
        std::fprintf(stderr, "demo: the title stopped early (%s), %zu renders\n",
                     s.machine->error.c_str(), s.machine->renders.renders.size());
        return false;
    }
    for (const demo::Render& r : s.machine->renders.renders) {
        auto reg = [&](u32 offset) { return r.regs[offset >> 2]; };
        render::DisplayList list;
        list.reset();
        list.feed_stream(r.words.data(), r.words.size());
        Job j;
        j.frame = list;
        render::add_background(j.frame, r.regs.data(), r.vram.data(), r.vram.size());
        j.geometry.alpha_ref = static_cast<float>(reg(pvr::reg::PT_ALPHA_REF) & 0xFF) / 255.0f;
        j.geometry.shadow = static_cast<float>(reg(pvr::reg::FPU_SHAD_SCALE) & 0xFF) / 256.0f;
        render::describe_fog(r.regs.data(), j.geometry.fog);
        j.geometry.autosort = (reg(pvr::reg::FPU_PARAM_CFG) & (1u << 21)) != 0 ||
                              (reg(pvr::reg::ISP_FEED_CFG) & 1) == 0;
        j.palette_ram = &r.regs[pvr::kPaletteWord];
        j.palette_format = static_cast<render::PaletteFormat>(reg(pvr::reg::PAL_RAM_CTRL) & 3);
        j.stride = (reg(pvr::reg::TEXT_CONTROL) & 0x1F) << 5;
        s.jobs.push_back(std::move(j));
    }
    s.vram = &s.machine->renders.renders.front().vram;
    return true;
}

// The window driver's steps around one render.
bool draw(Offscreen& target, Renderer& renderer, const Job& j) {
    render::vk::TextureCache& cache = renderer.textures;
    cache.begin_frame();
    if (j.stride != cache.stride) {
        cache.stride = j.stride;
        cache.stride_changed = true;
    }
    cache.set_palette(j.palette_ram, j.palette_format);
    if (!target.render(renderer, j.frame, j.geometry)) {
        std::fprintf(stderr, "render: %s\n", target.error.c_str());
        return false;
    }
    return !target.readback || target.pixels() != nullptr;
}

struct Gpu {
    Context ctx;
    Offscreen target;
    Renderer renderer;

    bool open(bool readback) {
        if (!ctx.create({}, false)) {
            std::fprintf(stderr, "vulkan: %s\n", ctx.error.c_str());
            return false;
        }
        target.readback = readback;
        if (!target.create(ctx, kWidth, kHeight)) {
            std::fprintf(stderr, "vulkan: %s\n", target.error.c_str());
            return false;
        }
        if (!renderer.create(ctx, target.render_pass)) {
            std::fprintf(stderr, "vulkan: %s\n", renderer.error.c_str());
            return false;
        }
        return true;
    }
    void set_memory(const Scene& s) {
        renderer.set_memory(s.vram->data(), s.vram->size(), s.jobs.front().palette_ram,
                            s.jobs.front().palette_format);
    }
};

// What a start-up process measured.
struct Startup {
    int ok = 0;
    u32 pipelines = 0;          // ready before the first frame (cold: built from the key list)
    double prepare_ms = 0;      // the pipeline cache's set-up and those builds
    double first_frame_ms = 0;  // the first render, read back
};

// Runs `body` in a child process and returns what it wrote back.
template <class Body>
Startup in_child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        const Startup r = body();
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == sizeof r ? 0 : 1);
    }
    close(fds[1]);
    Startup r;
    if (read(fds[0], &r, sizeof r) != sizeof r) r = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

std::vector<u16> keys_in(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    return render::vk::parse_pipeline_cache(bytes).keys;
}

// A start with the file at `cache_file` (or, with `cold`, none: the key list a previous run
// saved is then built without any cache data, which is what the first frames would build).
Startup start(const Scene& s, const std::string& cache_file, bool cold) {
    Gpu g;
    if (!g.open(true)) return {};
    Startup r;
    const std::vector<u16> keys = cold ? keys_in(cache_file) : std::vector<u16>{};
    const Clock::time_point t = Clock::now();
    if (cold) {
        g.renderer.use_pipeline_cache(cache_file + ".absent");
        for (u16 bits : keys) {
            render::vk::PipelineKey key;
            key.bits = bits;
            if (g.renderer.pipeline_for(key) != VK_NULL_HANDLE) ++r.pipelines;
        }
        g.renderer.cache_path.clear();  // save nothing
    } else {
        g.renderer.use_pipeline_cache(cache_file);
        r.pipelines = g.renderer.prepared;
        g.renderer.cache_path.clear();  // keep the file as it is
    }
    r.prepare_ms = ms_since(t);
    g.set_memory(s);
    const Clock::time_point f = Clock::now();
    if (!draw(g.target, g.renderer, s.jobs.front())) return {};
    r.first_frame_ms = ms_since(f);
    r.ok = 1;
    return r;
}

// Draws every render once with no file and saves the pipeline cache as the host does at exit.
Startup seed(const Scene& s, const std::string& cache_file) {
    Gpu g;
    if (!g.open(true)) return {};
    g.renderer.use_pipeline_cache(cache_file);
    g.set_memory(s);
    Startup r;
    const Clock::time_point t = Clock::now();
    for (const Job& j : s.jobs)
        if (!draw(g.target, g.renderer, j)) return {};
    r.first_frame_ms = ms_since(t);
    r.pipelines = g.renderer.pipelines;
    g.renderer.destroy();
    r.ok = std::filesystem::exists(cache_file) ? 1 : 0;
    return r;
}

double frames_per_second(const Scene& s, Gpu& g, u32 frames) {
    size_t next = 0;
    for (u32 i = 0; i < 2 * s.jobs.size(); ++i)
        if (!draw(g.target, g.renderer, s.jobs[next++ % s.jobs.size()])) return 0;
    g.target.wait();
    const Clock::time_point t = Clock::now();
    for (u32 i = 0; i < frames; ++i)
        if (!draw(g.target, g.renderer, s.jobs[next++ % s.jobs.size()])) return 0;
    g.target.wait();
    return 1000.0 * frames / ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    const u32 frames = argc > 1 ? static_cast<u32>(std::max(1, std::atoi(argv[1]))) : 500;
    const u32 runs = argc > 2 ? static_cast<u32>(std::max(1, std::atoi(argv[2]))) : 5;
    Scene s;
    if (!load_scene(s)) return 1;
    size_t vertices = 0, polygons = 0;
    for (const Job& j : s.jobs) {
        vertices += j.frame.vertices.size();
        polygons += j.frame.polygon_count();
    }
    std::printf("demo: %zu renders, %zu vertices and %zu polygons in all (background included)\n",
                s.jobs.size(), vertices, polygons);

    const std::string cache_file = (std::filesystem::temp_directory_path() /
                                    ("vesta_demo_vk_bench_" + std::to_string(getpid()) + ".bin"))
                                       .string();
    std::filesystem::remove(cache_file);
    const Startup first = in_child([&] { return seed(s, cache_file); });
    if (!first.ok) {
        std::fprintf(stderr, "demo: no pipeline-cache file was saved\n");
        return 1;
    }
    std::printf(
        "first run, no file: %u pipelines, the %zu renders drawn in %.1f ms; the file "
        "it saved: %llu bytes\n",
        first.pipelines, s.jobs.size(), first.first_frame_ms,
        static_cast<unsigned long long>(std::filesystem::file_size(cache_file)));

    Startup cold, warm;
    cold.prepare_ms = warm.prepare_ms = cold.first_frame_ms = warm.first_frame_ms = 1e30;
    for (u32 i = 0; i < runs; ++i)
        for (bool is_cold : {true, false}) {
            const Startup r = in_child([&] { return start(s, cache_file, is_cold); });
            if (!r.ok) {
                std::fprintf(stderr, "demo: a start-up run failed\n");
                return 1;
            }
            Startup& best = is_cold ? cold : warm;
            best.ok = 1;
            best.pipelines = r.pipelines;
            best.prepare_ms = std::min(best.prepare_ms, r.prepare_ms);
            best.first_frame_ms = std::min(best.first_frame_ms, r.first_frame_ms);
        }
    std::printf(
        "start, no file: 0 pipelines prepared; the %u the frames need built at first use "
        "in %.1f ms; first frame %.1f ms (best of %u)\n",
        cold.pipelines, cold.prepare_ms, cold.first_frame_ms, runs);
    std::printf(
        "start, from the file: pipelines: %u prepared in %.1f ms; first frame %.1f ms "
        "(best of %u)\n",
        warm.pipelines, warm.prepare_ms, warm.first_frame_ms, runs);

    for (bool readback : {false, true}) {
        Gpu g;
        if (!g.open(readback)) return 1;
        if (!readback) std::printf("device: %s\n", g.ctx.device_name.c_str());
        g.renderer.use_pipeline_cache(cache_file);
        g.renderer.cache_path.clear();
        g.set_memory(s);
        double best = 0;
        for (u32 i = 0; i < runs; ++i) best = std::max(best, frames_per_second(s, g, frames));
        if (best <= 0) return 1;
        std::printf(
            "%ux%u%s: %.1f frames/s (%.3f ms a frame; best of %u runs of %u frames), %u "
            "pipelines, %u textures\n",
            kWidth, kHeight, readback ? " with read-back" : "", best, 1000.0 / best, runs, frames,
            g.renderer.pipelines, g.renderer.textures.decoded);
    }
    std::filesystem::remove(cache_file);
    return 0;
}
