// The drawing order under the sort switches, which are read once per process: this file is
// built into one program per setting (VESTA_ORDER: 0 default, 1 VESTA_NO_TRANS_SORT,
// 2 VESTA_TRI_SORT, 3 VESTA_SORT_ALL). Later draws win under ONE/ZERO blending, so the
// colour left on screen shows which polygon came last.
#include <gtest/gtest.h>

#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::argb;
using vktest::at;
using vktest::FrameBuilder;
using vktest::hex;
using vktest::rgba;

constexpr u32 kAlways = 7u << 29;
constexpr u32 kTranslucentOneZero = (1u << 29) | FrameBuilder::kNoFog;

// Each program's cases carry their own suite name (VESTA_ORDER_SUITE): ctest needs them apart.
class VESTA_ORDER_SUITE : public vktest::VulkanTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        target.readback = true;
        ASSERT_TRUE(target.create(ctx(), 16, 16));
        ASSERT_TRUE(renderer.create(ctx(), target.render_pass));
        g.width = g.height = 16;
    }
    void TearDown() override {
        renderer.destroy();
        target.destroy();
        VulkanTest::TearDown();
    }
    u32 centre(const Frame& frame) {
        const auto px = vktest::draw(target, renderer, frame, g);
        return px.empty() ? 0 : at(px, 16, 8, 8);
    }
    Offscreen target;
    Renderer renderer;
    FrameGeometry g;
};

const u32 kRed = argb(0xFF, 255, 0, 0), kBlue = argb(0xFF, 0, 0, 255);

TEST_F(VESTA_ORDER_SUITE, TranslucentPolygons) {
    FrameBuilder f;
    f.quad(kListTranslucent, 0, 0, 16, 16, kRed, 3.0f, kAlways, kTranslucentOneZero);   // near
    f.quad(kListTranslucent, 0, 0, 16, 16, kBlue, 1.0f, kAlways, kTranslucentOneZero);  // far
#if VESTA_ORDER == 1
    EXPECT_EQ(hex(centre(f.frame)), hex(rgba(0, 0, 255))) << "list order";
#else
    EXPECT_EQ(hex(centre(f.frame)), hex(rgba(255, 0, 0))) << "far first, near last";
#endif
}

TEST_F(VESTA_ORDER_SUITE, EqualDepthsKeepListOrder) {
    FrameBuilder f;
    f.quad(kListTranslucent, 0, 0, 16, 16, kRed, 2.0f, kAlways, kTranslucentOneZero);
    f.quad(kListTranslucent, 0, 0, 16, 16, kBlue, 2.0f, kAlways, kTranslucentOneZero);
    EXPECT_EQ(hex(centre(f.frame)), hex(rgba(0, 0, 255)));
}

TEST_F(VESTA_ORDER_SUITE, OpaquePolygonsSortedOnlyWithSortAll) {
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 16, 16, kRed, 3.0f);   // near
    f.quad(kListOpaque, 0, 0, 16, 16, kBlue, 1.0f);  // far, compare "always"
#if VESTA_ORDER == 3
    EXPECT_EQ(hex(centre(f.frame)), hex(rgba(255, 0, 0)));
#else
    EXPECT_EQ(hex(centre(f.frame)), hex(rgba(0, 0, 255)));
#endif
}

TEST_F(VESTA_ORDER_SUITE, AutosortDecidesTheTranslucentCompareOfWholePolygons) {
    // A translucent quad behind an opaque one, with its own compare mode "always": drawn whole
    // it keeps that mode unless autosort asks for greater-or-equal; the triangle pass always
    // compares greater-or-equal.
    for (bool autosort : {true, false}) {
        SCOPED_TRACE(autosort ? "autosort" : "no autosort");
        g.autosort = autosort;
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 16, 16, kRed, 2.0f);
        f.quad(kListTranslucent, 0, 0, 16, 16, kBlue, 1.0f, kAlways, kTranslucentOneZero);
#if VESTA_ORDER == 1 || VESTA_ORDER == 2
        const bool behind_drawn = !autosort;
#else
        const bool behind_drawn = false;
#endif
        EXPECT_EQ(hex(centre(f.frame)), hex(behind_drawn ? rgba(0, 0, 255) : rgba(255, 0, 0)));
    }
}

TEST_F(VESTA_ORDER_SUITE, ModifierVolumesComeBeforeTheTranslucentPolygons) {
    // A shadow-taking opaque quad inside a volume, covered by a translucent one: the volume
    // shades the opaque quad before the translucent one is drawn over it, so it shows
    // unshaded.
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 16, 16, argb(0xFF, 200, 200, 200), 1.0f, kAlways,
           FrameBuilder::kTspOneZero, FrameBuilder::kPcw | 0x80);
    f.quad(kListTranslucent, 0, 8, 16, 16, argb(0xFF, 0, 200, 0), 2.0f, kAlways,
           kTranslucentOneZero);
    for (int t = 0; t < 2; ++t) {
        ModifierTriangle m;
        const float xs[2][3] = {{0, 16, 0}, {16, 16, 0}};
        const float ys[2][3] = {{0, 0, 16}, {0, 16, 16}};
        for (int i = 0; i < 3; ++i) {
            m.x[i] = xs[t][i];
            m.y[i] = ys[t][i];
            m.z[i] = 4.0f;
        }
        m.isp = 1u << 29;
        m.volume = 1;
        f.frame.modifiers.push_back(m);
    }
    g.shadow = 0.5f;
    const auto px = vktest::draw(target, renderer, f.frame, g);
    ASSERT_EQ(px.size(), 256u);
    EXPECT_TRUE(vktest::near(at(px, 16, 8, 4), rgba(100, 100, 100, 0xBF), 1))
        << hex(at(px, 16, 8, 4));
    EXPECT_EQ(hex(at(px, 16, 8, 12)), hex(rgba(0, 200, 0)));
}

}  // namespace
}  // namespace vesta::render::vk
