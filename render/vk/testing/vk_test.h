#pragma once
// What the Vulkan tests share: temporary per-user folders, one validated context on lavapipe
// for the whole program, a fixture that fails a test on any validation message, an X server of
// its own for the window tests, and small helpers to draw frames and read pixels back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/frame.h"
#include "render/vk/context.h"
#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"
#include "sh4/types.h"

namespace vesta::render::vk::vktest {

// Points HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder
// (removed at exit) and picks SDL's dummy audio driver. Runs once, before the first test.
const std::string& temp_root();

// One context for the whole program, made with the validation layers on. Null (and the test
// fails) when no device could be made.
Context* shared_context();

// A test that fails when the validation layers printed anything while it ran.
class VulkanTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    Context& ctx() { return *context_; }

  private:
    Context* context_ = nullptr;
    u64 messages_at_start_ = 0;
};

// Starts an Xvfb of its own (the server picks a free display number itself, so parallel test
// programs never race for one) and points DISPLAY at it, unless DISPLAY is set already.
// True when a display is available.
bool ensure_display();
// The same, but always a server of its own, whatever DISPLAY says: for tests that send keys
// (which go to whichever window has the focus) or look windows up by name. Call it before
// anything else asks for a display.
bool ensure_own_display();

// RGBA host pixel words (R in the low byte).
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
// The TA's ARGB colour words.
constexpr u32 argb(u32 a, u32 r, u32 g, u32 b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Frames built by hand, as the display-list parser would leave them.
struct FrameBuilder {
    Frame frame;
    // Opaque, untextured, packed colour, depth test "always" with writes, no culling.
    static constexpr u32 kPcw = 0x80000000u;
    static constexpr u32 kIspAlways = 7u << 29;
    static constexpr u32 kNoFog = 2u << 22;
    static constexpr u32 kTspOneZero = (1u << 29) | (0u << 26) | kNoFog;  // src ONE, dst ZERO

    // A pixel-aligned axis-parallel quad as a 4-vertex strip with one colour and depth z.
    Polygon& quad(u32 list, float x0, float y0, float x1, float y1, u32 color, float z = 1.0f,
                  u32 isp = kIspAlways, u32 tsp = kTspOneZero, u32 pcw = kPcw);
    // The same with texture coordinates spanning u0..u1, v0..v1.
    Polygon& textured_quad(u32 list, float x0, float y0, float x1, float y1, float u0, float v0,
                           float u1, float v1, u32 tcw, u32 tsp, u32 color = 0xFFFFFFFF,
                           float z = 1.0f, u32 isp = kIspAlways, u32 pcw = kPcw | 8);
};

// Draws `frame` into `target` with `renderer` and returns the pixels read back.
std::vector<u32> draw(Offscreen& target, Renderer& renderer, const Frame& frame,
                      const FrameGeometry& geometry = FrameGeometry{});

// Pixel (x, y) of a width-wide image.
inline u32 at(const std::vector<u32>& px, u32 width, u32 x, u32 y) {
    return px[size_t{y} * width + x];
}

// Whether each channel of `a` is within `tolerance` of `b`.
bool near(u32 a, u32 b, int tolerance);
std::string hex(u32 v);

}  // namespace vesta::render::vk::vktest
