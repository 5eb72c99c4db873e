#include "render/vk/presenter.h"

#include <gtest/gtest.h>

#include "render/vk/offscreen.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::at;
using vktest::hex;
using vktest::rgba;

TEST(PresentPush, ScaleAndRatioByFitMode) {
    struct Case {
        u32 w, h, win_w, win_h;
        u8 fit;
        float aspect;
        bool overlay;
        float sx, sy, rx, ry;
    };
    const Case cases[] = {
        // 640 x 480 pillarboxed in 1080p: one sample per pixel.
        {640, 480, 1920, 1080, 0, 0.0f, false, 0.75f, 1.0f, 640.0f / 1440.0f, 480.0f / 1080.0f},
        // Reduced into 320 x 240: a 2 x 2 box.
        {640, 480, 320, 240, 0, 0.0f, false, 1.0f, 1.0f, 2.0f, 2.0f},
        // Letterbox: a wide picture in a square window.
        {640, 320, 400, 400, 0, 0.0f, false, 1.0f, 0.5f, 1.6f, 1.6f},
        // Crop of 4:3 in 16:9: the top and bottom eighths are cut.
        {640, 480, 1280, 720, 1, 0.0f, false, 1.0f, 4.0f / 3.0f, 0.5f, 0.5f},
        // Crop of a wide picture in a tall window cuts left and right.
        {640, 320, 400, 400, 1, 0.0f, false, 2.0f, 1.0f, 0.8f, 0.8f},
        // Stretch ignores both aspects.
        {640, 480, 1280, 720, 2, 0.0f, false, 1.0f, 1.0f, 0.5f, 480.0f / 720.0f},
        // An aspect override of 16:9 fills a 16:9 window.
        {640, 480, 1280, 720, 0, 16.0f / 9.0f, false, 1.0f, 1.0f, 0.5f, 480.0f / 720.0f},
        // A negative aspect overrides nothing: the picture's own 4:3 is pillarboxed.
        {640, 480, 1280, 720, 0, -2.0f, false, 0.75f, 1.0f, 640.0f / 960.0f, 480.0f / 720.0f},
        // The overlay presenter always stretches, whatever it is asked.
        {640, 480, 1280, 720, 0, 3.0f, true, 1.0f, 1.0f, 0.5f, 480.0f / 720.0f},
    };
    for (const Case& c : cases) {
        const PresentPush p =
            present_push(c.w, c.h, {c.win_w, c.win_h}, c.fit, c.aspect, c.overlay);
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.win_w << "x"
                                          << c.win_h << " fit " << int(c.fit));
        EXPECT_FLOAT_EQ(p.scale[0], c.sx);
        EXPECT_FLOAT_EQ(p.scale[1], c.sy);
        EXPECT_FLOAT_EQ(p.ratio[0], c.rx);
        EXPECT_FLOAT_EQ(p.ratio[1], c.ry);
        EXPECT_FLOAT_EQ(p.texel[0], 1.0f / float(c.w));
        EXPECT_FLOAT_EQ(p.texel[1], 1.0f / float(c.h));
        EXPECT_EQ(p.offset[0], 0.0f);
        EXPECT_EQ(p.blend, c.overlay ? 1.0f : 0.0f);
    }
}

// A 64 x 48 picture whose every pixel is distinct.
std::vector<u32> picture(u32 w = 64, u32 h = 48) {
    std::vector<u32> px(size_t{w} * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) px[size_t{y} * w + x] = rgba(x * 4, y * 5, (x * 7 + y) & 0xFF);
    return px;
}

class Presenting : public vktest::VulkanTest {
  protected:
    void TearDown() override {
        present_options() = PresentOptions{};
        VulkanTest::TearDown();
    }
    // Presents `pixels` (w x h) into a window-sized target and reads the window back.
    std::vector<u32> present(Presenter& presenter, Offscreen& window, const std::vector<u32>& px,
                             u32 w, u32 h, const Presenter::Overlay& overlay = nullptr) {
        bool uploaded = false, drawn = false;
        EXPECT_TRUE(window.render_with(
            [&](VkCommandBuffer cmd) {
                uploaded = presenter.upload(cmd, px.data(), w, h, overlay);
            },
            [&](VkCommandBuffer cmd, VkExtent2D extent) { drawn = presenter.draw(cmd, extent); }))
            << window.error;
        EXPECT_TRUE(uploaded) << presenter.error;
        EXPECT_TRUE(drawn);
        const u32* out = window.pixels();
        if (out == nullptr) return {};
        return std::vector<u32>(out, out + size_t{window.width} * window.height);
    }
};

struct WindowCase {
    const char* name;
    u32 win_w, win_h;
    u8 fit;
    float aspect;
    // Window pixel (x, y) shows picture pixel (px, py), or the border.
    u32 left, top, right, bottom;  // the picture's rectangle in the window
    int x_num, x_den, x_off;       // px = (x - left) * x_num / x_den + x_off
    int y_num, y_den, y_off;
};

TEST_F(Presenting, FitCropAndStretchBordersInPixels) {
    const WindowCase cases[] = {
        {"pillarbox", 128, 48, 0, 0.0f, 32, 0, 96, 48, 1, 1, 0, 1, 1, 0},
        {"letterbox", 64, 96, 0, 0.0f, 0, 24, 64, 72, 1, 1, 0, 1, 1, 0},
        {"crop", 64, 24, 1, 0.0f, 0, 0, 64, 24, 1, 1, 0, 1, 1, 12},
        {"crop sideways", 32, 48, 1, 0.0f, 0, 0, 32, 48, 1, 1, 16, 1, 1, 0},
        {"stretch", 128, 96, 2, 0.0f, 0, 0, 128, 96, 1, 2, 0, 1, 2, 0},
        // The picture told to be 8:3 fills the 8:3 window, stretched, not pillarboxed.
        {"aspect override", 128, 48, 0, 8.0f / 3.0f, 0, 0, 128, 48, 1, 2, 0, 1, 1, 0},
    };
    const std::vector<u32> pic = picture();
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        present_options().fit = c.fit;
        present_options().aspect = c.aspect;
        Offscreen window;
        ASSERT_TRUE(window.create(ctx(), c.win_w, c.win_h)) << window.error;
        Presenter presenter;
        ASSERT_TRUE(presenter.create(ctx(), window.render_pass)) << presenter.error;
        const std::vector<u32> out = present(presenter, window, pic, 64, 48);
        ASSERT_EQ(out.size(), size_t{c.win_w} * c.win_h);
        int wrong = 0;
        for (u32 y = 0; y < c.win_h; ++y) {
            for (u32 x = 0; x < c.win_w; ++x) {
                u32 want = rgba(0, 0, 0);
                if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) {
                    const int px = int(x - c.left) * c.x_num / c.x_den + c.x_off;
                    const int py = int(y - c.top) * c.y_num / c.y_den + c.y_off;
                    want = pic[size_t(py) * 64 + size_t(px)];
                }
                const u32 got = at(out, c.win_w, x, y);
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << hex(got) << " want "
                                  << hex(want);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Presenting, ReducedPictureIsBoxFiltered) {
    // Rows alternate between two colours; halved in height, each window row averages a pair.
    std::vector<u32> pic(16 * 16);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            pic[y * 16 + x] = (y & 1) ? rgba(200, 0, 100) : rgba(0, 100, 50);
    present_options().fit = 2;
    Offscreen window;
    ASSERT_TRUE(window.create(ctx(), 16, 8));
    Presenter presenter;
    ASSERT_TRUE(presenter.create(ctx(), window.render_pass)) << presenter.error;
    const std::vector<u32> out = present(presenter, window, pic, 16, 16);
    ASSERT_EQ(out.size(), 16u * 8u);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 16; ++x)
            EXPECT_TRUE(vktest::near(at(out, 16, x, y), rgba(100, 50, 75), 1))
                << x << "," << y << " " << hex(at(out, 16, x, y));
}

TEST_F(Presenting, BoxFilterTakesAtMostFourSamplesAnAxis) {
    // 32 rows onto 4: eight picture rows per window row, yet a box of only 4 samples, centred:
    // window row y averages picture rows 8y + 2 to 8y + 5, of which only row 8y + 4 is red.
    std::vector<u32> pic(16 * 32);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 16; ++x) pic[y * 16 + x] = y % 8 == 4 ? rgba(200, 0, 0) : rgba(0, 0, 0);
    present_options().fit = 2;
    Offscreen window;
    ASSERT_TRUE(window.create(ctx(), 16, 4));
    Presenter presenter;
    ASSERT_TRUE(presenter.create(ctx(), window.render_pass)) << presenter.error;
    const std::vector<u32> out = present(presenter, window, pic, 16, 32);
    ASSERT_EQ(out.size(), 16u * 4u);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 16; ++x)
            EXPECT_TRUE(vktest::near(at(out, 16, x, y), rgba(50, 0, 0), 1))
                << x << "," << y << " " << hex(at(out, 16, x, y));
}

TEST_F(Presenting, OverlayBlendsPremultipliedAndCallbackDrawsIntoTheCopy) {
    Offscreen window;
    ASSERT_TRUE(window.create(ctx(), 8, 8));
    Presenter base, overlay;
    overlay.overlay = 1;
    ASSERT_TRUE(base.create(ctx(), window.render_pass));
    ASSERT_TRUE(overlay.create(ctx(), window.render_pass));
    present_options().fit = 0;
    present_options().aspect = 4.0f;  // ignored by the overlay presenter

    const std::vector<u32> under(4 * 4, rgba(200, 100, 40));
    // Half-covering white at alpha 0x80, pre-multiplied; transparent elsewhere.
    std::vector<u32> over(8 * 8, 0);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 8; ++x) over[y * 8 + x] = rgba(0x80, 0x80, 0x80, 0x80);
    bool drawn_by_callback = false;
    present_options().aspect = 0.0f;
    ASSERT_TRUE(window.render_with(
        [&](VkCommandBuffer cmd) {
            ASSERT_TRUE(base.upload(cmd, under.data(), 4, 4, [&](u32* px, u32 w, u32 h) {
                drawn_by_callback = w == 4 && h == 4;
                px[0] = rgba(0, 0, 255);  // the copy is drawn on, not the caller's pixels
            }));
            present_options().aspect = 4.0f;
            ASSERT_TRUE(overlay.upload(cmd, over.data(), 8, 8));
        },
        [&](VkCommandBuffer cmd, VkExtent2D extent) {
            present_options().aspect = 0.0f;
            ASSERT_TRUE(base.draw(cmd, extent));
            ASSERT_TRUE(overlay.draw(cmd, extent));
        }));
    EXPECT_TRUE(drawn_by_callback);
    EXPECT_EQ(under[0], rgba(200, 100, 40));
    const u32* out = window.pixels();
    ASSERT_NE(out, nullptr);
    // Base pixel (0,0) became blue in the copy; the window shows it 2 x 2, under the overlay.
    const u32 blended_blue = rgba(0x80, 0x80, 0x80 + (255 * 0x7F + 127) / 255, 0xFF);
    EXPECT_TRUE(vktest::near(out[0], blended_blue, 1)) << hex(out[0]);
    // Under the overlay: 0x80 + c x (1 - 0x80/255).
    auto over_c = [](u32 c) { return 0x80 + (c * 0x7F + 127) / 255; };
    EXPECT_TRUE(vktest::near(out[3 * 8 + 5], rgba(over_c(200), over_c(100), over_c(40), 0xFF), 1))
        << hex(out[3 * 8 + 5]);
    // Below it the base shows through unchanged.
    EXPECT_EQ(out[6 * 8 + 5], rgba(200, 100, 40));
}

TEST_F(Presenting, DrawViewShowsAnotherImageAndDrawNeedsAnUpload) {
    // A source target cleared to black with a red quad drawn by the presenter itself.
    Offscreen source;
    ASSERT_TRUE(source.create(ctx(), 4, 4));
    Presenter fill;
    ASSERT_TRUE(fill.create(ctx(), source.render_pass));
    const std::vector<u32> red(4, rgba(255, 0, 0));
    ASSERT_TRUE(source.render_with(
        [&](VkCommandBuffer cmd) { ASSERT_TRUE(fill.upload(cmd, red.data(), 2, 2)); },
        [&](VkCommandBuffer cmd, VkExtent2D e) { ASSERT_TRUE(fill.draw(cmd, e)); }));

    Offscreen window;
    ASSERT_TRUE(window.create(ctx(), 8, 8));
    Presenter presenter;
    ASSERT_TRUE(presenter.create(ctx(), window.render_pass));
    bool draw_without_upload = true;
    ASSERT_TRUE(window.render_with(nullptr, [&](VkCommandBuffer cmd, VkExtent2D e) {
        draw_without_upload = presenter.draw(cmd, e);
        ASSERT_TRUE(presenter.draw_view(cmd, source.color.view, 4, 4, e));
    }));
    EXPECT_FALSE(draw_without_upload);
    const u32* out = window.pixels();
    ASSERT_NE(out, nullptr);
    for (u32 i = 0; i < 64; ++i) EXPECT_EQ(out[i], rgba(255, 0, 0)) << i;
}

TEST(DxgiPresenter, ExistsOnlyOnWindows) {
    std::string error;
    Context ctx;
    EXPECT_EQ(DxgiPresenter::create(ctx, nullptr, error), nullptr);
    EXPECT_EQ(error, "DXGI exists only on Windows");
}

}  // namespace
}  // namespace vesta::render::vk
