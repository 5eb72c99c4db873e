/*
 * Checks how texture control words become a TextureInfo and how that description plus raw video
 * memory becomes pixels. Expected values are mostly worked out by hand: addresses, sizes, strides,
 * palette entries and single converted texels. The usual path in a test is describe_texture()
 * first, then decode_texture() with the filled TextureInfo; some tests edit its fields in between
 * to reach layouts or refusals the control word does not produce. The last test runs a table of
 * cases through a Python reference decoder and compares every pixel of the accepted ones.
 */
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "render/reference.h"

namespace vesta::render {
namespace {

// Flag bits of the texture control word. Bits 27-29 between them hold the pixel format, so the
// flags can be ORed with fmt(). Bits 25 and 26 mean scan order and stride only for non-palette
// formats; palette formats use them as bank bits.
constexpr u32 kMip = 1u << 31, kVq = 1u << 30, kScan = 1u << 26, kStride = 1u << 25;
constexpr u32 fmt(PixelFormat f) {
    return static_cast<u32>(f) << 27;
}
// Width goes in bits 3-5 and height in bits 0-2, so tsp_size(3, 2) is 26 and stands for 64 x 32. A
// height exponent above 7 would spill into the width.
constexpr u32 tsp_size(u32 w_log, u32 h_log) {  // 8 << w_log by 8 << h_log
    return w_log << 3 | h_log;
}

TEST(Texture, Describe) {
    TextureInfo t;
    ASSERT_TRUE(describe_texture(0x00000010, 0, 0, t));
    // The address field counts 8-byte units: 0x10 x 8 = 0x80. The size checked below is 8 x 8
    // texels of 2 bytes, 128.
    EXPECT_EQ(t.address, 0x80u);
    EXPECT_EQ(t.width, 8u);
    EXPECT_EQ(t.height, 8u);
    EXPECT_EQ(t.format, PixelFormat::Argb1555);
    EXPECT_TRUE(t.twiddled);
    EXPECT_EQ(t.size_bytes(), 128u);
    EXPECT_EQ(t.describe(), "8x8 1555 twiddled at 0x000080");

    // Mip-mapped: the height follows the width.
    ASSERT_TRUE(describe_texture(kMip | fmt(PixelFormat::Rgb565), tsp_size(3, 2), 0, t));
    EXPECT_EQ(t.width, 64u);
    // tsp_size(3, 2) asks for 64 x 32, but the 32 is ignored once kMip is set.
    EXPECT_EQ(t.height, 64u);
    EXPECT_EQ(t.describe(), "64x64 565 twiddled mipmapped at 0x000000");

    // Reserved format: refused, fields filled.
    EXPECT_FALSE(describe_texture(fmt(PixelFormat::Reserved) | 2, tsp_size(1, 1), 0, t));
    // The low bits hold 2, so the address is 2 x 8 = 16, and a width exponent of 1 gives 8 << 1 =
    // 16.
    EXPECT_EQ(t.address, 16u);
    EXPECT_EQ(t.width, 16u);

    // Scan order or stride select make 16-bit textures linear; VQ and palettes stay twiddled.
    struct Case {
        u32 tcw;
        bool twiddled;
        // In texels, not bytes. It is nonzero only for uncompressed 16-bit formats with bit 25
        // set.
        u32 stride;
        // First palette entry the texture uses. Pal4 takes bits 21-26 as a bank of 16 entries, so
        // bits 25 and 26 together are bank 48 and entry 768. Pal8 takes only bits 25-26 as a bank
        // of 256 entries, which is why bit 24 alone leaves the base at 0.
        u32 palette_base;
    } cases[] = {
        {fmt(PixelFormat::Argb4444) | kScan, false, 0, 0},
        {fmt(PixelFormat::Argb4444) | kStride, false, 320, 0},
        {fmt(PixelFormat::Argb4444) | kStride | kScan, false, 320, 0},
        {fmt(PixelFormat::Argb4444) | kVq | kStride, true, 0, 0},
        // For palettes bit 25 is part of the bank, not a stride.
        {fmt(PixelFormat::Pal4) | kStride | kScan, true, 0, 768},
        {fmt(PixelFormat::Pal4) | (3u << 21), true, 0, 48},
        {fmt(PixelFormat::Pal4) | (63u << 21), true, 0, 1008},
        {fmt(PixelFormat::Pal8) | kStride, true, 0, 256},
        {fmt(PixelFormat::Pal8) | (2u << 25), true, 0, 512},
        {fmt(PixelFormat::Pal8) | (1u << 24), true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tcw);
        // Every row passes the same stride of 320, so an expected stride of 0 shows that the
        // control word decides whether it is used.
        ASSERT_TRUE(describe_texture(c.tcw, 0, 320, t));
        EXPECT_EQ(t.twiddled, c.twiddled);
        EXPECT_EQ(t.stride, c.stride);
        EXPECT_EQ(t.palette_base, c.palette_base);
        // stride_select repeats the raw bit 25, even for palette and VQ textures whose stride
        // stays 0.
        EXPECT_EQ(t.stride_select, (c.tcw & kStride) != 0);
    }
    // Stride selected while the stride passed in is 0: the description still succeeds and carries
    // the 0 through.
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Rgb565) | kStride, 0, 0, t));
    EXPECT_EQ(t.stride, 0u);
    // The address field is 21 bits of 8-byte units: the whole 16 MB range.
    ASSERT_TRUE(describe_texture(0x001FFFFF | 0x00200000, 0, 0, t));
    // 0x1FFFFF x 8 = 0xFFFFF8. Bit 21 is also set in the word and must not leak into the address.
    EXPECT_EQ(t.address, 0xFFFFF8u);
}

// Smaller mip levels are stored before the full-size one, so a mip-mapped texture has a nonzero
// level offset. The size runs from the texture's address to the end of the full-size level.
TEST(Texture, SizesAndMipOffsets) {
    struct Case {
        u32 tcw, tsp;
        u32 stride;
        // The offset leaves out the 2048-byte VQ codebook, while the size includes it. One VQ
        // index byte stands for 8 bytes of texels: 4 texels at 16 bits, 8 for Pal8, 16 for Pal4. A
        // 16 x 16 texture therefore needs 64, 32 or 16 index bytes.
        u32 offset, size;
    } cases[] = {
        // 8 x 8 16-bit mip-mapped: 48 bytes of smaller levels, then 128.
        {kMip | fmt(PixelFormat::Argb1555), 0, 0, 48, 176},
        {kMip | fmt(PixelFormat::Pal8), 0, 0, 24, 88},
        {kMip | fmt(PixelFormat::Pal4), 0, 0, 12, 44},
        // VQ: codebook, then 6 index bytes of smaller levels, then 16.
        {kMip | kVq | fmt(PixelFormat::Rgb565), 0, 0, 6, 2048 + 6 + 16},
        {kVq | fmt(PixelFormat::Rgb565), tsp_size(1, 1), 0, 0, 2048 + 64},
        {kVq | fmt(PixelFormat::Pal8), tsp_size(1, 1), 0, 0, 2048 + 32},
        {kVq | fmt(PixelFormat::Pal4), tsp_size(1, 1), 0, 0, 2048 + 16},
        {kMip | fmt(PixelFormat::Rgb565), tsp_size(7, 7), 0, 699056, 699056 + 2 * 1024 * 1024},
        {fmt(PixelFormat::Pal4), tsp_size(2, 1), 0, 0, 32 * 16 / 2},
        {fmt(PixelFormat::Pal8) | kStride, tsp_size(2, 1), 320, 0, 32 * 16},
        // Linear with a stride: the last row ends at width.
        {fmt(PixelFormat::Rgb565) | kStride, tsp_size(2, 1), 320, 0, 2 * (32 + 15 * 320)},
        {fmt(PixelFormat::Rgb565) | kScan, tsp_size(2, 1), 320, 0, 2 * 32 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tcw << " " << c.tsp);
        TextureInfo t;
        ASSERT_TRUE(describe_texture(c.tcw, c.tsp, c.stride, t));
        EXPECT_EQ(t.level_offset(), c.offset);
        EXPECT_EQ(t.size_bytes(), c.size);
    }
    // A TextureInfo that was never filled must claim no memory.
    TextureInfo empty;
    EXPECT_EQ(empty.size_bytes(), 0u);
}

// A write to the last bytes of a mip-mapped texture changes its picture: the texture's span
// reaches them.
TEST(Texture, SizeCoversEveryByteTheDecoderReads) {
    // Large enough for each case at address 0; the largest is the VQ one with 2048 + 6 + 16 = 2070
    // bytes.
    std::vector<u8> vram(4096, 0);
    std::vector<u32> before, after;
    const u32 tcws[] = {kMip | fmt(PixelFormat::Argb4444), kMip | fmt(PixelFormat::Pal8),
                        kMip | fmt(PixelFormat::Pal4), kMip | kVq | fmt(PixelFormat::Rgb565)};
    std::vector<u32> palette(1024);
    // The multiplier is odd, so all 1024 entries differ and a changed palette index must change
    // the pixel.
    for (u32 i = 0; i < 1024; ++i) palette[i] = i * 0x01010101u;
    for (u32 tcw : tcws) {
        SCOPED_TRACE(testing::Message() << std::hex << tcw);
        TextureInfo t;
        ASSERT_TRUE(describe_texture(tcw, 0, 0, t));
        // The previous case left 0xFF in its last byte, which would otherwise be part of this
        // case's first picture.
        std::fill(vram.begin(), vram.end(), 0);
        // VQ: entry 255 differs from entry 0, so the last index byte shows.
        if (t.vq) std::fill(vram.begin() + 2040, vram.begin() + 2048, 0xFF);
        ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), before));
        // For the 16-bit case the size is 176, so this is byte 175: the high byte of texel (7, 7),
        // the last one in twiddled order.
        vram[t.address + t.size_bytes() - 1] = 0xFF;
        ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), after));
        EXPECT_NE(before, after);
        // And one byte less of video memory refuses it.
        EXPECT_FALSE(
            decode_texture(t, vram.data(), t.address + t.size_bytes() - 1, palette.data(), after));
        // Memory that ends exactly at the texture's last byte is enough, so the limit is
        // inclusive.
        EXPECT_TRUE(
            decode_texture(t, vram.data(), t.address + t.size_bytes(), palette.data(), after));
    }
}

// Bits of x and y interleave with y in the lowest place, so (1, 0) is 2 and (0, 1) is 1. When the
// sides differ, the spare high bits of the longer one go on top unmixed: in 16 x 4, x = 15 puts
// two bits at 1 and 3 (0x0A) and two at 4 and 5 (0x30), giving 0x3A.
TEST(Texture, TwiddleIndex) {
    EXPECT_EQ(twiddle_index(1, 0, 8, 8), 2u);
    EXPECT_EQ(twiddle_index(0, 1, 8, 8), 1u);
    EXPECT_EQ(twiddle_index(7, 7, 8, 8), 63u);
    EXPECT_EQ(twiddle_index(15, 0, 16, 4), 0x3Au);
    EXPECT_EQ(twiddle_index(0, 3, 16, 4), 0x5u);
    EXPECT_EQ(twiddle_index(0, 0, 1, 1), 0u);
    EXPECT_EQ(twiddle_index(3, 0, 4, 1), 3u);
}

TEST(Texture, PixelConversions) {
    std::vector<u8> vram(2048, 0);
    // Stores one 16-bit texel low byte first at offset 0. Only out[0] is checked afterwards, so
    // the rest of the memory can stay zero.
    auto texel = [&](u16 v) {
        vram[0] = static_cast<u8>(v);
        vram[1] = static_cast<u8>(v >> 8);
    };
    std::vector<u32> out;
    TextureInfo t;
    struct Case {
        PixelFormat format;
        u16 texel;
        // Expected host word: alpha in the top byte, then blue, green, and red lowest. Short
        // channels repeat their high bits below: 5-bit 1 becomes 8, 6-bit 1 becomes 4, and 4-bit 2
        // becomes 0x22. So Argb4444 0x1234 turns into 0x11443322.
        u32 pixel;
    } cases[] = {
        {PixelFormat::Argb1555, 0x8000, 0xFF000000},  // opaque black
        {PixelFormat::Argb1555, 0x7FFF, 0x00FFFFFF},  // transparent white
        {PixelFormat::Argb1555, 0x8421, 0xFF080808}, {PixelFormat::Rgb565, 0xF800, 0xFF0000FF},
        {PixelFormat::Rgb565, 0x07E0, 0xFF00FF00},   {PixelFormat::Rgb565, 0x0020, 0xFF000400},
        {PixelFormat::Argb4444, 0x1234, 0x11443322}, {PixelFormat::BumpMap, 0x1234, 0xFFFF8080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.format));
        ASSERT_TRUE(describe_texture(fmt(c.format) | kScan, 0, 0, t));
        texel(c.texel);
        // None of these formats uses a palette, so a null palette pointer must be accepted.
        ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), nullptr, out));
        EXPECT_EQ(out[0], c.pixel);
    }
    // YUV422 with U = V = 128: grey equal to Y0 and Y1.
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Yuv422) | kScan, 0, 0, t));
    // Bytes 1 and 3 are the two luma values, 40 = 0x28 and 200 = 0xC8; bytes 0 and 2 are the
    // shared chroma. Scan order matters here, since in twiddled order pixel (1, 0) would be texel
    // 2 instead of texel 1.
    const u8 pair[4] = {128, 40, 128, 200};
    std::memcpy(vram.data(), pair, 4);
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), nullptr, out));
    EXPECT_EQ(out[0], 0xFF282828u);
    EXPECT_EQ(out[1], 0xFFC8C8C8u);
}

TEST(Texture, Palettes) {
    std::vector<u32> ram(1024), out(1024);
    ram[0] = 0xFFFF8000;  // 16-bit formats use the low half
    ram[1] = 0x80FF4020;
    unpack_palette(ram.data(), PaletteFormat::Argb1555, out.data());
    EXPECT_EQ(out[0], 0xFF000000u);
    unpack_palette(ram.data(), PaletteFormat::Rgb565, out.data());
    // The low half 0x8000 read as 565 has red 16 of 31, which widens to 16 x 8 + 4 = 132 = 0x84.
    // The same bits are only alpha in the other two 16-bit formats.
    EXPECT_EQ(out[0], 0xFF000084u);
    unpack_palette(ram.data(), PaletteFormat::Argb4444, out.data());
    EXPECT_EQ(out[0], 0x88000000u);
    unpack_palette(ram.data(), PaletteFormat::Argb8888, out.data());
    // Argb8888 keeps all 32 bits but swaps red and blue into host order: 0x80FF4020 becomes
    // 0x802040FF.
    EXPECT_EQ(out[1], 0x802040FFu);

    // Pal4 bank 3 reads entries 48-63; Pal8 bank 2 entries 512-767.
    std::vector<u32> palette(1024);
    // With each entry holding its own index, a decoded pixel directly names the palette entry that
    // was read.
    for (u32 i = 0; i < 1024; ++i) palette[i] = i;
    std::vector<u8> vram(64, 0);
    vram[0] = 0xF1;  // texel 0 low nibble 1, texel 1 high nibble 15
    TextureInfo t;
    std::vector<u32> pixels;
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Pal4) | (3u << 21), 0, 0, t));
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), pixels));
    // Bank 3 starts at 3 x 16 = 48, and the low nibble of 0xF1 adds 1.
    EXPECT_EQ(pixels[0], 49u);  // (0, 0) is texel 0
    EXPECT_EQ(pixels[8], 63u);  // (0, 1) is texel 1
    EXPECT_EQ(pixels[1], 48u);  // (1, 0) is texel 2
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Pal8) | (2u << 25), 0, 0, t));
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), pixels));
    EXPECT_EQ(pixels[0], 512u + 0xF1);
    // A palette texture cannot be decoded without a palette, so null is refused here.
    EXPECT_FALSE(decode_texture(t, vram.data(), vram.size(), nullptr, pixels));

    // Palette textures laid out in rows: texel (x, y) is byte (or nibble) y x width + x.
    for (u32 i = 0; i < 64; ++i) vram[i] = static_cast<u8>(i * 3 + 1);
    // describe_texture() marks palette textures as twiddled, so the flag is cleared by hand to
    // reach the row layout.
    t.twiddled = false;
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), pixels));
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], 512u + vram[i]) << i;
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Pal4) | (3u << 21), 0, 0, t));
    t.twiddled = false;
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), palette.data(), pixels));
    // Two texels share a byte, the even one in the low nibble. Byte 2 holds 2 x 3 + 1 = 7, so
    // texel 4 gives 48 + 7 = 55 and texel 5 gives 48.
    for (u32 i = 0; i < 64; ++i)
        ASSERT_EQ(pixels[i], 48u + ((i & 1) ? vram[i / 2] >> 4 : vram[i / 2] & 15)) << i;
}

TEST(Texture, StridedRowsAndRefusals) {
    // A linear 16-bit texture with TEXT_CONTROL stride 320 reads rows 640 bytes apart.
    std::vector<u8> vram(8 * 640, 0);
    // Marks only the first byte of each row, the low byte of its first texel. The values 1 to 8
    // fit in the blue nibble.
    for (u32 y = 0; y < 8; ++y) vram[y * 640] = static_cast<u8>(y + 1);
    TextureInfo t;
    ASSERT_TRUE(describe_texture(fmt(PixelFormat::Argb4444) | kStride, 0, 320, t));
    std::vector<u32> out;
    ASSERT_TRUE(decode_texture(t, vram.data(), vram.size(), nullptr, out));
    // Output rows are packed at the width of 8, whatever the stride in memory. Blue lies in bits
    // 16-23 and a nibble widens by x 17, so row 7 gives 8 x 17 = 0x88.
    for (u32 y = 0; y < 8; ++y) EXPECT_EQ(out[y * 8] & 0xFF0000, (y + 1) * 17 << 16) << y;
    // Past the end: refused, pixels zero.
    EXPECT_FALSE(decode_texture(t, vram.data(), 2 * (8 + 7 * 320) - 1, nullptr, out));
    // out held a decoded picture before the refused call, so these checks prove that a refusal
    // resizes and clears it too.
    EXPECT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0u);
    TextureInfo reserved = t;
    // Everything else in the copy stays decodable, so the format alone has to cause the refusal.
    reserved.format = PixelFormat::Reserved;
    EXPECT_FALSE(decode_texture(reserved, vram.data(), vram.size(), nullptr, out));
    TextureInfo far = t;
    // In 32 bits, this address plus the 4496 bytes of the texture wraps round to 4480, which lies
    // inside vram. The range check must refuse it nevertheless.
    far.address = 0xFFFFFFF0;
    EXPECT_FALSE(decode_texture(far, vram.data(), vram.size(), nullptr, out));
}

// Every format against the reference decoder written from the published formats, on video
// memory full of patterned bytes.
TEST(Texture, MatchesTheReferenceDecoder) {
    test::Scratch dir;
    constexpr u32 kVramSize = 1u << 20;
    std::vector<u8> vram(kVramSize);
    // A fixed seed gives the same memory and palette on every run, so a mismatch can be
    // reproduced.
    u32 seed = 0x12345678;
    for (u8& b : vram) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a linear congruential generator repeat after
        // short periods.
        b = static_cast<u8>(seed >> 24);
    }
    std::vector<u32> palram(1024);
    for (u32& w : palram) {
        seed = seed * 1664525u + 1013904223u;
        w = seed;
    }
    struct Case {
        // palfmt is a PaletteFormat number and selects one of the four unpacked palettes below.
        u32 tcw, tsp, stride, palfmt;
    };
    const u32 a = 0x1000 >> 3;  // texture addresses in 8-byte units
    const Case cases[] = {
        {fmt(PixelFormat::Argb1555) | a, tsp_size(0, 0), 0, 0},
        {fmt(PixelFormat::Rgb565) | a, tsp_size(1, 0), 0, 0},
        {fmt(PixelFormat::Argb4444) | a, tsp_size(0, 2), 0, 0},
        {fmt(PixelFormat::Argb1555) | 0x3000, tsp_size(3, 3), 0, 0},
        {fmt(PixelFormat::Rgb565) | 0x4000, tsp_size(5, 3), 0, 0},
        {fmt(PixelFormat::Yuv422) | a, tsp_size(2, 2), 0, 0},
        {fmt(PixelFormat::Yuv422) | kScan | a, tsp_size(2, 1), 0, 0},
        {fmt(PixelFormat::BumpMap) | a, tsp_size(0, 0), 0, 0},
        {fmt(PixelFormat::Argb1555) | kScan | a, tsp_size(2, 1), 0, 0},
        {fmt(PixelFormat::Rgb565) | kStride | a, tsp_size(1, 2), 320, 0},
        {fmt(PixelFormat::Argb4444) | kStride | kScan | a, tsp_size(0, 0), 96, 0},
        {fmt(PixelFormat::Pal4) | a, tsp_size(1, 1), 0, 0},
        {fmt(PixelFormat::Pal4) | (3u << 21) | a, tsp_size(2, 0), 0, 1},
        {fmt(PixelFormat::Pal4) | (41u << 21) | kScan | a, tsp_size(0, 1), 0, 2},
        {fmt(PixelFormat::Pal8) | a, tsp_size(1, 1), 0, 3},
        {fmt(PixelFormat::Pal8) | (2u << 25) | a, tsp_size(0, 2), 0, 0},
        {fmt(PixelFormat::Pal8) | (3u << 25) | kScan | a, tsp_size(1, 0), 320, 3},
        {fmt(PixelFormat::Rgb565) | kVq | a, tsp_size(2, 2), 0, 0},
        {fmt(PixelFormat::Argb4444) | kVq | kStride | a, tsp_size(3, 1), 320, 0},
        {fmt(PixelFormat::Pal8) | kVq | (1u << 25) | a, tsp_size(1, 1), 0, 3},
        {fmt(PixelFormat::Pal4) | kVq | (5u << 21) | a, tsp_size(1, 2), 0, 1},
        {fmt(PixelFormat::Argb1555) | kMip | a, tsp_size(3, 3), 0, 0},
        {fmt(PixelFormat::Yuv422) | kMip | a, tsp_size(2, 0), 0, 0},
        {fmt(PixelFormat::Pal4) | kMip | a, tsp_size(2, 2), 0, 2},
        {fmt(PixelFormat::Pal8) | kMip | a, tsp_size(3, 3), 0, 3},
        {fmt(PixelFormat::Rgb565) | kMip | kVq | a, tsp_size(3, 3), 0, 0},
        {fmt(PixelFormat::Argb1555) | kMip | kVq | a, tsp_size(0, 0), 0, 0},
        // Reaching past the end of video memory, and the reserved format: both refused.
        {fmt(PixelFormat::Argb1555) | ((kVramSize - 64) >> 3), tsp_size(0, 0), 0, 0},
        {fmt(PixelFormat::Rgb565) | kVq | ((kVramSize - 2048) >> 3), tsp_size(0, 0), 0, 0},
        {fmt(PixelFormat::Reserved) | a, tsp_size(0, 0), 0, 0},
    };
    // One line of four hexadecimal numbers per case; the reference reads them in the same order as
    // the comparison loop walks them.
    std::ostringstream list;
    for (const Case& c : cases)
        list << std::hex << c.tcw << ' ' << c.tsp << ' ' << c.stride << ' ' << c.palfmt << '\n';
    dir.write("vram.bin", vram.data(), vram.size());
    dir.write("pal.bin", palram.data(), palram.size() * 4);
    dir.write_text("cases.txt", list.str());
    ASSERT_TRUE(dir.python("texture_ref.py", {"decode", dir.path("vram.bin"), dir.path("pal.bin"),
                                              dir.path("cases.txt"), dir.path("out.bin")}));
    const std::vector<u8> ref = dir.read("out.bin");
    std::size_t at = 0;
    // The palette memory is unpacked once in each format up front, so every case just picks its
    // row.
    u32 palette[4][1024];
    for (u32 p = 0; p < 4; ++p)
        unpack_palette(palram.data(), static_cast<PaletteFormat>(p), palette[p]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "tcw " << c.tcw << " tsp " << c.tsp);
        // Each record in the reference output starts with three 32-bit words: width, height and
        // whether it decoded. Pixels follow only when the third is 1.
        ASSERT_LE(at + 12, ref.size());
        u32 head[3];
        std::memcpy(head, ref.data() + at, 12);
        at += 12;
        TextureInfo t;
        const bool described = describe_texture(c.tcw, c.tsp, c.stride, t);
        std::vector<u32> mine;
        const bool ok =
            described && decode_texture(t, vram.data(), vram.size(), palette[c.palfmt], mine);
        // Sizes are compared for refused cases as well, since a refused description still fills
        // them.
        EXPECT_EQ(t.width, head[0]);
        EXPECT_EQ(t.height, head[1]);
        // Must stop the test on a mismatch: the flag decides whether pixels follow, and a wrong
        // guess would misread every later record.
        ASSERT_EQ(ok, head[2] == 1);
        if (!ok) continue;
        const std::size_t n = std::size_t{head[0]} * head[1];
        ASSERT_LE(at + 4 * n, ref.size());
        std::vector<u32> theirs(n);
        std::memcpy(theirs.data(), ref.data() + at, 4 * n);
        at += 4 * n;
        ASSERT_EQ(mine.size(), n);
        std::size_t differ = 0, first = n;
        // Counts all mismatches but remembers just the first; first == n means none was found.
        for (std::size_t i = 0; i < n; ++i)
            if (mine[i] != theirs[i]) {
                if (first == n) first = i;
                ++differ;
            }
        // The message operands are evaluated only on failure, so mine[first] is not read when
        // first is still n. A first index of 17 in an 8-wide texture prints as (1, 2).
        EXPECT_EQ(differ, 0u) << "first at (" << std::dec << first % head[0] << ", "
                              << first / head[0] << "): " << std::hex << mine[first] << " vs "
                              << theirs[first];
    }
    // Bytes left over would mean the reference wrote records that were not compared.
    EXPECT_EQ(at, ref.size());
}

}  // namespace
}  // namespace vesta::render
