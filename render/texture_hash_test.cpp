/*
 * Checks the texture hash in stages: xxh64 against the xxHash library, then the bytes that
 * texture_hash_input gathers, then texture_hash and the file names that carry its result. The
 * input is a 20-byte header, the 2048-byte codebook of a VQ texture, the top level's texel or
 * index bytes and, for the palette formats, the colours in use. Video memory is a plain buffer,
 * often noise, so that a wrong offset shows as a mismatch. One test needs the xxhsum program.
 */
#include "render/texture_hash.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vesta::render {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

TextureInfo texture(PixelFormat format, u32 w, u32 h, u32 address = 0) {
    TextureInfo t;
    t.address = address;
    t.width = w;
    t.height = h;
    t.format = format;
    t.twiddled = true;
    return t;
}

// Video memory of `size` bytes of noise.
Bytes noise_vram(std::size_t size, unsigned seed = 1) {
    // The fixed seed gives the same bytes in each run, since the standard fixes mt19937's output,
    // so a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes v(size);
    for (auto& b : v) b = static_cast<u8>(rng());
    return v;
}

std::vector<u32> ramp_palette() {
    std::vector<u32> p(kPaletteEntries);
    // The odd factor gives each entry its own low 24 bits, so a colour from a wrong entry shows.
    // From entry 255 on the product spills into the top byte, where the OR keeps 0xFF.
    for (u32 i = 0; i < kPaletteEntries; ++i) p[i] = 0xFF000000u | i * 0x010203u;
    return p;
}

u32 le32_at(const Bytes& b, std::size_t at) {
    // Each byte is widened before its shift: a plain u8 would become int, and 0x80 or more shifted
    // by 24 would reach the sign bit.
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

TEST(Xxh64, MatchesTheReferenceLibraryOnEveryTailAndSeed) {
    const Bytes data = noise_vram(5000, 3);
    const u64 seeds[] = {0, 1, 0x9E3779B185EBCA87ull, ~u64{0}};
    for (u64 seed : seeds) {
        // XXH64 works in 32-byte stripes and then finishes the tail in smaller steps, so lengths 0
        // to 300 meet each tail length from 0 to 31 both with and without stripes before it.
        for (std::size_t n = 0; n <= 300; ++n)
            EXPECT_EQ(xxh64(data.data(), n, seed), XXH64(data.data(), n, seed)) << n << " " << seed;
        for (std::size_t n : {1000u, 4096u, 4099u, 5000u})
            EXPECT_EQ(xxh64(data.data(), n, seed), XXH64(data.data(), n, seed)) << n << " " << seed;
    }
    // The published value of the empty input.
    EXPECT_EQ(xxh64(nullptr, 0, 0), 0xEF46DB3751D8E999ull);
}

// The hash of a texture is xxhsum -H64 of its hash input, written to a file.
TEST(TextureHash, EqualsXxhsumOfTheHashInput) {
    const Bytes vram = noise_vram(1 << 16);
    const std::vector<u32> palette = ramp_palette();
    TextureInfo vq = texture(PixelFormat::Rgb565, 32, 32, 0x100);
    vq.vq = true;
    vq.mipmapped = true;
    TextureInfo pal8 = texture(PixelFormat::Pal8, 16, 8, 0x2000);
    pal8.palette_base = 256;
    TextureInfo linear = texture(PixelFormat::Argb4444, 24, 5, 0x3000);
    linear.twiddled = false;
    // Rows start 40 texels apart and only 24 are used, but the input runs on over the gaps: 2 *
    // (24 + 40 * 4) = 368 bytes.
    linear.stride_select = true;
    linear.stride = 40;
    const TextureInfo cases[] = {texture(PixelFormat::Argb1555, 8, 8, 0x80), vq, pal8, linear,
                                 texture(PixelFormat::Pal4, 64, 64, 0x4000)};

    // mkdtemp writes the chosen name over the X's, so the template has to be a writable string. A
    // folder of its own keeps parallel runs from overwriting each other's files.
    std::string tmpl = (fs::temp_directory_path() / "vesta-hash-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    std::string files;
    std::vector<u64> ours;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Bytes input = texture_hash_input(cases[i], vram.data(), vram.size(), palette.data());
        ASSERT_FALSE(input.empty()) << i;
        const fs::path f = dir / ("in" + std::to_string(i));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before xxhsum opens the file.
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
        files += " '" + f.string() + "'";
        u64 h = 0;
        ASSERT_TRUE(texture_hash(cases[i], vram.data(), vram.size(), palette.data(), h));
        ours.push_back(h);
    }
    std::FILE* p = popen(("xxhsum -H64" + files + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[1024];
    // Reads to the end before pclose, which closes the pipe: a child still writing then would be
    // cut off and exit with a failure.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    fs::remove_all(dir);

    std::istringstream lines(out);
    std::string hex, name;
    // One line per file, in the order given: the hash, then the file's name.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_TRUE(lines >> hex >> name) << out;
        EXPECT_EQ(std::stoull(hex, nullptr, 16), ours[i]) << i << ": " << out;
    }
}

TEST(TextureHashInput, HeaderThenTheTopLevelBytes) {
    const Bytes vram = noise_vram(1 << 16);
    const TextureInfo t = texture(PixelFormat::Rgb565, 8, 8, 0x80);
    const Bytes input = texture_hash_input(t, vram.data(), vram.size(), nullptr);
    // Four characters, then four little-endian words: 1, the width, the height and the flags, here
    // 1 for Rgb565 and 8 for twiddled. The 8 x 8 texels of 2 bytes add 128 bytes, 148 in all.
    const Bytes header = {'D', 'C', 'T', 'X', 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 1 | 8, 0, 0, 0};
    ASSERT_EQ(input.size(), header.size() + 128);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), input.begin()));
    EXPECT_TRUE(std::equal(input.begin() + 20, input.end(), vram.begin() + 0x80));
}

// Where the hashed bytes start and how many there are, for each layout.
TEST(TextureHashInput, OffsetsAndLengthsByLayout) {
    const Bytes vram = noise_vram(1 << 16);
    const std::vector<u32> palette = ramp_palette();
    struct Case {
        const char* what;
        TextureInfo info;
        u32 offset;  // of the (index) bytes from the address
        u32 length;
    };
    auto mm = [](TextureInfo t) {
        t.mipmapped = true;
        return t;
    };
    auto vq = [](TextureInfo t) {
        t.vq = true;
        return t;
    };
    TextureInfo strided = texture(PixelFormat::Argb1555, 8, 4);
    strided.twiddled = false;
    strided.stride_select = true;
    strided.stride = 16;
    // Mip levels lie smallest first, so the top level comes after the others. For 16-bit 8x8 that
    // is 6 bytes of lead and 2 + 8 + 32 for the smaller levels, or 48; pal8 takes half of it and
    // pal4 a quarter. A VQ index covers 2x2 texels: 8x8 has 16 indices, after 1 + 1 + 4 for the
    // smaller levels. A strided texture ends with its last row's 8 texels, not with a full stride.
    const Case cases[] = {
        {"16-bit", texture(PixelFormat::Argb4444, 16, 8), 0, 256},
        {"16-bit with a stride", strided, 0, 2 * (8 + 16 * 3)},
        {"16-bit mip-mapped 8x8", mm(texture(PixelFormat::Rgb565, 8, 8)), 48, 128},
        {"pal4 mip-mapped 8x8", mm(texture(PixelFormat::Pal4, 8, 8)), 12, 32},
        {"pal8 mip-mapped 8x8", mm(texture(PixelFormat::Pal8, 8, 8)), 24, 64},
        {"16-bit mip-mapped 1x1", mm(texture(PixelFormat::Rgb565, 1, 1)), 6, 2},
        {"yuv422", texture(PixelFormat::Yuv422, 8, 2), 0, 32},
        {"vq 8x8", vq(texture(PixelFormat::Rgb565, 8, 8)), 2048, 16},
        {"vq mip-mapped 8x8", vq(mm(texture(PixelFormat::Rgb565, 8, 8))), 2048 + 6, 16},
        {"vq mip-mapped 1x1", vq(mm(texture(PixelFormat::Rgb565, 1, 1))), 2048 + 1, 0},
        {"vq mip-mapped 64x64", vq(mm(texture(PixelFormat::Argb1555, 64, 64))), 2048 + 341 + 1,
         1024},
    };
    for (Case c : cases) {
        c.info.address = 0x1000;
        const Bytes input = texture_hash_input(c.info, vram.data(), vram.size(), palette.data());
        // The colours after the indices depend on which entries the noise happens to use, so for
        // the palette formats only a least size is known here.
        const bool pal = c.info.format == PixelFormat::Pal4 || c.info.format == PixelFormat::Pal8;
        const std::size_t codebook = c.info.vq ? 2048 : 0;
        ASSERT_GE(input.size(), 20 + codebook + c.length) << c.what;
        if (!pal) {
            EXPECT_EQ(input.size(), 20 + codebook + c.length) << c.what;
        }
        if (c.info.vq) {
            EXPECT_TRUE(
                std::equal(input.begin() + 20, input.begin() + 20 + 2048, vram.begin() + 0x1000))
                << c.what;
        }
        const auto from = vram.begin() + 0x1000 + c.offset;
        EXPECT_TRUE(
            std::equal(from, from + c.length, input.begin() + 20 + static_cast<long>(codebook)))
            << c.what;
    }
}

TEST(TextureHashInput, FlagsWord) {
    const Bytes vram(1 << 16, 0);
    TextureInfo t = texture(PixelFormat::Pal8, 8, 8);
    t.twiddled = false;
    t.vq = true;
    t.mipmapped = true;
    t.stride_select = true;
    const std::vector<u32> palette(kPaletteEntries, 0);
    // The word at byte 16 holds the format's number in its low bits (Pal8 is 6), then one bit
    // each: 3 twiddled, 4 vq, 5 mipmapped, 6 stride_select. Twiddled is off here, which gives
    // 0x76.
    EXPECT_EQ(le32_at(texture_hash_input(t, vram.data(), vram.size(), palette.data()), 16),
              6u | 1u << 4 | 1u << 5 | 1u << 6);
    t = texture(PixelFormat::BumpMap, 8, 8);
    EXPECT_EQ(le32_at(texture_hash_input(t, vram.data(), vram.size(), nullptr), 16), 4u | 1u << 3);
}

TEST(TextureHashInput, NoInputWithoutMemoryOutsideItOrForReservedAndPaletteless) {
    const Bytes vram = noise_vram(4096);
    const std::vector<u32> palette = ramp_palette();
    const TextureInfo fits = texture(PixelFormat::Rgb565, 8, 8, 4096 - 128);
    EXPECT_FALSE(texture_hash_input(fits, vram.data(), vram.size(), nullptr).empty());
    const TextureInfo past = texture(PixelFormat::Rgb565, 8, 8, 4096 - 126);
    EXPECT_TRUE(texture_hash_input(past, vram.data(), vram.size(), nullptr).empty());
    // In 32 bits this address plus 128 wraps to 0x70 and would look inside memory, so the bounds
    // check has to hold without wrapping.
    const TextureInfo far = texture(PixelFormat::Rgb565, 8, 8, 0xFFFFFFF0u);
    EXPECT_TRUE(texture_hash_input(far, vram.data(), vram.size(), nullptr).empty());
    // The 2048 codebook bytes leave 255 for the 16 x 16 indices, one too few; moving the address
    // back by one makes the texture end exactly at 4096.
    TextureInfo vq = texture(PixelFormat::Rgb565, 32, 32, 4096 - 2048 - 255);  // indices need 256
    vq.vq = true;
    EXPECT_TRUE(texture_hash_input(vq, vram.data(), vram.size(), nullptr).empty());
    vq.address -= 1;
    EXPECT_FALSE(texture_hash_input(vq, vram.data(), vram.size(), nullptr).empty());
    EXPECT_TRUE(texture_hash_input(fits, nullptr, vram.size(), nullptr).empty());
    EXPECT_TRUE(texture_hash_input(texture(PixelFormat::Reserved, 8, 8), vram.data(), vram.size(),
                                   palette.data())
                    .empty());
    EXPECT_TRUE(
        texture_hash_input(texture(PixelFormat::Pal4, 8, 8), vram.data(), vram.size(), nullptr)
            .empty());
    EXPECT_TRUE(
        texture_hash_input(texture(PixelFormat::Pal8, 8, 8), vram.data(), vram.size(), nullptr)
            .empty());
    // A refused texture leaves the output as it was, so the hash means something only when the
    // call returns true.
    u64 h = 42;
    EXPECT_FALSE(texture_hash(past, vram.data(), vram.size(), nullptr, h));
    EXPECT_EQ(h, 42u);
}

TEST(TextureHash, FollowsContentNotAddress) {
    Bytes vram(1 << 16, 0);
    const Bytes texels = noise_vram(128, 9);
    std::copy(texels.begin(), texels.end(), vram.begin() + 0x100);
    std::copy(texels.begin(), texels.end(), vram.begin() + 0x8000);
    u64 a = 0, b = 0, c = 0;
    ASSERT_TRUE(texture_hash(texture(PixelFormat::Rgb565, 8, 8, 0x100), vram.data(), vram.size(),
                             nullptr, a));
    ASSERT_TRUE(texture_hash(texture(PixelFormat::Rgb565, 8, 8, 0x8000), vram.data(), vram.size(),
                             nullptr, b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(texture_file_name(texture(PixelFormat::Rgb565, 8, 8, 0x100), a),
              texture_file_name(texture(PixelFormat::Rgb565, 8, 8, 0x8000), b));
    // Another format over the same bytes is another texture.
    ASSERT_TRUE(texture_hash(texture(PixelFormat::Argb1555, 8, 8, 0x100), vram.data(), vram.size(),
                             nullptr, c));
    EXPECT_NE(a, c);
    vram[0x8000 + 127] ^= 1;
    ASSERT_TRUE(texture_hash(texture(PixelFormat::Rgb565, 8, 8, 0x8000), vram.data(), vram.size(),
                             nullptr, b));
    EXPECT_NE(a, b);
}

// A 4-bit texture in bank 3 that uses only entries 0 and 5 hashes exactly those two colours.
TEST(TextureHash, PaletteFormatsHashOnlyTheColoursTheyUse) {
    Bytes vram(1 << 16, 0);
    TextureInfo t = texture(PixelFormat::Pal4, 8, 8, 0x400);
    // Bank 3 starts at entry 3 * 16 = 48. The 8 x 8 nibbles take 32 bytes, each holding a 0 and a
    // 5, so colours 48 and 53 follow at bytes 20 + 32 = 52 and 56.
    t.palette_base = 48;
    for (int i = 0; i < 32; ++i) vram[0x400 + i] = (i % 3 == 0) ? 0x50 : 0x05;
    std::vector<u32> palette = ramp_palette();
    const Bytes input = texture_hash_input(t, vram.data(), vram.size(), palette.data());
    ASSERT_EQ(input.size(), 20u + 32 + 2 * 4);
    EXPECT_EQ(le32_at(input, 52), palette[48]);
    EXPECT_EQ(le32_at(input, 56), palette[53]);
    u64 before = 0, after = 0;
    ASSERT_TRUE(texture_hash(t, vram.data(), vram.size(), palette.data(), before));
    // No texel uses entry 7 of the bank, so changing it must leave the hash alone, while a change
    // to entry 5 must show.
    palette[48 + 7] ^= 0xFF;
    ASSERT_TRUE(texture_hash(t, vram.data(), vram.size(), palette.data(), after));
    EXPECT_EQ(before, after);
    palette[48 + 5] ^= 0xFF;
    ASSERT_TRUE(texture_hash(t, vram.data(), vram.size(), palette.data(), after));
    EXPECT_NE(before, after);

    // Both nibbles of every byte mark their entries: 7 appears only in the high ones.
    for (int i = 0; i < 32; ++i) vram[0x400 + i] = 0x72;
    const Bytes nibbles = texture_hash_input(t, vram.data(), vram.size(), palette.data());
    ASSERT_EQ(nibbles.size(), 20u + 32 + 2 * 4);
    EXPECT_EQ(le32_at(nibbles, 52), palette[48 + 2]);
    EXPECT_EQ(le32_at(nibbles, 56), palette[48 + 7]);

    // An 8-bit texture marks each byte; entries past the palette's end hash as 0.
    TextureInfo p8 = texture(PixelFormat::Pal8, 8, 8, 0x800);
    // Index 3 reaches entry 1023; 200 would be entry 1220, past the end. The colours come in index
    // order, so that of 3 is first although memory starts with 200.
    p8.palette_base = 1020;
    for (int i = 0; i < 64; ++i) vram[0x800 + i] = static_cast<u8>(i % 2 ? 3 : 200);
    const Bytes in8 = texture_hash_input(p8, vram.data(), vram.size(), palette.data());
    ASSERT_EQ(in8.size(), 20u + 64 + 2 * 4);
    EXPECT_EQ(le32_at(in8, 84), palette[1023]);
    EXPECT_EQ(le32_at(in8, 88), 0u);
}

TEST(TextureFileName, FormatNamesAndFileNames) {
    // The name is the size, the format and the hash as 16 lower-case hex digits padded with zeros,
    // so 255 ends in 00ff.
    TextureInfo t = texture(PixelFormat::Argb4444, 256, 128);
    EXPECT_EQ(texture_file_name(t, 0x0123456789abcdefull), "256x128_4444_0123456789abcdef.png");
    EXPECT_EQ(texture_format_name(texture(PixelFormat::Rgb565, 8, 8)), "565");
    TextureInfo v = texture(PixelFormat::Argb1555, 8, 8);
    v.vq = v.mipmapped = true;
    EXPECT_EQ(texture_format_name(v), "vq1555mm");
    EXPECT_EQ(texture_format_name(texture(PixelFormat::Pal8, 8, 8)), "pal8");
    EXPECT_EQ(texture_format_name(texture(PixelFormat::Yuv422, 8, 8)), "yuv422");
    EXPECT_EQ(texture_format_name(texture(PixelFormat::BumpMap, 8, 8)), "bump");
    EXPECT_EQ(texture_format_name(texture(PixelFormat::Reserved, 8, 8)), "reserved");
    EXPECT_EQ(texture_file_name(texture(PixelFormat::Pal4, 1024, 1024), 255),
              "1024x1024_pal4_00000000000000ff.png");
}

// A name parses when it ends in an underscore, 16 hex digits and .png, letters in either case; the
// part before the underscore does not matter and may be empty. A refused name leaves the output at
// its marker value of 7.
TEST(TextureFileName, ParsesTheHashOfPackAndDumpNames) {
    const struct {
        const char* name;
        bool ok;
        u64 hash;
    } cases[] = {
        {"256x128_4444_0123456789abcdef.png", true, 0x0123456789abcdefull},
        {"foo_0123456789ABCDEF.PNG", true, 0x0123456789abcdefull},
        {"_ffffffffffffffff.pNg", true, ~u64{0}},
        {"any name_00000000000000ff.png", true, 255},
        {"foo_0123456789abcdeg.png", false, 0},
        {"0123456789abcdef.png", false, 0},
        {"x_0123456789abcdef.jpg", false, 0},
        {"x-0123456789abcdef.png", false, 0},
        {"x_0123456789abcdef.png.tmp", false, 0},
        {"x_0123456789abcde.png", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        u64 h = 7;
        EXPECT_EQ(parse_texture_file_name(c.name, h), c.ok) << c.name;
        EXPECT_EQ(h, c.ok ? c.hash : 7) << c.name;
    }
    // Every name we write parses back to its hash.
    const u64 hashes[] = {0, 1, 0xDEADBEEFCAFEF00Dull, ~u64{0}};
    for (u64 h : hashes) {
        u64 back = 0;
        ASSERT_TRUE(parse_texture_file_name(
            texture_file_name(texture(PixelFormat::Pal8, 64, 32), h), back));
        EXPECT_EQ(back, h);
    }
}

}  // namespace
}  // namespace vesta::render
