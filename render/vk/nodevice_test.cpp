// Without a Vulkan driver and without a display the objects fail with a message that says
// why, and nothing crashes. Run with VK_ICD_FILENAMES naming no driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/vk/context.h"
#include "render/vk/offscreen.h"
#include "render/vk/presenter.h"
#include "render/vk/renderer.h"
#include "render/vk/testing/vk_test.h"
#include "render/vk/window.h"

namespace vesta::render::vk {
namespace {

TEST(NoDevice, ContextSaysThereIsNoDriver) {
    vktest::temp_root();
    Context ctx;
    EXPECT_FALSE(ctx.create({}, true));
    EXPECT_TRUE(ctx.error == "vkCreateInstance failed (no Vulkan driver?)" ||
                ctx.error == "no Vulkan device")
        << ctx.error;
    EXPECT_EQ(ctx.instance, VK_NULL_HANDLE);
    EXPECT_EQ(ctx.device, VK_NULL_HANDLE);
    // Objects built on a context without a device fail quietly.
    Offscreen target;
    EXPECT_FALSE(target.create(ctx, 16, 16));
    EXPECT_FALSE(target.render_with(nullptr, nullptr));
    EXPECT_EQ(target.pixels(), nullptr);
    HostBuffer b;
    EXPECT_FALSE(b.ensure(ctx, 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    TextureCache cache;
    EXPECT_EQ(cache.get(VK_NULL_HANDLE, 0, 0, false), VK_NULL_HANDLE);
    EXPECT_EQ(cache.invalidate_range(0, 100, false), 0u);
    cache.begin_frame();
}

TEST(NoDevice, WindowWithoutDisplaySaysWhy) {
    vktest::temp_root();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Window w;
    EXPECT_FALSE(w.create("no display", 320, 240, false, true));
    EXPECT_EQ(w.error.rfind("SDL_", 0), 0u) << w.error;
    u32 image;
    VkCommandBuffer cmd;
    EXPECT_FALSE(w.begin_frame(image, cmd));
    std::vector<u8> rgb;
    u32 width, height;
    EXPECT_FALSE(w.read_pixels(rgb, width, height));
    EXPECT_EQ(w.refresh_rate(), 0.0);
    w.show();
    EXPECT_FALSE(w.set_fullscreen(true));
}

TEST(NoDevice, WindowWithoutDriverSaysWhy) {
    ASSERT_TRUE(vktest::ensure_display());
    Window w;
    EXPECT_FALSE(w.create("no driver", 320, 240, false, true));
    // SDL itself may find out first, when it makes the Vulkan window.
    EXPECT_NE(w.error.find("Vulkan"), std::string::npos) << w.error;
}

}  // namespace
}  // namespace vesta::render::vk
