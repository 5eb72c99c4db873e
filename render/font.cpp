/*
 * Draws text and boxes into a caller's pixel buffer by reducing both to clipped rectangle fills.
 * The glyphs are strings of dots, indexed by character code in a table built and checked at
 * compile time. draw_text fills the background box first, then finds each character's dots and
 * fills one square per set dot. Bounds checks and blending happen in fill_clipped alone, which
 * fill_rect also uses, so a new drawing routine should go through it too. There is no mutable
 * shared state.
 */
#include "render/font.h"

#include <algorithm>
#include <array>

namespace vesta::render {
namespace {

// Five dots plus one blank column that separates neighbouring glyphs.
constexpr int kCell = 6;  // glyph cell width in dots
constexpr int kRows = 7;
constexpr int kCols = 5;
constexpr char kFirst = 32;
constexpr char kLast = 90;

struct Glyph {
    char c;
    // Row by row from the top: the dot in row r and column c is at r * kCols + c.
    const char* rows;  // 7 rows of 5 dots, '#' set
};

// Codes 32 to 90 that have a glyph; the quotation mark, number sign, dollar sign, ampersand,
// apostrophe, asterisk, semicolon, question mark and at sign have none.
constexpr Glyph kGlyphs[] = {
    {' ', "..................................."}, {'!', "..#....#....#....#....#.........#.."},
    {'%', "##..###..#...#...#...#...#..###..##"}, {'(', "..#...#...#....#....#.....#.....#.."},
    {')', "..#.....#.....#....#....#...#...#.."}, {'+', ".......#....#..#####..#....#......."},
    {',', ".....................##...##...#..."}, {'-', "...............#####..............."},
    {'.', "..........................##...##.."}, {'/', "....#...#....#...#...#....#...#...."},
    {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "#####...#...#.....#.....##...#.###."},
    {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
    {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
    {':', "......##...##........##...##......."}, {'<', "...#...#...#...#.....#.....#.....#."},
    {'=', "..........#####.....#####.........."}, {'>', ".#.....#.....#.....#...#...#...#..."},
    {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...##...#####.#...##...#####."},
    {'C', ".###.#...##....#....#....#...#.###."}, {'D', "###..#..#.#...##...##...##..#.###.."},
    {'E', "######....#....####.#....#....#####"}, {'F', "######....#....####.#....#....#...."},
    {'G', ".###.#...##....#.####...##...#.####"}, {'H', "#...##...##...#######...##...##...#"},
    {'I', ".###...#....#....#....#....#...###."}, {'J', "....#....#....#....##...##...#.###."},
    {'K', "#...##..#.#.#..##...#.#..#..#.#...#"}, {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##...##...##...##...#"}, {'N', "#...###..##.#.##..###...##...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#.#..#..#.#...#"},
    {'S', ".#####....#.....###.....#....#####."}, {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...##...#.#.#...#.."},
    {'W', "#...##...##...##...##.#.###.###...#"}, {'X', "#...##...#.#.#...#...#.#.#...##...#"},
    {'Y', "#...##...#.#.#...#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
};

// The value initialisation leaves codes without a glyph as null pointers, which glyph_for passes
// on as "no glyph".
constexpr std::array<const char*, kLast - kFirst + 1> make_table() {
    std::array<const char*, kLast - kFirst + 1> t{};
    for (const Glyph& g : kGlyphs) t[g.c - kFirst] = g.rows;
    return t;
}
constexpr auto kTable = make_table();

// draw_text reads 35 characters from each string without looking for its end, so a short one would
// be read past its terminator. Checking here turns a typing slip in the table into a build error.
constexpr bool rows_well_formed() {
    for (const Glyph& g : kGlyphs) {
        int n = 0;
        while (g.rows[n] != '\0') {
            if (g.rows[n] != '#' && g.rows[n] != '.') return false;
            ++n;
        }
        if (n != kRows * kCols) return false;
    }
    return true;
}
static_assert(rows_well_formed(), "every glyph has 7 rows of 5 dots");
static_assert(sizeof(kGlyphs) / sizeof(kGlyphs[0]) == 50);

// Folding to capitals comes before the range check because lower-case codes lie above kLast. Codes
// from 128 up are rejected whether char is signed (negative, below kFirst) or unsigned (above
// kLast).
const char* glyph_for(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < kFirst || c > kLast) return nullptr;
    return kTable[c - kFirst];
}

// Weighted mean rounded to the nearest integer: 255 over 0 with a = 128 gives (32640 + 127) / 255
// = 128. For 8-bit inputs the sum is at most 65152, so it cannot overflow.
u32 blend_channel(u32 src, u32 dst, u32 a) {
    return (src * a + dst * (255 - a) + 127) / 255;
}

// The rectangle in 64-bit coordinates, so that edges near the ends of the int range (or a
// scaled text far outside the buffer) clip instead of wrapping.
void fill_clipped(u32* pixels, unsigned stride, unsigned width, unsigned height, i64 x, i64 y,
                  i64 w, i64 h, u32 color) {
    if (pixels == nullptr || w <= 0 || h <= 0) return;
    const u32 a = color >> 24;
    if (a == 0) return;
    const i64 x0 = std::max<i64>(x, 0);
    const i64 y0 = std::max<i64>(y, 0);
    const i64 x1 = std::min<i64>(x + w, width);
    const i64 y1 = std::min<i64>(y + h, height);
    // A rectangle wholly outside leaves its start at or past its end. Returning here keeps
    // std::fill from getting a reversed range.
    if (x0 >= x1 || y0 >= y1) return;
    for (i64 row = y0; row < y1; ++row) {
        u32* p = pixels + static_cast<size_t>(row) * stride;
        if (a == 0xFF) {
            std::fill(p + x0, p + x1, color);
            continue;
        }
        for (i64 col = x0; col < x1; ++col) {
            const u32 d = p[col];
            const u32 r = blend_channel(color & 0xFF, d & 0xFF, a);
            const u32 g = blend_channel((color >> 8) & 0xFF, (d >> 8) & 0xFF, a);
            const u32 b = blend_channel((color >> 16) & 0xFF, (d >> 16) & 0xFF, a);
            // The old alpha is ignored and the result is opaque, even over a transparent pixel.
            p[col] = r | (g << 8) | (b << 16) | 0xFF000000u;
        }
    }
}

}  // namespace

bool has_glyph(char c) {
    return glyph_for(c) != nullptr;
}

// Counts the blank column after the last character but not the background box, which is one dot
// wider.
unsigned text_width(std::string_view text, unsigned scale) {
    return static_cast<unsigned>(text.size()) * scale * kCell;
}

unsigned text_height(unsigned scale) {
    return scale * 8;
}

void fill_rect(u32* pixels, unsigned stride, unsigned width, unsigned height, int x, int y, int w,
               int h, u32 color) {
    // The ints widen to 64 bits in this call, before any x + w is formed.
    fill_clipped(pixels, stride, width, height, x, y, w, h, color);
}

void draw_text(u32* pixels, unsigned stride, unsigned width, unsigned height, int x, int y,
               std::string_view text, const TextStyle& style) {
    const i64 s = style.scale;
    if (pixels == nullptr || s <= 0 || text.empty()) return;
    const i64 n = static_cast<i64>(text.size());
    // The box starts one dot up and left of the text. Its right and bottom margins are the blank
    // column and row of the cells: for n characters it ends at x + 6sn, while the last dot column
    // ends one dot earlier. It must be filled before the dots, or it would cover them.
    if (style.background != 0)
        fill_clipped(pixels, stride, width, height, x - s, y - s, s * (kCell * n + 1), s * 9,
                     style.background);
    for (i64 i = 0; i < n; ++i) {
        const char* rows = glyph_for(text[static_cast<size_t>(i)]);
        // Positions come from i and not from a running cursor, so skipping a character still
        // leaves its cell empty.
        if (rows == nullptr) continue;
        const i64 cx = x + kCell * s * i;
        // Cells only move right, so nothing after this one can be visible. A cell off the left
        // edge is merely skipped, since later ones may come into view.
        if (cx >= i64{width}) break;
        if (cx + kCell * s <= 0) continue;
        // The dot squares do not overlap, so a translucent colour is blended once per pixel. Dots
        // above or below the buffer are dropped by fill_clipped.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                if (rows[r * kCols + c] == '#')
                    fill_clipped(pixels, stride, width, height, cx + s * c, y + s * r, s, s,
                                 style.color);
    }
}

}  // namespace vesta::render
