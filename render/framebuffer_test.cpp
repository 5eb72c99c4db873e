/*
 * Checks the framebuffer code in three ways: fields worked out by hand from register values, small
 * pictures read and written through the CPU's view of memory, and pictures compared with a Python
 * model of the registers. Some tests fill a Regs array, describe it into a FramebufferInfo and
 * pass that to the decoder or encoder; others set the info by hand to reach a size or format
 * directly. Registers, info and memory are local to a test but often reused within it, so a later
 * step can depend on values set earlier.
 */
#include "render/framebuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mem/dc_memory.h"
#include "pvr/regs.h"
#include "render/reference.h"

namespace vesta::render {
namespace {

using namespace pvr::reg;

// Register block indexed by byte offset, with the same shift as the code under test. It starts as
// zeros, so a register that a test does not set reads 0.
struct Regs {
    u32 words[2048] = {};
    u32& operator[](u32 offset) { return words[offset >> 2]; }
};

// Packs FB_R_SIZE from the raw fields: words per line less one, lines less one, gap in words plus
// one. fb_size(319, 239, 1) is 320 words by 240 lines with no gap.
u32 fb_size(u32 x, u32 y, u32 m) {
    return x | y << 10 | m << 20;
}

// Covers the size arithmetic for each depth, the cap at 240 lines and the limit of 1024 pixels.
// With fb_size(159, 9, 161) a line is 160 words and its gap 160 more, so RGB565 gives width 320,
// modulus 320 and a pitch of 1280 bytes.
TEST(Framebuffer, DescribeDisplay) {
    Regs r;
    FramebufferInfo info;
    struct Case {
        u32 ctrl, size;
        bool ok;
        u32 width, height, modulus, line_bytes;
    } cases[] = {
        {1 | 1 << 2, fb_size(319, 239, 1), true, 640, 240, 0, 1280},
        {1 | 3 << 2, fb_size(319, 239, 1), true, 320, 240, 0, 1280},
        {1 | 1 << 2, fb_size(319, 479, 1), true, 640, 240, 0, 1280},  // capped
        {1 | 1 << 2 | 1 << 23, fb_size(319, 479, 1), true, 640, 480, 0, 1280},
        {1 | 1 << 2, fb_size(599, 0, 1), false, 1200, 1, 0, 2400},
        {1 | 0 << 2, fb_size(159, 9, 161), true, 320, 10, 320, 1280},
        {1 | 3 << 2, fb_size(159, 9, 161), true, 160, 10, 160, 1280},
        {1 | 2 << 2, fb_size(479, 9, 1), true, 640, 10, 0, 1920},
        // 24-bit lines whose words do not hold whole pixels: the pitch is kept in bytes.
        {1 | 2 << 2, fb_size(4, 9, 3), true, 6, 10, 2, 28},
        {1 | 1 << 2, fb_size(9, 9, 0), true, 20, 10, 0, 40},
        {1 | 1 << 2, fb_size(511, 9, 1), true, 1024, 10, 0, 2048},  // the widest accepted
        {1 | 3 << 2, fb_size(1023, 9, 1), true, 1024, 10, 0, 4096},
        {1 | 3 << 2, fb_size(1023, 9, 1023), true, 1024, 10, 1022, 8184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ctrl << " " << c.size);
        r[FB_R_CTRL] = c.ctrl;
        r[FB_R_SIZE] = c.size;
        // The refused case goes through the same field checks below, because the info must be
        // filled even when the result is false.
        EXPECT_EQ(describe_framebuffer(r.words, info), c.ok);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.modulus, c.modulus);
        EXPECT_EQ(info.pitch(), c.line_bytes);
    }
    // Puts 5 into bits 4-6, next to the format in bits 2-3, to show that the two fields are kept
    // apart.
    r[FB_R_CTRL] = 1 | 1 << 2 | 5 << 4;
    r[FB_R_SOF1] = 0x200000;
    r[FB_R_SIZE] = fb_size(319, 239, 1);
    ASSERT_TRUE(describe_framebuffer(r.words, info));
    EXPECT_EQ(info.concat, 5u);
    EXPECT_EQ(info.describe(), "640x240 RGB565 at 0x200000, stride +0");
    // Bit 0 is now clear, which adds the display-off note. The size register is unchanged, but its
    // 320 words now hold 320 pixels of 4 bytes instead of 640 of 2.
    r[FB_R_CTRL] = 3 << 2;
    describe_framebuffer(r.words, info);
    EXPECT_EQ(info.describe(), "320x240 ARGB8888 at 0x200000, stride +0 (display off)");
    // The two-bit register field cannot produce 9, so it is set by hand to reach the fallbacks:
    // the first name, but 4 bytes a pixel.
    info.format = 9;
    EXPECT_EQ(info.describe(), "320x240 RGB555 at 0x200000, stride +0 (display off)");
    EXPECT_EQ(info.bytes_per_pixel(), 4u);
}

// Steps through the write registers on one Regs array. The clip registers start at zero, so the
// first calls take their size from the arguments.
TEST(Framebuffer, DescribeWrite) {
    Regs r;
    FramebufferInfo info;
    r[FB_W_CTRL] = 1;
    // In units of 8 bytes: 0xA0 is 1280 bytes, exactly 640 pixels of RGB565, hence a modulus of 0.
    r[FB_W_LINESTRIDE] = 0xA0;
    r[FB_W_SOF1] = 0x1234568;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
    EXPECT_EQ(info.format, 1u);
    EXPECT_EQ(info.modulus, 0u);
    // Only the low 24 bits of FB_W_SOF1 count, so the leading 1 is gone.
    EXPECT_EQ(info.address, 0x234568u);
    EXPECT_TRUE(info.enabled);
    ASSERT_TRUE(describe_write_framebuffer(r.words, 320, 240, info));
    // The pitch still holds 640 pixels, and a line of 320 leaves 320 to skip.
    EXPECT_EQ(info.modulus, 320u);
    EXPECT_EQ(info.pitch(), 1280u);
    // The clip registers give the size when both are set.
    r[FB_X_CLIP] = 319u << 16;
    r[FB_Y_CLIP] = 239u << 16;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    // The X clip has eleven bits, the Y clip ten.
    r[FB_X_CLIP] = 1279u << 16 | 5;
    // The low halves, 5 here and 7 in the other register, must be ignored. 1279 needs the eleventh
    // bit, while 959 fits in ten.
    r[FB_Y_CLIP] = 959u << 16 | 7;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 960u);
    r[FB_X_CLIP] = 319u << 16;
    // With one clip register at zero the other is ignored as well, and the arguments decide again.
    // The zero width below is refused for the same reason: no clip replaces it.
    r[FB_Y_CLIP] = 0;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
    EXPECT_EQ(info.width, 640u);
    EXPECT_FALSE(describe_write_framebuffer(r.words, 0, 480, info));
    // Expected format for each pack mode 0-6. Modes 0 and 3 share RGB555, and modes 5 and 6 share
    // ARGB8888.
    const u32 pack[7] = {0, 1, 4, 0, 2, 3, 3};
    for (u32 mode = 0; mode < 7; ++mode) {
        r[FB_W_CTRL] = mode;
        ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
        EXPECT_EQ(info.format, pack[mode]) << mode;
    }
    r[FB_W_CTRL] = 7;
    EXPECT_FALSE(describe_write_framebuffer(r.words, 640, 480, info));
    // RGB888 with a pitch of 1280 bytes (426.7 pixels): lines stay 1280 bytes apart.
    r[FB_W_CTRL] = 4;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 320, 240, info));
    EXPECT_EQ(info.pitch(), 1280u);
    EXPECT_EQ(info.modulus, 106u);
    // The line stride has nine bits of 8-byte units: up to 4088 bytes.
    r[FB_W_CTRL] = 6;
    // Bit 9 lies outside the field and must be dropped: 0x1FF times 8 is 4088 bytes, or 1022
    // pixels of 4 bytes.
    r[FB_W_LINESTRIDE] = 0x1FF | 0x200;
    ASSERT_TRUE(describe_write_framebuffer(r.words, 640, 480, info));
    EXPECT_EQ(info.pitch(), 4088u);
    EXPECT_EQ(info.modulus, 1022u - 640u);

    // Differs from the display address only above bit 23, so the two must still match.
    r[FB_W_SOF1] = 0x1200000;
    r[FB_R_SOF1] = 0x200000;
    const RenderTarget t = describe_render_target(r.words);
    EXPECT_EQ(t.address, 0x200000u);
    EXPECT_TRUE(t.displayed);
    r[FB_R_SOF1] = 0x296000;
    const RenderTarget u = describe_render_target(r.words);
    EXPECT_EQ(u.address, 0x200000u);
    EXPECT_FALSE(u.displayed);
}

// The framebuffer is an offset in the 32-bit view the CPU draws in: what the CPU writes at
// 0xA5000000 + offset is what decodes, and an encoded picture is what the CPU reads back there.
TEST(Framebuffer, DecodeAndEncodeThroughTheCpuView) {
    mem::DcMemory memory;
    const u32 address = 0x400000 + 0x1000;  // in the upper half of the view
    // Four RGB565 pixels, 0xFFFF down to 0xFFFC. Only blue changes: the second has blue 30, which
    // decodes to 240, or 0xF0.
    for (u32 i = 0; i < 4; ++i) memory.write16(0xA5000000 + address + 2 * i, 0xFFFF - i);
    FramebufferInfo info;
    info.address = address;
    info.width = 4;
    info.height = 1;
    info.format = 1;
    std::vector<u32> out;
    ASSERT_TRUE(decode_framebuffer(info, memory.vram, mem::DcMemory::kVramSize, out));
    EXPECT_EQ(out[0], 0xFFF8FCF8u);  // 248, 252, 248: low bits from concat, not the pixel
    EXPECT_EQ(out[1], 0xFFF0FCF8u);
    // Fills the low bits: 248 | 7 and 252 | 3 are both 255, so the first pixel turns pure white.
    info.concat = 7;
    ASSERT_TRUE(decode_framebuffer(info, memory.vram, mem::DcMemory::kVramSize, out));
    EXPECT_EQ(out[0], 0xFFFFFFFFu);

    // Red, green, blue and mid grey, with R in the lowest byte. The ARGB8888 words read back below
    // have red and blue swapped.
    const u32 image[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080};
    info.format = 3;
    ASSERT_TRUE(encode_framebuffer(info, image, 4, 1, memory.vram, mem::DcMemory::kVramSize));
    EXPECT_EQ(memory.read32(0xA5000000 + address), 0xFFFF0000u);
    EXPECT_EQ(memory.read32(0xA500000C + address), 0xFF808080u);
    info.format = 2;
    ASSERT_TRUE(encode_framebuffer(info, image, 4, 1, memory.vram, mem::DcMemory::kVramSize));
    // Red is stored as the bytes 00 00 FF, and the top byte of this word is already the blue of
    // pixel 1, which is 0.
    EXPECT_EQ(memory.read32(0xA5000000 + address), 0x00FF0000u);
    EXPECT_EQ(memory.read32(0xA5000004 + address), 0x00FF00FFu);  // G of pixel 1, B of pixel 2
    info.format = 0;
    ASSERT_TRUE(encode_framebuffer(info, image, 4, 1, memory.vram, mem::DcMemory::kVramSize));
    // Red alone sets bits 10-14 and leaves bit 15 clear.
    EXPECT_EQ(memory.read16(0xA5000000 + address), 0x7C00u);
    info.format = 4;
    ASSERT_TRUE(encode_framebuffer(info, image, 4, 1, memory.vram, mem::DcMemory::kVramSize));
    EXPECT_EQ(memory.read16(0xA5000006 + address), 0xF888u);
    ASSERT_TRUE(decode_framebuffer(info, memory.vram, mem::DcMemory::kVramSize, out));
    // The grey went in as 0x80 and comes back as 0x88: only the upper nibble is stored, and
    // decoding repeats it.
    EXPECT_EQ(out[3], 0xFF888888u);

    // The span of those bytes in the buffer's own layout: every other word of twice the length.
    const auto span = framebuffer_span(info);
    // Four 2-byte pixels fill the words at `address` and `address` + 4, and the span ends 4 bytes
    // past the place of the second.
    EXPECT_EQ(span.first, mem::DcMemory::vram_map32(address));
    EXPECT_EQ(span.second, mem::DcMemory::vram_map32(address + 4) + 4);
    // The second word is at 0x400000, in the other half, so the whole buffer is returned.
    EXPECT_EQ(vram_span32(0x3FFFFC, 8), (std::pair<u32, u32>{0, 0x800000}));
    EXPECT_EQ(vram_span32(0x100, 0), (std::pair<u32, u32>{0, 0}));
    // Bytes 0x102-0x105 touch the words 0x100 and 0x104, which map to 0x200 and 0x208; the end is
    // 0x208 + 4.
    EXPECT_EQ(vram_span32(0x102, 4), (std::pair<u32, u32>{0x200, 0x20C}));
}

// 16 lines of 16 two-byte pixels need 512 bytes, so 511 is one too few and 512 just enough, for
// decoding and encoding alike.
TEST(Framebuffer, Refusals) {
    std::vector<u8> vram(1024, 0);
    FramebufferInfo info;
    info.width = 16;
    info.height = 16;
    info.format = 1;
    std::vector<u32> out{1, 2, 3};
    EXPECT_FALSE(decode_framebuffer(info, vram.data(), 511, out));
    EXPECT_EQ(out.size(), 3u);  // untouched
    EXPECT_TRUE(decode_framebuffer(info, vram.data(), 512, out));
    const u32 pixel = 0xFFFFFFFF;
    EXPECT_FALSE(encode_framebuffer(info, &pixel, 0, 1, vram.data(), vram.size()));
    EXPECT_FALSE(encode_framebuffer(info, &pixel, 1, 1, vram.data(), 511));
    // One source pixel is enough for a 16 x 16 target, since every scaled index comes out as 0.
    EXPECT_TRUE(encode_framebuffer(info, &pixel, 1, 1, vram.data(), 512));
}

// A buffer smaller than video memory may hold a framebuffer's 32-bit offsets but not the places
// they map to: those bytes read as 0 and are never written.
TEST(Framebuffer, MappedBytesPastTheBufferAreLeftAlone) {
    constexpr std::size_t kSize = 1024, kGuard = 4096;
    // The extra bytes keep a stray write inside the vector, where the 0xAB pattern shows it. The
    // calls are given kSize, not the full length.
    std::vector<u8> vram(kSize + kGuard, 0xAB);
    FramebufferInfo info;
    info.address = 256;  // offsets 256-767 map to 512-1535
    info.width = 16;
    info.height = 16;
    info.format = 1;
    std::vector<u32> image(16 * 16, 0xFF00FF00);
    // Accepted although part of it maps outside, because the size check compares view offsets: 256
    // + 512 is within 1024.
    ASSERT_TRUE(encode_framebuffer(info, image.data(), 16, 16, vram.data(), kSize));
    for (std::size_t i = kSize; i < vram.size(); ++i) ASSERT_EQ(vram[i], 0xAB) << i;
    std::vector<u32> out;
    ASSERT_TRUE(decode_framebuffer(info, vram.data(), kSize, out));
    EXPECT_EQ(out[0], 0xFF00FC00u);            // offset 256 maps to 512: written
    EXPECT_EQ(out[16 * 16 - 1], 0xFF000000u);  // offset 766 maps to 1530: past the buffer
}

// Halves a 1280 x 960 image into the default 640 x 480, so target pixel (x, y) must come from
// source pixel (2x, 2y). Each source pixel carries the low bytes of its own coordinates in R and
// G, which makes a wrong index visible.
TEST(Framebuffer, EncodeScalesByNearestNeighbour) {
    const u32 w = 1280, h = 960;
    std::vector<u32> image(w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) image[y * w + x] = (x & 0xFF) | (y & 0xFF) << 8 | 0xFF000000;
    std::vector<u8> vram(mem::DcMemory::kVramSize, 0);
    FramebufferInfo info;
    // ARGB8888 keeps all eight bits of a component, so the pixels can be compared exactly.
    info.format = 3;
    ASSERT_TRUE(encode_framebuffer(info, image.data(), w, h, vram.data(), vram.size()));
    std::vector<u32> out;
    ASSERT_TRUE(decode_framebuffer(info, vram.data(), vram.size(), out));
    // Steps of 37 and 29 sample the picture instead of checking every pixel.
    for (u32 y = 0; y < 480; y += 37)
        for (u32 x = 0; x < 640; x += 29) {
            const u32 want = image[(2 * y) * w + 2 * x] | 0xFF000000;
            ASSERT_EQ(out[y * 640 + x], want) << x << "," << y;
        }
}

// Decoding and encoding against the reference model of the registers, on framebuffers in both
// halves of the 32-bit view, every depth and pack mode, and lines with gaps.
TEST(Framebuffer, MatchesTheReferenceModel) {
    test::Scratch dir;
    std::vector<u8> vram(mem::DcMemory::kVramSize);
    // A fixed seed gives the same memory and images on every run. The bytes are taken from bit 16
    // up because the low bits of such a generator repeat after short periods.
    u32 seed = 99;
    for (u8& b : vram) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<u8>(seed >> 16);
    }
    // Written once and used by both loops: the picture source for decoding and the starting
    // contents for encoding.
    dir.write("vram.bin", vram.data(), vram.size());
    struct Read {
        u32 ctrl, sof, size;
    } reads[] = {
        {1 | 0 << 2 | 3 << 4, 0x001000, fb_size(15, 7, 1)},
        {1 | 1 << 2 | 6 << 4, 0x3FFF00, fb_size(31, 5, 9)},  // crosses into the upper half
        {1 | 2 << 2, 0x400010, fb_size(4, 9, 3)},            // 20-byte lines of 24-bit pixels
        {1 | 2 << 2, 0x000040, fb_size(10, 6, 2)},
        {1 | 3 << 2, 0x7FF000, fb_size(15, 15, 5)},
        {1 | 1 << 2 | 1 << 23, 0x010000, fb_size(7, 249, 1)},
        {1 | 1 << 2, 0x7FFFF0, fb_size(15, 15, 1)},  // past the end: refused by both
    };
    for (const Read& c : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ctrl << " " << c.sof << " " << c.size);
        Regs r;
        r[FB_R_CTRL] = c.ctrl;
        r[FB_R_SOF1] = c.sof;
        r[FB_R_SIZE] = c.size;
        dir.write("regs.bin", r.words, sizeof r.words);
        ASSERT_TRUE(dir.python("framebuffer_ref.py", {"decode", dir.path("regs.bin"),
                                                      dir.path("vram.bin"), dir.path("out.bin")}));
        const std::vector<u8> ref = dir.read("out.bin");
        ASSERT_GE(ref.size(), 12u);
        // The model's output starts with three words, an accepted flag, the width and the height,
        // and the pixels follow from byte 12.
        u32 head[3];
        std::memcpy(head, ref.data(), 12);
        FramebufferInfo info;
        describe_framebuffer(r.words, info);
        std::vector<u32> mine;
        const bool ok = decode_framebuffer(info, vram.data(), vram.size(), mine);
        ASSERT_EQ(ok, head[0] == 1);
        if (!ok) continue;
        EXPECT_EQ(info.width, head[1]);
        EXPECT_EQ(info.height, head[2]);
        // Must stop the test on a mismatch, or the memcmp below could read past the end of `ref`.
        ASSERT_EQ(ref.size(), 12 + 4 * mine.size());
        EXPECT_EQ(std::memcmp(mine.data(), ref.data() + 12, 4 * mine.size()), 0);
    }

    // Strides are in units of 8 bytes. The clipped case uses 6, or 48 bytes, for lines of 16
    // two-byte pixels, and scales a 40 x 9 image down to 16 x 4.
    struct Write {
        u32 ctrl, sof, stride, xclip, yclip, w, h;
    } writes[] = {
        {0, 0x002000, 4, 0, 0, 16, 8},
        {1, 0x3FFFC0, 8, 0, 0, 20, 6},  // crosses into the upper half
        {2, 0x400000, 4, 0, 0, 16, 4},
        {3, 0x000100, 6, 15u << 16, 3u << 16, 40, 9},  // clipped size, scaled image
        {4, 0x123450, 5, 0, 0, 11, 5},                 // 40-byte lines of 24-bit pixels
        {5, 0x600000, 9, 0, 0, 16, 5},
        {6, 0x7FFF00, 2, 0, 0, 4, 4},
        {7, 0x001000, 4, 0, 0, 4, 4},  // reserved pack mode: refused
    };
    for (const Write& c : writes) {
        SCOPED_TRACE(testing::Message() << "mode " << c.ctrl << std::hex << " at " << c.sof);
        Regs r;
        r[FB_W_CTRL] = c.ctrl;
        r[FB_W_SOF1] = c.sof;
        r[FB_W_LINESTRIDE] = c.stride;
        r[FB_X_CLIP] = c.xclip;
        r[FB_Y_CLIP] = c.yclip;
        std::vector<u32> image(c.w * c.h);
        for (u32& p : image) {
            seed = seed * 1103515245u + 12345u;
            // All 32 bits are random, alpha included, so an encoder that let the host alpha
            // through would differ from the model.
            p = seed;
        }
        dir.write("regs.bin", r.words, sizeof r.words);
        dir.write("image.bin", image.data(), image.size() * 4);
        // A refusal by the model shows as an empty result, so a file left by the previous case
        // would pass for a success.
        std::remove(dir.path("out.bin").c_str());
        ASSERT_TRUE(
            dir.python("framebuffer_ref.py",
                       {"encode", dir.path("regs.bin"), std::to_string(c.w), std::to_string(c.h),
                        dir.path("image.bin"), dir.path("vram.bin"), dir.path("out.bin")}));
        const std::vector<u8> ref = dir.read("out.bin");
        FramebufferInfo info;
        // A fresh copy for each case, matching the vram.bin the model starts from, so earlier
        // writes do not add up.
        std::vector<u8> mine = vram;
        // The encoder runs only if the description succeeded; reserved mode 7 stops at the first
        // call.
        const bool ok = describe_write_framebuffer(r.words, c.w, c.h, info) &&
                        encode_framebuffer(info, image.data(), c.w, c.h, mine.data(), mine.size());
        ASSERT_EQ(ok, !ref.empty());
        if (!ok) continue;
        ASSERT_EQ(ref.size(), mine.size());
        std::size_t differ = 0;
        // Compares the whole of video memory, so a write outside the picture counts too. Summing
        // first gives one failure with a total instead of one for each byte.
        for (std::size_t i = 0; i < mine.size(); ++i) differ += mine[i] != ref[i];
        EXPECT_EQ(differ, 0u);
        // Guards against a match in which neither side wrote anything.
        EXPECT_NE(mine, vram);
    }
}

}  // namespace
}  // namespace vesta::render
