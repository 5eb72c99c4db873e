/*
 * Checks the checksums, compressor and inflater against three kinds of reference: fixed published
 * values, the system zlib, and streams built bit by bit with DeflateWriter. Names qualified with a
 * leading `::` are zlib's own functions, while the unqualified ones are this codec's. The sample
 * inputs feed both the round trip through the compressor and the large sweep of streams made by
 * zlib. The refusal tables pair one damaged stream with the exact error text it must give, so
 * rewording a text in the codec means changing it here too. All tests are independent and share no
 * state.
 */
#include "render/png/zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "render/png/testing/deflate_writer.h"

namespace vesta::render::png {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::DeflateWriter;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Inputs with the shapes a compressor meets: nothing, a few bytes, text, noise, long runs, repeats
// at the far end of the window and beyond it.
std::vector<std::pair<std::string, Bytes>> sample_inputs() {
    // The number of entries matters: InflatesWhatZlibMakes multiplies by it in its final count, so
    // adding a sample means changing the 9 there.
    std::vector<std::pair<std::string, Bytes>> v;
    v.emplace_back("empty", Bytes{});
    v.emplace_back("one", Bytes{0x42});
    v.emplace_back("two", Bytes{1, 2});
    v.emplace_back("three", Bytes{7, 7, 7});
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "the quick brown fox " + std::to_string(i * 37 % 101) + "\n";
    v.emplace_back("text", bytes_of(text));
    // The fixed seed makes the noise the same on each run, so a failure can be repeated. The
    // generator carries on into `far` below, which therefore differs from `noise`.
    std::mt19937 rng(1234);
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    v.emplace_back("noise", noise);
    v.emplace_back("run", Bytes(100000, 0xAB));
    // A block of noise repeated at distances just below, at and above the 32 KiB window.
    Bytes far(8000);
    for (auto& b : far) b = static_cast<std::uint8_t>(rng());
    Bytes windowed = far;
    for (std::size_t gap :
         {std::size_t{32768 - 8000 - 1}, std::size_t{32768 - 8000}, std::size_t{32768 - 7999}}) {
        // A copy starts gap + 8000 bytes after the previous one, so the three distances are 32767,
        // 32768 and 32769. DEFLATE can express at most 32768, so the last copy cannot be matched
        // to the one before it, and a compressor that is off by one there produces a wrong stream.
        windowed.resize(windowed.size() + gap, 0x11);
        windowed.insert(windowed.end(), far.begin(), far.end());
    }
    v.emplace_back("window", windowed);
    // Pixel-like rows with small variations, as filtered PNG data looks.
    Bytes rows;
    // The product reaches 255 * 63 = 16065, or 1004 after the shift, so the cast wraps and the
    // rows rise in steps that get shorter further down.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) rows.push_back(static_cast<std::uint8_t>((x * y) >> 4));
    v.emplace_back("rows", rows);
    return v;
}

TEST(Checksums, PublishedValuesAndContinuation) {
    const Bytes digits = bytes_of("123456789");
    EXPECT_EQ(crc32(digits.data(), digits.size()), 0xCBF43926u);
    const Bytes wiki = bytes_of("Wikipedia");
    EXPECT_EQ(adler32(wiki.data(), wiki.size()), 0x11E60398u);
    // A null pointer is valid with length 0, and the result is then the starting value: 0 for
    // CRC-32, 1 for Adler-32.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    EXPECT_EQ(adler32(nullptr, 0), 1u);

    // Long inputs of 0xFF are where a late modulo reduction overflows; check against zlib.
    for (std::size_t n : {5551u, 5552u, 5553u, 100000u}) {
        // With bytes of 255 and both sums starting at their maximum of 65520, 5552 is the longest
        // block whose second sum still fits in 32 bits: 255 * 5552 * 5553 / 2 + 5553 * 65520 =
        // 4294690200. One byte more passes 2^32, hence the lengths on both sides of it.
        const Bytes ff(n, 0xFF);
        EXPECT_EQ(adler32(ff.data(), n), ::adler32(1, ff.data(), static_cast<uInt>(n))) << n;
        EXPECT_EQ(crc32(ff.data(), n), ::crc32(0, ff.data(), static_cast<uInt>(n))) << n;
        // Continuing from a previous result equals one pass.
        const std::size_t cut = n / 3;
        EXPECT_EQ(adler32(ff.data() + cut, n - cut, adler32(ff.data(), cut)),
                  adler32(ff.data(), n));
        EXPECT_EQ(crc32(ff.data() + cut, n - cut, crc32(ff.data(), cut)), crc32(ff.data(), n));
    }
}

TEST(ZlibCompress, EmptyInputIsTheShortestStream) {
    const Bytes z = zlib_compress(nullptr, 0);
    // 0x7801 is a multiple of 31, as the header check requires. The body is 10 bits: 1 for the
    // final block, 01 for fixed codes and seven zeros for end-of-block, which packed from the low
    // bit give 03 00. The last four bytes are the Adler-32 of no data, 1, high byte first.
    EXPECT_EQ(z, (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // The old content must disappear: the output is emptied even when the stream delivers nothing.
    Bytes out{1, 2, 3};
    std::string error;
    EXPECT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << error;
    EXPECT_TRUE(out.empty());
}

// Compares whole streams, so any change to how matches are chosen shows up here even if the result
// still inflates correctly. The run splits into 1 + 3 * 258 + 225 = 1000 bytes.
TEST(ZlibCompress, ARunBecomesOneLiteralAndMatchesAtDistanceOne) {
    const Bytes run(1000, 'a');
    DeflateWriter w;
    w.header(true, 1).fixed('a');
    for (int i = 0; i < 3; ++i) w.fixed(285).fixed_distance(0);  // 258 bytes, distance 1
    // Symbol 283 covers lengths 195 to 226 with five extra bits, so 225 is sent as 195 plus an
    // extra value of 30.
    w.fixed(283).bits(225 - 195, 5).fixed_distance(0);           // 225 bytes, distance 1
    w.fixed(256);
    EXPECT_EQ(zlib_compress(run.data(), run.size()), w.zlib(run));
}

// Two decoders are used because a mistake shared by our compressor and our inflater would cancel
// out in a round trip; zlib's `uncompress` would still notice it.
TEST(ZlibCompress, RoundTripsThroughOurInflaterAndZlibs) {
    for (const auto& [name, data] : sample_inputs()) {
        const Bytes z = zlib_compress(data.data(), data.size());
        Bytes out;
        std::string error;
        ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << name << ": " << error;
        EXPECT_EQ(out, data) << name;

        // The extra byte keeps the buffer non-empty for the empty sample, and lets an output that
        // is one byte too long appear as a mismatch. `ref_len` goes in as the capacity and comes
        // back as the number of bytes written.
        Bytes ref(data.size() + 1);
        uLongf ref_len = static_cast<uLongf>(ref.size());
        ASSERT_EQ(::uncompress(ref.data(), &ref_len, z.data(), static_cast<uLong>(z.size())), Z_OK)
            << name;
        ref.resize(ref_len);
        EXPECT_EQ(ref, data) << name;
    }
    // A run costs one 13-bit match (length 258, distance 1) for every 258 bytes.
    const Bytes run(100000, 0xAB);
    // The integer arithmetic gives 387 * 13 / 8 + 16 = 644 bytes. The expected stream has 3 header
    // bits, a 9-bit literal, 387 full matches, an 18-bit match for the last 153 bytes and a 7-bit
    // end code: 5068 bits, or 634 bytes, plus 6 for header and trailer. That is 640, so very
    // little waste is tolerated.
    EXPECT_LE(zlib_compress(run.data(), run.size()).size(), 100000 / 258 * 13 / 8 + 16);
}

// Streams made by zlib itself at every level and strategy, with small windows and memory levels
// and with flushes that cut the data into several blocks (stored, fixed and dynamic ones).
TEST(ZlibDecompress, InflatesWhatZlibMakes) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int streams = 0;
    for (const auto& [name, data] : sample_inputs()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                for (int variant = 0; variant < 3; ++variant) {
                    // Zeroed because deflateInit2 reads the allocator fields; null there selects
                    // zlib's default allocator.
                    z_stream zs{};
                    // Variant 1 takes a 512-byte window and the lowest memory level, which gives a
                    // different header byte and shorter blocks. Variants 0 and 2 use the full 32
                    // KiB window.
                    const int window = variant == 1 ? 9 : 15;
                    const int mem = variant == 1 ? 1 : 8;
                    ASSERT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window, mem, strategy), Z_OK);
                    // The loop below never drains the output, so this buffer must hold the whole
                    // stream. The 4096 spare bytes are for the blocks that the flushes of variant
                    // 2 add.
                    Bytes z(deflateBound(&zs, static_cast<uLong>(data.size())) + 4096);
                    zs.next_out = z.data();
                    zs.avail_out = static_cast<uInt>(z.size());
                    // Variant 2 feeds the data in pieces with a full or sync flush between them.
                    const std::size_t piece = variant == 2 ? 3001 : data.size() + 1;
                    for (std::size_t at = 0;; at += piece) {
                        const std::size_t n =
                            at < data.size() ? std::min(piece, data.size() - at) : 0;
                        zs.next_in = const_cast<Bytef*>(data.data() + std::min(at, data.size()));
                        zs.avail_in = static_cast<uInt>(n);
                        // For the 70000 bytes of noise, piece 23 starts at 69023 and is the last,
                        // with 977 bytes; the 23 pieces before it each end in a flush, sync for
                        // even indexes and full for odd ones. A full flush also drops the match
                        // history, while a sync flush keeps it.
                        const bool last = at + piece >= data.size();
                        const int flush =
                            last ? Z_FINISH : ((at / piece) % 2 ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
                        ASSERT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
                        if (last) break;
                    }
                    z.resize(zs.total_out);
                    deflateEnd(&zs);

                    Bytes out;
                    std::string error;
                    // The exact size is passed as the ceiling, so an inflater that refuses to fill
                    // it completely fails here. For the empty sample this is 0, which means no
                    // ceiling.
                    ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, data.size(), &error))
                        << name << " level " << level << " strategy " << strategy << " variant "
                        << variant << ": " << error;
                    EXPECT_EQ(out, data) << name << " level " << level << " strategy " << strategy;
                    ++streams;
                }
            }
        }
    }
    // 9 samples, 10 levels, 5 strategies and 3 variants make 1350 streams; the count guards
    // against a loop that silently skips some.
    EXPECT_EQ(streams, 9 * 10 * 5 * 3);
}

// One damaged stream and the exact text it must be refused with. A `limit` of 0 means no limit.
struct Refusal {
    const char* what;
    Bytes deflate;  // raw DEFLATE data
    std::size_t limit;
    const char* error;
};

std::vector<Refusal> refusals() {
    std::vector<Refusal> v;
    // Takes `limit` last, unlike the struct, so that the many cases without one can leave it out.
    auto add = [&](const char* what, Bytes data, const char* error, std::size_t limit = 0) {
        v.push_back({what, std::move(data), limit, error});
    };
    add("block type 3", DeflateWriter().header(true, 3).finish(), "inflate: reserved block type");
    add("stored NLEN not the complement", Bytes{0x01, 0x00, 0x00, 0x00, 0x00},
        "inflate: stored block length check failed");
    // LEN is 5 and NLEN its complement 0xFFFA, both low byte first, so the length check passes and
    // only the missing three bytes are wrong.
    add("stored block past the input", Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'},
        "inflate: truncated stored block");
    // LEN 0xFFFF and nothing after it: NLEN reads as 0, its complement, from past the end.
    add("stored block lengths at the end of the input", Bytes{0x01, 0xFF, 0xFF},
        "inflate: truncated stored block");
    add("stored block above the limit",
        Bytes{0x01, 0x0A, 0x00, 0xF5, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        "inflate: more data than the image needs", 5);
    // The first block is valid and empty but not marked final, so the inflater must look for
    // another block header and find no input.
    add("a non-final block, then nothing", Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF},
        "inflate: truncated data");
    // The header and the literal take 3 + 8 = 11 bits, leaving 5 in the second byte. End-of-block
    // is seven zero bits, so an inflater that counted missing bits as zeros could accept this
    // stream.
    add("fixed block without its end code", DeflateWriter().header(true, 1).fixed('a').finish(),
        "inflate: bad literal/length code or truncated data");
    // The fixed code assigns bit patterns to 286 and 287, so they decode without trouble; they
    // must be refused afterwards because no length belongs to them. Distance symbols 30 and 31
    // below are the same kind of case.
    add("length symbol 286", DeflateWriter().header(true, 1).fixed('a').fixed(286).finish(),
        "inflate: invalid length symbol");
    add("length symbol 287", DeflateWriter().header(true, 1).fixed('a').fixed(287).finish(),
        "inflate: invalid length symbol");
    add("distance symbol 30",
        DeflateWriter().header(true, 1).fixed('a').fixed(257).fixed_distance(30).finish(),
        "inflate: bad distance code");
    add("distance symbol 31",
        DeflateWriter().header(true, 1).fixed('a').fixed(257).fixed_distance(31).finish(),
        "inflate: bad distance code");
    add("a match before any data",
        DeflateWriter().header(true, 1).fixed(257).fixed_distance(0).fixed(256).finish(),
        "inflate: distance reaches before the start of the data");
    // Distance symbol 1 means distance 2, one more than the single byte written so far.
    add("distance 2 after one byte",
        DeflateWriter().header(true, 1).fixed('a').fixed(257).fixed_distance(1).fixed(256).finish(),
        "inflate: distance reaches before the start of the data");
    add("a literal past the limit",
        DeflateWriter().header(true, 1).fixed('a').fixed('b').fixed('c').fixed(256).finish(),
        "inflate: more data than the image needs", 2);
    // The literal and the match would make 1 + 258 = 259 bytes, so the limit is crossed in the
    // middle of a copy and not at its start.
    add("a copy past the limit",
        DeflateWriter().header(true, 1).fixed('a').fixed(285).fixed_distance(0).fixed(256).finish(),
        "inflate: more data than the image needs", 100);

    // The five-bit count fields can express up to 288 literal and 32 distance codes, but only 286
    // and 30 are allowed.
    add("HLIT above 286", DeflateWriter().header(true, 2).dynamic_header(287, 1, {}).finish(),
        "inflate: too many codes in a dynamic block");
    add("HDIST above 30", DeflateWriter().header(true, 2).dynamic_header(257, 31, {}).finish(),
        "inflate: too many codes in a dynamic block");
    {
        DeflateWriter w;
        // The two zero fields mean 257 literal/length codes and 1 distance code; 19 - 4 announces
        // all 19 code-length entries. Only two codes of one bit can exist, so 19 of them cannot
        // form a code.
        w.header(true, 2).bits(0, 5).bits(0, 5).bits(19 - 4, 4);
        for (int i = 0; i < 19; ++i) w.bits(1, 3);  // 19 codes of one bit
        add("over-subscribed code-length code", w.finish(), "inflate: bad code-length code");
    }
    add("code-length symbol without a code",
        DeflateWriter().header(true, 2).dynamic_header(257, 1, {}).code(20, 5).finish(),
        "inflate: bad code length");
    add("repeat first", DeflateWriter().header(true, 2).dynamic_header(257, 1, {{16, 0}}).finish(),
        "inflate: repeat with no previous length");
    // In the pairs, the first number is a code-length symbol and the second its extra bits. Symbol
    // 18 writes 11 zeros plus the extra value, so two with 127 give 276 lengths where 257 + 1 =
    // 258 are wanted.
    add("zeros past HLIT + HDIST",
        DeflateWriter().header(true, 2).dynamic_header(257, 1, {{18, 127}, {18, 127}}).finish(),
        "inflate: code lengths overrun");
    // 138 + 118 + 1 lengths leave room for one more, but symbol 16 repeats the previous length at
    // least three times, reaching 260.
    add("a repeat past HLIT + HDIST",
        DeflateWriter()
            .header(true, 2)
            .dynamic_header(257, 1, {{18, 127}, {18, 107}, {1, 0}, {16, 0}})
            .finish(),
        "inflate: code lengths overrun");
    // 138 + 118 = 256, and symbol 17 adds at least three zeros: 259, just one above the 258
    // allowed.
    add("a repeat one past HLIT + HDIST",
        DeflateWriter()
            .header(true, 2)
            .dynamic_header(257, 1, {{18, 127}, {18, 107}, {17, 0}})
            .finish(),
        "inflate: code lengths overrun");
    // The code lengths stop short; read on from past the end they would all be zero.
    add("code lengths cut short",
        DeflateWriter().header(true, 2).dynamic_header(257, 1, {{18, 127}}).finish(),
        "inflate: truncated data");
    // 138 + 119 zeros cover all 257 literal/length symbols, including 256, and the single 1 goes
    // to the distance code. A block like this could never end.
    add("no code for symbol 256",
        DeflateWriter()
            .header(true, 2)
            .dynamic_header(257, 1, {{18, 127}, {18, 108}, {1, 0}})
            .finish(),
        "inflate: no end-of-block code");
    // Symbols 0, 1, 2 and 256 all get length 1 (3 + 138 + 115 = 256 entries come before the last
    // of them), while one bit has room for two codes.
    add("over-subscribed literal code",
        DeflateWriter()
            .header(true, 2)
            .dynamic_header(257, 1, {{1, 0}, {1, 0}, {1, 0}, {18, 127}, {18, 104}, {1, 0}, {1, 0}})
            .finish(),
        "inflate: over-subscribed Huffman code");
    // The first 257 lengths give a literal code with only symbol 256, which is accepted; the three
    // distance codes of one bit after it are what must fail.
    add("over-subscribed distance code",
        DeflateWriter()
            .header(true, 2)
            .dynamic_header(257, 3, {{18, 127}, {18, 107}, {1, 0}, {1, 0}, {1, 0}, {1, 0}})
            .finish(),
        "inflate: over-subscribed Huffman code");
    // Literal 0 and end-of-block get two-bit codes 00 and 01; the codes 10 and 11 are unused.
    const std::vector<std::pair<unsigned, unsigned>> incomplete = {
        {2, 0}, {18, 127}, {18, 106}, {2, 0}, {1, 0}};
    // The table itself must be accepted, since it is only incomplete. The error has to come when
    // the data uses the pattern 10, which belongs to no symbol.
    add("an unused literal code",
        DeflateWriter().header(true, 2).dynamic_header(257, 1, incomplete).code(2, 2).finish(),
        "inflate: bad literal/length code or truncated data");
    return v;
}

TEST(Inflate, RefusesMalformedStreamsWithTheirTexts) {
    for (const Refusal& r : refusals()) {
        Bytes out;
        std::string error;
        EXPECT_FALSE(inflate(r.deflate.data(), r.deflate.size(), out, r.limit, &error)) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
        // The limit holds for what was written, not only for the result.
        if (r.limit != 0) {
            EXPECT_LE(out.size(), r.limit) << r.what;
        }
        // A null error string is allowed everywhere.
        EXPECT_FALSE(inflate(r.deflate.data(), r.deflate.size(), out, r.limit, nullptr)) << r.what;
    }
}

// The counterpart of the refusals: forms that a decoder checking too strictly would reject.
TEST(Inflate, AcceptsEdgeFormsOfValidStreams) {
    struct Case {
        const char* what;
        Bytes deflate;
        Bytes expect;
    };
    const std::vector<std::pair<unsigned, unsigned>> incomplete = {
        {2, 0}, {18, 127}, {18, 106}, {2, 0}, {1, 0}};
    // The overlapping copy takes 4 bytes from distance 2, so its last two bytes come from what the
    // same copy has just written. In the dynamic case the codes 00, 00 and 01 give two zero bytes
    // and the end of the block.
    const Case cases[] = {
        {"stored block of length 0", Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}, Bytes{}},
        {"empty stored block, then a fixed one",
         DeflateWriter()
             .bytes({0x00, 0x00, 0x00, 0xFF, 0xFF})
             .header(true, 1)
             .fixed('z')
             .fixed(256)
             .finish(),
         Bytes{'z'}},
        {"overlapping copy repeats the pattern",
         DeflateWriter()
             .header(true, 1)
             .fixed('a')
             .fixed('b')
             .fixed(258)         // length 4
             .fixed_distance(1)  // distance 2
             .fixed(256)
             .finish(),
         bytes_of("ababab")},
        {"an incomplete dynamic code, used only where it has codes",
         DeflateWriter()
             .header(true, 2)
             .dynamic_header(257, 1, incomplete)
             .code(0, 2)
             .code(0, 2)
             .code(1, 2)
             .finish(),
         Bytes{0, 0}},
        {"exactly the limit",
         DeflateWriter()
             .header(true, 1)
             .fixed('a')
             .fixed(285)
             .fixed_distance(0)
             .fixed(256)
             .finish(),
         Bytes(259, 'a')},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::string error;
        // The limit equals the expected size, so each non-empty case also proves that reaching the
        // limit is no failure.
        EXPECT_TRUE(inflate(c.deflate.data(), c.deflate.size(), out, c.expect.size(), &error))
            << c.what << ": " << error;
        EXPECT_EQ(out, c.expect) << c.what;
    }
}

TEST(ZlibDecompress, RefusesBadFramesWithTheirTexts) {
    const Bytes good = zlib_compress(reinterpret_cast<const std::uint8_t*>("hello, hello"), 12);
    // Works on a copy, so each case differs from the good stream in one byte only.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes cut = good;
    cut.resize(cut.size() - 5);  // the trailer and the end of the final block are gone
    // A header is valid when its two bytes, read as one number, divide by 31. 0xF800 and 0x7820
    // both do, so the first is refused for its window size alone and the second for its dictionary
    // flag; 0xF801 leaves a remainder of 1. The Adler-32 cases change the first and the last
    // trailer byte, so a comparison of only part of the value is noticed.
    const struct {
        const char* what;
        Bytes data;
        const char* error;
    } cases[] = {
        {"five bytes", Bytes{0x78, 0x01, 0x03, 0x00, 0x00}, "zlib: stream too short"},
        {"bit 7 of the first byte", Bytes{0xF8, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01},
         "zlib: bad header"},
        {"bit 7 alone (a window above 32 KiB)",
         Bytes{0xF8, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "zlib: bad header"},
        {"method 9", changed(0, 0x79), "zlib: bad header"},
        {"check bits", changed(1, 0x02), "zlib: bad header"},
        {"preset dictionary", Bytes{0x78, 0x20, 0, 0, 0, 0, 0, 0},
         "zlib: preset dictionaries are not supported"},
        {"last byte of the Adler-32", changed(good.size() - 1, good.back() ^ 1),
         "zlib: Adler-32 mismatch"},
        {"first byte of the Adler-32", changed(good.size() - 4, good[good.size() - 4] ^ 0x80),
         "zlib: Adler-32 mismatch"},
    };
    for (const auto& c : cases) {
        Bytes out;
        std::string error;
        EXPECT_FALSE(zlib_decompress(c.data.data(), c.data.size(), out, 0, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    Bytes out;
    std::string error;
    EXPECT_FALSE(zlib_decompress(cut.data(), cut.size(), out, 0, &error));
    // Several inflate texts contain this word; which one appears depends on where the data breaks
    // off, so only the word is checked.
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;

    // Bytes between the final block and the trailer are ignored.
    Bytes padded = good;
    // The two bytes go in just before the four trailer bytes, so the trailer has to be read from
    // the end of the buffer and not from where the final block stops.
    padded.insert(padded.end() - 4, {0xDE, 0xAD});
    ASSERT_TRUE(zlib_decompress(padded.data(), padded.size(), out, 0, &error)) << error;
    EXPECT_EQ(out, bytes_of("hello, hello"));
}

// The expected size is a ceiling, not an allocation: a stream that stops short of it leaves the
// buffer near its own size, and one that would pass it never writes past it.
TEST(ZlibDecompress, ExpectedSizeBoundsTheOutputWithoutReservingIt) {
    const Bytes data(5000, 'x');
    const Bytes z = zlib_compress(data.data(), data.size());
    Bytes out;
    std::string error;
    ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, std::size_t{1} << 30, &error)) << error;
    EXPECT_EQ(out, data);
    // The 5000 bytes may leave some spare room from growth, but nothing near the 1 GiB ceiling.
    EXPECT_LT(out.capacity(), std::size_t{1} << 20);

    // A new vector is needed because `out` already has capacity for 5000 bytes, and emptying a
    // vector does not give that back. The ceiling of 4999 is one byte short, so it is crossed only
    // at the very end of the data.
    Bytes fresh;
    EXPECT_FALSE(zlib_decompress(z.data(), z.size(), fresh, 4999, &error));
    EXPECT_EQ(error, "inflate: more data than the image needs");
    EXPECT_LE(fresh.size(), 4999u);
    EXPECT_LE(fresh.capacity(), 4999u);
}

}  // namespace
}  // namespace vesta::render::png
