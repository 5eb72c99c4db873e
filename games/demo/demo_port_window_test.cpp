// The demo port in a window: the title's HUD frames, drawn through the tile accelerator, go to
// the host's window driver, which lets the port layer correct them (sharp 2D, the widescreen
// HUD) and draws them with Vulkan into a window under an X server of the test's own (lavapipe).
// What the run prints, and the picture: at 16:9 the HUD stays where 4:3 had it, and the emblem,
// drawn one texel per pixel, is sampled texel for texel.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "games/demo/hud_rig.h"
#include "host/live.h"
#include "portkit/core.h"
#include "portkit/extension.h"
#include "portkit/settings.h"
#include "render/vk/context.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::demo {
namespace {

using Pixel = std::array<u32, 3>;

struct WindowRun {
    std::string out;          // what the port layer printed at the stop
    std::string summary;      // the window driver's end-of-run lines
    std::vector<u32> pixels;  // the last render, RGBA
    u32 width = 0, height = 0;
    float aspect = 0;  // the view's, as the port layer chose it

    Pixel at(u32 x, u32 y) const {
        const u32 p = pixels[size_t{y} * width + x];
        return {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
    }
};

class DemoPortWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(render::vk::vktest::ensure_display()) << "no X server";
        messages_ = render::vk::debug_message_count();
        // The port layer's core for these runs alone (a fresh one each), as the host's only
        // extension.
        saved_ = host::extensions();
        host::extensions().clear();
    }
    void TearDown() override {
        host::extensions() = saved_;
        EXPECT_EQ(render::vk::debug_message_count(), messages_) << "validation messages above";
    }

    // Two HUD frames through the port layer and the window, with `options` on the command line.
    WindowRun run(std::vector<std::string> options) {
        WindowRun r;
        portkit::g_aspect_now = portkit::kAspect4x3;
        portkit::g_fixed_aspect = 0;
        portkit::Core port;
        host::extensions().push_back(&port);
        std::vector<std::string> args = {"vesta", "--max-frames", "2"};
        args.insert(args.end(), options.begin(), options.end());
        port.adjust_args(args);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (int i = 1; i < int(args.size());) {
            const int n = port.parse_arg(i, int(args.size()), argv.data());
            i += n > 0 ? n : 1;
        }
        r.aspect = portkit::g_aspect_now;

        HudRig rig(2);
        {
            host::Live live(rig.sys.memory, rig.core);
            live.target.readback = true;
            live.paced = false;
            EXPECT_TRUE(live.start(1, true, "vesta demo port", r.aspect, false)) << live.error;
            rig.core.render_hook = [&live](const std::vector<u32>& words) { live.render(words); };
            rig.sys.spg.vblank_hook = [&] {
                port.on_vblank(rig.sys);
                EXPECT_TRUE(live.present(rig.sys.spg.frames, rig.sys.ctx.cycles)) << live.error;
            };
            port.on_start(rig.sys);
            rig.run(false);
            EXPECT_EQ(rig.error, "");
            EXPECT_EQ(rig.sys.ctx.r[0], 2u);  // both renders ended
            ::testing::internal::CaptureStdout();
            port.on_stop(rig.sys, "returned from the entry function");
            r.out = ::testing::internal::GetCapturedStdout();
            r.summary = live.summary();
            if (const u32* px = live.target.pixels()) {
                r.width = live.target.width;
                r.height = live.target.height;
                r.pixels.assign(px, px + size_t{r.width} * r.height);
            }
        }
        host::extensions().clear();
        return r;
    }

    std::vector<host::Extension*> saved_;
    u64 messages_ = 0;
};

constexpr Pixel kWhite = {255, 255, 255};
constexpr Pixel kWall = {0x10, 0x20, 0x30};  // the scene's far wall behind the top of the HUD

TEST_F(DemoPortWindow, WidescreenHudAndSharpEmblem) {
    const WindowRun r = run({"--aspect", "16:9"});
    EXPECT_EQ(r.out,
              "portkit: widescreen HUD: 20 primitives corrected\n"
              "portkit: sharp 2D: 2 one-texel-per-pixel quads point sampled\n");
    EXPECT_EQ(r.summary.rfind("window: 2 frames drawn", 0), 0u) << r.summary;
    ASSERT_EQ(r.width, 853u);  // 640 x 480 widened to 16:9
    ASSERT_EQ(r.height, 480u);

    // The emblem (40..104 as drawn) is pinned left: 30..78 of the 640 units, pixels 40 to 103
    // of the 853, one texel each. Its first and last columns are the white border, the next
    // ones inside the dark ground, and the pixels beside it are not the emblem's.
    EXPECT_EQ(r.at(40, 416), kWhite);
    EXPECT_EQ(r.at(103, 416), kWhite);
    for (u32 x : {41u, 102u}) {
        const Pixel p = r.at(x, 416);
        EXPECT_TRUE(p[0] < 32 && p[1] < 32 && p[2] < 32) << x << ": " << p[0] << "," << p[1];
    }
    EXPECT_NE(r.at(39, 416), kWhite);
    EXPECT_NE(r.at(104, 416), kWhite);

    // The lives icon (560..584 as drawn, translucent red) is pinned right: 580..598, pixels
    // 773 to 797. Where it was drawn, the wall shows.
    const Pixel icon = r.at(785, 28);
    EXPECT_TRUE(icon[0] > 150 && icon[1] < 100 && icon[2] < 100) << icon[0] << "," << icon[1];
    const Pixel wall = r.at(760, 28);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(wall[c]), int(kWall[c]), 2) << c;
}

// Without sharp 2D the emblem stays bilinear: 853 pixels for 640 units is not quite 4:3, so its
// border column is sampled a little off the texel's centre and picks up some of the dark
// ground beside it.
TEST_F(DemoPortWindow, EmblemFilteredWithoutSharp2d) {
    const WindowRun r = run({"--aspect", "16:9", "--set", "sharp_2d=false"});
    EXPECT_EQ(r.out, "portkit: widescreen HUD: 20 primitives corrected\n");
    ASSERT_EQ(r.width, 853u);
    const Pixel p = r.at(40, 416);
    EXPECT_NE(p, kWhite);
    EXPECT_GT(p[0], 200u);
}

// At 4:3 nothing is squeezed: the emblem spans pixels 40 to 103 as drawn, texel for texel.
TEST_F(DemoPortWindow, OriginalAspectDrawsTheHudAsItIs) {
    const WindowRun r = run({"--aspect", "4:3"});
    EXPECT_EQ(r.out, "portkit: sharp 2D: 2 one-texel-per-pixel quads point sampled\n");
    ASSERT_EQ(r.width, 640u);
    EXPECT_EQ(r.at(40, 416), kWhite);
    EXPECT_EQ(r.at(103, 416), kWhite);
    EXPECT_NE(r.at(39, 416), kWhite);
    EXPECT_NE(r.at(104, 416), kWhite);
    // The lives icon where the title drew it: 560..584.
    const Pixel icon = r.at(570, 28);
    EXPECT_TRUE(icon[0] > 150 && icon[1] < 100 && icon[2] < 100) << icon[0] << "," << icon[1];
}

}  // namespace
}  // namespace vesta::demo
