// Whole windowed runs of the demo title inside this test program, under an X server of its own
// with lavapipe: a script extension acts at chosen guest frames (keys through xdotool, SDL's
// virtual pads plugged in and out) and the demo's own controller reads, printed on its serial
// output, show what reached the console pad. Every case is its own process (ctest runs them one
// by one), as the host's options are read once per process.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "holly/system.h"
#include "host/session.h"
#include "portkit/extension.h"
#include "render/vk/testing/virtual_pad.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::host {
namespace {

const std::string kDiscToml = VESTA_DEMO_DISC_TOML;

using render::vk::vktest::VirtualPad;

// Follows the run: `at_start` on the main thread before the guest runs, `at_frame[n]` on the
// guest thread at guest frame n's vertical blank.
class Script : public Extension {
  public:
    Script() { extensions().push_back(this); }
    const char* name() const override { return "window-test-script"; }
    void adjust_args(std::vector<std::string>&) override {}
    int parse_arg(int, int, char**) override { return 0; }
    void usage(std::FILE*) override {}
    void on_start(System&) override {
        if (at_start) at_start();
    }
    void on_vblank(System& sys) override {
        const auto it = at_frame.find(sys.spg.frames);
        if (it != at_frame.end()) it->second();
    }
    void on_frame(render::Frame&) override {}
    void on_stop(System&, const char* why) override { reason = why; }
    bool wants_overlay() override { return overlay; }
    bool on_event(const void*) override {
        ++events;
        return false;
    }
    bool overlay_open() override { return overlay; }
    void draw_overlay(u32* pixels, unsigned width, unsigned height, unsigned, unsigned) override {
        ++overlays_drawn;
        // A white square in the top-left corner.
        for (unsigned y = 0; y < 8 && y < height; ++y)
            for (unsigned x = 0; x < 8 && x < width; ++x) pixels[y * width + x] = 0xFFFFFFFF;
    }

    std::function<void()> at_start;
    std::map<u64, std::function<void()>> at_frame;
    std::string reason;
    bool overlay = false;
    std::atomic<int> events{0};
    std::atomic<int> overlays_drawn{0};
};
Script g_script;

int xdotool(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
}

// Gives the main thread time to pump what the X server or SDL queued.
void let_main_pump() {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

class WindowRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(render::vk::vktest::ensure_own_display()) << "no X server";
        dir = render::vk::vktest::temp_root() + "/run";
        std::filesystem::create_directories(dir);
    }
    // host_main with the arguments, standard output into a file read back afterwards.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), {"vesta", "--config", kDiscToml});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string path = dir + "/stdout.txt";
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
        const int code = host_main(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        out = s.str();
        return code;
    }
    bool has(const std::string& piece) const { return out.find(piece) != std::string::npos; }

    std::string dir;
    std::string out;
};

// The demo prints the pad's button word at the first of its reads (guest frames 11 to 22) and
// whenever it changes: Z held on the keyboard is A, a pad's B is B, and both reach port A.
TEST_F(WindowRun, KeysAndPadsReachTheDemosControllerReads) {
    VirtualPad one, two;
    g_script.at_start = [&] {
        ASSERT_EQ(xdotool("search --sync --name 'Vesta Recomp' windowfocus --sync keydown z"), 0);
        ASSERT_TRUE(one.attach("Vesta Test Pad One")) << SDL_GetError();
        one.hold(SDL_CONTROLLER_BUTTON_B);
    };
    g_script.at_frame[14] = [&] {
        xdotool("keyup z");
        let_main_pump();
    };
    // A second pad plugs in at port B; then the first goes and the second becomes port A.
    g_script.at_frame[16] = [&] {
        ASSERT_TRUE(two.attach("Vesta Test Pad Two")) << SDL_GetError();
        two.hold(SDL_CONTROLLER_BUTTON_Y);
        let_main_pump();
    };
    g_script.at_frame[18] = [&] {
        one.detach();
        let_main_pump();
    };
    EXPECT_EQ(run({"--window", "--max-frames", "60", "--no-audio"}), 0);
    EXPECT_EQ(g_script.reason, "returned from the entry function");
    // 0xFFF9: A and B held; 0xFFFD: B alone; 0xFDFF: Y alone, from the second pad at port A.
    EXPECT_TRUE(has(" buttons 0xfff9")) << out;
    EXPECT_TRUE(has(" buttons 0xfffd")) << out;
    EXPECT_TRUE(has(" buttons 0xfdff")) << out;
    EXPECT_TRUE(has("maple: controller connected on port B\n")) << out;
    EXPECT_TRUE(has("maple: controller removed on port B\n")) << out;
    EXPECT_LT(out.find("connected on port B"), out.find("removed on port B"));
    // The demo's vibration pack at port A ran the first pad, then at port A, at full strength.
    EXPECT_EQ(one.strongest.load(), 65535u);
    two.detach();
}

TEST_F(WindowRun, RumbleFollowsTheStrengthOption) {
    VirtualPad pad;
    g_script.at_start = [&] { ASSERT_TRUE(pad.attach("Vesta Rumble Pad")) << SDL_GetError(); };
    EXPECT_EQ(run({"--window", "--no-audio", "--rumble", "50"}), 0);
    EXPECT_TRUE(has("rumble: 50%\n")) << out;
    // Started at half strength, then stopped by the demo.
    EXPECT_EQ(pad.strongest.load(), 32767u);
    EXPECT_GE(pad.rumbles.load(), 2);
    EXPECT_EQ(pad.last.load(), 0u);
    pad.detach();
}

TEST_F(WindowRun, ClosingTheWindowEndsTheRun) {
    g_script.at_frame[3] = [] {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        let_main_pump();
    };
    EXPECT_EQ(run({"--window", "--no-audio"}), 0);
    EXPECT_EQ(g_script.reason, "the window was closed");
    EXPECT_TRUE(has("stop: the window was closed\n")) << out;
    EXPECT_TRUE(has("window: ")) << out;
}

TEST_F(WindowRun, EscapeEndsTheRunAndTheSummaryIsPrinted) {
    g_script.at_start = [] {
        ASSERT_EQ(xdotool("search --sync --name 'Vesta Recomp' windowfocus --sync"), 0);
    };
    g_script.at_frame[4] = [] {
        xdotool("key Escape");
        let_main_pump();
    };
    EXPECT_EQ(run({"--window", "--no-audio", "--fps"}), 0);
    EXPECT_EQ(g_script.reason, "the window was closed");
    EXPECT_TRUE(has("window: presenting through Vulkan swapchain\n")) << out;
    EXPECT_TRUE(has("F1 (or a pad's select button) opens the controller bindings\n")) << out;
    EXPECT_TRUE(has("textures: ")) << out;
}

// An extension with an overlay: the host binds its controls, offers it the window's events and
// lets it draw; while its overlay is open the game's input is held back.
TEST_F(WindowRun, OverlayExtensionGetsTheHostControls) {
    g_script.overlay = true;
    float aspect = 0;
    g_script.at_start = [] {
        ASSERT_EQ(xdotool("search --sync --name 'Vesta Recomp' windowfocus --sync keydown z"), 0);
    };
    g_script.at_frame[3] = [&] {
        HostControls& c = host_controls();
        ASSERT_TRUE(c.quit && c.set_scale && c.window_aspect && c.bindings_path);
        aspect = c.window_aspect();
        c.set_scale(2);
    };
    g_script.at_frame[25] = [] { host_controls().quit(); };
    EXPECT_EQ(run({"--window", "--no-audio", "--bindings", dir + "/bindings.txt"}), 0);
    xdotool("keyup z");
    EXPECT_EQ(g_script.reason, "the window was closed");
    EXPECT_TRUE(
        has("Escape or a pad's select button opens the menu (an overlay may take F1: "
            "portkit's HUD editor)\n"))
        << out;
    // A 4:3 window is 960 x 720 (its width worked out in the host's rounding mode, not in the
    // guest's, which rounds toward zero and makes it 959).
    EXPECT_EQ(aspect, 960.0f / 720.0f);
    EXPECT_TRUE(has("window: render target now 1280x960 (aspect 0.000)\n")) << out;
    EXPECT_GT(g_script.overlays_drawn.load(), 0);
    EXPECT_GT(g_script.events.load(), 0);
    // Z was held all along, but the overlay kept it from the pad.
    EXPECT_TRUE(has(" frame 0 buttons 0xffff")) << out;
    EXPECT_FALSE(has(" buttons 0xfffb")) << out;
    EXPECT_FALSE(host_controls().quit) << "unbound once the window is gone";
}

// The same run in one thread: the guest's thread polls SDL itself.
TEST_F(WindowRun, SingleThreadedRunPollsTheWindowItself) {
    setenv("VESTA_SINGLE_THREAD", "1", 1);
    VirtualPad pad;
    g_script.at_start = [&] {
        ASSERT_TRUE(pad.attach("Vesta Single Pad")) << SDL_GetError();
        pad.hold(SDL_CONTROLLER_BUTTON_X);
    };
    EXPECT_EQ(run({"--window", "--no-audio"}), 0);
    unsetenv("VESTA_SINGLE_THREAD");
    EXPECT_TRUE(has(" buttons 0xfbff")) << out;  // X
    EXPECT_GT(pad.rumbles.load(), 0);
    pad.detach();
}

}  // namespace
}  // namespace vesta::host
