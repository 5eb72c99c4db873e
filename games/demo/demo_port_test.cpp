// The demo title as a port: its registered description, version and icon; and its HUD frames,
// drawn by the title's own code through the tile accelerator on a machine with the PowerVR
// core, built into frames as the host builds them and corrected by the port layer on the way,
// with the aspect the port layer hands the title at each vertical blank. Translated and
// interpreted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "games/demo/hud_rig.h"
#include "gdrom/testing/temp_dir.h"
#include "portkit/core.h"
#include "portkit/port.h"
#include "render/display_list.h"
#include "render/png/png.h"

namespace vesta::demo {
namespace {

using gdrom::testing::TempDir;

// The title registers from its own static initialisers, which run before the port layer's
// (its objects come first on the link line): what they stored must still be there.
TEST(DemoPort, Description) {
    const portkit::PortInfo* info = portkit::port();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->id, "demo");
    EXPECT_STREQ(info->title, "vesta demo title");
    EXPECT_EQ(info->tag, 4u);
    EXPECT_NE(info->aspect_hook, nullptr);
    EXPECT_TRUE(info->render_follows_aspect);
    EXPECT_FLOAT_EQ(info->max_aspect, 32.0f / 9.0f);
    EXPECT_TRUE(info->hud.enabled);
    EXPECT_EQ(info->hud.min_per_depth, 2u);
    EXPECT_EQ(info->hud.always_depth, 1000.0f);
    EXPECT_EQ(info->hud.max_width, 600.0f);
    EXPECT_FALSE(info->hud.polygons);
    EXPECT_FLOAT_EQ(info->hud.max_area, 0.6f);
    EXPECT_EQ(info->vblank_hook, nullptr);
    EXPECT_EQ(info->start_hook, nullptr);
    EXPECT_EQ(portkit::port_version(), "0.1.0");

    // The port layer's one extension is registered with the host.
    ASSERT_EQ(host::extensions().size(), 1u);
    EXPECT_STREQ(host::extensions()[0]->name(), "portkit");
    EXPECT_EQ(host::extensions()[0], &portkit::core());
}

// The icon is a PNG file that our reader, Pillow and pngcheck all take.
TEST(DemoPort, Icon) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(portkit::port_icon(&data, &size));
    render::png::Image image;
    std::string error;
    ASSERT_TRUE(render::png::decode(data, size, image, &error)) << error;
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_EQ(image.pixels[0] >> 24, 0u);               // a transparent corner
    EXPECT_EQ(image.pixels[16 * 32 + 16] >> 24, 255u);  // an opaque middle

    TempDir dir;
    const std::string file = dir.file("icon.png");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), long(size));
    const std::string pil =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "im = Image.open(sys.argv[1]); im.load(); "
        "sys.exit(0 if (im.size, im.mode) == ((32, 32), 'RGBA') else 1)\" " +
        file;
    EXPECT_EQ(std::system(pil.c_str()), 0);
    EXPECT_EQ(std::system(("pngcheck -q " + file).c_str()), 0);
}

// The host's render and vertical-blank work, reduced to what reaches the port layer.
struct PortRig : HudRig {
    render::DisplayList list;
    std::vector<render::Frame> frames;  // as the port layer left them
    bool interpreted;

    PortRig(portkit::Core& port, bool interpreted_) : HudRig(2), interpreted(interpreted_) {
        core.render_hook = [this, &port](const std::vector<u32>& words) {
            list.reset();
            list.feed_stream(words.data(), words.size());
            port.on_frame(list);
            frames.push_back(static_cast<const render::Frame&>(list));
        };
        sys.spg.vblank_hook = [this, &port] { port.on_vblank(sys); };
    }
    void run() { HudRig::run(interpreted); }
};

using Range = std::pair<float, float>;

Range x_range(const render::Frame& f, const render::Polygon& p) {
    float lo = f.vertices[p.first].x, hi = lo;
    for (u32 i = 1; i < p.count; ++i) {
        lo = std::min(lo, f.vertices[p.first + i].x);
        hi = std::max(hi, f.vertices[p.first + i].x);
    }
    return {lo, hi};
}

class DemoHudFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", dir_.file("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir_.file("xdg").c_str(), 1);
        ::unsetenv("PORTKIT_SETTINGS");
        ::unsetenv("PORTKIT_NO_HUD_FIX");
        ::unsetenv("PORTKIT_NO_SHARP_2D");
    }

    // A run of the port layer around the title's HUD frames; what on_stop printed.
    std::string run(const std::vector<std::string>& options, bool interpreted,
                    std::vector<render::Frame>& frames) {
        portkit::g_aspect_now = portkit::kAspect4x3;
        portkit::g_fixed_aspect = 0;
        portkit::Core port;
        std::vector<std::string> args = {dir_.file("vesta"), "--max-frames", "1"};
        args.insert(args.end(), options.begin(), options.end());
        port.adjust_args(args);
        PortRig rig(port, interpreted);
        port.on_start(rig.sys);
        rig.run();
        EXPECT_EQ(rig.error, "");
        EXPECT_EQ(rig.sys.ctx.r[0], 2u);  // both renders ended
        ::testing::internal::CaptureStdout();
        port.on_stop(rig.sys, "returned from the entry function");
        frames = std::move(rig.frames);
        return ::testing::internal::GetCapturedStdout();
    }

    void write_settings(const std::string& text) {
        std::filesystem::create_directories(dir_.file("xdg/portkit/demo"));
        std::ofstream(dir_.file("xdg/portkit/demo/settings.ini")) << text;
    }

    TempDir dir_;
};

// The frame's HUD sprites in the order the title draws them: five score digits from the right,
// the lives icon and its two digits, the banner, the emblem.
std::vector<Range> hud_ranges(const render::Frame& f) {
    std::vector<Range> out;
    for (const render::Polygon& p : f.lists[render::kListTranslucent]) out.push_back(x_range(f, p));
    return out;
}

std::vector<Range> hud_as_drawn() {
    std::vector<Range> r;
    for (int i = 4; i >= 0; --i) r.push_back({24.0f + 18 * i, 40.0f + 18 * i});
    r.insert(r.end(), {{560, 584}, {586, 602}, {604, 620}, {220, 420}, {40, 104}});
    return r;
}

TEST_F(DemoHudFrames, WidescreenKeepsTheHudInPlace) {
    // At 16:9 every piece is squeezed by 3/4: the score to the left edge, the lives counter
    // (one group) to the right edge, the banner to the centre, the emblem to the left edge.
    std::vector<Range> squeezed;
    for (int i = 4; i >= 0; --i) squeezed.push_back({18 + 13.5f * i, 30 + 13.5f * i});
    squeezed.insert(squeezed.end(),
                    {{580, 598}, {599.5f, 611.5f}, {613, 625}, {245, 395}, {30, 78}});
    for (bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "translated");
        std::vector<render::Frame> frames;
        const std::string out = run({"--aspect", "16:9"}, interpreted, frames);
        EXPECT_EQ(out,
                  "portkit: widescreen HUD: 20 primitives corrected\n"
                  "portkit: sharp 2D: 2 one-texel-per-pixel quads point sampled\n");
        ASSERT_EQ(frames.size(), 2u);
        for (const render::Frame& f : frames) {
            EXPECT_EQ(hud_ranges(f), squeezed);
            const auto& sprites = f.lists[render::kListTranslucent];
            ASSERT_EQ(sprites.size(), 10u);
            // Only the emblem maps one texel per pixel; the scaled digits stay filtered.
            for (std::size_t i = 0; i < sprites.size(); ++i)
                EXPECT_EQ(sprites[i].tsp & 0x6000,
                          i == 9 ? 0u : (sprites[i].pcw & 8 ? 0x2000u : 0u))
                    << i;
            // The title read the port's aspect: its floor spans 4:3 / 16:9 of the 4:3 one.
            ASSERT_EQ(f.lists[render::kListOpaque].size(), 2u);
            const render::Polygon& floor = f.lists[render::kListOpaque][0];
            EXPECT_NEAR(f.vertices[floor.first].x, 224, 1e-3);
            EXPECT_NEAR(f.vertices[floor.first + 1].x, 416, 1e-3);
            EXPECT_NEAR(f.vertices[floor.first + 2].x, 32, 1e-3);
            EXPECT_NEAR(f.vertices[floor.first + 3].x, 608, 1e-3);
            // The wall, flat and wide, is scenery.
            EXPECT_EQ(x_range(f, f.lists[render::kListOpaque][1]), (Range{0, 640}));
        }
    }
}

TEST_F(DemoHudFrames, OriginalAspectLeavesTheHudAlone) {
    for (const char* aspect : {"4:3", "original"}) {
        SCOPED_TRACE(aspect);
        std::vector<render::Frame> frames;
        const std::string out = run({"--aspect", aspect}, false, frames);
        EXPECT_EQ(out, "portkit: sharp 2D: 2 one-texel-per-pixel quads point sampled\n");
        ASSERT_EQ(frames.size(), 2u);
        for (const render::Frame& f : frames) {
            EXPECT_EQ(hud_ranges(f), hud_as_drawn());
            const render::Polygon& floor = f.lists[render::kListOpaque].at(0);
            EXPECT_NEAR(f.vertices[floor.first + 2].x, -64, 1e-3);
            EXPECT_NEAR(f.vertices[floor.first + 3].x, 704, 1e-3);
        }
    }
}

TEST_F(DemoHudFrames, SettingsChangeTheCorrections) {
    write_settings("sharp_2d = false\nhud_layout = center\n");
    std::vector<render::Frame> frames;
    const std::string out = run({"--aspect", "16:9"}, false, frames);
    EXPECT_EQ(out, "portkit: widescreen HUD: 20 primitives corrected\n");
    ASSERT_EQ(frames.size(), 2u);
    // The "center" layout squeezes every piece towards the middle of the screen.
    const std::vector<Range> got = hud_ranges(frames[0]);
    EXPECT_EQ(got[4], (Range{98, 110}));
    EXPECT_EQ(got[9], (Range{110, 158}));
    EXPECT_EQ(frames[0].lists[render::kListTranslucent][9].tsp & 0x6000, 0x2000u);
}

}  // namespace
}  // namespace vesta::demo
