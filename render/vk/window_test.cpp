// The window, its swapchain and presented frames, under an X server of the test's own.
#include "render/vk/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::rgba;

// Each test opens its own window and fails if it adds validation messages. The count runs on
// through the process, so SetUp notes where it stood and only the difference matters.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failure here skips the test body, but TearDown still runs, so destroy can meet a
        // window that was not created.
        ASSERT_TRUE(vktest::ensure_display()) << "no X server";
        messages_ = debug_message_count();
    }
    void TearDown() override {
        // Destroyed before the count is compared, so messages raised by the teardown itself also
        // fail the test.
        window.destroy();
        EXPECT_EQ(debug_message_count(), messages_) << "validation messages (see above)";
    }
    bool open(int w = 320, int h = 240, bool hidden = false) {
        const bool ok = window.create("vesta window test", w, h, true, hidden);
        EXPECT_TRUE(ok) << window.error;
        return ok;
    }
    // One presented frame: the render pass clears to `clear`, a presenter draws `picture`
    // (w x h) over it when given.
    bool frame(const float clear[4], Presenter* presenter = nullptr,
               const std::vector<u32>* picture = nullptr, u32 w = 0, u32 h = 0) {
        u32 image = 0;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        // No image could be acquired, so there is nothing to record or to end.
        if (!window.begin_frame(image, cmd)) return false;
        if (presenter != nullptr) {
            // Must come before the render pass begins, since Vulkan does not allow copy commands
            // inside one. A presenter needs a picture too: the pointer is used without a check.
            EXPECT_TRUE(presenter->upload(cmd, picture->data(), w, h));
        }
        // Clear values are matched to attachments by index: 0 is the colour image, 1 the depth
        // buffer.
        VkClearValue clears[2];
        clears[0].color = {{clear[0], clear[1], clear[2], clear[3]}};
        clears[1].depthStencil = {0.0f, 0};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        rp.renderPass = window.render_pass;
        // Chosen by the acquired image, which need not follow the order of the frame slots.
        rp.framebuffer = window.framebuffers[image];
        rp.renderArea = {{0, 0}, window.extent};
        rp.clearValueCount = 2;
        rp.pClearValues = clears;
        vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
        VkViewport vp{0, 0, float(window.extent.width), float(window.extent.height), 0, 1};
        VkRect2D sc{{0, 0}, window.extent};
        // Recorded each time, because a command buffer does not inherit this state from an earlier
        // one.
        vkCmdSetViewport(cmd, 0, 1, &vp);
        vkCmdSetScissor(cmd, 0, 1, &sc);
        if (presenter != nullptr) {
            EXPECT_TRUE(presenter->draw(cmd, window.extent));
        }
        vkCmdEndRenderPass(cmd);
        // The swapchain no longer fits the window. It is replaced at once for the next frame, and
        // the call still returns true: true means a frame was recorded, not that it reached the
        // screen.
        if (!window.end_frame(image)) window.recreate_swapchain();
        return true;
    }

    Window window;
    u64 messages_ = 0;
};

const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};

TEST_F(WindowTest, CreateMakesASwapchainOfTheWindowSize) {
    ASSERT_TRUE(open());
    EXPECT_NE(window.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(window.extent.width, 320u);
    EXPECT_EQ(window.extent.height, 240u);
    EXPECT_EQ(window.format, VK_FORMAT_B8G8R8A8_UNORM) << "preferred when the surface lists it";
    EXPECT_EQ(window.views.size(), window.images.size());
    EXPECT_EQ(window.framebuffers.size(), window.images.size());
    // At least one entry per swapchain image, with 8 as the floor when there are fewer images.
    EXPECT_GE(window.render_done.size(), 8u);
    EXPECT_GE(window.render_done.size(), window.images.size());
    EXPECT_EQ(window.present_path(), "Vulkan swapchain");
    EXPECT_FALSE(window.context.device_name.empty());
    int w = 0, h = 0;
    window.pixel_size(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    std::chrono::steady_clock::time_point t;
    std::chrono::steady_clock::duration d;
    // No frame has been presented yet, so there is no timing to give and t and d are not read.
    EXPECT_FALSE(window.vblank_grid(t, d));
}

TEST_F(WindowTest, PresentedImageReadsBackInRgbOrder) {
    ASSERT_TRUE(open());
    std::vector<u8> rgb;
    u32 w = 0, h = 0;
    // Nothing kept yet: the read-back says so and keeps the frames from now on.
    ASSERT_TRUE(frame(kGreen));
    EXPECT_FALSE(window.read_pixels(rgb, w, h));
    EXPECT_EQ(window.keep_presented, 1);

    // Lives on the window's device, so each test destroys it before TearDown destroys the window.
    Presenter presenter;
    ASSERT_TRUE(presenter.create(window.context, window.render_pass)) << presenter.error;
    // A 4 x 3 picture of one colour in a 4:3 window: it covers the window exactly.
    const std::vector<u32> picture(12, rgba(10, 100, 200));
    // Frames alternate between two slots, so three of them use both and come back to the first.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(kRed, &presenter, &picture, 4, 3));
    ASSERT_TRUE(window.read_pixels(rgb, w, h)) << window.error;
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
    EXPECT_EQ(rgb[0], 10);
    EXPECT_EQ(rgb[1], 100);
    EXPECT_EQ(rgb[2], 200);
    // The last byte is the blue of the bottom right pixel; with the first pixel above, both ends
    // of the picture are checked.
    EXPECT_EQ(rgb[rgb.size() - 1], 200);

    // Only the clear colour: red comes back as red whatever the swapchain's byte order.
    ASSERT_TRUE(frame(kRed));
    ASSERT_TRUE(window.read_pixels(rgb, w, h));
    // The middle pixel: row 120, column 160 is pixel 120 * 320 + 160 = 38560, so its red is byte
    // 115680.
    EXPECT_EQ(rgb[3 * (120 * 320 + 160) + 0], 255);
    EXPECT_EQ(rgb[3 * (120 * 320 + 160) + 1], 0);
    EXPECT_EQ(rgb[3 * (120 * 320 + 160) + 2], 0);
    presenter.destroy();
}

TEST_F(WindowTest, FramesInFlightHaveTheirOwnStagingAndViewSets) {
    ASSERT_TRUE(open());
    Presenter presenter;
    ASSERT_TRUE(presenter.create(window.context, window.render_pass)) << presenter.error;
    const std::vector<u32> a(12, rgba(255, 0, 0)), b(12, rgba(0, 0, 255));
    // Two frames back to back, the second recorded while the first may still run: each
    // writes its pixels into its own staging buffer.
    ASSERT_TRUE(frame(kGreen, &presenter, &a, 4, 3));
    ASSERT_TRUE(frame(kGreen, &presenter, &b, 4, 3));
    const Presenter::Slot& s0 = presenter.slots[0];
    const Presenter::Slot& s1 = presenter.slots[1];
    // A presenter slot belongs to one of the window's command buffers; that is how upload and draw
    // find the same slot within a frame.
    EXPECT_EQ(s0.cmd, window.command_buffers[0]);
    EXPECT_EQ(s1.cmd, window.command_buffers[1]);
    EXPECT_NE(s0.staging.buffer, s1.staging.buffer);
    EXPECT_NE(s0.view_set, s1.view_set);
    // Read after both frames were recorded: the second upload has not overwritten the first one's
    // pixels.
    EXPECT_EQ(static_cast<const u32*>(s0.staging.mapped)[0], rgba(255, 0, 0));
    EXPECT_EQ(static_cast<const u32*>(s1.staging.mapped)[0], rgba(0, 0, 255));
    // Set directly, so the very next frame can be read back without a failed read_pixels first.
    window.keep_presented = 1;
    // The third frame is back in slot 0, so this also covers reusing a slot.
    ASSERT_TRUE(frame(kGreen, &presenter, &a, 4, 3));
    std::vector<u8> rgb;
    u32 w, h;
    ASSERT_TRUE(window.read_pixels(rgb, w, h));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 0);
    presenter.destroy();
}

TEST_F(WindowTest, ReadBackOf720pIsItsRgbBytes) {
    ASSERT_TRUE(open(1280, 720));
    window.keep_presented = 1;
    ASSERT_TRUE(frame(kGreen));
    std::vector<u8> rgb;
    u32 w = 0, h = 0;
    ASSERT_TRUE(window.read_pixels(rgb, w, h));
    // 1280 * 720 * 3 = 2'764'800: three bytes per pixel, with no alpha and no padding at the row
    // ends.
    EXPECT_EQ(rgb.size(), 2'764'800u);
    EXPECT_EQ(rgb[1], 255);
}

TEST_F(WindowTest, ResizeRecreatesTheSwapchainAtTheNextFrame) {
    ASSERT_TRUE(open());
    SDL_SetWindowSize(window.sdl_window, 400, 300);
    int w = 0, h = 0;
    // X handles the resize on its own time, so the size is polled, for about a second at most (200
    // tries of 5 ms).
    for (int i = 0; i < 200 && (w != 400 || h != 300); ++i) {
        SDL_PumpEvents();
        window.pixel_size(w, h);
        if (w != 400) SDL_Delay(5);
    }
    ASSERT_EQ(w, 400) << "the X server did not resize the window";
    // One frame is enough, whether begin_frame notices the new size or a failed end_frame makes
    // the helper recreate the swapchain.
    ASSERT_TRUE(frame(kGreen));
    EXPECT_EQ(window.extent.width, 400u);
    EXPECT_EQ(window.extent.height, 300u);
}

TEST_F(WindowTest, LostSwapchainIsMadeAgainOnceTheWindowHasAnExtent) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(frame(kGreen));
    // As after a minimised window or an out-of-date swapchain that could not be replaced.
    window.destroy_swapchain();
    EXPECT_EQ(window.swapchain, VK_NULL_HANDLE);
    ASSERT_TRUE(frame(kGreen)) << window.error;
    EXPECT_NE(window.swapchain, VK_NULL_HANDLE);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(frame(kRed));
    // One frame before the loss, one that brings the swapchain back and four more make six. An
    // even count ends on slot 0, so the recovery neither skipped a slot nor used one twice.
    EXPECT_EQ(window.frame_slot, 0u) << "six frames alternate the two slots";
}

TEST_F(WindowTest, PresentModes) {
    ASSERT_TRUE(open());
    // FIFO is the mode every Vulkan surface has to support. The other two depend on the surface,
    // here that of the test's X server.
    EXPECT_EQ(window.choose_present_mode(), VK_PRESENT_MODE_FIFO_KHR);
    window.present_mode = 1;
    EXPECT_EQ(window.choose_present_mode(), VK_PRESENT_MODE_MAILBOX_KHR);
    window.present_mode = 2;
    EXPECT_EQ(window.choose_present_mode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
    // choose_present_mode only picks; the mode is applied when the swapchain is made again.
    ASSERT_TRUE(window.recreate_swapchain());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(kGreen));
}

TEST_F(WindowTest, ShowFromAnotherThreadRunsOnTheMainThread) {
    ASSERT_TRUE(open(320, 240, true));
    EXPECT_TRUE(SDL_GetWindowFlags(window.sdl_window) & SDL_WINDOW_HIDDEN);
    // Makes show, when called from another thread, queue its work for the main thread.
    window.threaded = 1;
    std::thread guest([&] { window.show(); });
    // Joined before the flag is read, so show has returned and a window that is still hidden is
    // not just a matter of timing.
    guest.join();
    EXPECT_TRUE(SDL_GetWindowFlags(window.sdl_window) & SDL_WINDOW_HIDDEN)
        << "not shown from the guest thread itself";
    // The main thread's event pump finds the wake-up event and runs the task.
    bool woken = false;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type == window.main_thread_event()) woken = true;
    EXPECT_TRUE(woken);
    // The event only wakes the main loop; the queued show runs in this call.
    window.run_main_thread_tasks();
    EXPECT_FALSE(SDL_GetWindowFlags(window.sdl_window) & SDL_WINDOW_HIDDEN);
}

TEST(BindingsPath, PerUserFolder) {
    const std::string root = vktest::temp_root();
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    EXPECT_EQ(default_bindings_path(), root + "/data/vesta-recomp/vesta-recomp/bindings.txt");
    // An empty XDG_DATA_HOME counts as unset: the folder goes under HOME, never the root.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(default_bindings_path(),
              root + "/home/.local/share/vesta-recomp/vesta-recomp/bindings.txt");
    // The lookup may not leave the variable changed: it is still set and still empty.
    EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "");
    // Later tests in this process get the data folder under the temporary root again.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
}

TEST(SurfaceFormat, PreferredAnywhereInTheListElseTheFirst) {
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const VkColorSpaceKHR other = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    using F = std::vector<VkSurfaceFormatKHR>;
    // The preferred format is second in the list, so taking the first entry would fail here.
    EXPECT_EQ(
        choose_surface_format(F{{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}})
            .format,
        VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(choose_surface_format(F{{VK_FORMAT_R8G8B8A8_UNORM, srgb}}).format,
              VK_FORMAT_R8G8B8A8_UNORM);
    // The right format in another colour space does not count.
    const VkSurfaceFormatKHR f = choose_surface_format(
        F{{VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, other}});
    EXPECT_EQ(f.format, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
}

TEST(SwapchainPixels, ByTheChosenFormat) {
    // The same four bytes are read in both orders: as BGRA the red is the third byte, 10, and as
    // RGBA the first, 30. The sRGB format returns the stored bytes without a gamma conversion.
    const u8 bgra[4] = {30, 20, 10, 255};
    u8 rgb[3];
    ASSERT_TRUE(swapchain_pixel_to_rgb(VK_FORMAT_B8G8R8A8_UNORM, bgra, rgb));
    EXPECT_EQ(rgb[0], 10);
    EXPECT_EQ(rgb[2], 30);
    ASSERT_TRUE(swapchain_pixel_to_rgb(VK_FORMAT_R8G8B8A8_SRGB, bgra, rgb));
    EXPECT_EQ(rgb[0], 30);
    EXPECT_EQ(rgb[2], 10);
    // 10-bit channels: red 1023, green 512, blue 0 in A2R10G10B10.
    const u32 word = (3u << 30) | (1023u << 20) | (512u << 10);
    const u8 packed[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
    ASSERT_TRUE(swapchain_pixel_to_rgb(VK_FORMAT_A2R10G10B10_UNORM_PACK32, packed, rgb));
    EXPECT_EQ(rgb[0], 255);
    // 512 of 1023 is 127.6 on a scale of 255, so 128 to the nearest.
    EXPECT_EQ(rgb[1], 128);
    EXPECT_EQ(rgb[2], 0);
    // The same word with red in the low ten bits: red and blue change places.
    ASSERT_TRUE(swapchain_pixel_to_rgb(VK_FORMAT_A2B10G10R10_UNORM_PACK32, packed, rgb));
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 255);
    // A format without a conversion gives false. This one has eight bytes per pixel, more than
    // `packed` holds.
    EXPECT_FALSE(swapchain_pixel_to_rgb(VK_FORMAT_R16G16B16A16_SFLOAT, packed, rgb));
}

}  // namespace
}  // namespace vesta::render::vk
