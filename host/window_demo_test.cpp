// The program `vesta` itself (with the title's port layer) playing the demo title in a window,
// under an X server of the test's own with lavapipe: what it prints, the screenshots it writes,
// and the same presented picture through the direct and the read-back present paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::host {
namespace {

using namespace testing;

const std::string kVesta = VESTA_EXE;
const std::string kDiscToml = VESTA_DEMO_DISC_TOML;

// vesta run in `dir` (where its screenshots go), through the shell. Under the sanitizers its
// leak check is off: the Vulkan loader unloads the driver at the end, and what the driver kept
// for the process can then not be told from a leak of ours (the in-process window runs, which
// keep the driver loaded, check for leaks).
Result run_in(const TempDir& dir, const std::string& args, std::vector<std::string> env = {}) {
    const std::string cmd =
        "cd '" + dir.file("") + "' && exec '" + kVesta + "' --config '" + kDiscToml + "' " + args;
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return run_program("/bin/sh", dir, {"-c", cmd}, env);
}

class WindowDemo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(render::vk::vktest::ensure_display()) << "no X server"; }
};

TEST_F(WindowDemo, PlaysTheTitleInAWindow) {
    TempDir dir;
    const Result r = run_in(dir, "--window --no-audio --rtc-seed 1 --screenshot-at 12");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "window: llvmpipe")) << r.out;
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "window: 5 frames drawn")) << r.out;
    EXPECT_TRUE(contains(r.out, "\npacing: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote screenshot-000.ppm: presented frame 12, guest frame "))
        << r.out;
    // The port layer widens the view to 16:9 at scale 2: the render target is 1707 x 960.
    const std::string shot = slurp(dir.file("screenshot-000.ppm"));
    EXPECT_EQ(shot.substr(0, 16), "P6\n1707 960\n255\n");
    EXPECT_EQ(shot.size(), 16 + 1707u * 960 * 3);
    EXPECT_FALSE(std::filesystem::exists(dir.file("screenshot-000.ppm.tmp")));
}

TEST_F(WindowDemo, DirectAndReadBackPresentsShowTheSamePicture) {
    TempDir direct_dir, readback_dir;
    const std::string args =
        "--window --no-audio --rtc-seed 1 --max-frames 16 --screenshot-presented --screenshot-at "
        "2,10";
    const Result direct = run_in(direct_dir, args);
    const Result readback = run_in(readback_dir, args, {"VESTA_NO_DIRECT_PRESENT=1"});
    ASSERT_EQ(direct.code, 0) << direct.err;
    ASSERT_EQ(readback.code, 0) << readback.err;
    for (const char* name : {"screenshot-000.ppm", "screenshot-001.ppm"}) {
        const std::string a = slurp(direct_dir.file(name));
        const std::string b = slurp(readback_dir.file(name));
        // The window's size: 720 lines, as wide as the port's 16:9.
        EXPECT_EQ(a.substr(0, 16), "P6\n1280 720\n255\n") << name;
        EXPECT_EQ(a.size(), 16 + 1280u * 720 * 3) << name;
        EXPECT_TRUE(a == b) << name << ": the two present paths differ";
    }
    EXPECT_TRUE(slurp(direct_dir.file("screenshot-000.ppm")) !=
                slurp(direct_dir.file("screenshot-001.ppm")))
        << "two different frames of the title";
}

TEST_F(WindowDemo, RefusesARenderAspectNoTargetCanHave) {
    TempDir dir;
    const Result r = run_in(dir, "--window --no-audio --render-aspect 1e30");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "--render-aspect must be")) << r.err;
    EXPECT_FALSE(contains(r.out, "window: llvmpipe")) << "refused before the window opens";
}

}  // namespace
}  // namespace vesta::host
