// The demo title through the host program: booted by the BIOS from its disc in each of the
// disc formats, run headless to its end, to a frame limit, and interpreted; its graphics
// section through the PowerVR core as the report, the display-list switches and the
// video-memory dump show it; its Maple section with scripted presses and with a memory card
// kept from one run to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    // Every sector came off the disc.
    EXPECT_FALSE(contains(r.out, "gdrom.read_miss")) << r.out;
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

// The number printed right after the first `prefix` in `text` (decimal, or 0x-prefixed
// hexadecimal).
u64 number(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << prefix << "\" in\n" << text;
        return 0;
    }
    return std::strtoull(text.c_str() + at + prefix.size(), nullptr, 0);
}

// The word of one of the demo's report lines.
u64 reported(const std::string& out, const std::string& name) {
    return number(out, "\n" + name + std::string(16 - name.size(), ' '));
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
    // Every interrupt the machine delivered: the timer's, the graphics section's and the sound
    // program's reports.
    const u64 gfx_irqs = reported(r.out, "gfx irqs");
    EXPECT_GT(gfx_irqs, 2 * GFX_FRAMES);
    const u64 sound_irqs = reported(r.out, "sound reports");
    EXPECT_EQ(number(r.out, "interrupts delivered: "), 8 + gfx_irqs + sound_irqs);
    EXPECT_TRUE(contains(r.out, line("gfx renders     0x%08x\n", GFX_RENDERS))) << r.out;
}

TEST(HostDemo, AFrameLimitStopsItWhileItRenders) {
    TempDir dir;
    // The guest frame of the first display list, from the header trace.
    const Result traced = run(dir, {}, {"VESTA_TRACE_TA=0:100000"});
    const u64 first = number(traced.err, "ta frame=");
    const Result r = run(dir, {"--max-frames", std::to_string(first + 2)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    const u64 renders = number(r.out, " list inits, ");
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
    for (const char* range : {"0:100000", "every frame"}) {
        SCOPED_TRACE(range);
        const Result r = run(dir, {}, {std::string("VESTA_TRACE_TA=") + range});
        EXPECT_EQ(r.code, 0);
        u32 lines = 0, lists = 0;
        std::istringstream in(r.err);
        std::string text;
        while (std::getline(in, text)) {
            unsigned long long frame = 0;
            unsigned pc = 0, pcw = 0, list = 0;
            char end = 0;
            if (std::sscanf(text.c_str(), "ta frame=%llu pc=%8x pcw=%8x list=%u%c", &frame, &pc,
                            &pcw, &list, &end) != 4)
                continue;
            ++lines;
            EXPECT_EQ(list, (pcw >> 24) & 7) << text;  // every header names its own list
            lists |= 1u << list;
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
    EXPECT_EQ(sum, reported(r.out, "gfx textures"));
    sum = GFX_SUM_SEED;
    for (u32 o = 0; o < 2 * GFX_FB_CPU_WIDTH * GFX_FB_CPU_HEIGHT; o += 4)
        sum = gfx_sum_step(sum, word(mem::DcMemory::vram_map32(GFX_FB_CPU + o)));
    EXPECT_EQ(sum, reported(r.out, "gfx framebuffer"));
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

// The value of one of the demo's report lines ("0x..." or "skipped: ..."), or "" when missing.
std::string line_value(const std::string& out, const std::string& name) {
    const std::string head = "\n" + name + std::string(16 - name.size(), ' ');
    const std::size_t at = out.find(head);
    if (at == std::string::npos) return "";
    const std::size_t from = at + head.size();
    return out.substr(from, out.find('\n', from) - from);
}

// The demo's pad lines: the frame (counted from the section's first read) and the button word,
// printed at the first read and whenever the word changed.
std::vector<std::pair<unsigned, unsigned>> pad_lines(const std::string& out) {
    std::vector<std::pair<unsigned, unsigned>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned frame = 0, buttons = 0;
        if (std::sscanf(line.c_str(), "pad             frame %u buttons 0x%x", &frame, &buttons) ==
            2)
            lines.emplace_back(frame, buttons);
    }
    return lines;
}

// "a" and "start" by turns, each held 8 frames from every 16th frame: whichever frames the
// section reads, it sees a button go down or come up.
constexpr unsigned kPressEvery = 16;
constexpr unsigned kPressLast = 400;
std::string press_schedule() {
    std::string text;
    for (unsigned f = 0; f <= kPressLast; f += kPressEvery)
        text += (text.empty() ? "" : ",") + std::string(f / kPressEvery % 2 ? "start" : "a") + "@" +
                std::to_string(f);
    return text;
}
unsigned pressed_word(unsigned frame) {
    if (frame > kPressLast + 7 || frame % kPressEvery >= 8) return 0xFFFF;
    return frame / kPressEvery % 2 ? 0xFFF7 : 0xFFFB;  // START, A
}

TEST(HostDemo, ScriptedPressesReachThePadSection) {
    TempDir dir;
    const Result r = run(dir, {"--press", press_schedule()});
    expect_whole_run(r);
    const auto lines = pad_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    ASSERT_EQ(line_value(r.out, "pad frames"), "0x0000000c") << r.out;
    const unsigned frames = 12;
    // The word at each frame read, from the lines; then the one start frame of the schedule
    // that explains all of them.
    std::vector<unsigned> seen(frames);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_LT(lines[i].first, frames);
        for (unsigned f = lines[i].first; f < frames; ++f) seen[f] = lines[i].second;
    }
    EXPECT_EQ(lines[0].first, 0u);
    bool explained = false;
    for (unsigned start = 0; start + frames <= kPressLast && !explained; ++start) {
        explained = true;
        for (unsigned f = 0; f < frames; ++f) explained &= seen[f] == pressed_word(start + f);
    }
    EXPECT_TRUE(explained) << r.out;
    unsigned pressed = 0;
    for (const auto& line : lines) pressed |= ~line.second & 0xFFFF;
    EXPECT_NE(pressed, 0u);
    char word[16];
    std::snprintf(word, sizeof word, "0x%08x", pressed);
    EXPECT_EQ(line_value(r.out, "pad pressed"), word);
    std::snprintf(word, sizeof word, "0x%08zx", lines.size() - 1);
    EXPECT_EQ(line_value(r.out, "pad changes"), word);
    // No card without --vmu: the controller and the pack answer, the card's lines are skipped.
    EXPECT_EQ(line_value(r.out, "maple devices"), "0x00000022");
    EXPECT_EQ(line_value(r.out, "card saved"), "skipped: no memory card");
    EXPECT_TRUE(contains(r.out, "port A          0x01000000 Dreamcast Controller\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "port A slot 1   0x00010000 Puru Puru Pack\n")) << r.out;
    // The report counts what the section sent: device information to all 24 addresses, get
    // condition to the pad 13 times (once timed, 12 frames) and to the pack twice, and two set
    // conditions, in 16 transfers (12 of them started by vertical blanks).
    EXPECT_TRUE(contains(r.out, "\nmaple frames by command: 01:24 09:15 0e:2\n")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "\nmaple: 16 transfers, 41 frames, 22 to empty ports, 13 pad polls\n"))
        << r.out;
}

// The save the demo writes is in the card file when the next run starts, and only there.
TEST(HostDemo, TheCardKeepsTheSaveForTheNextRun) {
    TempDir dir;
    const std::string card = dir.file("card.vmu");
    const Result first = run(dir, {"--vmu", card});
    expect_whole_run(first);
    EXPECT_TRUE(contains(first.out, "memory card " + card + ": created, formatted and empty\n"));
    EXPECT_TRUE(contains(first.out, "\ncard            no save yet; saving run 1\n")) << first.out;
    EXPECT_EQ(line_value(first.out, "card saved"), "0x00000001");
    EXPECT_TRUE(contains(first.out,
                         "memory card: 2 block reads, 4 block writes, 1 media-info reads, 0 "
                         "screen writes\n"))
        << first.out;

    const Result second = run(dir, {"--vmu", card, "--no-create-vmu"});
    expect_whole_run(second);
    EXPECT_TRUE(contains(second.out, "memory card " + card + ": formatted\n")) << second.out;
    EXPECT_TRUE(contains(second.out, "\ncard            found the save of run 1; saving run 2\n"))
        << second.out;
    EXPECT_EQ(line_value(second.out, "card found"), "0x00000001");
    EXPECT_EQ(line_value(second.out, "card verify"), "0x00000000");

    const std::string file = slurp(card);
    ASSERT_EQ(file.size(), 131072u);
    constexpr std::size_t kSave = 199 * 512;
    EXPECT_EQ(file.substr(kSave, 20), std::string("vesta demo save\0\x02\0\0\0", 20));
    // A fresh disc run with another card starts from nothing again.
    const Result other = run(dir, {"--vmu", dir.file("other.vmu")});
    EXPECT_EQ(line_value(other.out, "card found"), "0x00000000");
}

// With presses and a fresh card each, the interpreter prints what the translated program
// prints, counts the same on the bus, spends the same guest cycles and leaves the same card.
TEST(HostDemo, InterpretedMapleSectionMatchesTheTranslatedOne) {
    TempDir dir;
    const std::string presses = press_schedule();
    const Result translated = run(dir, {"--vmu", dir.file("t.vmu"), "--press", presses});
    const Result interpreted =
        run(dir, {"--vmu", dir.file("i.vmu"), "--press", presses, "--interpret"});
    expect_whole_run(translated);
    expect_whole_run(interpreted);
    auto from = [](const std::string& out, const std::string& piece) {
        const std::size_t at = out.find(piece);
        return at == std::string::npos ? std::string() : out.substr(at);
    };
    EXPECT_EQ(from(translated.out, "serial output ("), from(interpreted.out, "serial output ("));
    auto guest_cycles = [](const std::string& out) {
        const std::size_t at = out.find("\nguest: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find(')', at) - at);
    };
    EXPECT_NE(guest_cycles(translated.out), "");
    EXPECT_EQ(guest_cycles(translated.out), guest_cycles(interpreted.out));
    auto maple_lines = [&](const std::string& out) {
        const std::string report = from(out, "memory card: ");
        return report.substr(0, report.find("ch2 DMA: "));
    };
    EXPECT_NE(maple_lines(translated.out), "");
    EXPECT_EQ(maple_lines(translated.out), maple_lines(interpreted.out));
    EXPECT_EQ(slurp(dir.file("t.vmu")), slurp(dir.file("i.vmu")));
    EXPECT_FALSE(pad_lines(translated.out).size() < 2) << translated.out;
}

// The sample ticks the report's AICA line counts.
u64 ticks(const std::string& out) {
    const std::size_t at = out.find("AICA: arm7 ");
    if (at == std::string::npos) return 0;
    return number(out.substr(out.find(", ", at)), ", ");
}

// What `sox FILE -n remix 1 stat -freq` finds in a recording's left channel: the strongest bin
// of its spectrum, in Hz of the file's own rate.
double sox_peak_frequency(const std::string& wav) {
    const std::string cmd = "sox " + wav + " -n remix 1 stat -freq 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return 0;
    double best = -1, at = 0, f, a;
    char line[256];
    while (std::fgets(line, sizeof line, p.get()))
        if (std::sscanf(line, "%lf %lf", &f, &a) == 2 && a > best) {
            best = a;
            at = f;
        }
    return at;
}

// The title's sound, headless with --wav: the sound program's reports reach the title, the
// recording holds the looping tone, and a 64-sample loop at pitch 0 is 689.08 Hz of guest time
// (44,101.4 samples a guest second), within 0.1%.
TEST(HostDemo, WavRecordsTheTitlesSound) {
    TempDir dir;
    const std::string wav = dir.file("demo.wav");
    const Result r = run(dir, {"--wav", wav});
    expect_whole_run(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* line : {"sound reports   0x00000004\n", "sound fiqs      0x00000020\n",
                             "sound fiq level 0x00000003\n", "sound started   0x00000001\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_TRUE(contains(r.out, "AICA: arm7 running at pc 0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "mixer: 2 key-ons, 1 channels active, ")) << r.out;
    EXPECT_TRUE(contains(r.out, ", dsp running; SCPU sh4->arm 0, arm->sh4 4; ")) << r.out;

    const std::string w = slurp(wav);
    ASSERT_GT(w.size(), 44u + 4 * 8820) << "not 0.2 s of sound";
    const std::size_t frames = (w.size() - 44) / 4;
    std::vector<i16> left(frames);
    for (std::size_t i = 0; i < frames; ++i) std::memcpy(&left[i], w.data() + 44 + 4 * i, 2);
    // The last 2,000 frames are the tone alone (the burst and its echo are over): exactly
    // periodic in 64 samples, at the voice's level (16,000 at DISDL 13: half).
    for (std::size_t i = frames - 2000; i < frames; ++i)
        ASSERT_EQ(left[i], left[i - 64]) << "frame " << i;
    EXPECT_EQ(*std::max_element(left.end() - 64, left.end()), 8000);
    const double guest_rate = 200e6 / 4535;
    const double peak = sox_peak_frequency(wav) * guest_rate / 44100;
    EXPECT_NEAR(peak, 689.08, 689.08 * 0.001);
    EXPECT_NEAR(guest_rate / 64, 689.08, 0.01);

    // The recording does not depend on the volume, which scales only what is played.
    const std::string silent = dir.file("volume0.wav");
    const Result quiet = run(dir, {"--wav", silent, "--volume", "0"});
    expect_whole_run(quiet);
    EXPECT_TRUE(slurp(silent) == w);

    // The ARM7 histogram: its pairs by count, then by address, both descending; the sound
    // program visits few enough addresses that all of them are shown, one count per sample.
    const std::size_t at = r.out.find("ARM7 pc histogram (per sample tick):");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream pairs(r.out.substr(at + 36, r.out.find('\n', at) - at - 36));
    std::vector<std::pair<u64, u32>> seen;  // count, pc
    std::string piece;
    while (pairs >> piece) {
        unsigned pc = 0;
        unsigned long long count = 0;
        ASSERT_EQ(std::sscanf(piece.c_str(), "%x:%llu", &pc, &count), 2) << piece;
        seen.emplace_back(count, pc);
    }
    ASSERT_GE(seen.size(), 2u) << r.out;
    EXPECT_LE(seen.size(), 12u);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend())) << r.out;
    u64 total = 0;
    for (const auto& p : seen) total += p.first;
    EXPECT_EQ(total, ticks(r.out));
}

// Sound on: through SDL's dummy device the sink plays and sums up at the end; without a usable
// device the run says why and goes on silently. The title and its recording are the same.
TEST(HostDemo, SoundWithAndWithoutADevice) {
    TempDir dir;
    const std::string wav_a = dir.file("a.wav"), wav_b = dir.file("b.wav");
    std::vector<std::string> args = {"--config", kDiscToml, "--audio", "--wav", wav_a};
    const Result with = run_program(kVesta, dir, args, {"SDL_AUDIODRIVER=dummy"});
    expect_whole_run(with);
    EXPECT_TRUE(contains(with.out, "audio: playing through the default device\n")) << with.out;
    unsigned long long samples = 0, played = 0;
    const std::size_t at = with.out.find("\naudio: ");
    const std::size_t aica_at = with.out.find(", ", with.out.find("AICA: arm7 running at pc"));
    ASSERT_NE(at, std::string::npos) << with.out;
    ASSERT_NE(aica_at, std::string::npos) << with.out;
    ASSERT_EQ(std::sscanf(with.out.c_str() + at + 8, "%llu samples played in ", &played), 1);
    ASSERT_EQ(std::sscanf(with.out.c_str() + aica_at + 2, "%llu samples", &samples), 1);
    EXPECT_EQ(played, samples);

    args.back() = wav_b;
    const Result without = run_program(kVesta, dir, args, {"SDL_AUDIODRIVER=no-such-driver"});
    expect_whole_run(without);
    EXPECT_TRUE(contains(without.err, "audio: SDL_")) << without.err;
    EXPECT_FALSE(contains(without.out, "audio: playing")) << without.out;
    EXPECT_FALSE(contains(without.out, "samples played in")) << without.out;
    auto serial = [](const std::string& out) { return out.substr(out.find("serial output (")); };
    EXPECT_EQ(serial(with.out), serial(without.out));
    EXPECT_EQ(slurp(wav_a), slurp(wav_b));
}

}  // namespace
}  // namespace vesta::host
