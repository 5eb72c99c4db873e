// The demo title through the host program: booted by the BIOS from its disc in each of the
// disc formats, run headless to its end, to a frame limit, and interpreted.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vesta::host
