/*
 * Checks the starting state the host relies on: an extension that overrides only the pure virtual
 * methods stays inert, and the registration list and host controls are single shared objects that
 * begin empty.
 */
#include "portkit/extension.h"

#include <gtest/gtest.h>

namespace vesta::host {
namespace {

// Overrides only what every extension must supply.
class Minimal : public Extension {
  public:
    const char* name() const override { return "minimal"; }
    void adjust_args(std::vector<std::string>&) override {}
    int parse_arg(int, int, char**) override { return 0; }
    void usage(std::FILE*) override {}
    void on_start(System&) override {}
    void on_vblank(System&) override {}
    void on_frame(render::Frame&) override {}
    void on_stop(System&, const char*) override {}
    bool wants_overlay() override { return false; }
};

TEST(Extension, DefaultsNeitherConsumeNorShowNorPause) {
    Minimal m;
    Extension& e = m;
    // The default ignores the pointer, so an int can take the place of an SDL event record.
    const int event = 7;
    EXPECT_FALSE(e.on_event(&event));
    EXPECT_FALSE(e.overlay_open());
    EXPECT_FALSE(e.guest_paused());
    e.on_paused_tick();
    // Starts true so that the false checked below must have been written by the default.
    bool changed = true;
    EXPECT_EQ(e.overlay_image(640, 480, changed), nullptr);
    EXPECT_FALSE(changed);
    u32 pixels[4] = {1, 2, 3, 4};
    e.draw_overlay(pixels, 2, 2, 2, 2);
    EXPECT_EQ(pixels[0], 1u);
    EXPECT_EQ(pixels[3], 4u);
}

TEST(Extension, RegistrationListAndHostControlsStartEmpty) {
    EXPECT_EQ(&extensions(), &extensions());
    // Holds only while no unit linked into this test program registers an extension.
    EXPECT_TRUE(extensions().empty());
    const HostControls& c = host_controls();
    EXPECT_EQ(&c, &host_controls());
    // An empty std::function tests false, so a single bound member fails the check.
    EXPECT_FALSE(c.quit || c.open_bindings || c.set_rumble || c.set_fullscreen || c.fullscreen ||
                 c.set_volume || c.set_soft_clip || c.window_aspect || c.set_render_aspect ||
                 c.set_scale || c.bindings_path || c.reload_bindings);
}

}  // namespace
}  // namespace vesta::host
