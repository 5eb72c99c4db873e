// The built-in font and box fill, drawn into small buffers with a guard border around them so
// that any write outside the buffer shows.
#include "render/font.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace vesta::render {
namespace {

// The fill code leaves alpha 0xFF on every pixel it writes, so a stray write can never look like
// this value.
constexpr u32 kGuard = 0x5A5A5A5A;
constexpr u32 kBlack = 0xFF000000;
constexpr u32 kWhite = 0xFFFFFFFF;

// A width x height picture inside a buffer with `border` guard pixels on every side.
struct Canvas {
    // Sizes are in pixels, and width and height leave out the border. The stride includes it on
    // both sides, so it is wider than the picture, and code that mixed up stride and width would
    // draw in the wrong place.
    unsigned width, height, border;
    unsigned stride;
    std::vector<u32> buffer;

    Canvas(unsigned w, unsigned h, u32 fill = kBlack, unsigned b = 8)
        : width(w), height(h), border(b), stride(w + 2 * b), buffer(size_t{stride} * (h + 2 * b)) {
        // The whole buffer becomes guard first, then the picture is painted over the middle, which
        // leaves the border as guard.
        std::fill(buffer.begin(), buffer.end(), kGuard);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) at(x, y) = fill;
    }
    // Picture pixel (0, 0), `border` rows down and `border` columns in. The drawing code gets only
    // this pointer, so small overruns in any direction still land inside the buffer.
    u32* pixels() { return &buffer[size_t{border} * stride + border]; }
    u32& at(unsigned x, unsigned y) { return buffer[size_t{y + border} * stride + x + border]; }
    bool guard_intact() const {
        for (unsigned y = 0; y < height + 2 * border; ++y)
            for (unsigned x = 0; x < stride; ++x) {
                // Picture pixels may hold anything; only the border is compared.
                const bool inside =
                    x >= border && x < border + width && y >= border && y < border + height;
                if (!inside && buffer[size_t{y} * stride + x] != kGuard) return false;
            }
        return true;
    }
    void text(int x, int y, const std::string& s, TextStyle style) {
        draw_text(pixels(), stride, width, height, x, y, s, style);
    }
    void rect(int x, int y, int w, int h, u32 color) {
        fill_rect(pixels(), stride, width, height, x, y, w, h, color);
    }
    // The picture as rows of '#' (not black) and '.' (black).
    std::string dots(unsigned x0, unsigned y0, unsigned w, unsigned h) {
        // Only exact opaque black counts as '.', so the canvas must have been filled with kBlack
        // for the pattern to mean anything.
        std::string out;
        for (unsigned y = y0; y < y0 + h; ++y) {
            for (unsigned x = x0; x < x0 + w; ++x) out += at(x, y) == kBlack ? '.' : '#';
            out += '\n';
        }
        return out;
    }
    // Compares this canvas's area, so the other must be at least as large. The borders are not
    // compared.
    bool same_picture(Canvas& other) {
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                if (at(x, y) != other.at(x, y)) return false;
        return true;
    }
};

TEST(Font, SizesFollowTheCellAndScale) {
    EXPECT_EQ(text_width("", 3), 0u);
    EXPECT_EQ(text_width("FPS", 1), 18u);
    EXPECT_EQ(text_width("FPS", 4), 72u);
    EXPECT_EQ(text_height(1), 8u);
    EXPECT_EQ(text_height(5), 40u);
}

TEST(Font, FiftyGlyphsAndNineGaps) {
    int glyphs = 0;
    std::string missing;
    for (int c = 32; c <= 90; ++c) {
        if (has_glyph(static_cast<char>(c)))
            ++glyphs;
        else
            missing += static_cast<char>(c);
    }
    EXPECT_EQ(glyphs, 50);
    EXPECT_EQ(missing, "\"#$&'*;?@");
    EXPECT_TRUE(has_glyph('q')) << "lower case maps onto the capitals";
    // The code just after 'Z', and so the first one past the table.
    EXPECT_FALSE(has_glyph('['));
    EXPECT_FALSE(has_glyph('\x7f'));
    // Negative where char is signed, so this catches an index taken before the range check.
    EXPECT_FALSE(has_glyph('\x80'));
}

TEST(Font, GlyphsAsDrawn) {
    Canvas c(24, 8);
    c.text(0, 0, "A4%", {kWhite, 0, 1});
    // Three cells of 6 columns: the sixth column of each and the eighth row stay blank.
    EXPECT_EQ(c.dots(0, 0, 18, 8),
              ".###.....#..##..#.\n"
              "#...#...##..##..#.\n"
              "#...#..#.#.....#..\n"
              "#####.#..#....#...\n"
              "#...#.#####..#....\n"
              "#...#....#..#..##.\n"
              "#...#....#..#..##.\n"
              "..................\n");
}

TEST(Font, EveryGlyphStaysInsideItsFiveBySevenDots) {
    for (int code = 32; code <= 90; ++code) {
        // The canvas is exactly one cell, so the blank column x = 5 and the blank row y = 7 are
        // its right and bottom edges.
        Canvas c(6, 8);
        c.text(0, 0, std::string(1, static_cast<char>(code)), {kWhite, 0, 1});
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned x = 0; x < 6; ++x)
                if (x == 5 || y == 7) {
                    EXPECT_EQ(c.at(x, y), kBlack) << "code " << code;
                }
    }
}

TEST(Font, ScaleMagnifiesEveryDot) {
    std::string all;
    for (int code = 32; code <= 90; ++code) all += static_cast<char>(code);
    // 59 codes from 32 to 90, including those without a glyph, at 6 pixels each.
    Canvas one(6 * 59, 8);
    one.text(0, 0, all, {kWhite, 0, 1});
    Canvas three(6 * 59 * 3, 24);
    three.text(0, 0, all, {kWhite, 0, 3});
    // At scale 3 each dot is a 3 x 3 square, so pixel (x, y) must match pixel (x / 3, y / 3) of
    // the small picture. Gaps and cell spacing are covered by the same rule.
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < 6 * 59 * 3; ++x)
            ASSERT_EQ(three.at(x, y), one.at(x / 3, y / 3)) << x << "," << y;
}

TEST(Font, LowerCaseDrawsAsCapitals) {
    Canvas lower(40, 10), upper(40, 10);
    lower.text(1, 1, "fps", {kWhite, 0, 1});
    upper.text(1, 1, "FPS", {kWhite, 0, 1});
    EXPECT_TRUE(lower.same_picture(upper));
}

TEST(Font, CharactersWithoutAGlyphKeepTheirCell) {
    // The first two are null entries inside the table, the others lie below and above its range. A
    // space does have a glyph, one with no dots, so it serves as the reference.
    for (const char* gap : {"?", "@", "\x01", "~"}) {
        Canvas with_gap(30, 8), spaced(30, 8);
        with_gap.text(0, 0, std::string("A") + gap + "B", {kWhite, 0, 1});
        spaced.text(0, 0, "A B", {kWhite, 0, 1});
        EXPECT_TRUE(with_gap.same_picture(spaced)) << "gap " << int(gap[0]);
    }
}

TEST(Font, BackgroundBoxHasOneDotOfMargin) {
    Canvas c(40, 20, kBlack);
    c.text(4, 4, "I", {0x00FFFFFF, 0xFF0000FFu, 2});  // invisible text, red box
    // s x (6n + 1) by s x 9 at (x - s, y - s): 14 x 18 from (2, 2).
    for (unsigned y = 0; y < 20; ++y)
        for (unsigned x = 0; x < 40; ++x) {
            const bool in_box = x >= 2 && x < 16 && y >= 2 && y < 20;
            // With R in the low byte, 0xFF0000FF is opaque red.
            EXPECT_EQ(c.at(x, y), in_box ? 0xFF0000FFu : kBlack) << x << "," << y;
        }
}

TEST(Font, ColourRules) {
    struct Case {
        const char* what;
        TextStyle style;
        u32 corner;  // the box's top-left pixel (a margin pixel)
        bool dots;   // the glyph's dots changed
    };
    const Case cases[] = {
        {"alpha 0 text, opaque box: only the box",
         {0x00FFFFFF, 0xFF00FF00u, 1},
         0xFF00FF00u,
         false},
        {"background 0: no box", {kWhite, 0, 1}, kBlack, true},
        {"background with alpha 0: nothing", {kWhite, 0x00FFFFFFu, 1}, kBlack, true},
        {"scale 0 draws nothing", {kWhite, 0xFF00FF00u, 0}, kBlack, false},
        {"negative scale draws nothing", {kWhite, 0xFF00FF00u, -2}, kBlack, false},
    };
    for (const Case& k : cases) {
        Canvas c(20, 12);
        c.text(2, 2, "I", k.style);
        // At scale 1 the box starts at (1, 1), one dot outside the text origin. The top row of 'I'
        // is .###., so its middle dots begin at x = 3 and (3, 2) is a set dot.
        EXPECT_EQ(c.at(1, 1), k.corner) << k.what;
        // A dot counts as drawn only if it differs from both the black canvas and the box. The
        // corner test is what makes the first case false, where the box covers (3, 2) but the text
        // is invisible.
        EXPECT_EQ(c.at(3, 2) != kBlack && c.at(3, 2) != c.at(1, 1), k.dots) << k.what;
        EXPECT_TRUE(c.guard_intact()) << k.what;
    }
}

TEST(Font, HalfAlphaWhiteOverBlack) {
    Canvas c(4, 4, 0x00000000);
    c.rect(0, 0, 4, 4, 0x80FFFFFF);
    // (255 x 128 + 0 + 127) / 255 = 128, or 0x80, in each channel. The canvas started with alpha
    // 0, yet the result is opaque.
    EXPECT_EQ(c.at(2, 2), 0xFF808080u);
    // Over a coloured pixel, channel by channel.
    Canvas d(2, 2, 0x00204060);
    // Red is in the low byte. By the formula below red becomes 72, green 80 and blue 72, so the
    // pixel ends as 0xFF485048.
    d.rect(0, 0, 2, 2, 0x40C08000);
    const auto mix = [](u32 s, u32 t) { return (s * 0x40 + t * (255 - 0x40) + 127) / 255; };
    EXPECT_EQ(d.at(1, 1),
              mix(0x00, 0x60) | (mix(0x80, 0x40) << 8) | (mix(0xC0, 0x20) << 16) | 0xFF000000u);
}

TEST(Font, ClipsAtEveryEdgeAndTouchesNothingOutside) {
    // The text is 36 x 14 pixels of dots and cells at scale 2, larger than the canvas, so these
    // positions cross single edges and corners or miss it entirely to the left or above.
    const int edges[][2] = {{-7, -5}, {-100, 3}, {3, -100}, {15, 5}, {18, 9}, {-3, 9}, {0, 0}};
    for (const auto& e : edges) {
        Canvas c(20, 12);
        // The translucent box takes the blending path and the opaque text the plain store, so both
        // are checked for clipping.
        c.text(e[0], e[1], "W%0", {kWhite, 0xC0000000u, 2});
        EXPECT_TRUE(c.guard_intact()) << e[0] << "," << e[1];
    }
    // A clipped glyph keeps the dots that fall inside: 'I' drawn one dot column left of the
    // buffer shows its middle column at x = 1.
    Canvas c(10, 10);
    c.text(-1, 0, "I", {kWhite, 0, 1});
    EXPECT_EQ(c.dots(0, 0, 4, 7), "###.\n.#..\n.#..\n.#..\n.#..\n.#..\n###.\n");
}

TEST(Font, RectanglesNearTheEndsOfTheIntRangeClip) {
    Canvas c(16, 16);
    // As ints x + w would overflow here and could wrap to a negative right edge.
    c.rect(INT_MAX - 4, 0, INT_MAX, 4, kWhite);
    // The right edge is INT_MIN + INT_MAX = -1, just short of the first column.
    c.rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, kWhite);
    // This rectangle has no width and the next a negative height; both must draw nothing.
    c.rect(4, 4, 0, 5, kWhite);
    c.rect(4, 4, 5, -1, kWhite);
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) EXPECT_EQ(c.at(x, y), kBlack);
    c.rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFF00FF00u);  // still ends left of 0
    c.rect(-8, -8, INT_MAX, INT_MAX, 0xFF00FF00u);            // covers everything
    EXPECT_EQ(c.at(15, 15), 0xFF00FF00u);
    EXPECT_TRUE(c.guard_intact());
    c.text(INT_MAX - 3, INT_MAX - 3, "MANY WORDS", {kWhite, 0xFF0000FFu, 100});
    // The box starts 100 pixels before INT_MIN, which only the 64-bit coordinates can hold. The
    // text is 6000 pixels wide and still ends far left of the buffer.
    c.text(INT_MIN, INT_MIN, "MANY WORDS", {kWhite, 0xFF0000FFu, 100});
    EXPECT_TRUE(c.guard_intact());
}

TEST(Font, NullBufferIsIgnored) {
    // There is nothing to compare afterwards; the test passes if neither call touches memory
    // through the null pointer.
    fill_rect(nullptr, 10, 10, 10, 0, 0, 5, 5, kWhite);
    draw_text(nullptr, 10, 10, 10, 0, 0, "A", {kWhite, kWhite, 1});
}

}  // namespace
}  // namespace vesta::render
