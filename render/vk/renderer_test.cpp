// Scenes whose pixels are known exactly, drawn on lavapipe and read back.
#include "render/vk/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <string>

#include "render/texture.h"
#include "render/vk/offscreen.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::render::vk {
namespace {

using vktest::argb;
using vktest::at;
using vktest::FrameBuilder;
using vktest::hex;
using vktest::rgba;

// The fixture maps a guest area of this size onto a square target of the same size, so one guest
// pixel is one target pixel unless a test changes the geometry.
constexpr u32 kSize = 32;
constexpr u32 kVram = 8u << 20;

// ISP compare modes and TSP fields used below.
constexpr u32 kGreaterEqual = 6u << 29;
constexpr u32 kAlways = 7u << 29;
constexpr u32 kUseAlpha = 1u << 20;
constexpr u32 kNoFog = FrameBuilder::kNoFog;
// Puts the source instruction in TSP bits 29-31 and the destination in bits 26-28. blend(1, 0) is
// one and zero, which overwrites the target; blend(1, 1) adds to it.
constexpr u32 blend(u32 src, u32 dst) {
    return (src << 29) | (dst << 26);
}
// TSP texture size fields: 8 << u by 8 << v.
constexpr u32 tex_size(u32 u, u32 v) {
    // The u exponent goes to bits 3-5 and v to bits 0-2, so tex_size(1, 1) is 9 and means 16 x 16,
    // while tex_size(0, 0) is 8 x 8.
    return (u << 3) | v;
}
// TCW: pixel format, address in 8-byte units.
constexpr u32 tcw(PixelFormat f, u32 address, bool linear = false) {
    // The address must be a multiple of 8, since its low three bits are dropped: 0x1000 is stored
    // as 0x200. Bit 26 selects a plain row-by-row layout in place of the twiddled one.
    return (static_cast<u32>(f) << 27) | (linear ? 1u << 26 : 0) | (address >> 3);
}

// Holds one target and one renderer, made afresh for each test. A test fills `vram` and
// `palette_ram`, adjusts `geometry`, builds a frame with FrameBuilder and passes it to draw(),
// which returns the target's pixels for comparison with colours worked out by hand or on the CPU.
class Scene : public vktest::VulkanTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        target.readback = true;
        // The target comes first because the renderer makes its pipelines for this target's render
        // pass.
        ASSERT_TRUE(target.create(ctx(), kSize, kSize)) << target.error;
        ASSERT_TRUE(renderer.create(ctx(), target.render_pass)) << renderer.error;
        vram.assign(kVram, 0);
        // Tests write texels into `vram` after this call and expect them to be drawn, so the
        // vector must keep its storage: resizing it would leave the renderer with a stale pointer.
        renderer.set_memory(vram.data(), vram.size(), palette_ram, PaletteFormat::Argb8888);
        geometry.width = geometry.height = float(kSize);
    }
    void TearDown() override {
        // The renderer goes before the target whose render pass it uses, and both go before the
        // base fixture is torn down. The renderer's destructor calls destroy() once more later, so
        // destroy() has to tolerate a second call.
        renderer.destroy();
        target.destroy();
        VulkanTest::TearDown();
    }
    std::vector<u32> draw(const Frame& frame) {
        // Starts a new frame in the texture cache for each scene, so a test that draws several
        // scenes has each one counted as a frame of its own.
        renderer.textures.begin_frame();
        return vktest::draw(target, renderer, frame, geometry);
    }
    // Every pixel of `px` inside [x0, x1) x [y0, y1) is `inside`, every other `outside`.
    static int check_rect(const std::vector<u32>& px, u32 x0, u32 y0, u32 x1, u32 y1, u32 inside,
                          u32 outside, int tolerance = 0) {
        // Counts every wrong pixel, but only the first four are printed, so a scene that fails
        // everywhere does not flood the log. An empty rectangle such as (0, 0, 0, 0) makes the
        // whole target `outside`; one covering the target leaves `outside` unused.
        int wrong = 0;
        for (u32 y = 0; y < kSize; ++y)
            for (u32 x = 0; x < kSize; ++x) {
                const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                const u32 want = in ? inside : outside;
                const u32 got = at(px, kSize, x, y);
                // The counter is stepped only after near() has failed, because && stops at the
                // first false operand; swapping the two would count correct pixels too.
                if (!vktest::near(got, want, tolerance) && wrong++ < 4)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << hex(got) << " want "
                                  << hex(want);
            }
        return wrong;
    }

    Offscreen target;
    Renderer renderer;
    std::vector<u8> vram;
    // Tests that change this array after SetUp call set_memory again so that the renderer takes up
    // the new palette.
    u32 palette_ram[kPaletteEntries] = {};
    FrameGeometry geometry;
};

TEST_F(Scene, EmptyFrameLeavesTheClearColour) {
    FrameBuilder f;
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_EQ(check_rect(px, 0, 0, 0, 0, 0, rgba(0, 0, 0)), 0);
}

// Pixel centres lie at half coordinates, so a quad with whole-number edges covers exactly columns
// 8 to 23 and rows 4 to 19. No edge runs through a centre, which is why the comparison needs no
// tolerance.
TEST_F(Scene, FlatQuadOneZero) {
    FrameBuilder f;
    f.quad(kListOpaque, 8, 4, 24, 20, argb(0xFF, 10, 200, 30));
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_EQ(check_rect(px, 8, 4, 24, 20, rgba(10, 200, 30), rgba(0, 0, 0)), 0);
}

// Red is 40 + 100 + 60 = 200, green 10 + 50 + 60 = 120 and blue 0 + 20 + 60 = 80. No colour
// channel reaches 255, so clamping cannot hide a missing layer, and as addition commutes the
// result does not depend on which equally deep quad is drawn first.
TEST_F(Scene, TranslucentOneOneAdds) {
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 40, 10, 0));
    f.quad(kListTranslucent, 8, 8, 24, 24, argb(0xFF, 100, 50, 20), 1.0f, kAlways,
           blend(1, 1) | kNoFog);
    f.quad(kListTranslucent, 8, 8, 24, 24, argb(0xFF, 60, 60, 60), 1.0f, kAlways,
           blend(1, 1) | kNoFog);
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_EQ(check_rect(px, 8, 8, 24, 24, rgba(200, 120, 80), rgba(40, 10, 0)), 0);
}

// The overlap is x and y from 10 to 20. With the near quad drawn first, the far one arrives there
// with 0.5 against a stored 2.0 and fails greater-or-equal; in the other order 2.0 passes against
// 0.5. Both orders must give the same picture.
TEST_F(Scene, NearerQuadWinsInEitherOrder) {
    for (bool near_first : {false, true}) {
        SCOPED_TRACE(near_first ? "near first" : "far first");
        FrameBuilder f;
        auto far = [&] {
            f.quad(kListOpaque, 0, 0, 20, 20, argb(0xFF, 255, 0, 0), 0.5f, kGreaterEqual);
        };
        auto near = [&] {
            f.quad(kListOpaque, 10, 10, 30, 30, argb(0xFF, 0, 0, 255), 2.0f, kGreaterEqual);
        };
        if (near_first) {
            near();
            far();
        } else {
            far();
            near();
        }
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        EXPECT_EQ(at(px, kSize, 5, 5), rgba(255, 0, 0));
        EXPECT_EQ(at(px, kSize, 15, 15), rgba(0, 0, 255));  // the overlap
        EXPECT_EQ(at(px, kSize, 25, 25), rgba(0, 0, 255));
        EXPECT_EQ(at(px, kSize, 25, 5), rgba(0, 0, 0));
    }
}

TEST_F(Scene, PunchThroughAlphaTestRow) {
    // Four quads in a row with alpha 100, 101, 102, 255 against a reference of 101/255: the
    // first is discarded, the others pass and are written opaque.
    geometry.alpha_ref = 101.0f / 255.0f;
    FrameBuilder f;
    // The first two values lie on either side of the step at 101: 100 has to fail and 101, equal
    // to the reference, has to pass. A strict comparison would lose the second quad.
    const u32 alphas[4] = {100, 101, 102, 255};
    for (u32 i = 0; i < 4; ++i)
        f.quad(kListPunchThrough, 8.0f * i, 0, 8.0f * (i + 1), 8, argb(alphas[i], 50, 100, 150),
               1.0f, kAlways, FrameBuilder::kTspOneZero | kUseAlpha);
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_EQ(at(px, kSize, 4, 4), rgba(0, 0, 0));
    for (u32 i = 1; i < 4; ++i) EXPECT_EQ(at(px, kSize, 8 * i + 4, 4), rgba(50, 100, 150)) << i;
}

// A 16 x 16 twiddled ARGB4444 texture of random texels at `address`.
void fill_random_4444(std::vector<u8>& vram, u32 address, u32 seed) {
    // The standard fixes the sequence of mt19937, so a given seed yields the same texels on every
    // platform. Any byte pattern is a valid texel, which lets callers read the same bytes as other
    // formats as well.
    std::mt19937 rng(seed);
    for (u32 i = 0; i < 16 * 16 * 2; ++i) vram[address + i] = static_cast<u8>(rng());
}

// The expected pixels come from decode_texture on the CPU, so this checks that the texture reaches
// the GPU, is placed and is sampled correctly; it does not check the decoder against independent
// values.
TEST_F(Scene, TexturedQuadAtOneTexelPerPixelIsTheDecodedTexture) {
    struct Case {
        const char* name;
        PixelFormat format;
        bool linear;
    };
    const Case cases[] = {{"4444 twiddled", PixelFormat::Argb4444, false},
                          {"1555 linear", PixelFormat::Argb1555, true},
                          {"pal8", PixelFormat::Pal8, false}};
    std::mt19937 rng(7);
    for (u32 i = 0; i < kPaletteEntries; ++i) palette_ram[i] = rng();
    // Repeated because the palette was filled after SetUp had already handed it over; the pal8
    // case depends on these entries.
    renderer.set_memory(vram.data(), vram.size(), palette_ram, PaletteFormat::Argb8888);
    // Each case gets its own address and therefore its own TCW, so no case can be served by a
    // texture decoded for an earlier one.
    u32 address = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_random_4444(vram, address, address);
        const u32 control = tcw(c.format, address, c.linear);
        // One and zero as blend factors write the texel unchanged, alpha included, so the
        // read-back word can be compared with the decoded word directly.
        const u32 tsp = tex_size(1, 1) | kNoFog | blend(1, 0) | kUseAlpha;  // 16 x 16, decal
        TextureInfo info;
        ASSERT_TRUE(describe_texture(control, tsp, 0, info));
        std::vector<u32> palette(kPaletteEntries);
        unpack_palette(palette_ram, PaletteFormat::Argb8888, palette.data());
        std::vector<u32> want;
        ASSERT_TRUE(decode_texture(info, vram.data(), vram.size(), palette.data(), want));

        FrameBuilder f;
        // The 16 x 16 texture covers 16 x 16 pixels. Pixel 8 + x has its centre at u = (x + 0.5) /
        // 16, the middle of texel x, so small interpolation errors cannot reach a neighbouring
        // texel.
        f.textured_quad(kListOpaque, 8, 8, 24, 24, 0, 0, 1, 1, control, tsp);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        int wrong = 0;
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                if (at(px, kSize, 8 + x, 8 + y) != want[y * 16 + x] && wrong++ < 4)
                    ADD_FAILURE() << x << "," << y << " " << hex(at(px, kSize, 8 + x, 8 + y))
                                  << " want " << hex(want[y * 16 + x]);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(at(px, kSize, 4, 4), rgba(0, 0, 0));
        address += 0x1000;
    }
    // Three cases with one texture each, drawn once each, must give exactly three decodes.
    EXPECT_EQ(renderer.textures.decoded, 3u);
}

TEST_F(Scene, OffsetColourIsAddedToTheTexture) {
    // An 8 x 8 565 texture of one colour, decal, plus the vertex offset colour.
    const u32 address = 0x2000;
    const u16 texel = (10 << 11) | (20 << 5) | 12;  // R 0x52, G 0x51, B 0x63
    // Stores each texel low byte first, as the guest's memory is little-endian. Because all 64
    // texels are equal, the twiddled order has no influence on the picture.
    for (u32 i = 0; i < 64; ++i) {
        vram[address + 2 * i] = texel & 0xFF;
        vram[address + 2 * i + 1] = texel >> 8;
    }
    const u32 control = tcw(PixelFormat::Rgb565, address);
    const u32 tsp = tex_size(0, 0) | kNoFog | blend(1, 0);
    FrameBuilder f;
    // PCW bit 3 turns texturing on and bit 2 the offset colour. The first quad leaves bit 2 clear
    // and serves as the reference for the other two.
    const u32 pcw_plain = FrameBuilder::kPcw | 8;
    const u32 pcw_offset = pcw_plain | 4;
    f.textured_quad(kListOpaque, 0, 0, 8, 8, 0, 0, 1, 1, control, tsp, 0xFFFFFFFF, 1.0f, kAlways,
                    pcw_plain);
    f.textured_quad(kListOpaque, 8, 0, 16, 8, 0, 0, 1, 1, control, tsp, 0xFFFFFFFF, 1.0f, kAlways,
                    pcw_offset);
    f.textured_quad(kListOpaque, 16, 0, 24, 8, 0, 0, 1, 1, control, tsp, 0xFFFFFFFF, 1.0f, kAlways,
                    pcw_offset);
    // Each quad adds four vertices in order, so 4 to 7 belong to the second quad and 8 to 11 to
    // the third.
    for (int i = 4; i < 8; ++i) f.frame.vertices[i].offset = argb(0, 10, 20, 30);
    for (int i = 8; i < 12; ++i) f.frame.vertices[i].offset = argb(0, 200, 200, 200);  // clamps
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    // Widens the 5- and 6-bit fields to bytes by repeating their top bits: 10 becomes 80 | 2 = 82,
    // 20 becomes 80 | 1 = 81 and 12 becomes 96 | 3 = 99. The second quad therefore shows (92, 101,
    // 129), and in the third 82 + 200 passes 255 and stays there.
    const u32 r = (10 << 3) | (10 >> 2), g = (20 << 2) | (20 >> 4), b = (12 << 3) | (12 >> 2);
    EXPECT_EQ(at(px, kSize, 4, 4), rgba(r, g, b));
    EXPECT_EQ(at(px, kSize, 12, 4), rgba(r + 10, g + 20, b + 30));
    EXPECT_EQ(at(px, kSize, 20, 4), rgba(255, 255, 255));
}

// Clip mode 2 draws only inside the rectangle and mode 3 only outside it. Both rectangles exclude
// their right and bottom edge: the first keeps columns 4 to 11 and rows 2 to 9, the second leaves
// a hole at columns 8 to 23 and rows 20 to 27.
TEST_F(Scene, TileClipInsideAndOutside) {
    FrameBuilder f;
    Polygon& inside = f.quad(kListOpaque, 0, 0, 32, 16, argb(0xFF, 0, 255, 0));
    inside.clip = 2;
    inside.clip_x0 = 4;
    inside.clip_y0 = 2;
    inside.clip_x1 = 12;
    inside.clip_y1 = 10;
    Polygon& outside = f.quad(kListOpaque, 0, 16, 32, 32, argb(0xFF, 0, 0, 255));
    outside.clip = 3;
    outside.clip_x0 = 8;
    outside.clip_y0 = 20;
    outside.clip_x1 = 24;
    outside.clip_y1 = 28;
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) {
            u32 want = rgba(0, 0, 0);
            if (y < 16 && x >= 4 && x < 12 && y >= 2 && y < 10) want = rgba(0, 255, 0);
            if (y >= 16 && !(x >= 8 && x < 24 && y >= 20 && y < 28)) want = rgba(0, 0, 255);
            ASSERT_EQ(at(px, kSize, x, y), want) << x << "," << y;
        }
}

// A modifier volume's two triangles over [x0, x1) x [y0, y1), nearer than the geometry.
void volume_quad(Frame& frame, float x0, float y0, float x1, float y1, u32 instruction, u32 volume,
                 float z = 4.0f, u8 volume_bit = 0) {
    ModifierTriangle a, b;
    // The two triangles share the diagonal from (x1, y0) to (x0, y1) and wind the same way. By the
    // rasteriser's fill rule a pixel on the diagonal belongs to just one of them, which matters
    // when volumes toggle: being counted twice would cancel out.
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
    for (int i = 0; i < 3; ++i) {
        a.x[i] = ax[i];
        a.y[i] = ay[i];
        a.z[i] = z;
        b.x[i] = bx[i];
        b.y[i] = by[i];
        b.z[i] = z;
    }
    // The volume instruction occupies the top three bits of the ISP word: 1 marks what is inside
    // the volume, 2 takes it out. Triangles with the same `volume` number form one group.
    a.isp = b.isp = instruction << 29;
    a.volume = b.volume = volume;
    a.volume_bit = b.volume_bit = volume_bit;
    frame.modifiers.push_back(a);
    frame.modifiers.push_back(b);
}

TEST_F(Scene, ModifierVolumeShadesInsideAndLeavesOutside) {
    // Without a stencil attachment no volume could be drawn, so the test stops here rather than
    // report wrong pixels.
    ASSERT_TRUE(renderer.stencil);
    geometry.shadow = 0.5f;
    FrameBuilder f;
    // Shadow-taking background (PCW bit 7) on the left half, one that ignores shadows on the
    // right.
    f.quad(kListOpaque, 0, 0, 16, 32, argb(0xFF, 200, 100, 50), 1.0f, kAlways,
           FrameBuilder::kTspOneZero, FrameBuilder::kPcw | 0x80);
    f.quad(kListOpaque, 16, 0, 32, 32, argb(0xFF, 200, 100, 50));
    // Spans x 8 to 24 across both halves, but only the left background takes shadows, so the
    // darkened area ends at x = 16. The default z of 4 puts the volume in front of the geometry at
    // 1.
    volume_quad(f.frame, 8, 8, 24, 24, 1, 1);  // "inside" volume
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) {
            // Inside the shadow each colour channel is multiplied by 0.5, giving (100, 50, 25).
            // The alpha comes to 0.75, or 0xBF.
            const bool shaded = x >= 8 && x < 16 && y >= 8 && y < 24;
            // The shading blend scales alpha too: 0.5 x 0.5 + 1 x 0.5.
            const u32 want = shaded ? rgba(100, 50, 25, 0xBF) : rgba(200, 100, 50);
            ASSERT_TRUE(vktest::near(at(px, kSize, x, y), want, 1))
                << x << "," << y << " " << hex(at(px, kSize, x, y));
        }
}

// The first volume marks x 0 to 16 and the second removes x 8 to 32, so only x 0 to 8 stays
// shaded. With a shadow factor of 0.25, 200 becomes 50, 100 becomes 25 and 40 becomes 10. The area
// covered by the second volume alone must stay lit.
TEST_F(Scene, ModifierVolumeExcludeKeepsWhatIsInsideOnlyTheEarlierVolume) {
    geometry.shadow = 0.25f;
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 200, 100, 40), 1.0f, kAlways,
           FrameBuilder::kTspOneZero, FrameBuilder::kPcw | 0x80);
    volume_quad(f.frame, 0, 0, 16, 32, 1, 1);  // left half inside
    volume_quad(f.frame, 8, 0, 32, 32, 2, 2);  // then "outside" the right part
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    // Alpha: 0.75 x 0.75 + 1 x 0.25.
    EXPECT_EQ(check_rect(px, 0, 0, 8, 32, rgba(50, 25, 10, 0xCF), rgba(200, 100, 40), 1), 0);
}

TEST_F(Scene, ModifierVolumeCountsOnlySurfacesInFrontOfTheGeometry) {
    geometry.shadow = 0.5f;
    const u32 lit = rgba(200, 100, 50);
    const u32 shaded = rgba(100, 50, 25, 0xBF);
    struct Case {
        const char* name;
        float z;        // of the volume; the geometry lies at 1
        u8 volume_bit;  // 0: the closing group sets the inside bit, 1: it toggles it
        bool overlap_shaded;
        bool single_shaded;
    };
    // Two overlapping quads of one group: where both cover a pixel, setting keeps it inside,
    // toggling twice takes it out again. A volume behind the geometry holds nothing.
    const Case cases[] = {
        {"set", 4.0f, 0, true, true},
        {"toggle", 4.0f, 1, false, true},
        {"behind the geometry", 0.5f, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 200, 100, 50), 1.0f, kAlways,
               FrameBuilder::kTspOneZero, FrameBuilder::kPcw | 0x80);
        // The quads cover x 0 to 20 and 12 to 32, so they overlap at 12 to 20. Both carry volume
        // number 1 and the same instruction, which makes them one group and lets `volume_bit`
        // decide what the double cover means.
        volume_quad(f.frame, 0, 0, 20, 32, 1, 1, c.z, c.volume_bit);
        volume_quad(f.frame, 12, 0, 32, 32, 1, 1, c.z, c.volume_bit);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        const u32 single = c.single_shaded ? shaded : lit;
        const u32 overlap = c.overlap_shaded ? shaded : lit;
        // The columns sampled are 4 for the first quad alone, 16 for the overlap and 28 for the
        // second quad alone.
        EXPECT_TRUE(vktest::near(at(px, kSize, 4, 16), single, 1)) << hex(at(px, kSize, 4, 16));
        EXPECT_TRUE(vktest::near(at(px, kSize, 16, 16), overlap, 1)) << hex(at(px, kSize, 16, 16));
        EXPECT_TRUE(vktest::near(at(px, kSize, 28, 16), single, 1)) << hex(at(px, kSize, 28, 16));
    }
}

TEST_F(Scene, DepthRulesOfEachList) {
    constexpr u32 kLess = 1u << 29;
    constexpr u32 kNoZUpdate = 1u << 26;
    {
        SCOPED_TRACE("punch-through compares greater-or-equal and writes, whatever its ISP word");
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 255, 0, 0), 1.0f, kAlways);
        // Taken literally, this ISP word would fail, as 2.0 is not less than 1.0, and would store
        // no depth. The green half proves that the comparison is replaced.
        f.quad(kListPunchThrough, 0, 0, 16, 32, argb(0xFF, 0, 255, 0), 2.0f, kLess | kNoZUpdate);
        // Translucent, between the two: hidden by the punch-through polygon only.
        f.quad(kListTranslucent, 0, 0, 32, 32, argb(0xFF, 0, 0, 255), 1.5f, kAlways,
               FrameBuilder::kTspOneZero);
        // The blue quad at 1.5 passes against the opaque 1.0 on the right and fails on the left
        // only if the punch-through polygon stored its 2.0. Green on the left thus shows the depth
        // write as well.
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        EXPECT_EQ(check_rect(px, 0, 0, 16, 32, rgba(0, 255, 0), rgba(0, 0, 255)), 0);
    }
    {
        SCOPED_TRACE("an opaque polygon without Z update leaves the depth as it was");
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 0, 255, 0), 2.0f, kAlways | kNoZUpdate);
        // Had the green quad stored its 2.0, this quad at 1.0 would fail greater-or-equal and the
        // target would stay green.
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 0, 0, 255), 1.0f, kGreaterEqual);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        EXPECT_EQ(check_rect(px, 0, 0, 32, 32, rgba(0, 0, 255), 0), 0);
    }
    {
        SCOPED_TRACE("depth grows with 1/w beyond 1: nearer than 40 is still nearer");
        FrameBuilder f;
        // If depth were clamped at 1, then 40, 50 and 30 would all be equal and the strict
        // comparison would reject both later quads. Here 50 passes against 40 and 30 does not.
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 255, 0, 0), 40.0f, kAlways);
        f.quad(kListOpaque, 0, 0, 16, 32, argb(0xFF, 0, 255, 0), 50.0f, 4u << 29);  // greater
        f.quad(kListOpaque, 16, 0, 32, 32, argb(0xFF, 0, 0, 255), 30.0f, 4u << 29);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        EXPECT_EQ(check_rect(px, 0, 0, 16, 32, rgba(0, 255, 0), rgba(255, 0, 0)), 0);
    }
}

// Modes 0 and 1 draw both windings, 2 and 3 one each, so eight combinations cover the field.
TEST_F(Scene, CullingByTheIspBitsInEveryPass) {
    // The builder's strips wind clockwise on screen: back faces, as front faces are
    // counter-clockwise. Cull mode 2 drops front faces, 3 back faces.
    struct Case {
        u32 cull;
        bool reversed;  // counter-clockwise instead
        bool drawn;
    };
    const Case cases[] = {{0, false, true}, {1, false, true}, {2, false, true}, {3, false, false},
                          {0, true, true},  {1, true, true},  {2, true, false}, {3, true, true}};
    // Opaque and translucent polygons take different paths: translucent ones are split into single
    // triangles for sorting. Both must end with the same winding, or culling would drop the wrong
    // side in one list.
    for (u32 list : {kListOpaque, kListTranslucent}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(list == kListOpaque ? "opaque" : "translucent") + " cull " +
                         std::to_string(c.cull) + (c.reversed ? " reversed" : ""));
            FrameBuilder f;
            // Swapping the left and right edges mirrors the strip, which reverses its winding
            // while covering the same pixels.
            Polygon& p = c.reversed ? f.quad(list, 32, 0, 0, 32, argb(0xFF, 0, 255, 0))
                                    : f.quad(list, 0, 0, 32, 32, argb(0xFF, 0, 255, 0));
            // The cull mode is bits 27-28 of the ISP word. It is or-ed in, so the word the builder
            // made must have these bits clear.
            p.isp |= c.cull << 27;
            const auto px = draw(f.frame);
            ASSERT_EQ(px.size(), kSize * kSize);
            EXPECT_EQ(at(px, kSize, 16, 16), c.drawn ? rgba(0, 255, 0) : rgba(0, 0, 0));
        }
    }
}

TEST_F(Scene, TranslucentTrianglesSortByTheirFarthestCorner) {
    // Quad A spans depths 1 to 4, quad B lies at 2. By their farthest corners A (1) is drawn
    // before B (2), although A is listed last and its nearest corner (4) is nearer than B.
    FrameBuilder f;
    f.quad(kListTranslucent, 0, 0, 32, 32, argb(0xFF, 0, 0, 255), 2.0f, kAlways,
           FrameBuilder::kTspOneZero);
    f.quad(kListTranslucent, 0, 0, 32, 32, argb(0xFF, 255, 0, 0), 1.0f, kAlways,
           FrameBuilder::kTspOneZero);
    // Index of the first of the four vertices just added. Raising the middle two to 4 leaves
    // corners 0 and 3 at 1, so each of the strip's two triangles, 0-1-2 and 1-2-3, still has a
    // farthest corner of 1 and sorts before B.
    const u32 a = f.frame.vertices.size() - 4;
    f.frame.vertices[a + 1].z = 4.0f;
    f.frame.vertices[a + 2].z = 4.0f;
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    // Blue must cover everything, even where A is nearer than 2. That also requires that A, drawn
    // first, left no depth behind that would reject B.
    EXPECT_EQ(check_rect(px, 0, 0, 32, 32, rgba(0, 0, 255), 0, 1), 0);
}

TEST_F(Scene, TileClipScalesToTheTarget) {
    // Guest x 4..20 and y 0..32 drawn over the 32 x 32 target: 2 target pixels per guest pixel
    // across, 1 down.
    geometry.x0 = 4;
    geometry.width = 16;
    geometry.height = 32;
    FrameBuilder f;
    // Draws a green quad over the full visible width, so that the clip rectangle alone decides
    // which columns of its rows are filled.
    auto band = [&](float y0, float y1, u32 clip, u16 cx0, u16 cy0, u16 cx1, u16 cy1) {
        Polygon& p = f.quad(kListOpaque, 4, y0, 20, y1, argb(0xFF, 0, 255, 0));
        p.clip = clip;
        p.clip_x0 = cx0;
        p.clip_y0 = cy0;
        p.clip_x1 = cx1;
        p.clip_y1 = cy1;
    };
    band(0, 4, 2, 16, 0, 40, 4);     // past the right edge: cut there, pixels 24..32
    band(8, 24, 2, 2, 10, 8, 20);    // left of x0: starts at 0, pixels 0..8, rows 10..20
    band(24, 32, 3, 6, 26, 10, 30);  // outside: pixels 4..12, rows 26..30 stay clear
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    // Rows outside the three bands, such as 4 to 8, must stay clear, which is why `on` starts as
    // false.
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) {
            bool on = false;
            if (y < 4) on = x >= 24;
            if (y >= 10 && y < 20) on = x < 8;
            if (y >= 24) on = !(x >= 4 && x < 12 && y >= 26 && y < 30);
            ASSERT_EQ(at(px, kSize, x, y), on ? rgba(0, 255, 0) : rgba(0, 0, 0)) << x << "," << y;
        }
}

TEST_F(Scene, ShadingInstructionsAndTextureAlpha) {
    // An 8 x 8 ARGB4444 texture of one texel: R 255, G 136, B 0, A 136; the base colour
    // (100, 200, 50) at alpha 128.
    const u32 address = 0x4000;
    // Low byte first, the texel is 0x8F80: alpha 8, red 15, green 8, blue 0. A nibble widens to a
    // byte by times 17, hence 136, 255, 136 and 0.
    for (u32 i = 0; i < 64; ++i) {
        vram[address + 2 * i] = 0x80;
        vram[address + 2 * i + 1] = 0x8F;
    }
    const u32 control = tcw(PixelFormat::Argb4444, address);
    constexpr u32 kIgnoreTexAlpha = 1u << 19;
    struct Case {
        const char* name;
        u32 tsp_bits;
        u32 want;
    };
    // The shading instruction is TSP bits 6-7. Modulate gives green 136 x 200 / 255 = 107. Decal
    // alpha mixes texture over base by the texture alpha 136/255: red 136 + 100 x 119/255 = 183.
    // Modulate alpha multiplies the alphas, 136 x 128 / 255 = 68. Ignoring the texture alpha
    // treats it as 255, so decal alpha then shows the plain texture colour.
    const Case cases[] = {
        {"decal", 0u << 6, rgba(255, 136, 0, 136)},
        {"modulate", 1u << 6, rgba(100, 107, 0, 136)},
        {"decal alpha", 2u << 6, rgba(183, 166, 23, 128)},
        {"modulate alpha", 3u << 6, rgba(100, 107, 0, 68)},
        {"decal, texture alpha ignored", (0u << 6) | kIgnoreTexAlpha, rgba(255, 136, 0, 255)},
        {"decal alpha, texture alpha ignored", (2u << 6) | kIgnoreTexAlpha, rgba(255, 136, 0, 128)},
    };
    FrameBuilder f;
    for (size_t i = 0; i < std::size(cases); ++i)
        f.textured_quad(kListOpaque, 4.0f * i, 0, 4.0f * (i + 1), 4, 0, 0, 1, 1, control,
                        tex_size(0, 0) | kNoFog | blend(1, 0) | kUseAlpha | cases[i].tsp_bits,
                        argb(0x80, 100, 200, 50));
    // The offset colour is added to textured polygons only.
    f.quad(kListOpaque, 0, 8, 8, 12, argb(0xFF, 10, 20, 30), 1.0f, kAlways,
           FrameBuilder::kTspOneZero, FrameBuilder::kPcw | 4);
    // Gives the untextured quad just added an offset colour that must have no effect, although its
    // PCW has the offset bit set. Its pixel is checked to be the plain base colour.
    for (size_t i = f.frame.vertices.size() - 4; i < f.frame.vertices.size(); ++i)
        f.frame.vertices[i].offset = argb(0, 50, 50, 50);
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each case takes a block of 4 x 4 pixels; this samples near its middle.
        const u32 got = at(px, kSize, 4 * u32(i) + 2, 2);
        EXPECT_TRUE(vktest::near(got, cases[i].want, 1)) << hex(got);
    }
    EXPECT_EQ(at(px, kSize, 4, 10), rgba(10, 20, 30));
}

TEST_F(Scene, VertexFogMixesByTheOffsetAlpha) {
    geometry.fog.vertex_color = rgba(0, 0, 255);
    const u32 address = 0x5000;
    for (u32 i = 0; i < 128; ++i) vram[address + i] = 0xFF;  // 8 x 8 565 white
    const u32 control = tcw(PixelFormat::Rgb565, address);
    const u32 tsp = tex_size(0, 0) | blend(1, 0) | (1u << 22);  // fog mode 1: per vertex
    FrameBuilder f;
    f.textured_quad(kListOpaque, 0, 0, 8, 8, 0, 0, 1, 1, control, tsp, 0xFFFFFFFF, 1.0f, kAlways,
                    FrameBuilder::kPcw | 8 | 4);
    // Without the offset colour there is no per-vertex fog.
    f.textured_quad(kListOpaque, 8, 0, 16, 8, 0, 0, 1, 1, control, tsp);
    // Both quads get the same offset alpha, so the offset bit in the PCW is the only difference
    // between them. The fog share is 128/255: white falls to 127 in red and green, and blue stays
    // at 255 because the fog colour is blue.
    for (int i = 0; i < 8; ++i) f.frame.vertices[i].offset = argb(0x80, 0, 0, 0);
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_TRUE(vktest::near(at(px, kSize, 4, 4), rgba(127, 127, 255), 1))
        << hex(at(px, kSize, 4, 4));
    EXPECT_EQ(at(px, kSize, 12, 4), rgba(255, 255, 255));
}

// The shading instruction is 3, modulate alpha, so the tested value is the product of both alphas.
// Comparing it unrounded would reject the first quad too, since 101.87 is below 102. What passes
// is written opaque, whatever its own alpha.
TEST_F(Scene, PunchThroughTestsTheAlphaRoundedToAByte) {
    // Texture alpha 136/255 times base alpha 191/255 is 101.87/255, which rounds to the
    // reference 102/255 and passes; with base alpha 189 it rounds to 101 and is discarded.
    geometry.alpha_ref = 102.0f / 255.0f;
    const u32 address = 0x6000;
    for (u32 i = 0; i < 64; ++i) {
        vram[address + 2 * i] = 0x80;
        vram[address + 2 * i + 1] = 0x8F;
    }
    const u32 control = tcw(PixelFormat::Argb4444, address);
    const u32 tsp = tex_size(0, 0) | kNoFog | blend(1, 0) | kUseAlpha | (3u << 6);
    FrameBuilder f;
    f.textured_quad(kListPunchThrough, 0, 0, 8, 8, 0, 0, 1, 1, control, tsp,
                    argb(191, 255, 255, 255));
    f.textured_quad(kListPunchThrough, 8, 0, 16, 8, 0, 0, 1, 1, control, tsp,
                    argb(189, 255, 255, 255));
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_EQ(at(px, kSize, 4, 4), rgba(255, 136, 0));
    EXPECT_EQ(at(px, kSize, 12, 4), rgba(0, 0, 0));
}

TEST_F(Scene, TexturesArePerspectiveCorrectAtAnyDepth) {
    // Attributes go through the rasteriser multiplied by 1/w and are divided again per pixel:
    // at z = 4 (or 1/4) the texture still lands one texel per pixel.
    const u32 address = 0x7000;
    fill_random_4444(vram, address, 11);
    const u32 control = tcw(PixelFormat::Argb4444, address);
    const u32 tsp = tex_size(1, 1) | kNoFog | blend(1, 0) | kUseAlpha;
    TextureInfo info;
    ASSERT_TRUE(describe_texture(control, tsp, 0, info));
    std::vector<u32> want;
    // The texture format used here has no palette, so the zeroed entries only satisfy the
    // decoder's parameter list.
    std::vector<u32> palette(kPaletteEntries);
    ASSERT_TRUE(decode_texture(info, vram.data(), vram.size(), palette.data(), want));
    // Scaling by z and dividing again must cancel out for depths above and below 1. The comparison
    // is exact: a coordinate that drifts across a texel edge shows up as a different random texel.
    for (float z : {4.0f, 0.25f}) {
        SCOPED_TRACE(z);
        FrameBuilder f;
        f.textured_quad(kListOpaque, 8, 8, 24, 24, 0, 0, 1, 1, control, tsp, 0xFFFFFFFF, z);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        int wrong = 0;
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                if (at(px, kSize, 8 + x, 8 + y) != want[y * 16 + x] && wrong++ < 4)
                    ADD_FAILURE() << x << "," << y << " " << hex(at(px, kSize, 8 + x, 8 + y))
                                  << " want " << hex(want[y * 16 + x]);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Scene, TranslucentTrianglesAreSortedBackToFront) {
    // Two alpha-blended quads, the nearer one first in the list: sorted, the far one is drawn
    // first and the near one over it.
    FrameBuilder f;
    const u32 tsp = blend(4, 5) | kNoFog | kUseAlpha;  // src alpha, one minus src alpha
    // In list order the opaque red quad would come last and replace the blue entirely, so a
    // half-blue result is possible only if the triangles were sorted by depth.
    f.quad(kListTranslucent, 0, 0, 32, 32, argb(0x80, 0, 0, 255), 3.0f, kAlways, tsp);
    f.quad(kListTranslucent, 0, 0, 32, 32, argb(0xFF, 255, 0, 0), 1.0f, kAlways, tsp);
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    // Red first, then blue at half: (127, 0, 128); alpha blends with the same factors,
    // 0.5 x 0.5 + 1 x 0.5.
    EXPECT_TRUE(vktest::near(at(px, kSize, 16, 16), rgba(127, 0, 128, 0xBF), 1))
        << hex(at(px, kSize, 16, 16));
}

// Either form computes source x destination: 200 x 128 / 255 = 100, 100 x 255 / 255 = 100, and 50
// x 64 / 255 = 12.5. The last one lies midway between two bytes, so a tolerance of 1 is needed.
TEST_F(Scene, OtherColourBlendInstructions) {
    // Instruction 2 as source factor is the destination colour, as destination factor the
    // source colour: either way the two colours multiply.
    for (u32 tsp : {blend(2, 0), blend(0, 2)}) {
        SCOPED_TRACE(hex(tsp));
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 200, 100, 50));
        f.quad(kListTranslucent, 0, 0, 16, 32, argb(0xFF, 128, 255, 64), 1.0f, kAlways,
               tsp | kNoFog);
        const auto px = draw(f.frame);
        ASSERT_EQ(px.size(), kSize * kSize);
        EXPECT_EQ(check_rect(px, 0, 0, 16, 32, rgba(100, 100, 13), rgba(200, 100, 50), 1), 0);
    }
}

TEST_F(Scene, EveryBlendInstructionAsSourceAndAsDestination) {
    // Destination (200, 100, 50) at alpha 64, source (128, 255, 64) at alpha 192: each column
    // blends with one instruction as the source factor (destination zero) or as the
    // destination factor (source zero), colour and alpha alike.
    const double d[4] = {200 / 255.0, 100 / 255.0, 50 / 255.0, 64 / 255.0};
    const double src[4] = {128 / 255.0, 255 / 255.0, 64 / 255.0, 192 / 255.0};
    // A CPU model of the blend factor for channel c. Instructions 2 and 3 use the opposite colour,
    // so their meaning depends on the side they are used on; 4 to 7 use the source or destination
    // alpha and are the same on both sides.
    auto factor = [&](u32 instruction, int c, bool as_source) {
        const double* other = as_source ? d : src;  // "other colour"
        switch (instruction) {
            case 0:
                return 0.0;
            case 1:
                return 1.0;
            case 2:
                return other[c];
            case 3:
                return 1.0 - other[c];
            case 4:
                return src[3];
            case 5:
                return 1.0 - src[3];
            case 6:
                return d[3];
            default:
                return 1.0 - d[3];
        }
    };
    FrameBuilder f;
    // The use-alpha bit is set so that 64 is what lands in the target. With an opaque background,
    // instructions 6 and 7 could not be told apart from one and zero.
    f.quad(kListOpaque, 0, 0, 32, 32, argb(64, 200, 100, 50), 1.0f, kAlways,
           FrameBuilder::kTspOneZero | kUseAlpha);
    std::vector<u32> want;
    // Sixteen columns of two pixels fill the target: 0 to 7 try the instructions as source factor,
    // 8 to 15 as destination factor. Columns do not overlap, so each blends with the untouched
    // background exactly once.
    for (u32 column = 0; column < 16; ++column) {
        const bool as_source = column < 8;
        const u32 instruction = column % 8;
        f.quad(kListTranslucent, 2.0f * column, 0, 2.0f * (column + 1), 32, argb(192, 128, 255, 64),
               1.0f, kAlways,
               (as_source ? blend(instruction, 0) : blend(0, instruction)) | kNoFog | kUseAlpha);
        // Packs the channels with red in the lowest byte, the order of the read-back words. For
        // column 2, red is 128 x 200 / 255, which rounds to 100.
        u32 word = 0;
        for (int c = 0; c < 4; ++c) {
            const double v = as_source ? src[c] * factor(instruction, c, true)
                                       : d[c] * factor(instruction, c, false);
            word |= u32(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)) << (8 * c);
        }
        want.push_back(word);
    }
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    for (u32 column = 0; column < 16; ++column) {
        const u32 got = at(px, kSize, 2 * column + 1, 16);
        EXPECT_TRUE(vktest::near(got, want[column], 1))
            << (column < 8 ? "source " : "destination ") << column % 8 << ": " << hex(got)
            << " want " << hex(want[column]);
    }
}

TEST_F(Scene, FogTableModes) {
    geometry.fog.table_color = rgba(0, 0, 255);
    for (u8& e : geometry.fog.table) e = 0x40;  // a fog value of 64/255 at every depth
    // Checks the table lookup on its own first, so that a wrong pixel further down points at the
    // drawing rather than at the fog table. With all entries equal, interpolating between them
    // changes nothing.
    const float fog = fog_table_value(geometry.fog, 1.0f);
    ASSERT_FLOAT_EQ(fog, 64.0f / 255.0f);
    FrameBuilder f;
    const u32 address = 0x3000;
    for (u32 i = 0; i < 128; ++i) vram[address + i] = 0xFF;  // 8 x 8 565 white
    const u32 control = tcw(PixelFormat::Rgb565, address);
    // Fog mode 0 mixes towards the table colour; mode 3 paints an untextured polygon in the
    // table colour with the fog value as alpha, and leaves a textured one unfogged.
    f.quad(kListOpaque, 0, 0, 8, 8, argb(0xFF, 255, 0, 0), 1.0f, kAlways, blend(1, 0) | (0u << 22));
    f.quad(kListOpaque, 8, 0, 16, 8, argb(0xFF, 255, 0, 0), 1.0f, kAlways,
           blend(1, 0) | (3u << 22));
    f.textured_quad(kListOpaque, 16, 0, 24, 8, 0, 0, 1, 1, control,
                    tex_size(0, 0) | blend(1, 0) | (3u << 22));
    // With a fog value of 64/255, mode 0 leaves red at 255 - 64 = 191 and brings blue to 64. Mode
    // 3 writes the full fog colour with alpha 64, as the blend factors one and zero do not scale
    // the colour by it.
    const auto px = draw(f.frame);
    ASSERT_EQ(px.size(), kSize * kSize);
    EXPECT_TRUE(vktest::near(at(px, kSize, 4, 4), rgba(191, 0, 64), 1)) << hex(at(px, kSize, 4, 4));
    EXPECT_TRUE(vktest::near(at(px, kSize, 12, 4), rgba(0, 0, 255, 64), 1))
        << hex(at(px, kSize, 12, 4));
    EXPECT_EQ(at(px, kSize, 20, 4), rgba(255, 255, 255));
}

TEST_F(Scene, DepthReverseSwapsLessAndGreater) {
    // Draws green at 0.5 over red at 2.0 with the compare mode 'less'. It passes as it stands;
    // once less and greater are swapped, 0.5 is not greater than 2.0 and red remains. The red quad
    // uses 'always', which the swap does not affect.
    auto second_visible = [&] {
        FrameBuilder f;
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 255, 0, 0), 2.0f, kAlways);
        f.quad(kListOpaque, 0, 0, 32, 32, argb(0xFF, 0, 255, 0), 0.5f, 1u << 29);  // less
        const auto px = draw(f.frame);
        // An empty result must not be indexed, so it is tested before the pixel is read.
        return !px.empty() && at(px, kSize, 16, 16) == rgba(0, 255, 0);
    };
    EXPECT_TRUE(second_visible()) << "farther (smaller depth) passes 'less'";
    // Read when a pipeline is made: a renderer made afresh sees the switch.
    setenv("VESTA_DEPTH_REVERSE", "1", 1);
    // Pipelines already made keep their compare mode, hence the full rebuild. The target and its
    // render pass are kept, but the guest memory has to be handed over again.
    renderer.destroy();
    ASSERT_TRUE(renderer.create(ctx(), target.render_pass));
    renderer.set_memory(vram.data(), vram.size(), palette_ram, PaletteFormat::Argb8888);
    const bool reversed_visible = second_visible();
    // The environment belongs to the whole process, so the variable is removed before later tests
    // make their renderers.
    unsetenv("VESTA_DEPTH_REVERSE");
    EXPECT_FALSE(reversed_visible);
}

// The fixture makes a new renderer for each test, so counting starts at zero. Two quads with equal
// state share one pipeline. The second draw repeats them and adds a quad that differs only in its
// compare mode, which must add exactly one.
TEST_F(Scene, PipelinesAreMadeOncePerKey) {
    FrameBuilder f;
    f.quad(kListOpaque, 0, 0, 8, 8, argb(0xFF, 1, 2, 3));
    f.quad(kListOpaque, 8, 0, 16, 8, argb(0xFF, 1, 2, 3));
    draw(f.frame);
    EXPECT_EQ(renderer.pipelines, 1u);
    f.quad(kListOpaque, 16, 0, 24, 8, argb(0xFF, 1, 2, 3), 1.0f, kGreaterEqual);
    draw(f.frame);
    EXPECT_EQ(renderer.pipelines, 2u);
}

}  // namespace
}  // namespace vesta::render::vk
