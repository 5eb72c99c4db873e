#include "render/vk/texture_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "render/png/png.h"
#include "render/texture_hash.h"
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

constexpr u32 kVram = 8u << 20;
constexpr u32 kNoFog = FrameBuilder::kNoFog;

constexpr u32 tcw(PixelFormat f, u32 address, bool linear = false) {
    return (static_cast<u32>(f) << 27) | (linear ? 1u << 26 : 0) | (address >> 3);
}
constexpr u32 kMipmapped = 1u << 31;

class Textures : public vktest::VulkanTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        ASSERT_TRUE(target.create(ctx(), 32, 32));
        ASSERT_TRUE(renderer.create(ctx(), target.render_pass)) << renderer.error;
        vram.assign(kVram, 0);
        renderer.set_memory(vram.data(), vram.size(), palette_ram, PaletteFormat::Argb8888);
    }
    void TearDown() override {
        renderer.destroy();
        target.destroy();
        VulkanTest::TearDown();
    }
    TextureCache& cache() { return renderer.textures; }
    // One frame: begin_frame, then the lookups recorded into a submitted command buffer.
    std::vector<VkDescriptorSet> frame(const std::vector<std::pair<u32, u32>>& lookups,
                                       bool wrap = false) {
        cache().begin_frame();
        std::vector<VkDescriptorSet> sets;
        EXPECT_TRUE(target.render_with(
            [&](VkCommandBuffer cmd) {
                for (auto [c, t] : lookups) sets.push_back(cache().get(cmd, c, t, wrap));
            },
            nullptr));
        EXPECT_TRUE(target.wait());
        return sets;
    }
    VkDescriptorSet one(u32 control, u32 tsp, bool wrap = false) {
        return frame({{control, tsp}}, wrap)[0];
    }

    Offscreen target;
    Renderer renderer;
    std::vector<u8> vram;
    u32 palette_ram[kPaletteEntries] = {};
};

TEST_F(Textures, WrapMakesItsOwnEntryAndSampler) {
    const u32 c = tcw(PixelFormat::Rgb565, 0x1000);
    const u32 tsp = kNoFog;
    const VkDescriptorSet clamped = one(c, tsp, false);
    const VkDescriptorSet wrapped = one(c, tsp, true);
    ASSERT_NE(clamped, VK_NULL_HANDLE);
    ASSERT_NE(wrapped, VK_NULL_HANDLE);
    EXPECT_NE(clamped, wrapped);
    EXPECT_EQ(cache().entries.size(), 2u);
    EXPECT_EQ(cache().samplers.size(), 2u);
    EXPECT_EQ(one(c, tsp, false), clamped);
    EXPECT_EQ(cache().decoded, 2u);
}

TEST_F(Textures, PaletteBanksInTheKey) {
    // A 4-bit palette texture in bank 3 (entries 48-63).
    const u32 c = tcw(PixelFormat::Pal4, 0x2000) | (3u << 21);
    for (u32 i = 0; i < kPaletteEntries; ++i) palette_ram[i] = 0xFF000000 | i;
    cache().set_palette(palette_ram, PaletteFormat::Argb8888);
    const VkDescriptorSet first = one(c, kNoFog);
    ASSERT_NE(first, VK_NULL_HANDLE);
    EXPECT_EQ(cache().decoded, 1u);

    palette_ram[100] ^= 0xFF;  // another bank
    EXPECT_TRUE(cache().set_palette(palette_ram, PaletteFormat::Argb8888));
    EXPECT_EQ(one(c, kNoFog), first);
    EXPECT_EQ(cache().decoded, 1u);
    for (u32 neighbour : {47u, 64u}) {  // the last entry before its bank, the first after it
        palette_ram[neighbour] ^= 0xFF;
        EXPECT_TRUE(cache().set_palette(palette_ram, PaletteFormat::Argb8888));
        EXPECT_EQ(one(c, kNoFog), first) << neighbour;
        EXPECT_EQ(cache().decoded, 1u) << neighbour;
    }

    palette_ram[50] ^= 0xFF;  // its own bank: a new texture
    EXPECT_TRUE(cache().set_palette(palette_ram, PaletteFormat::Argb8888));
    const VkDescriptorSet second = one(c, kNoFog);
    EXPECT_NE(second, first);
    EXPECT_EQ(cache().decoded, 2u);

    palette_ram[50] ^= 0xFF;  // back as it was: the first entry again
    EXPECT_TRUE(cache().set_palette(palette_ram, PaletteFormat::Argb8888));
    EXPECT_EQ(one(c, kNoFog), first);
    EXPECT_EQ(cache().decoded, 2u);
    EXPECT_FALSE(cache().set_palette(palette_ram, PaletteFormat::Argb8888));
    EXPECT_FALSE(cache().set_palette(nullptr, PaletteFormat::Argb8888));
}

TEST_F(Textures, StrideChangeEmptiesTheCache) {
    one(tcw(PixelFormat::Rgb565, 0x1000), kNoFog);
    one(tcw(PixelFormat::Rgb565, 0x2000), kNoFog);
    EXPECT_EQ(cache().entries.size(), 2u);
    cache().stride = 64;
    cache().stride_changed = true;
    one(tcw(PixelFormat::Rgb565, 0x1000), kNoFog);
    EXPECT_EQ(cache().entries.size(), 1u);
    EXPECT_FALSE(cache().stride_changed);
}

TEST_F(Textures, FailuresAreRememberedUntilTheMemoryIsWritten) {
    // Reserved pixel format.
    EXPECT_EQ(one(tcw(PixelFormat::Reserved, 0x1000), kNoFog), VK_NULL_HANDLE);
    EXPECT_EQ(cache().failed, 1u);
    // A 1024 x 1024 texture starting 1 KiB before the end of video memory cannot be decoded,
    // and is not tried again until its bytes are written.
    const u32 late = tcw(PixelFormat::Rgb565, kVram - 1024, true);
    const u32 big = (7u << 3) | 7u | kNoFog;
    EXPECT_EQ(one(late, big), VK_NULL_HANDLE);
    EXPECT_EQ(cache().failed, 2u);
    EXPECT_EQ(one(late, big), VK_NULL_HANDLE);
    EXPECT_EQ(cache().failed, 2u);
    EXPECT_EQ(cache().invalidate_range(kVram - 512, kVram, false), 1u);
    EXPECT_EQ(one(late, big), VK_NULL_HANDLE);
    EXPECT_EQ(cache().failed, 3u);
}

TEST_F(Textures, InvalidatedTexturesAreFreedFiveFramesLater) {
    const u32 c = tcw(PixelFormat::Rgb565, 0x4000);
    ASSERT_NE(one(c, kNoFog), VK_NULL_HANDLE);
    EXPECT_EQ(cache().invalidate_range(0x4000, 0x4000, false), 0u) << "an empty range";
    // An 8 x 8 565 texture holds 128 bytes: writes that end at its start or begin at its end
    // leave it alone.
    EXPECT_EQ(cache().invalidate_range(0x3000, 0x4000, false), 0u);
    EXPECT_EQ(cache().invalidate_range(0x4080, 0x5000, false), 0u);
    EXPECT_EQ(cache().entries.size(), 1u);
    EXPECT_EQ(cache().invalidate_range(0x3000, 0x4001, false), 1u);
    EXPECT_EQ(cache().overwritten, 1u);
    EXPECT_TRUE(cache().entries.empty());
    const u64 retired_at = cache().current_frame;
    for (u64 f = retired_at + 1; f <= retired_at + 4; ++f) {
        cache().begin_frame();
        EXPECT_EQ(cache().retired.size(), 1u) << "frame " << f;
    }
    cache().begin_frame();
    EXPECT_EQ(cache().current_frame, retired_at + 5);
    EXPECT_TRUE(cache().retired.empty());
}

TEST_F(Textures, NothingIsFreedWhileTheGpuMayStillReadIt) {
    const u32 c = tcw(PixelFormat::Rgb565, 0x4000);
    // The frame that uploads and samples the texture is submitted and never waited for (as
    // after a time-out): the texture, retired at once, outlives its five frames.
    cache().begin_frame();
    ASSERT_TRUE(target.render_with(
        [&](VkCommandBuffer cmd) { ASSERT_NE(cache().get(cmd, c, kNoFog, false), VK_NULL_HANDLE); },
        nullptr));
    cache().invalidate_range(0x4000, 0x4100, false);
    for (int i = 0; i < 8; ++i) cache().begin_frame();
    EXPECT_EQ(cache().retired.size(), 1u);
    ASSERT_TRUE(target.wait());
    cache().begin_frame();
    EXPECT_TRUE(cache().retired.empty());
}

TEST_F(Textures, EvictionSparesRecentFramesAndStopsAt1024) {
    std::vector<std::pair<u32, u32>> lookups;
    for (u32 i = 0; i < 2000; ++i)
        lookups.emplace_back(tcw(PixelFormat::Rgb565, 0x10000 + 128 * i), kNoFog);
    // 1536 textures used in the last frame: nothing goes.
    frame({lookups.begin(), lookups.begin() + 1536});
    cache().begin_frame();
    EXPECT_EQ(cache().entries.size(), 1536u);
    // Two frames on they are old: eviction stops at exactly 1024.
    cache().begin_frame();
    EXPECT_EQ(cache().entries.size(), 1024u);
    cache().invalidate();
    // 2000 old ones, the same.
    frame(lookups);
    EXPECT_EQ(cache().entries.size(), 2000u);
    cache().begin_frame();
    EXPECT_EQ(cache().entries.size(), 2000u);
    cache().begin_frame();
    EXPECT_EQ(cache().entries.size(), 1024u);
}

// Each level of a mip-mapped 565 texture of width `w` painted in its own colour.
u16 level_colour(u32 level) {
    static constexpr u16 kColours[9] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F,
                                        0x07FF, 0x8410, 0x0000, 0x4208};
    return kColours[level];
}

TEST_F(Textures, MipChainEndsAt8x8) {
    const u32 address = 0x100000;
    const u32 control = tcw(PixelFormat::Rgb565, address) | kMipmapped;
    const u32 tsp_256 = (5u << 3) | 5u | kNoFog | (1u << 29);  // 256 x 256, nearest, decal
    u32 level = 0;
    for (u32 w = 256; w >= 1; w /= 2, ++level) {
        TextureInfo info;
        describe_texture(control, tsp_256, 0, info);
        info.width = info.height = w;
        const u32 at_byte = address + info.level_offset();
        for (u32 i = 0; i < w * w; ++i) {
            vram[at_byte + 2 * i] = level_colour(level) & 0xFF;
            vram[at_byte + 2 * i + 1] = level_colour(level) >> 8;
        }
    }
    FrameGeometry g;
    g.width = g.height = 32;
    auto drawn_colour = [&] {
        FrameBuilder f;
        // 256 texels onto 4 pixels: a level of detail of 6, clamped to the chain's last level.
        f.textured_quad(kListOpaque, 0, 0, 4, 4, 0, 0, 1, 1, control, tsp_256);
        renderer.textures.begin_frame();
        const auto px = vktest::draw(target, renderer, f.frame, g);
        return px.empty() ? 0u : at(px, 32, 1, 1);
    };
    auto rgb565 = [](u16 t) {
        const u32 r = (t >> 11) & 31, g6 = (t >> 5) & 63, b = t & 31;
        return rgba((r << 3) | (r >> 2), (g6 << 2) | (g6 >> 4), (b << 3) | (b >> 2));
    };
    EXPECT_EQ(hex(drawn_colour()), hex(rgb565(level_colour(5)))) << "256, 128, ..., 8: six levels";

    setenv("VESTA_NO_MIPMAPS", "", 1);  // set, even empty, switches them off
    renderer.textures.invalidate();
    const u32 without = drawn_colour();
    unsetenv("VESTA_NO_MIPMAPS");
    EXPECT_EQ(hex(without), hex(rgb565(level_colour(0))));
}

TEST_F(Textures, DAdjustBiasesTheLevelOfDetail) {
    // The chain of MipChainEndsAt8x8, 256 texels onto 32 pixels: a level of detail of 3, moved
    // by the D-adjust's bias 0, -4, -2, -1 (and 0 for the values above 3).
    const u32 address = 0x100000;
    const u32 control = tcw(PixelFormat::Rgb565, address) | kMipmapped;
    const u32 tsp_256 = (5u << 3) | 5u | kNoFog | (1u << 29);
    u32 level = 0;
    for (u32 w = 256; w >= 1; w /= 2, ++level) {
        TextureInfo info;
        describe_texture(control, tsp_256, 0, info);
        info.width = info.height = w;
        const u32 at_byte = address + info.level_offset();
        for (u32 i = 0; i < w * w; ++i) {
            vram[at_byte + 2 * i] = level_colour(level) & 0xFF;
            vram[at_byte + 2 * i + 1] = level_colour(level) >> 8;
        }
    }
    auto rgb565 = [](u16 t) {
        const u32 r = (t >> 11) & 31, g6 = (t >> 5) & 63, b = t & 31;
        return rgba((r << 3) | (r >> 2), (g6 << 2) | (g6 >> 4), (b << 3) | (b >> 2));
    };
    FrameGeometry g;
    g.width = g.height = 32;
    const struct {
        u32 d_adjust;
        u32 level;
    } cases[] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}, {5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d_adjust);
        FrameBuilder f;
        f.textured_quad(kListOpaque, 0, 0, 32, 32, 0, 0, 1, 1, control,
                        tsp_256 | (c.d_adjust << 8));
        renderer.textures.begin_frame();
        const auto px = vktest::draw(target, renderer, f.frame, g);
        ASSERT_EQ(px.size(), 32u * 32u);
        EXPECT_EQ(hex(at(px, 32, 13, 13)), hex(rgb565(level_colour(c.level))));
    }
}

TEST_F(Textures, VerticalRepeatMirrorAndClampOnScreen) {
    // The same as RepeatMirrorAndClampOnScreen down the texture: rows differ, v runs 0 to 2.
    const u32 address = 0x9000;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            const u16 t = static_cast<u16>((y * 8) << 5);
            vram[address + 2 * (y * 8 + x)] = t & 0xFF;
            vram[address + 2 * (y * 8 + x) + 1] = t >> 8;
        }
    const u32 control = tcw(PixelFormat::Rgb565, address, true);
    auto green = [](u32 row) { return (row * 8 << 2) | (row * 8 >> 4); };
    struct Case {
        const char* name;
        u32 tsp_bits;
        u32 (*row)(u32 y);
    };
    const Case cases[] = {
        {"repeat", 0, [](u32 y) { return y % 8; }},
        {"mirror", 1u << 17, [](u32 y) { return y < 8 ? y : 15 - y; }},
        {"clamp", 1u << 15, [](u32 y) { return y < 8 ? y : 7u; }},
        // The other axis's bits do not act on this one.
        {"mirror and clamp across", (1u << 18) | (1u << 16), [](u32 y) { return y % 8; }},
    };
    FrameGeometry g;
    g.width = g.height = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuilder f;
        f.textured_quad(kListOpaque, 0, 0, 8, 16, 0, 0, 1, 2, control,
                        kNoFog | (1u << 29) | c.tsp_bits);
        renderer.textures.begin_frame();
        const auto px = vktest::draw(target, renderer, f.frame, g);
        ASSERT_EQ(px.size(), 32u * 32u);
        for (u32 y = 0; y < 16; ++y)
            EXPECT_EQ(hex(at(px, 32, 3, y)), hex(rgba(0, green(c.row(y)), 0))) << y;
    }
}

TEST_F(Textures, UploadsBeyondTheStagingRingStillArrive) {
    // Three 1024 x 1024 textures in one frame: the third no longer fits the frame's 8 MiB.
    std::mt19937 rng(3);
    const u32 tsp = (7u << 3) | 7u | kNoFog | (1u << 29);
    FrameBuilder f;
    for (u32 i = 0; i < 3; ++i) {
        const u32 address = 0x200000 * (i + 1);
        for (u32 b = 0; b < 1024 * 1024 * 2; ++b) vram[address + b] = static_cast<u8>(rng());
        f.textured_quad(kListOpaque, 0, 0, 32, 32, 0, 0, 32.0f / 1024, 32.0f / 1024,
                        tcw(PixelFormat::Argb4444, address, true), tsp | (1u << 20));
    }
    // Only the last quad's texture shows; its texels come through the entry's own buffer.
    FrameGeometry g;
    g.width = g.height = 32;
    renderer.textures.begin_frame();
    const auto px = vktest::draw(target, renderer, f.frame, g);
    ASSERT_EQ(px.size(), 32u * 32u);
    EXPECT_EQ(cache().decoded, 3u);
    TextureInfo info;
    describe_texture(f.frame.lists[0][2].tcw, f.frame.lists[0][2].tsp, 0, info);
    std::vector<u32> want;
    ASSERT_TRUE(decode_texture(info, vram.data(), vram.size(), nullptr, want));
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x) ASSERT_EQ(hex(at(px, 32, x, y)), hex(want[y * 1024 + x]));
}

TEST_F(Textures, RepeatMirrorAndClampOnScreen) {
    // An 8 x 8 linear 565 texture whose columns differ, drawn with u from 0 to 2 over 16
    // pixels: the renderer asks for a wrapping texture, and the TSP word picks the mode.
    const u32 address = 0x8000;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            const u16 t = static_cast<u16>((x * 4) << 11);
            vram[address + 2 * (y * 8 + x)] = t & 0xFF;
            vram[address + 2 * (y * 8 + x) + 1] = t >> 8;
        }
    const u32 control = tcw(PixelFormat::Rgb565, address, true);
    auto red = [](u32 column) { return (column * 4 << 3) | (column * 4 >> 2); };
    struct Case {
        const char* name;
        u32 tsp_bits;
        u32 (*column)(u32 x);
    };
    const Case cases[] = {
        {"repeat", 0, [](u32 x) { return x % 8; }},
        {"mirror", 1u << 18, [](u32 x) { return x < 8 ? x : 15 - x; }},
        {"clamp", 1u << 16, [](u32 x) { return x < 8 ? x : 7u; }},
    };
    FrameGeometry g;
    g.width = g.height = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuilder f;
        f.textured_quad(kListOpaque, 0, 0, 16, 8, 0, 0, 2, 1, control,
                        kNoFog | (1u << 29) | c.tsp_bits);
        renderer.textures.begin_frame();
        const auto px = vktest::draw(target, renderer, f.frame, g);
        ASSERT_EQ(px.size(), 32u * 32u);
        for (u32 x = 0; x < 16; ++x)
            EXPECT_EQ(hex(at(px, 32, x, 3)), hex(rgba(red(c.column(x)), 0, 0))) << x;
    }
    // Equal sampler keys share a sampler: the texture size bits are not part of it.
    EXPECT_EQ(cache().sampler_for(0, false), cache().sampler_for(0x3F, false));
    EXPECT_NE(cache().sampler_for(1u << 8, false), cache().sampler_for(0, false))
        << "the D-adjust is";
}

// A texture pack in a folder of the test's own, holding one image for the texture that
// `control` and `tsp` describe in the fixture's video memory.
std::filesystem::path make_pack(const std::string& name, const TextureInfo& info, u64 hash,
                                const std::vector<u32>& pixels, u32 w, u32 h) {
    const std::filesystem::path dir = vktest::temp_root() + "/" + name;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(png::write_file(dir / texture_file_name(info, hash), pixels, w, h));
    return dir;
}

class Packs : public Textures {
  protected:
    // A 256 x 256 linear 565 texture of random texels at 0x40000.
    void SetUp() override {
        Textures::SetUp();
        std::mt19937 rng(11);
        for (u32 i = 0; i < 256 * 256 * 2; ++i) vram[kAddress + i] = static_cast<u8>(rng());
        ASSERT_TRUE(describe_texture(kControl, kTsp, 0, info));
        ASSERT_TRUE(texture_hash(info, vram.data(), vram.size(), cache().palette, hash));
        for (u32 i = 0; i < replacement.size(); ++i) replacement[i] = rng() | 0xFF000000u;
    }
    static constexpr u32 kAddress = 0x40000;
    static constexpr u32 kControl = tcw(PixelFormat::Rgb565, kAddress, true);
    static constexpr u32 kTsp = (5u << 3) | 5u | kNoFog | (1u << 29);
    TextureInfo info;
    u64 hash = 0;
    std::vector<u32> replacement = std::vector<u32>(1024 * 1024);
};

TEST_F(Packs, ReplacementIsDrawnAtItsOwnSize) {
    std::string error;
    ASSERT_TRUE(cache().replacer.open_pack(
        make_pack("pack-own-size", info, hash, replacement, 1024, 1024), &error))
        << error;
    // 32 x 32 pixels show the texture's first 32 x 32 texels, 4 x 4 replacement pixels each.
    FrameBuilder f;
    f.textured_quad(kListOpaque, 0, 0, 32, 32, 0, 0, 32.0f / 256, 32.0f / 256, kControl, kTsp);
    FrameGeometry g;
    g.width = g.height = 32;
    cache().begin_frame();
    const auto px = vktest::draw(target, renderer, f.frame, g);
    ASSERT_EQ(px.size(), 32u * 32u);
    EXPECT_EQ(cache().replacer.replaced, 1u);
    EXPECT_EQ(cache().replacer.hashed, 1u);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(hex(at(px, 32, x, y)), hex(replacement[(4 * y + 2) * 1024 + 4 * x + 2]))
                << x << "," << y;
}

TEST_F(Packs, TooLargeForTheDeviceIsRefusedAndTheGuestTextureUsed) {
    ASSERT_TRUE(cache().replacer.open_pack(
        make_pack("pack-too-large", info, hash, replacement, 1024, 1024), nullptr));
    const u32 limit = ctx().max_image_2d;
    ctx().max_image_2d = 512;
    ::testing::internal::CaptureStderr();
    const VkDescriptorSet set = one(kControl, kTsp);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ctx().max_image_2d = limit;
    EXPECT_NE(set, VK_NULL_HANDLE);
    EXPECT_NE(err.find("texture pack: 1024x1024 is larger than this GPU allows (512)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(cache().replacer.replaced, 0u);
    EXPECT_EQ(cache().decoded, 1u);
}

TEST_F(Packs, DumpsOnceAndNeverWhatARenderWrote) {
    const std::filesystem::path dir = vktest::temp_root() + "/dumps";
    ASSERT_TRUE(cache().replacer.set_dump_dir(dir, nullptr));
    one(kControl, kTsp);
    EXPECT_TRUE(std::filesystem::exists(dir / texture_file_name(info, hash)));
    EXPECT_EQ(cache().replacer.dumped, 1u);

    // Rendered-into ranges: empty ones and repeats are not recorded, and at most 64 are.
    EXPECT_EQ(cache().invalidate_range(0x100, 0x100, true), 0u);
    EXPECT_TRUE(cache().rendered.empty());
    cache().invalidate_range(kAddress, kAddress + 16, true);
    cache().invalidate_range(kAddress, kAddress + 16, true);
    EXPECT_EQ(cache().rendered.size(), 1u);
    for (u32 i = 1; i < 70; ++i)
        cache().invalidate_range(0x600000 + 64 * i, 0x600000 + 64 * i + 8, true);
    EXPECT_EQ(cache().rendered.size(), 64u);
    EXPECT_TRUE(cache().rendered_into(info));

    // The texture's bytes change, but a render wrote them: neither hashed nor dumped again.
    vram[kAddress] ^= 0xFF;
    cache().invalidate_range(kAddress, kAddress + 1, false);
    const u64 hashed = cache().replacer.hashed;
    EXPECT_NE(one(kControl, kTsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache().replacer.hashed, hashed);
    EXPECT_EQ(cache().replacer.dumped, 1u);
}

TEST_F(Packs, NoPackNoDumpNoHashing) {
    one(kControl, kTsp);
    EXPECT_EQ(cache().replacer.hashed, 0u);
    cache().invalidate_range(kAddress, kAddress + 16, true);
    EXPECT_TRUE(cache().rendered.empty()) << "rendered ranges matter only to packs and dumps";
}

}  // namespace
}  // namespace vesta::render::vk
