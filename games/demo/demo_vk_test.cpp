// The demo title's frames drawn by the Vulkan renderer. The graphics section runs on the machine
// with the PowerVR core (demo_machine.h); each render's display list becomes a frame with its
// background plane and is drawn the way the window driver draws it (one copy of video memory,
// the texture cache told which pages changed, the render's palette and stride) into a 640 x 480
// off-screen target on lavapipe, and read back. The picture is compared with one worked out
// from the scene's own description (gfx_scene.h, with the texels of gfx_texels.h) by the
// PowerVR's rules: depth compare and writes, point-sampled decal textures, Gouraud colours,
// punch-through alpha test, blending, table fog, the user tile clip and a modifier volume that
// shades nothing, since no polygon takes shadows. Pixels whose centre lies too near an edge or a
// texel boundary to be sure of either side are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "games/demo/demo_machine.h"
#include "games/demo/gfx_scene.h"
#include "games/demo/gfx_texels.h"
#include "render/background.h"
#include "render/display_list.h"
#include "render/fog.h"
#include "render/vk/offscreen.h"
#include "render/vk/renderer.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::demo {
namespace {

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;
constexpr std::size_t kVram = mem::DcMemory::kVramSize;
constexpr u32 kPage = 4096;

// A pixel centre nearer than this to an edge may be covered or not; under point sampling, a
// texture coordinate nearer than kTexelEdge (in texels) to a texel boundary may take either
// (Vulkan promises four bits below the texel).
constexpr float kEdge = 0.25f;
constexpr float kTexelEdge = 1.0f / 16.0f;

const MachineRun& run() {
    static const std::unique_ptr<MachineRun> r = [] {
        auto m = std::make_unique<MachineRun>(VESTA_DEMO_BIN, false, false);
        m->renders.keep_vram = true;
        m->run();
        return m;
    }();
    return *r;
}

u32 from_argb(u32 c) {
    return rgba(c >> 16 & 255, c >> 8 & 255, c & 255, c >> 24);
}
u32 channel(u32 c, int i) {
    return c >> (8 * i) & 255;
}
u32 round_byte(double v) {
    return clamp255(static_cast<int>(std::floor(v + 0.5)));
}

// --- The picture the scene must give --------------------------------------------------------

enum class Cover { out, in, edge };

struct Rect {
    float x0, y0, x1, y1;
    Cover at(float x, float y) const {
        if (x <= x0 - kEdge || x >= x1 + kEdge || y <= y0 - kEdge || y >= y1 + kEdge)
            return Cover::out;
        if (x >= x0 + kEdge && x <= x1 - kEdge && y >= y0 + kEdge && y <= y1 - kEdge)
            return Cover::in;
        return Cover::edge;
    }
};

struct Tri {
    float x[3], y[3];
    Cover at(float px, float py) const {
        const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        bool in = true;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const float ex = x[j] - x[i], ey = y[j] - y[i];
            const float d = (area > 0 ? 1.0f : -1.0f) * (ex * (py - y[i]) - ey * (px - x[i])) /
                            std::hypot(ex, ey);
            if (d <= -kEdge) return Cover::out;
            if (d < kEdge) in = false;
        }
        return in ? Cover::in : Cover::edge;
    }
    // The weights of the three corners at (px, py).
    void weights(float px, float py, double w[3]) const {
        const double area =
            double(x[1] - x[0]) * (y[2] - y[0]) - double(x[2] - x[0]) * (y[1] - y[0]);
        w[1] = (double(px - x[0]) * (y[2] - y[0]) - double(x[2] - x[0]) * (py - y[0])) / area;
        w[2] = (double(x[1] - x[0]) * (py - y[0]) - double(px - x[0]) * (y[1] - y[0])) / area;
        w[0] = 1.0 - w[1] - w[2];
    }
};

// What one pixel must hold, or that it cannot be known.
struct Want {
    u32 rgba = vesta::demo::rgba(0, 0, 0, 255);  // the target's clear colour
    int tolerance = 0;
    bool known = true;
    float z_lo = 0.0f, z_hi = 0.0f;  // what the depth buffer may hold (1/w; cleared to 0)
    int shape = -1;                  // the shape that decided the pixel
    int texel = -1;                  // and the texel it took, for textured shapes
};

// What a shape gives at a pixel it covers.
struct Shade {
    bool discard = false;
    bool known = true;
    u32 rgba = 0;
    int tolerance = 0;
    int texel = -1;
};

// Point sampling of a w x h texture stretched over [x0, x0 + size_x) x [y0, y0 + size_y) with
// texture coordinates 0 to 1; -1 when the pixel centre is too near a texel boundary.
int texel_at(float cx, float cy, float x0, float y0, float size_x, float size_y, u32 w, u32 h) {
    const double s = (cx - x0) / size_x * w, t = (cy - y0) / size_y * h;
    auto near_boundary = [](double c) {
        const double f = c - std::floor(c);
        return f < kTexelEdge || f > 1.0 - kTexelEdge;
    };
    if (near_boundary(s) || near_boundary(t) || s < 0 || t < 0 || s >= w || t >= h) return -1;
    return static_cast<int>(std::floor(t)) * static_cast<int>(w) + static_cast<int>(std::floor(s));
}

struct Picture {
    std::vector<Want> px = std::vector<Want>(std::size_t{kWidth} * kHeight);
    std::vector<std::string> names;

    Want& at(u32 x, u32 y) { return px[std::size_t{y} * kWidth + x]; }

    // Draws one shape: `cover` says where it lies, `shade` what it gives there (it reads the
    // pixel for blending). The depth compare is "always" or "greater or equal" on 1/w.
    template <class CoverFn, class ShadeFn>
    void paint(const std::string& name, float z, bool always, bool write_z, Rect box, CoverFn cover,
               ShadeFn shade) {
        const int id = static_cast<int>(names.size());
        names.push_back(name);
        const int x0 = std::max(0, static_cast<int>(std::floor(box.x0)) - 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(box.y0)) - 1);
        const int x1 = std::min<int>(kWidth, static_cast<int>(std::ceil(box.x1)) + 1);
        const int y1 = std::min<int>(kHeight, static_cast<int>(std::ceil(box.y1)) + 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
                const Cover c = cover(cx, cy);
                if (c == Cover::out) continue;
                Want& w = at(static_cast<u32>(x), static_cast<u32>(y));
                const int pass = always ? 1 : z >= w.z_hi ? 1 : z < w.z_lo ? 0 : -1;
                if (pass == 0) continue;
                const Shade s = shade(cx, cy, w);
                if (c == Cover::edge || pass < 0 || !s.known) {
                    w.known = false;
                    if (write_z) {
                        w.z_lo = std::min(w.z_lo, z);
                        w.z_hi = std::max(w.z_hi, z);
                    }
                    continue;
                }
                w.shape = id;
                w.texel = s.texel;
                if (s.discard) continue;
                w.rgba = s.rgba;
                w.tolerance = s.tolerance;
                w.known = true;
                if (write_z) w.z_lo = w.z_hi = z;
            }
    }

    void rect(const std::string& name, Rect r, float z, bool always, bool write_z,
              const auto& shade) {
        paint(
            name, z, always, write_z, r, [&](float x, float y) { return r.at(x, y); }, shade);
    }
    void tri(const std::string& name, Tri t, float z, const auto& shade) {
        const Rect box{*std::min_element(t.x, t.x + 3), *std::min_element(t.y, t.y + 3),
                       *std::max_element(t.x, t.x + 3), *std::max_element(t.y, t.y + 3)};
        paint(
            name, z, false, true, box, [&](float x, float y) { return t.at(x, y); }, shade);
    }
};

Shade flat(u32 rgba) {
    return Shade{false, true, rgba, 0, -1};
}

// The opaque triangles' colours at a point: the corners' colours weighted, alpha 1 (the
// headers do not use alpha).
Shade gouraud(const Tri& t, const u32 argb[3], float cx, float cy) {
    double w[3];
    t.weights(cx, cy, w);
    const u32 c[3] = {from_argb(argb[0]), from_argb(argb[1]), from_argb(argb[2])};
    double ch[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) ch[i] += w[k] * channel(c[k], i);
    const bool same = c[0] == c[1] && c[1] == c[2];
    return Shade{false, true, rgba(round_byte(ch[0]), round_byte(ch[1]), round_byte(ch[2]), 255),
                 same ? 0 : 1, -1};
}

// The fog table's value at depth z by the PowerVR's lookup: the density scales 1/w, the
// table's index is the scaled depth's exponent and four bits below it, and neighbouring high
// and low bytes are blended by the bits after those.
double fog_factor(float z) {
    const double density = static_cast<double>((GFX_FOG_DENSITY >> 8) & 0xFF) / 128.0 *
                           std::ldexp(1.0, static_cast<int8_t>(GFX_FOG_DENSITY & 0xFF));
    const double x = density * z;
    const double c = x < 1.0 ? 1.0 : std::min(x, 255.9999);
    const int e = static_cast<int>(std::floor(std::log2(c)));
    const double f = 16.0 * c / std::ldexp(1.0, e) - 16.0;
    const u32 word = gfx_fog_word(static_cast<u32>(std::floor(f)) + 16u * static_cast<u32>(e));
    const double h = word >> 8 & 255, l = word & 255;
    return (h + (l - h) * (f - std::floor(f))) / 255.0;
}

// Source alpha over the rest, as the translucent headers blend.
u32 blend_over(u32 src, u32 dst) {
    const double a = channel(src, 3) / 255.0;
    u32 out = 0;
    for (int i = 0; i < 4; ++i)
        out |= round_byte(channel(src, i) * a + channel(dst, i) * (1.0 - a)) << (8 * i);
    return out;
}

// Render `index` of the run, as the scene describes it. The last render is the frame before the
// last again, with the palette the last frame left.
Picture expected_picture(u32 index, u32 alpha_ref) {
    const u32 f = index < GFX_FRAMES ? index : GFX_FRAMES - 2;
    const u32 palette_format = GFX_PALETTE_FORMAT(std::min(index, GFX_FRAMES - 1));
    Picture pic;

    // The background plane: depth compare "always", everywhere on screen.
    const u32 bg = from_argb(GFX_BG_COLOUR(f));
    pic.rect("background", Rect{-256, 0, 896, 480}, GFX_BG_DEPTH, true, true,
             [&](float, float, const Want&) { return flat(bg); });

    // The textured quads: decal, so the texels as they are, alpha and all.
    for (u32 i = 0; i < GFX_QUADS; ++i) {
        const gfx_texture& t = gfx_textures[gfx_quads[i].tex];
        const std::vector<u32> texels =
            expected_texture(gfx_quads[i].tex, gfx_quads[i].bank, palette_format);
        const float x0 = GFX_QUAD_X(i, f), y0 = GFX_QUAD_Y(i);
        pic.rect("quad " + std::to_string(i), Rect{x0, y0, x0 + GFX_QUAD_SIZE, y0 + GFX_QUAD_SIZE},
                 GFX_QUAD_Z(i), false, true, [&](float cx, float cy, const Want&) {
                     const int k =
                         texel_at(cx, cy, x0, y0, GFX_QUAD_SIZE, GFX_QUAD_SIZE, t.width, t.height);
                     if (k < 0) return Shade{false, false};
                     return Shade{false, true, texels[static_cast<std::size_t>(k)], 0, k};
                 });
    }

    const u32 colours[3][3] = {{GFX_GOURAUD_0, GFX_GOURAUD_1, GFX_GOURAUD_2},
                               {GFX_FLOAT_COLOUR, GFX_FLOAT_COLOUR, GFX_FLOAT_COLOUR},
                               {GFX_INTENSITY_0, GFX_INTENSITY_1, GFX_INTENSITY_2}};
    static const char* const kTriangles[3] = {"packed triangle", "float triangle",
                                              "intensity triangle"};
    for (u32 k = 0; k < 3; ++k) {
        const float x = GFX_TRI_X(k, f);
        const Tri t{{x, x + GFX_TRI_W, x + GFX_TRI_W / 2}, {GFX_TRI_Y0, GFX_TRI_Y0, GFX_TRI_Y1}};
        pic.tri(kTriangles[k], t, 1.0f,
                [&](float cx, float cy, const Want&) { return gouraud(t, colours[k], cx, cy); });
    }

    // Punch-through: texels whose alpha is below the reference are not drawn, the others are
    // drawn opaque.
    {
        const std::vector<u32> texels = expected_texture(GFX_TEX_1555, 0, palette_format);
        const float x0 = GFX_PT_X0(f), y0 = GFX_PT_Y0;
        pic.rect("punch-through", Rect{x0, y0, x0 + GFX_PT_SIZE, y0 + GFX_PT_SIZE}, GFX_PT_Z, false,
                 true, [&](float cx, float cy, const Want&) {
                     const int k = texel_at(cx, cy, x0, y0, GFX_PT_SIZE, GFX_PT_SIZE, 16, 16);
                     if (k < 0) return Shade{false, false};
                     const u32 c = texels[static_cast<std::size_t>(k)];
                     if (channel(c, 3) < alpha_ref) return Shade{true, true, 0, 0, k};
                     return Shade{false, true, (c & 0x00FFFFFF) | 0xFF000000u, 0, k};
                 });
    }

    // Translucent, back to front, compared "greater or equal" without depth writes. None of
    // the three headers uses alpha, so the untextured ones cover what lies behind them.
    {
        const double fog = fog_factor(GFX_FOGGED_Z);
        const u32 white = from_argb(GFX_FOGGED_COLOUR), fog_colour = GFX_FOG_COL_RAM;
        u32 c = 0xFF000000u;
        for (int i = 0; i < 3; ++i)
            c |= round_byte(channel(white, i) * (1.0 - fog) +
                            static_cast<double>(fog_colour >> (16 - 8 * i) & 255) * fog)
                 << (8 * i);
        const float x = GFX_FOGGED_X(f);
        const Tri t{{x, x + GFX_FOGGED_W, x + GFX_FOGGED_W / 2},
                    {GFX_FOGGED_Y0, GFX_FOGGED_Y0, GFX_FOGGED_Y1}};
        const Rect box{x, GFX_FOGGED_Y0, x + GFX_FOGGED_W, GFX_FOGGED_Y1};
        pic.paint(
            "fogged triangle", GFX_FOGGED_Z, false, false, box,
            [&](float px, float py) { return t.at(px, py); },
            [&](float, float, const Want&) {
                return Shade{false, true, c, 1, -1};
            });
    }
    {
        const Rect quad{GFX_CLIPPED_X0, GFX_CLIPPED_Y0, GFX_CLIPPED_X0 + GFX_CLIPPED_W,
                        GFX_CLIPPED_Y0 + GFX_CLIPPED_H};
        const Rect clip{32.0f * GFX_CLIP_TILES_X0, 32.0f * GFX_CLIP_TILES_Y0,
                        32.0f * (GFX_CLIP_TILES_X1 + 1), 32.0f * (GFX_CLIP_TILES_Y1 + 1)};
        const u32 yellow = from_argb(GFX_CLIPPED_COLOUR) | 0xFF000000u;
        pic.paint(
            "clipped quad", GFX_CLIPPED_Z, false, false, quad,
            [&](float x, float y) {
                const Cover a = quad.at(x, y), b = clip.at(x, y);
                if (a == Cover::out || b == Cover::out) return Cover::out;
                return a == Cover::in && b == Cover::in ? Cover::in : Cover::edge;
            },
            [&](float, float, const Want&) { return flat(yellow); });
    }
    {
        const gfx_texture& t = gfx_textures[GFX_TEX_4444];
        const std::vector<u32> texels = expected_texture(GFX_TEX_4444, 0, palette_format);
        const float x0 = GFX_SPRITE_X0(f), y0 = GFX_SPRITE_Y0;
        pic.rect("sprite", Rect{x0, y0, x0 + GFX_SPRITE_W, y0 + GFX_SPRITE_H}, GFX_SPRITE_Z, false,
                 false, [&](float cx, float cy, const Want& under) {
                     const int k =
                         texel_at(cx, cy, x0, y0, GFX_SPRITE_W, GFX_SPRITE_H, t.width, t.height);
                     if (k < 0 || !under.known) return Shade{false, false};
                     return Shade{false, true,
                                  blend_over(texels[static_cast<std::size_t>(k)], under.rgba), 1,
                                  k};
                 });
    }
    return pic;
}

// --- Drawing --------------------------------------------------------------------------------

u32 reg(const Render& r, u32 offset) {
    return r.regs[offset >> 2];
}

// The renders drawn in order as the window driver draws them, into one target with one
// renderer, so that textures and pipelines made for one frame serve the next.
struct Drawer {
    render::vk::Offscreen target;
    render::vk::Renderer renderer;
    std::vector<u8> vram = std::vector<u8>(kVram, 0);

    bool open(render::vk::Context& ctx) {
        target.readback = true;
        if (!target.create(ctx, kWidth, kHeight)) {
            ADD_FAILURE() << target.error;
            return false;
        }
        if (!renderer.create(ctx, target.render_pass)) {
            ADD_FAILURE() << renderer.error;
            return false;
        }
        renderer.set_memory(vram.data(), vram.size(), nullptr, render::PaletteFormat::Argb1555);
        return true;
    }

    std::vector<u32> draw(const Render& r) {
        render::DisplayList list;
        list.reset();
        list.feed_stream(r.words.data(), r.words.size());
        render::Frame& frame = list;
        EXPECT_TRUE(render::add_background(frame, r.regs.data(), r.vram.data(), r.vram.size()));

        render::vk::FrameGeometry geometry;
        geometry.alpha_ref = static_cast<float>(reg(r, pvr::reg::PT_ALPHA_REF) & 0xFF) / 255.0f;
        geometry.shadow = static_cast<float>(reg(r, pvr::reg::FPU_SHAD_SCALE) & 0xFF) / 256.0f;
        render::describe_fog(r.regs.data(), geometry.fog);
        geometry.autosort = (reg(r, pvr::reg::FPU_PARAM_CFG) & (1u << 21)) != 0 ||
                            (reg(r, pvr::reg::ISP_FEED_CFG) & 1) == 0;

        render::vk::TextureCache& cache = renderer.textures;
        cache.begin_frame();
        // The pages the guest wrote since the last render, as runs of consecutive pages.
        for (u32 page = 0; page < kVram / kPage;) {
            auto changed = [&](u32 p) {
                return std::memcmp(vram.data() + p * kPage, r.vram.data() + p * kPage, kPage) != 0;
            };
            if (!changed(page)) {
                ++page;
                continue;
            }
            const u32 first = page;
            while (page < kVram / kPage && changed(page)) ++page;
            std::memcpy(vram.data() + first * kPage, r.vram.data() + first * kPage,
                        (page - first) * kPage);
            cache.invalidate_range(first * kPage, page * kPage, false);
        }
        const u32 stride = (reg(r, pvr::reg::TEXT_CONTROL) & 0x1F) << 5;
        if (stride != cache.stride) {
            cache.stride = stride;
            cache.stride_changed = true;
        }
        cache.set_palette(&r.regs[pvr::kPaletteWord],
                          static_cast<render::PaletteFormat>(reg(r, pvr::reg::PAL_RAM_CTRL) & 3));
        return render::vk::vktest::draw(target, renderer, frame, geometry);
    }
};

class DemoVulkan : public render::vk::vktest::VulkanTest {
  protected:
    void SetUp() override {
        if (render::vk::vktest::shared_context() == nullptr)
            GTEST_SKIP() << "no Vulkan device on this machine: nothing to draw the frames with";
        VulkanTest::SetUp();
        set_up = true;
    }
    void TearDown() override {
        if (set_up) VulkanTest::TearDown();
    }
    bool set_up = false;
};

std::string describe(u32 x, u32 y, const Picture& pic, const Want& w, u32 got) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + pic.names[w.shape] + ": " +
           render::vk::vktest::hex(got) + ", want " + render::vk::vktest::hex(w.rgba) +
           (w.tolerance ? " +-1" : "");
}

TEST_F(DemoVulkan, FramesMatchTheScene) {
    const MachineRun& m = run();
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    Drawer d;
    ASSERT_TRUE(d.open(ctx()));
    for (u32 i = 0; i < GFX_RENDERS; ++i) {
        SCOPED_TRACE("render " + std::to_string(i));
        const Render& r = m.renders.renders[i];
        ASSERT_EQ(r.vram.size(), kVram);
        const std::vector<u32> got = d.draw(r);
        ASSERT_EQ(got.size(), std::size_t{kWidth} * kHeight);
        const Picture pic = expected_picture(i, reg(r, pvr::reg::PT_ALPHA_REF) & 0xFF);

        u32 wrong = 0;
        std::vector<u32> shown(pic.names.size(), 0);
        std::vector<std::set<int>> texels(pic.names.size());
        for (u32 y = 0; y < kHeight; ++y)
            for (u32 x = 0; x < kWidth; ++x) {
                const Want& w = pic.px[std::size_t{y} * kWidth + x];
                if (!w.known || w.shape < 0) continue;
                const u32 g = got[std::size_t{y} * kWidth + x];
                ++shown[static_cast<std::size_t>(w.shape)];
                if (w.texel >= 0) texels[static_cast<std::size_t>(w.shape)].insert(w.texel);
                if (!render::vk::vktest::near(g, w.rgba, w.tolerance) && wrong++ < 8)
                    ADD_FAILURE() << describe(x, y, pic, w, g);
            }
        EXPECT_EQ(wrong, 0u);

        // Every shape is seen and checked, and every texel of every textured one.
        const auto id = [&](const std::string& name) {
            return static_cast<std::size_t>(std::find(pic.names.begin(), pic.names.end(), name) -
                                            pic.names.begin());
        };
        for (std::size_t s = 0; s < pic.names.size(); ++s)
            EXPECT_GT(shown[s], 100u) << pic.names[s];
        for (u32 q = 0; q < GFX_QUADS; ++q) {
            const gfx_texture& t = gfx_textures[gfx_quads[q].tex];
            EXPECT_EQ(texels[id("quad " + std::to_string(q))].size(), t.width * t.height)
                << "quad " << q;
        }
        EXPECT_EQ(texels[id("punch-through")].size(), 16u * 16u);
        EXPECT_EQ(texels[id("sprite")].size(), 32u * 16u);

        // The comparison covers the overlaps that tell depth order, with the nearer shape
        // showing: the opaque intensity triangle over the farther fogged one, the clipped quad
        // over the float-colour triangle; and the background plane under the modifier volume,
        // which shades nothing here.
        const u32 f = i < GFX_FRAMES ? i : GFX_FRAMES - 2;
        const auto shape_at = [&](float x, float y) {
            const Want& w = pic.px[static_cast<std::size_t>(y) * kWidth + static_cast<u32>(x)];
            return w.known && w.shape >= 0 ? pic.names[static_cast<std::size_t>(w.shape)] : "?";
        };
        EXPECT_EQ(shape_at(GFX_FOGGED_X(f) + 20, GFX_FOGGED_Y0 + 8), "intensity triangle");
        EXPECT_EQ(shape_at(GFX_TRI_X(1, f) + GFX_TRI_W / 2, 32.0f * GFX_CLIP_TILES_Y0 + 12),
                  "clipped quad");
        EXPECT_EQ(shape_at((GFX_MOD_X0 + GFX_MOD_X1) / 2, (GFX_MOD_Y0 + GFX_MOD_Y1) / 2),
                  "background");
    }
    EXPECT_EQ(d.renderer.textures.failed, 0u);
}

}  // namespace
}  // namespace vesta::demo
