/*
 * Tests the PNG codec from outside, through encode, decode and the two file functions. Written
 * files are taken apart into chunks to check their layout and filter choices; files for the reader
 * are put together chunk by chunk, so that one property at a time can be made wrong. Larger groups
 * of cases sit in tables that one loop runs, and the `what` text of a case names the entry that
 * failed. The file test works in a temporary folder, and its later steps rely on what earlier ones
 * left there.
 */
#include "render/png/png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "render/png/testing/png_builder.h"
#include "render/png/testing/temp_dir.h"
#include "render/png/zlib.h"

namespace vesta::render::png {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::PngBuilder;
using testing::rgba;
using testing::TempDir;

// The chunks of a PNG file: type and body, in file order.
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& file) {
    // Starts after the 8-byte signature and steps by 12 plus the body length. Lengths are used as
    // they stand and CRCs are passed over, so it is meant for files that encode wrote.
    std::vector<std::pair<std::string, Bytes>> out;
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        const std::uint32_t len = std::uint32_t{file[pos]} << 24 | file[pos + 1] << 16 |
                                  file[pos + 2] << 8 | file[pos + 3];
        out.emplace_back(std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                         Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + len));
        pos += 12 + len;
    }
    return out;
}

// Rows of one channel each, filter 0.
Bytes grey_rows(std::uint32_t w, std::uint32_t h, std::uint8_t start = 0) {
    // Samples count up through the picture and wrap at 256; grey_rows(2, 2) gives 0, 0, 1, 0, 2,
    // 3, where the first byte of each row is the filter type.
    Bytes raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x)
            raw.push_back(static_cast<std::uint8_t>(start + y * w + x));
    }
    return raw;
}

TEST(PngRoundTrip, DecodeGivesBackWhatEncodeWrote) {
    std::mt19937 rng(99);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::vector<std::uint32_t> pixels;
    };
    std::vector<Case> cases;
    cases.push_back({"1x1", 1, 1, {rgba(1, 2, 3, 4)}});
    cases.push_back({"transparent", 7, 3, std::vector<std::uint32_t>(21, 0)});
    // Random words vary the alpha byte as well, which the codec must carry unchanged like the
    // colours.
    std::vector<std::uint32_t> noise(37 * 11);
    for (auto& p : noise) p = static_cast<std::uint32_t>(rng());
    cases.push_back({"noise 37x11", 37, 11, noise});
    // The factors keep each channel within a byte: x * 2 reaches 254, y * 4 reaches 252, and alpha
    // runs from 255 down to 128.
    std::vector<std::uint32_t> gradient;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 128; ++x)
            gradient.push_back(
                rgba(static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4),
                     static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)));
    cases.push_back({"gradient 128x64", 128, 64, gradient});
    // With one row, the row above is all zeros; with one column, each row consists only of a first
    // pixel, which has no left neighbour.
    cases.push_back({"one row", 300, 1, std::vector<std::uint32_t>(300, rgba(9, 9, 9, 255))});
    cases.push_back({"one column", 1, 300, std::vector<std::uint32_t>(300, rgba(0, 0, 0, 128))});
    for (const Case& c : cases) {
        const Bytes file = encode(c.pixels, c.w, c.h);
        Image img;
        std::string error;
        ASSERT_TRUE(decode(file.data(), file.size(), img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.width, c.w) << c.what;
        EXPECT_EQ(img.height, c.h) << c.what;
        EXPECT_EQ(img.pixels, c.pixels) << c.what;
    }
}

TEST(PngEncode, WritesSignatureIhdrOneIdatAndIend) {
    const std::vector<std::uint32_t> px(6, rgba(10, 20, 30, 40));
    const Bytes file = encode(px, 3, 2);
    ASSERT_GE(file.size(), 8u);
    EXPECT_TRUE(std::equal(std::begin(kSignature), std::end(kSignature), file.begin()));
    const auto chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    // Width 3 and height 2 as big-endian words, then depth 8, colour type 6, and 0 for
    // compression, filter method and interlace.
    EXPECT_EQ(chunks[0].second, (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].first, "IDAT");
    EXPECT_EQ(chunks[2].first, "IEND");
    EXPECT_TRUE(chunks[2].second.empty());
}

TEST(PngEncode, RefusesSizesItCannotWrite) {
    // Four words are enough for 2x2, the one size below that is accepted.
    const std::vector<std::uint32_t> px(4, 0);
    EXPECT_TRUE(encode(px, 0, 4).empty());
    EXPECT_TRUE(encode(px, 4, 0).empty());
    EXPECT_TRUE(encode(px, 3, 2).empty());  // fewer than 6 pixels
    EXPECT_TRUE(encode(px, 0x80000000u, 1).empty());
    EXPECT_FALSE(encode(px, 2, 2).empty());
}

// Each row takes the filter whose bytes, read as signed, sum to the least; ties go to the lower
// type. Row 0 is all zeros (every filter ties: None), row 1 a ramp (Sub and Paeth tie: Sub), row 2
// repeats row 1 (Up and Paeth tie at zero: Up).
TEST(PngEncode, ChoosesTheFilterWithTheSmallestSignedSum) {
    const std::uint32_t w = 40;
    std::vector<std::uint32_t> px(w * 3, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
        // Steps of 3 reach only 117, so no sample of the ramp turns negative when read as signed.
        // Row 1 then scores 39 * 3 = 117 a channel with Sub and 2340 with None.
        const auto v = static_cast<std::uint8_t>(x * 3);
        px[w + x] = px[2 * w + x] = rgba(v, v, v, v);
    }
    const auto chunks = chunks_of(encode(px, w, 3));
    ASSERT_EQ(chunks.size(), 3u);
    Bytes raw;
    std::string error;
    ASSERT_TRUE(zlib_decompress(chunks[1].second.data(), chunks[1].second.size(), raw, 0, &error));
    // Each row is 1 + 160 bytes, so the filter types sit at offsets 0, 161 and 322.
    ASSERT_EQ(raw.size(), 3 * (1 + 4 * w));
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1 + 4 * w], 1);
    EXPECT_EQ(raw[2 * (1 + 4 * w)], 2);

    // Bytes 16 then 144: None scores 16 + 112 a channel, Sub 16 + 128. Read as unsigned, Sub
    // would win (16 + 128 against 16 + 144).
    const std::vector<std::uint32_t> pair = {rgba(16, 16, 16, 16), rgba(144, 144, 144, 144)};
    const auto two = chunks_of(encode(pair, 2, 1));
    ASSERT_TRUE(zlib_decompress(two[1].second.data(), two[1].second.size(), raw, 0, &error));
    ASSERT_EQ(raw.size(), 9u);
    // Up equals None because the row above is zeros, Average scores 16 + 120 a channel and Paeth
    // the same as Sub, so None's 128 is the least.
    EXPECT_EQ(raw[0], 0);
}

TEST(PngDecode, RefusesBadFilesWithTheirTexts) {
    // Two filter-0 rows of two RGB pixels, 14 bytes in all. That is right for 2x2, one row short
    // for 2x3 and one too many for 2x1.
    const Bytes rgb_rows = [] {
        Bytes r;
        for (int y = 0; y < 2; ++y) r.insert(r.end(), {0, 1, 2, 3, 4, 5, 6});
        return r;
    }();
    const PngBuilder good_start = PngBuilder().ihdr(2, 2, 8, 2);
    // Fills a fresh builder and returns its bytes, which lets a table entry describe its file in
    // one expression.
    auto with = [&](auto build) {
        PngBuilder b;
        build(b);
        return b.bytes();
    };
    // The cut falls inside the CRC of IHDR: the chunk needs 25 bytes after the signature and 22
    // are left.
    Bytes truncated_chunk = good_start.bytes();
    truncated_chunk.resize(truncated_chunk.size() - 3);
    // The four zeros after the type bring the chunk to 12 bytes, so that the reader gets as far as
    // looking at the length.
    Bytes huge_length = PngBuilder().ihdr(2, 2, 8, 2).bytes();
    huge_length.insert(huge_length.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
    // The largest length allowed passes the limit check and fails on the file's extent instead: 33
    // + 12 + 2^31 - 1 is far more than 45 bytes.
    Bytes max_length = PngBuilder().ihdr(2, 2, 8, 2).bytes();
    max_length.insert(max_length.end(), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0, 0, 0});

    const struct {
        const char* what;
        Bytes file;
        const char* error;
    } cases[] = {
        {"seven bytes", Bytes(kSignature, kSignature + 7), "png: not a PNG file"},
        {"another signature",
         Bytes{0x89, 'P', 'N', 'H', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "png: not a PNG file"},
        {"signature and a partial chunk", Bytes(kSignature, kSignature + 8),
         "png: missing IHDR or IEND"},
        {"nineteen bytes",
         [] {
             // An empty IEND without the last byte of its CRC: 8 + 11 = 19, one less than the 20
             // the reader asks for at the start.
             Bytes b(kSignature, kSignature + 8);
             b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60});
             return b;
         }(),
         "png: missing IHDR or IEND"},
        {"eleven bytes after a chunk", with([&](PngBuilder& b) {
             // Here the first chunk is good, so the loop's own check for 12 remaining bytes has to
             // catch it.
             b.ihdr(2, 2, 8, 2).raw({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60});
         }),
         "png: missing IHDR or IEND"},
        {"no IEND", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2).idat(rgb_rows); }),
         "png: missing IHDR or IEND"},
        {"IEND without IHDR", with([&](PngBuilder& b) { b.idat(rgb_rows).iend(); }),
         "png: missing IHDR or IEND"},
        {"a chunk past the end", truncated_chunk, "png: chunk runs past the end of the file"},
        {"a chunk length of 2^31 - 1", max_length, "png: chunk runs past the end of the file"},
        {"a chunk length above 2^31 - 1", huge_length, "png: chunk length above 2^31-1"},
        {"IHDR CRC", with([&](PngBuilder& b) { b.chunk("IHDR", Bytes(13, 1), true).iend(); }),
         "png: chunk CRC mismatch"},
        {"ancillary chunk with a wrong CRC", with([&](PngBuilder& b) {
             // tEXt would be skipped, but its CRC is checked before its type is.
             b.ihdr(2, 2, 8, 2).chunk("tEXt", {'a', 0, 'b'}, true).idat(rgb_rows).iend();
         }),
         "png: chunk CRC mismatch"},
        {"IHDR of 12 bytes", with([&](PngBuilder& b) { b.chunk("IHDR", Bytes(12, 0)).iend(); }),
         "png: bad IHDR"},
        {"compression method 1", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2, 0, 1).iend(); }),
         "png: unknown compression or filter method"},
        {"filter method 1", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2, 0, 0, 1).iend(); }),
         "png: unknown compression or filter method"},
        {"unknown critical chunk",
         with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2).chunk("ABCD", {}).iend(); }),
         "png: unknown critical chunk"},
        {"width 0", with([&](PngBuilder& b) { b.ihdr(0, 2, 8, 2).iend(); }),
         "png: unsupported dimensions"},
        {"height 0", with([&](PngBuilder& b) { b.ihdr(2, 0, 8, 2).iend(); }),
         "png: unsupported dimensions"},
        {"16385 wide", with([&](PngBuilder& b) { b.ihdr(16385, 1, 8, 2).iend(); }),
         "png: unsupported dimensions"},
        {"16385 high", with([&](PngBuilder& b) { b.ihdr(1, 16385, 8, 6).iend(); }),
         "png: unsupported dimensions"},
        {"16-bit", with([&](PngBuilder& b) { b.ihdr(2, 2, 16, 2).iend(); }),
         "png: only 8-bit channels are supported"},
        {"1-bit", with([&](PngBuilder& b) { b.ihdr(2, 2, 1, 0).iend(); }),
         "png: only 8-bit channels are supported"},
        {"2-bit", with([&](PngBuilder& b) { b.ihdr(2, 2, 2, 3).iend(); }),
         "png: only 8-bit channels are supported"},
        {"4-bit", with([&](PngBuilder& b) { b.ihdr(2, 2, 4, 3).iend(); }),
         "png: only 8-bit channels are supported"},
        {"interlaced", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2, 1).idat(rgb_rows).iend(); }),
         "png: interlaced images are not supported"},
        {"colour type 5", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 5).iend(); }),
         "png: unknown colour type"},
        {"colour type 7", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 7).iend(); }),
         "png: unknown colour type"},
        {"palette without PLTE",
         with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 3).idat(grey_rows(2, 2)).iend(); }),
         "png: palette image without PLTE"},
        {"one row short", with([&](PngBuilder& b) { b.ihdr(2, 3, 8, 2).idat(rgb_rows).iend(); }),
         "png: image data is the wrong size"},
        {"one row too many", with([&](PngBuilder& b) { b.ihdr(2, 1, 8, 2).idat(rgb_rows).iend(); }),
         "inflate: more data than the image needs"},
        {"no IDAT", with([&](PngBuilder& b) { b.ihdr(2, 2, 8, 2).iend(); }),
         "zlib: stream too short"},
        {"filter type 5", with([&](PngBuilder& b) {
             // The leading 5 is the row's filter type; only 0 to 4 exist.
             b.ihdr(2, 1, 8, 0).idat({5, 1, 2}).iend();
         }),
         "png: unknown filter type"},
        {"palette index 2 of 2", with([&](PngBuilder& b) {
             // Six PLTE bytes make entries 0 and 1. The first pixel uses index 1 and is accepted;
             // the second uses index 2 and is refused.
             b.ihdr(2, 1, 8, 3).chunk("PLTE", {1, 2, 3, 4, 5, 6}).idat({0, 1, 2}).iend();
         }),
         "png: palette index out of range"},
        {"bad zlib data", with([&](PngBuilder& b) {
             // After the two-byte zlib header, 7 is binary 111: the final-block bit and then block
             // type 3, which deflate reserves.
             b.ihdr(2, 2, 8, 2).chunk("IDAT", {0x78, 0x01, 7, 0, 0, 0, 0, 0}).iend();
         }),
         "inflate: reserved block type"},
    };
    for (const auto& c : cases) {
        Image img;
        // Old content is put in so that the checks below show the image really is emptied on
        // failure.
        img.width = 5;
        img.pixels.assign(3, 7);
        std::string error;
        EXPECT_FALSE(decode(c.file.data(), c.file.size(), img, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(img.width, 0u) << c.what;
        EXPECT_EQ(img.height, 0u) << c.what;
        EXPECT_TRUE(img.pixels.empty()) << c.what;
        // The same file again without an error string: a null pointer must be accepted on each of
        // these failure paths.
        EXPECT_FALSE(decode(c.file.data(), c.file.size(), img, nullptr)) << c.what;
    }
}

TEST(PngDecode, ColourTypesAndTransparency) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::uint32_t> expect;
    };
    const std::vector<Case> cases = {
        {"grey",
         PngBuilder().ihdr(2, 1, 8, 0).idat({0, 0, 200}).iend().bytes(),
         {rgba(0, 0, 0, 255), rgba(200, 200, 200, 255)}},
        {"grey, tRNS 0: transparent black",
         PngBuilder().ihdr(2, 1, 8, 0).chunk("tRNS", {0, 0}).idat({0, 0, 200}).iend().bytes(),
         {rgba(0, 0, 0, 0), rgba(200, 200, 200, 255)}},
        {"grey, tRNS above 255 matches nothing",
         PngBuilder().ihdr(1, 1, 8, 0).chunk("tRNS", {1, 0}).idat({0, 0}).iend().bytes(),
         {rgba(0, 0, 0, 255)}},
        {"grey and alpha",
         PngBuilder().ihdr(1, 1, 8, 4).idat({0, 90, 17}).iend().bytes(),
         {rgba(90, 90, 90, 17)}},
        {"RGB, tRNS makes one colour transparent",
         PngBuilder()
             .ihdr(3, 1, 8, 2)
             .chunk("tRNS", {0, 1, 0, 2, 0, 3})
             .idat({0, 1, 2, 3, 1, 2, 4, 3, 2, 1})
             .iend()
             .bytes(),
         {rgba(1, 2, 3, 0), rgba(1, 2, 4, 255), rgba(3, 2, 1, 255)}},
        {"RGBA",
         PngBuilder().ihdr(1, 1, 8, 6).idat({0, 5, 6, 7, 8}).iend().bytes(),
         {rgba(5, 6, 7, 8)}},
        {"palette, tRNS for the first entries",
         PngBuilder()
             .ihdr(3, 1, 8, 3)
             .chunk("PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32})
             .chunk("tRNS", {0, 128})
             .idat({0, 0, 1, 2})
             .iend()
             .bytes(),
         {rgba(10, 11, 12, 0), rgba(20, 21, 22, 128), rgba(30, 31, 32, 255)}},
        {"tRNS before IHDR is read as grey",
         PngBuilder().chunk("tRNS", {0, 0}).ihdr(2, 1, 8, 0).idat({0, 0, 1}).iend().bytes(),
         {rgba(0, 0, 0, 0), rgba(1, 1, 1, 255)}},
        {"a later IHDR replaces the first",
         PngBuilder().ihdr(5, 5, 16, 2).ihdr(1, 1, 8, 0).idat({0, 9}).iend().bytes(),
         {rgba(9, 9, 9, 255)}},
        // The chunk's CRC follows its single byte; its first byte is 64, the grey of the pixel.
        {"grey, a one-byte tRNS is ignored",
         PngBuilder().ihdr(1, 1, 8, 0).chunk("tRNS", {0}).idat({0, 64}).iend().bytes(),
         {rgba(64, 64, 64, 255)}},
        {"palette and tRNS beyond 256 entries: the first 256 count",
         [] {
             // Entry i is (i mod 256, 1, 2) with alpha 300 - i cut to a byte, so slot 0 has alpha
             // 44 and slot 255 has 45. The 900 PLTE bytes hold 300 entries, 44 more than the table
             // takes.
             Bytes plte, trns;
             for (int i = 0; i < 300; ++i) {
                 plte.insert(plte.end(), {static_cast<std::uint8_t>(i), 1, 2});
                 trns.push_back(static_cast<std::uint8_t>(300 - i));
             }
             return PngBuilder()
                 .ihdr(2, 1, 8, 3)
                 .chunk("PLTE", plte)
                 .chunk("tRNS", trns)
                 .idat({0, 0, 255})
                 .iend()
                 .bytes();
         }(),
         {rgba(0, 1, 2, 300 % 256), rgba(255, 1, 2, 45)}},
    };
    for (const Case& c : cases) {
        Image img;
        std::string error;
        ASSERT_TRUE(decode(c.file.data(), c.file.size(), img, &error)) << c.what << ": " << error;
        EXPECT_EQ(img.pixels, c.expect) << c.what;
    }
}

TEST(PngDecode, SplitStreamsAncillaryChunksAndTrailingBytes) {
    // 12 samples of 0 to 11 with 3 filter bytes, 15 bytes in all.
    const Bytes raw = grey_rows(4, 3);
    const Bytes z = zlib_compress(raw.data(), raw.size());
    std::vector<std::uint32_t> expect;
    for (std::size_t i = 0; i < 12; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        expect.push_back(rgba(v, v, v, 255));
    }
    // The zlib stream split over three IDAT chunks (one of them empty), with ancillary chunks
    // between them and bytes after IEND.
    PngBuilder b;
    // The cut after 3 bytes leaves the two-byte zlib header and the first byte of deflate data in
    // the first piece. Both extra chunks start with a lower-case letter, so the reader skips them,
    // and it returns at IEND before reaching the junk.
    b.ihdr(4, 3, 8, 0)
        .chunk("IDAT", Bytes(z.begin(), z.begin() + 3))
        .chunk("tEXt", {'k', 0, 'v'})
        .chunk("IDAT", {})
        .chunk("zzZz", {1, 2, 3})
        .chunk("IDAT", Bytes(z.begin() + 3, z.end()))
        .iend()
        .raw({'j', 'u', 'n', 'k'});
    Image img;
    std::string error;
    ASSERT_TRUE(decode(b.bytes().data(), b.bytes().size(), img, &error)) << error;
    EXPECT_EQ(img.pixels, expect);

    // A zlib stream whose first block is a stored block of length 0.
    Bytes z2 = {0x78, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01};
    // The second block is the final one, also stored. Its length 15 comes low byte first as 15, 0,
    // then its complement as 0xF0, 0xFF.
    z2.push_back(static_cast<std::uint8_t>(raw.size()));
    z2.push_back(0);
    z2.push_back(static_cast<std::uint8_t>(~raw.size()));
    z2.push_back(0xFF);
    z2.insert(z2.end(), raw.begin(), raw.end());
    // The stream ends with the Adler-32 of the uncompressed bytes, high byte first, unlike the
    // block lengths.
    const std::uint32_t a = adler32(raw.data(), raw.size());
    for (int s = 24; s >= 0; s -= 8) z2.push_back(static_cast<std::uint8_t>(a >> s));
    const Bytes file = PngBuilder().ihdr(4, 3, 8, 0).chunk("IDAT", z2).iend().bytes();
    ASSERT_TRUE(decode(file.data(), file.size(), img, &error)) << error;
    EXPECT_EQ(img.pixels, expect);
}

TEST(PngFiles, WriteThenReadAndTheirFailures) {
    TempDir dir;
    const std::vector<std::uint32_t> px = {rgba(1, 2, 3, 4), rgba(5, 6, 7, 8)};
    const fs::path file = dir.path() / "a.png";
    ASSERT_TRUE(write_file(file, px, 2, 1));
    // The rename moved the temporary file, so nothing is left under its name.
    EXPECT_FALSE(fs::exists(dir.path() / "a.png.tmp"));
    Image img;
    std::string error;
    ASSERT_TRUE(read_file(file, img, &error)) << error;
    EXPECT_EQ(img.pixels, px);

    // Writing again replaces the file.
    ASSERT_TRUE(write_file(file, std::vector<std::uint32_t>{rgba(9, 9, 9, 9)}, 1, 1));
    ASSERT_TRUE(read_file(file, img, &error)) << error;
    EXPECT_EQ(img.pixels, (std::vector<std::uint32_t>{rgba(9, 9, 9, 9)}));

    EXPECT_FALSE(write_file(dir.path() / "missing" / "b.png", px, 2, 1));
    // encode returns nothing for this size, so write_file gives up before it opens any file.
    EXPECT_FALSE(write_file(dir.path() / "c.png", px, 3, 1));  // too few pixels
    EXPECT_FALSE(fs::exists(dir.path() / "c.png"));
    // A write that fails only when the file is closed (a full disk: the temporary name leads to
    // /dev/full, which takes buffered data and refuses it at the flush) is a failure too.
    if (fs::exists("/dev/full")) {
        // write_file opens the temporary name and follows this link, so the encoded bytes go to
        // /dev/full. They fit in the stdio buffer, and the error appears in fclose.
        fs::create_symlink("/dev/full", dir.path() / "full.png.tmp");
        EXPECT_FALSE(write_file(dir.path() / "full.png", px, 2, 1));
        EXPECT_FALSE(fs::exists(dir.path() / "full.png"));
        // Removing the temporary name takes away the link, not the device it leads to.
        EXPECT_FALSE(fs::is_symlink(dir.path() / "full.png.tmp"));
    }
    // A path that is a folder cannot be replaced; the temporary file does not stay behind.
    fs::create_directory(dir.path() / "d.png");
    // Writing succeeds here and the rename fails, a different path to the same clean-up.
    EXPECT_FALSE(write_file(dir.path() / "d.png", px, 2, 1));
    EXPECT_FALSE(fs::exists(dir.path() / "d.png.tmp"));

    // Opening a folder for reading works on Linux and the first read fails, hence the text differs
    // from that of a missing file.
    const struct {
        const char* what;
        fs::path path;
        const char* error;
    } failures[] = {
        {"missing file", dir.path() / "none.png", "png: cannot open the file"},
        {"a folder", dir.path() / "d.png", "png: cannot read the file"},
    };
    for (const auto& f : failures) {
        EXPECT_FALSE(read_file(f.path, img, &error)) << f.what;
        EXPECT_EQ(error, f.error) << f.what;
        // In the first case `img` still held the picture read above, so this shows that read_file
        // empties it even when the file cannot be opened.
        EXPECT_TRUE(img.pixels.empty()) << f.what;
    }

    // A file beyond the cap is refused without being read (a sparse file costs no disk).
    const fs::path big = dir.path() / "big.png";
    std::ofstream(big).close();
    // One byte over the cap, set as the file's size without writing data; file_size alone is
    // enough for read_file to refuse it.
    fs::resize_file(big, kMaxFileBytes + 1);
    EXPECT_FALSE(read_file(big, img, &error));
    EXPECT_EQ(error, "png: the file is too large");
}

}  // namespace
}  // namespace vesta::render::png
