// The demo title through the host program: booted by the BIOS from its disc in each of the
// disc formats, run headless to its end, to a frame limit, and interpreted; its graphics
// section through the PowerVR core as the report, the display-list switches and the
// video-memory dump show it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "games/demo/gfx_scene.h"
#include "host/run_program.h"
#include "mem/dc_memory.h"
#include "pvr/regs.h"

namespace vesta::host {
namespace {

using namespace testing;

constexpr const char* kVesta = VESTA_EXE;
const std::string kDiscToml = VESTA_DEMO_DISC_TOML;
const std::string kDiscDir = VESTA_DEMO_DISC_DIR;

Result run(const TempDir& dir, std::vector<std::string> args,
           const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--config", kDiscToml});
    return run_program(kVesta, dir, args, env);
}

// The part of the demo's serial output that shows it booted from the disc and ran to its end.
void expect_whole_run(const Result& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nserial output (")) << r.out;
    EXPECT_TRUE(contains(r.out, "vesta demo title\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\ndone\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nGD-ROM sectors read: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "GD-ROM sectors read: 0\n")) << r.out;
}

TEST(HostDemo, BootsFromEachDiscFormat) {
    TempDir dir;
    for (const char* disc : {"demo.gdi", "demo.cue", "demo.chd", "demo-cue.chd"}) {
        SCOPED_TRACE(disc);
        const Result r = run(dir, {"--disc", kDiscDir + "/" + disc});
        expect_whole_run(r);
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST(HostDemo, FrameLimitAndItsReportFile) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    const Result r = run(dir, {"--max-frames", "3", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    EXPECT_TRUE(contains(r.out, ", 3 frames, pc 0x")) << r.out;
    const std::string printed = printed_report(r.out);
    ASSERT_FALSE(printed.empty()) << r.out;
    EXPECT_EQ(slurp(report), printed);
}

// A number the report or the title printed: the first match of `pattern`'s group.
u64 number(const std::string& text, const std::string& pattern, int base = 10) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        ADD_FAILURE() << "no " << pattern << " in\n" << text;
        return 0;
    }
    return std::stoull(m[1].str(), nullptr, base);
}

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Blocks of one frame's lists: opaque (a header and four vertices per quad, a header and three
// vertices per triangle, the end), opaque modifier volume (a header, two triangles of two
// blocks, the end), translucent (the tile clip, the clipped quad, the fogged triangle, the
// sprite's header and its two blocks, the end), translucent modifier volume, punch-through.
constexpr u32 kFrameBlocks = (5 * GFX_QUADS + 3 * 4 + 1) + 6 + (1 + 5 + 4 + 3 + 1) + 4 + 6;

TEST(HostDemo, ReportCountsItsFramesListsAndInterrupts) {
    TempDir dir;
    const Result r = run(dir, {});
    expect_whole_run(r);
    const u32 texture_words = (2 * 32 * 32 + 704) / 4 +  // store queues to the texture path
                              5 * 16 * 16 * 2 / 4;       // the YUV converter's five macroblocks
    const u32 yuv_words = 5 * 384 / 4;
    EXPECT_TRUE(contains(r.out, line("PVR: %u TA chunks, %u list inits, %u renders (%u done, 1 "
                                     "from a kept TA context), %u frame swaps, %u texture words, "
                                     "%u yuv words\n",
                                     GFX_FRAMES * kFrameBlocks, GFX_FRAMES, GFX_RENDERS,
                                     GFX_RENDERS, GFX_FRAMES + 1, texture_words, yuv_words)))
        << r.out;
    // The lists of the last frame.
    EXPECT_TRUE(
        contains(r.out, line("  opaque: %u polygons, 0 sprites, 0 modvols, %u vertices, 1 "
                             "ends\n"
                             "  opaque-mod: 0 polygons, 0 sprites, 1 modvols, 2 vertices, 1 "
                             "ends\n"
                             "  translucent: 2 polygons, 1 sprites, 0 modvols, 8 vertices, "
                             "1 ends\n"
                             "  translucent-mod: 0 polygons, 0 sprites, 1 modvols, 1 "
                             "vertices, 1 ends\n"
                             "  punch-through: 1 polygons, 0 sprites, 0 modvols, 4 "
                             "vertices, 1 ends\n",
                             GFX_QUADS + 3, 4 * GFX_QUADS + 9)))
        << r.out;
    // Channel 2: the translucent lists of each frame, three textures, four YUV macroblocks.
    EXPECT_TRUE(contains(
        r.out, line("ch2 DMA: %u transfers (%u TA bytes, %u texture bytes, 0 "
                    "refused)",
                    3 + 2 * GFX_FRAMES, 32 * 18 * GFX_FRAMES + 4 * 384, 32 * 16 * 2 + 2048 + 256)))
        << r.out;
    // Every interrupt the machine delivered: the timer's and the graphics section's.
    const u64 gfx_irqs = number(r.out, "\ngfx irqs +0x([0-9a-f]+)\n", 16);
    EXPECT_GT(gfx_irqs, 2 * GFX_FRAMES);
    EXPECT_EQ(number(r.out, "interrupts delivered: ([0-9]+) "), 8 + gfx_irqs);
    EXPECT_TRUE(contains(r.out, line("gfx renders     0x%08x\n", GFX_RENDERS))) << r.out;
}

TEST(HostDemo, AFrameLimitStopsItWhileItRenders) {
    TempDir dir;
    const u64 frames = number(run(dir, {}).out, ", ([0-9]+) frames, pc ");
    ASSERT_GT(frames, 3u);
    const Result r = run(dir, {"--max-frames", std::to_string(frames - 2)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    const u64 renders = number(r.out, "list inits, ([0-9]+) renders");
    EXPECT_GE(renders, 1u);
    EXPECT_LT(renders, GFX_RENDERS);
    EXPECT_FALSE(contains(r.out, "gfx renders")) << r.out;
}

TEST(HostDemo, StopOnTaStopsAtTheFirstDisplayListBlock) {
    TempDir dir;
    const Result r = run(dir, {"--stop-on-ta"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: first TA FIFO data\n")) << r.out;
    // The run stops before the block is fed: no chunk counted, the textures all uploaded.
    EXPECT_TRUE(contains(r.out, "PVR: 0 TA chunks, 1 list inits, 0 renders")) << r.out;
}

// The display-list header trace: a line per header within its guest frames.
TEST(HostDemo, TraceTaPrintsTheHeadersOfItsFrames) {
    TempDir dir;
    constexpr u32 kHeaders = GFX_QUADS + 3 + 1 + 3 + 1 + 1;  // per frame
    const std::regex trace("ta frame=([0-9]+) pc=[0-9a-f]{8} pcw=([0-9a-f]{8}) list=([0-4])\n");
    for (const char* range : {"0:100000", "every frame"}) {
        SCOPED_TRACE(range);
        const Result r = run(dir, {}, {std::string("VESTA_TRACE_TA=") + range});
        EXPECT_EQ(r.code, 0);
        u32 lines = 0, lists = 0;
        for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), trace);
             it != std::sregex_iterator(); ++it) {
            ++lines;
            lists |= 1u << std::stoul((*it)[3].str());
        }
        EXPECT_EQ(lines, GFX_FRAMES * kHeaders) << r.err.substr(0, 2000);
        EXPECT_EQ(lists, 0x1Fu);
    }
    // Frames before the section draws trace nothing.
    const Result none = run(dir, {}, {"VESTA_TRACE_TA=0:1"});
    EXPECT_FALSE(contains(none.err, "ta frame=")) << none.err.substr(0, 2000);
}

// The video-memory dump holds the textures and the framebuffer the title drew, and the ".regs"
// file the core's registers as the run left them.
TEST(HostDemo, DumpVramWithTheCoresRegisters) {
    TempDir dir;
    const std::string vram_path = dir.file("vram.bin");
    const Result r = run(dir, {"--dump-vram", vram_path});
    expect_whole_run(r);
    EXPECT_TRUE(contains(r.out, "wrote " + vram_path + ": 8388608 bytes of video memory\n"));
    const std::string vram = slurp(vram_path);
    const std::string regs = slurp(vram_path + ".regs");
    ASSERT_EQ(vram.size(), 8u << 20);
    ASSERT_EQ(regs.size(), 4u * pvr::kRegWords);
    auto reg = [&](u32 offset) {
        u32 v;
        std::memcpy(&v, regs.data() + offset, 4);
        return v;
    };
    auto word = [&](u32 at) {
        u32 v;
        std::memcpy(&v, vram.data() + at, 4);
        return v;
    };
    EXPECT_EQ(reg(pvr::reg::ID), 0x17FD11DBu);
    EXPECT_EQ(reg(pvr::reg::FB_R_SOF1), GFX_FB_CPU);
    EXPECT_EQ(reg(pvr::reg::PARAM_BASE), GFX_TA_BASE(GFX_FRAMES - 2));
    u32 sum = GFX_SUM_SEED;
    for (u32 o = 0; o < GFX_TEXTURE_END; o += 4) sum = gfx_sum_step(sum, word(o));
    EXPECT_EQ(sum, number(r.out, "\ngfx textures +0x([0-9a-f]+)\n", 16));
    sum = GFX_SUM_SEED;
    for (u32 o = 0; o < 2 * GFX_FB_CPU_WIDTH * GFX_FB_CPU_HEIGHT; o += 4)
        sum = gfx_sum_step(sum, word(mem::DcMemory::vram_map32(GFX_FB_CPU + o)));
    EXPECT_EQ(sum, number(r.out, "\ngfx framebuffer +0x([0-9a-f]+)\n", 16));
    EXPECT_EQ(word(mem::DcMemory::vram_map32(GFX_FB_CPU)) & 0xFFFF, gfx_fb_pixel(0, 0));
}

TEST(HostDemo, InterpretedRunPrintsTheSameText) {
    TempDir dir;
    const Result translated = run(dir, {});
    const Result interpreted = run(dir, {"--interpret"});
    expect_whole_run(interpreted);
    auto serial = [](const std::string& out) { return out.substr(out.find("serial output (")); };
    EXPECT_EQ(serial(translated.out), serial(interpreted.out));
}

}  // namespace
}  // namespace vesta::host
