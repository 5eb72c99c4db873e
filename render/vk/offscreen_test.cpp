#include "render/vk/offscreen.h"

#include <gtest/gtest.h>

#include "render/vk/presenter.h"
#include "render/vk/renderer.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::argb;
using vktest::FrameBuilder;
using vktest::rgba;

class OffscreenTarget : public vktest::VulkanTest {};

TEST_F(OffscreenTarget, EmptySizeIsRefused) {
    Offscreen t;
    EXPECT_FALSE(t.create(ctx(), 0, 16));
    EXPECT_EQ(t.error, "an offscreen target needs a non-empty size");
    EXPECT_FALSE(t.create(ctx(), 16, 0));
}

TEST_F(OffscreenTarget, PixelsCopyOnceOnDemandWithoutReadback) {
    Offscreen t;
    ASSERT_TRUE(t.create(ctx(), 8, 8));
    EXPECT_EQ(t.pixels(), nullptr) << "nothing was rendered yet";

    ASSERT_TRUE(t.render_with(nullptr, nullptr)) << t.error;
    EXPECT_EQ(t.copied, 0);
    const u64 before = ctx().submitted;
    const u32* px = t.pixels();
    ASSERT_NE(px, nullptr) << t.error;
    EXPECT_EQ(ctx().submitted, before + 1) << "one copy";
    EXPECT_EQ(px[0], rgba(0, 0, 0));
    EXPECT_EQ(px[63], rgba(0, 0, 0));
    EXPECT_EQ(t.pixels(), px);
    EXPECT_EQ(ctx().submitted, before + 1) << "and no second one";
    // After the copy the image is back in the sampled layout: another render and copy work.
    ASSERT_TRUE(t.render_with(nullptr, nullptr));
    ASSERT_NE(t.pixels(), nullptr);
}

TEST_F(OffscreenTarget, ReadbackRendersCopyAsTheyGo) {
    Offscreen t;
    t.readback = true;
    ASSERT_TRUE(t.create(ctx(), 4, 4));
    ASSERT_TRUE(t.render_with(nullptr, nullptr));
    EXPECT_EQ(t.copied, 1);
    const u64 before = ctx().submitted;
    ASSERT_NE(t.pixels(), nullptr);
    EXPECT_EQ(ctx().submitted, before);
    EXPECT_EQ(t.renders, 1u);
}

// A frame heavy enough that lavapipe cannot finish it at once: many full-size blended quads.
Frame heavy_frame(float size) {
    FrameBuilder f;
    for (int i = 0; i < 64; ++i)
        f.quad(kListTranslucent, 0, 0, size, size, argb(0x10, 1, 2, 3), 1.0f, 7u << 29,
               (1u << 29) | (1u << 26) | FrameBuilder::kNoFog);
    return f.frame;
}

TEST_F(OffscreenTarget, TimedOutFrameIsWaitedForBeforeAnythingIsReused) {
    constexpr u32 kBig = 1024;
    Offscreen t;
    ASSERT_TRUE(t.create(ctx(), kBig, kBig));
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), t.render_pass));
    FrameGeometry g;
    g.width = g.height = float(kBig);
    const Frame frame = heavy_frame(float(kBig));

    // Without waiting at all, the second render finds the first still on the GPU.
    t.fence_timeout_ns = 0;
    ASSERT_TRUE(t.render(r, frame, g)) << t.error;
    const u64 renders = t.renders;
    const bool second = t.render(r, frame, g);
    ASSERT_FALSE(second) << "lavapipe finished a 64-layer 1024 x 1024 frame at once";
    EXPECT_EQ(t.error, "the GPU did not finish the frame within a second");
    EXPECT_EQ(t.in_flight, 1) << "a time-out must not forget the submission";
    EXPECT_EQ(t.renders, renders);
    EXPECT_FALSE(t.wait());
    EXPECT_EQ(t.pixels(), nullptr);

    // Given time, the same target goes on; the validation layers see no reuse of a command
    // buffer, fence or buffer still in use.
    t.fence_timeout_ns = 60'000'000'000ull;
    EXPECT_TRUE(t.wait());
    EXPECT_EQ(t.in_flight, 0);
    EXPECT_TRUE(t.render(r, frame, g)) << t.error;
    ASSERT_NE(t.pixels(), nullptr);
    // Destroyed while a frame runs: it waits for the device first.
    t.fence_timeout_ns = 0;
    ASSERT_TRUE(t.render(r, frame, g)) << t.error;
    t.destroy();
    r.destroy();
}

TEST_F(OffscreenTarget, FinishedWaitsAreCountedOnTheContext) {
    Offscreen t;
    ASSERT_TRUE(t.create(ctx(), 4, 4));
    ASSERT_TRUE(t.render_with(nullptr, nullptr));
    EXPECT_EQ(ctx().submitted, t.submit_serial);
    ASSERT_TRUE(t.wait());
    EXPECT_GE(ctx().completed, t.submit_serial);
}

TEST_F(OffscreenTarget, DirectPresentationSamplesTheRenderedImage) {
    // Render green, then present the target's view into a window-sized target.
    Offscreen source;
    ASSERT_TRUE(source.create(ctx(), 16, 12));
    Renderer r;
    ASSERT_TRUE(r.create(ctx(), source.render_pass));
    FrameGeometry g;
    g.width = 16;
    g.height = 12;
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 16, 12, argb(0xFF, 0, 255, 0));
    ASSERT_TRUE(source.render(r, f.frame, g));

    Offscreen window;
    ASSERT_TRUE(window.create(ctx(), 32, 24));
    Presenter p;
    ASSERT_TRUE(p.create(ctx(), window.render_pass));
    ASSERT_TRUE(window.render_with(nullptr, [&](VkCommandBuffer cmd, VkExtent2D e) {
        ASSERT_TRUE(p.draw_view(cmd, source.color.view, source.width, source.height, e));
    }));
    const u32* px = window.pixels();
    ASSERT_NE(px, nullptr);
    for (u32 i = 0; i < 32 * 24; ++i) ASSERT_EQ(px[i], rgba(0, 255, 0)) << i;
    // The source can still be read back after being sampled.
    const u32* own = source.pixels();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own[0], rgba(0, 255, 0));
}

}  // namespace
}  // namespace vesta::render::vk
