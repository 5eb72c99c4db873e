// The demo title through the host program: booted by the BIOS from its disc in each of the
// disc formats, run headless to its end, to a frame limit, and interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/run_program.h"

namespace vesta::host {
namespace {

using namespace testing;

constexpr const char* kVesta = VESTA_EXE;
const std::string kDiscToml = VESTA_DEMO_DISC_TOML;
const std::string kDiscDir = VESTA_DEMO_DISC_DIR;

Result run(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", kDiscToml});
    return run_program(kVesta, dir, args);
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

TEST(HostDemo, InterpretedRunPrintsTheSameText) {
    TempDir dir;
    const Result translated = run(dir, {});
    const Result interpreted = run(dir, {"--interpret"});
    expect_whole_run(interpreted);
    auto serial = [](const std::string& out) { return out.substr(out.find("serial output (")); };
    EXPECT_EQ(serial(translated.out), serial(interpreted.out));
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
