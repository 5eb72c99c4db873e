// The port layer in a program whose title registered no port description: it still rewrites
// the arguments and follows the run, as "portkit", with the title "?", the aspect held at 4:3
// and the HUD never corrected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gdrom/testing/temp_dir.h"
#include "holly/system.h"
#include "portkit/core.h"
#include "portkit/settings.h"

namespace portkit {
namespace {

using vesta::gdrom::testing::TempDir;

TEST(NoPort, DefaultsWithoutADescription) {
    ASSERT_EQ(port(), nullptr);
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    std::filesystem::create_directories(dir.file("bin"));
    std::ofstream(dir.file("bin/portkit.toml")) << "";
    Core core;
    std::vector<std::string> args = {dir.file("bin/vesta"), "--aspect", "16:9"};
    core.adjust_args(args);
    EXPECT_EQ(settings().path, dir.file("xdg/portkit/portkit/settings.ini"));
    EXPECT_EQ(args.at(3), "--config");  // the id names the configuration file
    EXPECT_EQ(args.at(4), dir.file("bin/portkit.toml"));
    EXPECT_FLOAT_EQ(g_fixed_aspect, 16.0f / 9.0f);
    EXPECT_EQ(g_aspect_now, kAspect4x3);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--render-aspect"), args.end());
    EXPECT_FALSE(expanded_aspect());

    vesta::System sys;
    ::testing::internal::CaptureStdout();
    core.on_start(sys);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "portkit: ?, settings " + settings().path.string() + ", aspect original\n");
    for (int i = 0; i < 20; ++i) core.on_vblank(sys);
    EXPECT_EQ(g_aspect_now, kAspect4x3);

    // Two flat sprites at one depth near the right edge: HUD for a port that enables the
    // correction, left alone here; sharp 2D still runs.
    vesta::render::Frame f;
    for (float y : {10.0f, 400.0f}) {
        vesta::render::Polygon p;
        p.first = vesta::u32(f.vertices.size());
        p.count = 4;
        p.pcw = 5u << 29;
        f.lists[2].push_back(p);
        for (float x : {600.0f, 620.0f, 600.0f, 620.0f}) f.vertices.push_back({x, y, 5});
    }
    core.snapshot_wanted = true;
    core.on_frame(f);
    EXPECT_EQ(f.vertices[0].x, 600);
    EXPECT_EQ(core.hud_corrected, 0u);
    EXPECT_TRUE(core.snapshot_ready);  // published, and empty
    EXPECT_TRUE(core.snapshot.pieces.empty());
    ::testing::internal::CaptureStdout();
    core.on_stop(sys, "frame limit");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace portkit

namespace portkit {
namespace {

TEST(NoPort, IconAndVersionStores) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
    std::size_t size = 7;
    EXPECT_FALSE(port_icon(&data, &size));  // none set
    static const unsigned char kBytes[3] = {1, 2, 3};
    set_port_icon(kBytes, 0);
    EXPECT_FALSE(port_icon(&data, &size));  // a pointer without a size is no icon
    EXPECT_EQ(size, 7u);
    set_port_icon(nullptr, 3);
    EXPECT_FALSE(port_icon(&data, &size));
    set_port_icon(kBytes, 3);
    EXPECT_TRUE(port_icon(&data, &size));
    EXPECT_EQ(data, kBytes);
    EXPECT_EQ(size, 3u);

    EXPECT_EQ(port_version(), "");
    set_port_version("1.2");
    EXPECT_EQ(port_version(), "1.2");
    set_port_version(nullptr);
    EXPECT_EQ(port_version(), "");
}

}  // namespace
}  // namespace portkit
