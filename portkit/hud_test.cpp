// The widescreen HUD correction on hand-built frames: which pieces are HUD, how they group,
// where they are anchored and how far they are squeezed; the override file as read and written.
#include "portkit/hud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "gdrom/testing/temp_dir.h"

namespace portkit::hud {
namespace {

namespace render = vesta::render;
using vesta::gdrom::testing::TempDir;

// The piece types as they sit in the control word, from bit 29 up.
constexpr u32 kSprite = 5u << 29;
constexpr u32 kPolygon = 4u << 29;
// Squeezes by (4/3) / (16/9) = 0.75, the factor behind most expected numbers below.
constexpr float k16x9 = 16.0f / 9.0f;

// One piece of a hand-built frame: a rectangle of four vertices.
struct Piece {
    // Both x come first, then both y, unlike Override, which lists x0, y0, x1, y1.
    float x0, x1, y0, y1;
    // Pieces that leave this out share one depth, so two sprites form a layer of two and a lone
    // one falls short of min_per_depth.
    float z = 5;
    u32 tcw = 0;          // textured when not 0
    u32 type = kSprite;   // or kPolygon
    // The right-hand vertices then lie 1 deeper than the left-hand ones, which fails the test for
    // one exact z.
    bool tilted = false;  // its vertices at two depths
    u32 list = render::kListTranslucent;
};

// Gives each piece four vertices of its own, appended in the order given, so piece n owns vertices
// 4n to 4n + 3. Its first two are the left edge and its last two the right edge; tests that index
// vertices directly rely on this.
render::Frame frame_of(const std::vector<Piece>& pieces) {
    render::Frame f;
    for (const Piece& p : pieces) {
        render::Polygon poly;
        poly.first = u32(f.vertices.size());
        poly.count = 4;
        // Without the textured bit `correct` takes the piece's key as 0.
        poly.pcw = p.type | (p.tcw ? render::pcw::kTextured : 0u);
        poly.tcw = p.tcw;
        const float zb = p.tilted ? p.z + 1 : p.z;
        f.vertices.push_back({p.x0, p.y1, p.z});
        f.vertices.push_back({p.x0, p.y0, p.z});
        f.vertices.push_back({p.x1, p.y0, zb});
        f.vertices.push_back({p.x1, p.y1, zb});
        f.lists[p.list].push_back(poly);
    }
    return f;
}

// The x range of each piece, in the order they were given.
std::vector<std::pair<float, float>> x_ranges(const render::Frame& f,
                                              const std::vector<Piece>& pieces) {
    std::vector<std::pair<float, float>> out;
    // A frame keeps its lists apart, so a cursor for each list finds the next piece. This works
    // because `correct` neither reorders nor removes polygons.
    std::array<std::size_t, render::kListCount> next{};
    for (const Piece& p : pieces) {
        const render::Polygon& poly = f.lists[p.list][next[p.list]++];
        // Starting from the infinities lets the first vertex set both ends.
        float lo = INFINITY, hi = -INFINITY;
        for (u32 i = 0; i < poly.count; ++i) {
            lo = std::min(lo, f.vertices[poly.first + i].x);
            hi = std::max(hi, f.vertices[poly.first + i].x);
        }
        out.push_back({lo, hi});
    }
    return out;
}

// Takes the text through a real file and `Overrides::load`, so the cases that use it exercise the
// parser too. The folder is needed only while loading; the entries live in memory.
Overrides overrides_of(const std::string& text) {
    TempDir dir;
    Overrides o;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(o.load(dir.write("hud_overrides.ini", text), &error)) << error;
    return o;
}

// Keeps the rule's defaults, on which the expected values depend: the cases below count on a
// max_width of 600 and a min_per_depth of 2.
PortInfo::HudRule rule() {
    PortInfo::HudRule r;
    r.enabled = true;
    return r;
}

// Filled in by position, so a case that changes a late field has to spell out the ones before it.
struct Case {
    const char* name;
    std::vector<Piece> pieces;
    // Compared for exact equality. With a factor of 0.75 and these coordinates the results are
    // exact in single precision, so no tolerance is needed.
    std::vector<std::pair<float, float>> want;  // each piece's x range afterwards
    // Counts pieces, not vertices or groups; pieces left alone or stretched do not add to it.
    u64 corrected;
    std::string overrides = "";
    bool edges = true;
    bool polygons = false;
    float aspect = k16x9;
    bool widescreen = true;
};

// Two HUD sprites share each depth below (min_per_depth 2) unless a case says otherwise.
TEST(HudCorrect, AnchorGroupingAndSqueeze) {
    // Each range follows from anchor + (x - anchor) * 0.75. For 600..620 the centre 610 lies in
    // the right third, so the anchor is 640 and the ends become 640 - 30 = 610 and 640 - 15 = 625.
    // For 300..340 the anchor is 320 and 20 to each side becomes 15. For 8..24 the anchor is 0,
    // giving 6..18. In the grouping cases the second piece shows whether it was joined, because
    // its anchor changes with the group's centre.
    const Case cases[] = {
        {"right edge: 600..620 becomes 610..625",
         {{600, 620, 10, 20}, {600, 620, 400, 410}},
         {{610, 625}, {610, 625}},
         2},
        {"centre: 300..340 becomes 305..335",
         {{300, 340, 10, 20}, {300, 340, 400, 410}},
         {{305, 335}, {305, 335}},
         2},
        {"left edge: 8..24 becomes 6..18",
         {{8, 24, 10, 20}, {8, 24, 400, 410}},
         {{6, 18}, {6, 18}},
         2},
        // Alone, the second digit's centre (217) would pin it to the centre; with its
        // neighbour two pixels away the group's centre (211) pins both to the left edge.
        {"two digits 2 apart on a line move together",
         {{200, 210, 10, 20}, {212, 222, 10, 20}},
         {{150, 157.5f}, {159, 166.5f}},
         2},
        {"digits side by side, same top and bottom, gap within 1.5 heights",
         {{420, 430, 10, 20}, {444, 454, 10, 20}},
         {{475, 482.5f}, {493, 500.5f}},
         2},
        {"a gap wider than 1.5 heights splits them",
         {{200, 210, 10, 20}, {226, 236, 10, 20}},
         {{150, 157.5f}, {249.5f, 257}},
         2},
        {"vertically apart: not grouped",
         {{200, 210, 10, 20}, {211, 222, 30, 40}},
         {{150, 157.5f}, {238.25f, 246.5f}},
         2},
        {"center layout: every piece squeezed around 320",
         {{600, 620, 10, 20}, {8, 24, 10, 20}},
         {{530, 545}, {86, 98}},
         2,
         "",
         false},
        {"not widescreen: nothing moves",
         {{600, 620, 10, 20}, {600, 620, 400, 410}},
         {{600, 620}, {600, 620}},
         0,
         "",
         true,
         false,
         4.0f / 3.0f,
         false},
        {"a sprite at two depths is never HUD",
         {{600, 620, 10, 20, 5, 0, kSprite, true}, {600, 620, 400, 410, 5, 0, kSprite, true}},
         {{600, 620}, {600, 620}},
         0},
        {"one sprite at depth 5 is not enough", {{600, 620, 10, 20, 5}}, {{600, 620}}, 0},
        {"one sprite at depth 1000 is", {{600, 620, 10, 20, 1000}}, {{610, 625}}, 1},
        {"a second sprite at exactly the same depth makes both HUD",
         {{600, 620, 10, 20, 5}, {600, 620, 400, 410, 5.0001f}, {600, 620, 200, 210, 5}},
         {{610, 625}, {600, 620}, {610, 625}},
         2},
        {"wider than max_width: not HUD", {{0, 640, 0, 100, 2000}}, {{0, 640}}, 0},
        {"a layer covering more than max_area is scenery",
         {{0, 600, 0, 400, 5}, {20, 40, 450, 470, 5}},
         {{0, 600}, {20, 40}},
         0},
        {"polygons are not HUD by default",
         {{600, 620, 10, 20, 1000, 0, kPolygon}},
         {{600, 620}},
         0},
        {"polygons are HUD when the rule says so",
         {{600, 620, 10, 20, 1000, 0, kPolygon}},
         {{610, 625}},
         1,
         "",
         true,
         true},
        {"an override pins a centred piece to the left",
         {{300, 340, 10, 20}, {300, 340, 400, 410}},
         {{225, 255}, {305, 335}},
         2,
         "rect=290,0,350,30 anchor=left\n"},
        {"an override reaches a lone piece and a polygon",
         {{300, 340, 10, 20, 5, 0, kPolygon}},
         {{385, 415}},
         1,
         "rect=290,0,350,30 anchor=right\n"},
        {"an override with tcw takes only that texture",
         {{300, 340, 10, 20, 5, 0x1234}, {300, 340, 12, 22, 5, 0x5678}},
         {{225, 255}, {305, 335}},
         2,
         "rect=0,0,640,480 anchor=left tcw=0x1234\n"},
        {"a wide piece is HUD only through a full override",
         {{0, 640, 0, 100, 2000}, {0, 640, 200, 300, 2000}},
         {{80, 560}, {0, 640}},
         1,
         "rect=0,0,640,480 anchor=left\n"
         "rect=0,0,640,150 anchor=center full=1\n"},
        {"later lines win",
         {{300, 340, 10, 20}, {300, 340, 400, 410}},
         {{385, 415}, {385, 415}},
         2,
         "rect=0,0,640,480 anchor=left\n"
         "rect=0,0,640,480 anchor=right\n"},
        {"a last stretch line over the whole screen leaves every piece alone",
         {{600, 620, 10, 20}, {300, 340, 400, 410}, {0, 640, 0, 100, 2000}},
         {{600, 620}, {300, 340}, {0, 640}},
         0,
         "rect=0,0,100,100 anchor=left\n"
         "rect=0,0,640,480 anchor=stretch full=1\n"},
        {"pieces of different overrides do not group",
         {{200, 210, 10, 20}, {212, 222, 10, 20}},
         {{150, 157.5f}, {239, 246.5f}},
         2,
         "rect=211,0,230,30 anchor=center\n"},
        // The grouping rules at their limits. Alone, the first piece of each pair is pinned
        // left and the second centred; grouped, the group's centre decides for both.
        {"a horizontal gap of exactly 3 with the pieces overlapping vertically: grouped",
         {{200, 210, 10, 20}, {213, 223, 15, 40}},
         {{150, 157.5f}, {159.75f, 167.25f}},
         2},
        {"a horizontal gap of 3.5: apart",
         {{200, 210, 10, 20}, {213.5f, 223.5f, 15, 40}},
         {{150, 157.5f}, {240.125f, 247.625f}},
         2},
        {"one piece's bottom on the other's top: grouped",
         {{200, 210, 10, 20}, {211, 221, 20, 30}},
         {{150, 157.5f}, {158.25f, 165.75f}},
         2},
        {"2 pixels below, 1 pixel across: apart",
         {{200, 210, 10, 20}, {211, 221, 22, 32}},
         {{150, 157.5f}, {238.25f, 245.75f}},
         2},
        {"a short piece 1 pixel above the next, 1 pixel across: apart",
         {{200, 210, 10, 12}, {211, 221, 13, 40}},
         {{150, 157.5f}, {238.25f, 245.75f}},
         2},
        {"tops and bottoms exactly 4 apart, a gap of 10 under 1.5 heights: grouped",
         {{200, 210, 10, 20}, {220, 230, 14, 24}},
         {{230, 237.5f}, {245, 252.5f}},
         2},
        {"tops 2 apart but bottoms 10 apart: apart",
         {{200, 210, 10, 20}, {220, 230, 12, 30}},
         {{150, 157.5f}, {245, 252.5f}},
         2},
        {"a gap of exactly 1.5 heights: grouped",
         {{200, 210, 10, 20}, {225, 235, 10, 20}},
         {{230, 237.5f}, {248.75f, 256.25f}},
         2},
        {"the taller piece's height sets the gap allowed",
         {{200, 210, 10, 20}, {228, 238, 8, 22}},
         {{230, 237.5f}, {251, 258.5f}},
         2},
        // Here the second piece is the left one: grouped, both are pinned left.
        {"thin pieces 4 apart, overlapping across: grouped",
         {{200, 230, 10, 10.5f}, {150, 210, 14, 14.5f}},
         {{150, 172.5f}, {112.5f, 157.5f}},
         2},
        // |-1e-10 - 4| is 4 in single precision, so the rule joins these two.
        {"tops 4 apart as single precision rounds it: grouped",
         {{200, 230, -1e-10f, -1e-10f}, {150, 210, 4, 4}},
         {{150, 172.5f}, {112.5f, 157.5f}},
         2},
        // What counts as HUD, at the limits.
        {"a polygon does not count towards a sprite's depth",
         {{600, 620, 10, 20, 5}, {600, 620, 400, 410, 5, 0, kPolygon}},
         {{600, 620}, {600, 620}},
         0},
        {"exactly max_width wide: HUD", {{20, 620, 10, 20, 1000}}, {{95, 545}}, 1},
        {"exactly max_width wide: an override without full applies",
         {{20, 620, 10, 20, 5}},
         {{15, 465}},
         1,
         "rect=0,0,640,480 anchor=left\n"},
        {"an override that holds only the piece's centre",
         {{300, 340, 10, 20, 5}},
         {{225, 255}},
         1,
         "rect=315,12,325,18 anchor=left\n"},
        {"a vertex parameter is not a piece",
         {{600, 620, 10, 20, 1000, 0, 7u << 29}},
         {{600, 620}},
         0,
         "rect=0,0,640,480 anchor=left\n",
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because `correct` moves the vertices in place.
        render::Frame f = frame_of(c.pieces);
        PortInfo::HudRule r = rule();
        r.polygons = c.polygons;
        const Overrides o = overrides_of(c.overrides);
        Stats stats;
        // With no snapshot the function stops after the squeeze, so these cases cover the vertices
        // and the count alone.
        correct(f, r, c.aspect, c.edges, c.widescreen, o, nullptr, stats);
        EXPECT_EQ(x_ranges(f, c.pieces), c.want);
        EXPECT_EQ(stats.corrected, c.corrected);
        // y, z and the texture coordinates never move.
        const render::Frame before = frame_of(c.pieces);
        // The x values were checked above, so only the coordinates that must stay put are compared
        // with a freshly built frame.
        for (std::size_t i = 0; i < f.vertices.size(); ++i) {
            EXPECT_EQ(f.vertices[i].y, before.vertices[i].y);
            EXPECT_EQ(f.vertices[i].z, before.vertices[i].z);
        }
    }
}

// The squeeze is one fused multiply-add, so the result is the same on every host. At this x a
// separate multiply and add round differently.
TEST(HudCorrect, SqueezeIsOneFusedMultiplyAdd) {
    const float aspect = 21.0f / 9.0f;
    // The same expression `correct` evaluates, about 0.571. It is not a round binary fraction, so
    // rounding shows.
    const float s = (4.0f / 3.0f) / aspect;
    const float x = 97.680191f;
    // Volatile forces the product to be rounded to a float before the addition, so the compiler
    // cannot fuse the two steps itself.
    volatile float product = (x - 320.0f) * s;
    // Checks the test's own premise: if both ways gave the same value here, the final comparison
    // would prove nothing.
    ASSERT_NE(product + 320.0f, std::fma(x - 320.0f, s, 320.0f));
    // Alone at its depth, so it needs the depth of 1000 to be HUD. Its centre is about 299, inside
    // the middle third.
    const std::vector<Piece> pieces = {{x, 500, 10, 20, 1000}};  // centred: anchored at 320
    render::Frame f = frame_of(pieces);
    Stats stats;
    correct(f, rule(), aspect, true, true, Overrides{}, nullptr, stats);
    EXPECT_EQ(x_ranges(f, pieces)[0].first, std::fma(x - 320.0f, s, 320.0f));
}

// Checks what lands in the snapshot and in which order: candidates while pieces are classified,
// then the groups, then the stretch overrides.
TEST(HudCorrect, SnapshotBoxes) {
    const std::vector<Piece> pieces = {
        {200, 210, 10, 20, 5, 0x11},                             // grouped with the next
        {212, 222, 10, 20, 5, 0x22},   {100, 140, 300, 340, 7},  // a candidate: alone at its depth
        {500, 520, 440, 460, 5, 0x33},                           // under a stretch override
        {530, 540, 445, 455, 5, 0x44},                           // the same override
    };
    render::Frame f = frame_of(pieces);
    // Holds the centres of the last two pieces, (510, 450) and (535, 450), and of no other piece.
    const Overrides o = overrides_of("rect=490,430,560,470 anchor=stretch\n");
    Snapshot snap;
    Stats stats;
    correct(f, rule(), k16x9, true, true, o, &snap, stats);
    // The stretched pieces are HUD but do not move, so only the two grouped ones count.
    EXPECT_EQ(stats.corrected, 2u);
    ASSERT_EQ(snap.boxes.size(), 3u);
    // Depth 7 has one sprite, short of min_per_depth, so the piece is offered as a candidate and
    // its bounds stay as drawn.
    const Box& candidate = snap.boxes[0];
    EXPECT_FALSE(candidate.hud);
    EXPECT_EQ(candidate.anchor, 4);
    EXPECT_EQ(candidate.src_x0, 100);
    EXPECT_EQ(candidate.x1, 140);
    // The joined range is 200..222 with centre 211, hence the left anchor: 200 becomes 150 and 222
    // becomes 166.5.
    const Box& group = snap.boxes[1];
    EXPECT_TRUE(group.hud);
    EXPECT_EQ(group.anchor, 1);
    EXPECT_EQ(group.override_index, -1);
    EXPECT_EQ(group.src_x0, 200);
    EXPECT_EQ(group.src_x1, 222);
    EXPECT_EQ(group.x0, 150);
    EXPECT_EQ(group.x1, 166.5f);
    // Both members' keys, in Item order.
    EXPECT_EQ(group.tcw, (std::vector<u32>{0x11, 0x22}));
    // One box for both pieces of the override, spanning 500..540 by 440..460, with the corrected
    // bounds equal to the drawn ones.
    const Box& stretch = snap.boxes[2];
    EXPECT_TRUE(stretch.hud);
    EXPECT_EQ(stretch.anchor, 4);
    EXPECT_EQ(stretch.override_index, 0);
    EXPECT_EQ(stretch.src_x0, 500);
    EXPECT_EQ(stretch.src_x1, 540);
    EXPECT_EQ(stretch.x1, 540);
    EXPECT_EQ(stretch.src_y0, 440);
    EXPECT_EQ(stretch.src_y1, 460);
    EXPECT_EQ(stretch.tcw, (std::vector<u32>{0x33, 0x44}));
    // Only squeezed pieces are listed, not candidates or stretched ones. The second starts at 212
    // * 0.75 = 159.
    ASSERT_EQ(snap.pieces.size(), 2u);
    EXPECT_EQ(snap.pieces[1].src_x0, 212);
    EXPECT_EQ(snap.pieces[1].x0, 159);
    EXPECT_EQ(snap.pieces[1].tcw, (std::vector<u32>{0x22}));
    EXPECT_EQ(snap.aspect, k16x9);
    EXPECT_TRUE(snap.edges);
}

// Pieces with a vertex that is not a finite number, or whose range runs past the vertex array,
// are skipped, and do not keep the others at their depth from being HUD.
TEST(HudCorrect, OddPiecesAreSkipped) {
    render::Frame f = frame_of({{600, 620, 10, 20, 1000}, {600, 620, 30, 40, 1000}});
    // Vertex 4 is the first vertex of the second sprite, so that whole sprite drops out.
    f.vertices[4].y = NAN;
    render::Polygon past;
    // Vertices 6 to 9 are asked for, but the frame has 8. The range check must skip the polygon
    // before reading a vertex.
    past.first = 6;
    past.count = 4;
    past.pcw = kSprite;
    f.lists[render::kListOpaque].push_back(past);
    Stats stats;
    correct(f, rule(), k16x9, true, true, Overrides{}, nullptr, stats);
    // The first sprite is still HUD; the broken one and the one running past the end are not
    // counted.
    EXPECT_EQ(stats.corrected, 1u);
    EXPECT_EQ(f.vertices[0].x, 610);
    // A left-edge vertex of the sprite with the NaN: its x must not move although its own
    // coordinates are finite.
    EXPECT_EQ(f.vertices[5].x, 600);
}

// A depth layer may cover up to max_area of the screen and stay HUD; past it, it is scenery.
TEST(HudCorrect, LayerAreaLimit) {
    // Two 400 x 192 sprites at one depth: 153,600 square pixels, half of 640 x 480.
    const std::vector<Piece> pieces = {{0, 400, 0, 192}, {0, 400, 200, 392}};
    // At 0.5 the limit is 153,600, exactly what the layer covers, and the limit is inclusive. At
    // 0.49 it drops to 150,528 and the layer counts as scenery.
    for (const auto& [max_area, corrected] : {std::pair{0.5f, 2u}, std::pair{0.49f, 0u}}) {
        SCOPED_TRACE(max_area);
        render::Frame f = frame_of(pieces);
        PortInfo::HudRule r = rule();
        r.max_area = max_area;
        Stats stats;
        correct(f, r, k16x9, true, true, Overrides{}, nullptr, stats);
        EXPECT_EQ(stats.corrected, corrected);
        // The centre is 200, in the left third, so 0..400 is squeezed around 0 to 0..300.
        const std::pair<float, float> want =
            corrected ? std::pair{0.0f, 300.0f} : std::pair{0.0f, 400.0f};
        EXPECT_EQ(x_ranges(f, pieces)[0], want);
    }
}

// An untextured piece's key is 0 whatever its texture word holds.
TEST(HudCorrect, UntexturedPieceMatchesTcwZero) {
    // Alone at depth 5, so without a matching override it would stay where it is.
    const std::vector<Piece> pieces = {{300, 340, 10, 20}};
    render::Frame f = frame_of(pieces);
    // Sets the texture word without the textured bit. If the word were used as the key, tcw=0
    // would not match and the piece would not move.
    f.lists[render::kListTranslucent][0].tcw = 0x1234;
    Stats stats;
    correct(f, rule(), k16x9, true, true, overrides_of("rect=0,0,640,480 anchor=left tcw=0\n"),
            nullptr, stats);
    // Squeezed around the left edge: 300 * 0.75 = 225 and 340 * 0.75 = 255.
    EXPECT_EQ(x_ranges(f, pieces)[0], (std::pair{225.0f, 255.0f}));
}

// Pieces that are not HUD are shown to a HUD editor as candidates when they could be: at least
// 2 x 2, no wider than max_width, smaller than the area limit, and (sprites) in a layer that is
// not scenery.
TEST(HudCorrect, SnapshotCandidates) {
    // Shadows the outer Case for this test; here the result of interest is the list of candidate
    // boxes, not the moved ranges.
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        // In box order, with x and y alternating, whereas the pieces above them list both x first.
        std::vector<std::array<float, 4>> boxes;  // x0, y0, x1, y1 of each candidate
        // A limit of 184,320 square pixels, so the 600 x 400 sprites with their 240,000 are
        // scenery.
        float max_area = 0.6f;
    };
    // Each pair sits on the two sides of a limit. At 0.5 the limit is 153,600: 400 x 384 reaches
    // it and is left out, since a candidate must be smaller, while 400 x 383 covers 153,200 and is
    // shown. A small sprite is hidden by the scenery at its depth, but a polygon in the same place
    // is not eligible here, has no layer, and is shown.
    const Case cases[] = {
        {"alone at its depth", {{100, 140, 300, 340, 7}}, {{100, 300, 140, 340}}},
        {"2 x 2", {{100, 102, 300, 302, 7}}, {{100, 300, 102, 302}}},
        {"1.5 wide", {{100, 101.5f, 300, 340, 7}}, {}},
        {"1.5 high", {{100, 140, 300, 301.5f, 7}}, {}},
        {"wider than max_width", {{0, 601, 300, 310, 7}}, {}},
        {"exactly the area limit", {{0, 400, 0, 384, 7}}, {}, 0.5f},
        {"just under the area limit", {{0, 400, 0, 383, 7}}, {{0, 0, 400, 383}}, 0.5f},
        {"a small sprite in a layer of scenery", {{0, 600, 0, 400, 9}, {10, 20, 450, 460, 9}}, {}},
        {"a polygon beside scenery: its layer is not looked at",
         {{0, 600, 0, 400, 9}, {10, 20, 450, 460, 9, 0, kPolygon}},
         {{10, 450, 20, 460}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        render::Frame f = frame_of(c.pieces);
        PortInfo::HudRule r = rule();
        r.max_area = c.max_area;
        Snapshot snap;
        Stats stats;
        correct(f, r, k16x9, true, true, Overrides{}, &snap, stats);
        // Candidates are only reported; nothing in these frames may move.
        EXPECT_EQ(stats.corrected, 0u);
        std::vector<std::array<float, 4>> got;
        for (const Box& b : snap.boxes) {
            EXPECT_FALSE(b.hud);
            // 4 also stands for "not corrected", so `hud` is what tells a candidate from a stretch
            // override.
            EXPECT_EQ(b.anchor, 4);
            EXPECT_EQ(b.override_index, -1);
            // The corrected bounds repeat the drawn ones, since a candidate is not squeezed.
            EXPECT_EQ(b.x0, b.src_x0);
            EXPECT_EQ(b.x1, b.src_x1);
            got.push_back({b.src_x0, b.src_y0, b.src_x1, b.src_y1});
        }
        EXPECT_EQ(got, c.boxes);
        // This list is for corrected pieces, and there are none.
        EXPECT_TRUE(snap.pieces.empty());
    }
}

// Two pieces under one override pinned right: one group, whose box and pieces carry the
// override's index and the right anchor; without widescreen the boxes show them as drawn; with
// the "center" layout each piece is its own group.
TEST(HudCorrect, SnapshotOfAnOverriddenGroup) {
    // 2 apart across and overlapping in height, so the "edges" layout joins them. Their different
    // tops and bottoms show whether the group's box really spans both.
    const std::vector<Piece> pieces = {{600, 610, 10, 20, 5, 0x11}, {612, 620, 12, 24, 5, 0x22}};
    // The first line matches neither piece. It is there so that the expected index is 1 and cannot
    // be confused with a default or a first entry.
    const Overrides o = overrides_of("rect=0,0,1,1 anchor=left\nrect=590,0,640,40 anchor=right\n");
    struct Case {
        bool widescreen, edges;
        std::vector<std::array<float, 4>> boxes;   // x0, x1, src_x0, src_x1
        std::vector<std::array<float, 2>> pieces;  // x0, x1
        u8 anchor;
    };
    // Around 640, 600 becomes 610, 610 becomes 617.5, 612 becomes 619 and 620 becomes 625. In the
    // "center" layout the anchor is 320 whatever the override says, so 600 becomes 320 + 280 *
    // 0.75 = 530 and the anchor code is 2.
    const Case cases[] = {
        {true, true, {{610, 625, 600, 620}}, {{610, 617.5f}, {619, 625}}, 3},
        {false, true, {{600, 620, 600, 620}}, {{600, 610}, {612, 620}}, 3},
        {true,
         false,
         {{530, 537.5f, 600, 610}, {539, 545, 612, 620}},
         {{530, 537.5f}, {539, 545}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.widescreen ? "wide" : "4:3") + (c.edges ? " edges" : " center"));
        render::Frame f = frame_of(pieces);
        Snapshot snap;
        Stats stats;
        // Without widescreen nothing is squeezed, whatever the aspect says.
        correct(f, rule(), k16x9, c.edges, c.widescreen, o, &snap, stats);
        if (!c.widescreen) {
            // The vertices themselves stay, not just the boxes that describe them.
            EXPECT_EQ(f.vertices[0].x, 600);
        }
        EXPECT_EQ(snap.edges, c.edges);
        ASSERT_EQ(snap.boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            const Box& b = snap.boxes[i];
            EXPECT_EQ((std::array<float, 4>{b.x0, b.x1, b.src_x0, b.src_x1}), c.boxes[i]) << i;
            EXPECT_TRUE(b.hud);
            EXPECT_EQ(b.anchor, c.anchor);
            // The index survives even in the "center" layout, where the override's anchor is not
            // used.
            EXPECT_EQ(b.override_index, 1);
        }
        // The group's box spans both pieces' heights.
        if (c.edges) {
            EXPECT_EQ(snap.boxes[0].src_y0, 10);
            // The bottom comes from the second piece and the top from the first.
            EXPECT_EQ(snap.boxes[0].src_y1, 24);
            EXPECT_EQ(snap.boxes[0].tcw, (std::vector<u32>{0x11, 0x22}));
        }
        // One entry for each piece in both layouts, whether or not they share a group.
        ASSERT_EQ(snap.pieces.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Box& b = snap.pieces[i];
            EXPECT_EQ((std::array<float, 2>{b.x0, b.x1}), c.pieces[i]) << i;
            EXPECT_EQ(b.anchor, c.anchor);
            EXPECT_EQ(b.override_index, 1);
            // A piece's box carries its own key only, even when the group's box lists both.
            EXPECT_EQ(b.tcw, (std::vector<u32>{i == 0 ? 0x11u : 0x22u}));
        }
    }
}

// Covers comments, blank lines, lines with only optional words, tabs, repeated words, number bases
// and a CRLF ending in one file.
TEST(HudOverrides, LinesAsRead) {
    const Overrides o = overrides_of(
        "# comment\n"
        "\n"
        "rect=1.5,2,3,4 anchor=left # trailing comment\n"
        "tcw=0x10\n"
        "full=1\n"
        "  rect=0,0,10,10\tanchor=stretch tcw=0x10,,020 tcw=16,0x38000000,7 full=true\n"
        "anchor=center rect=1,1,2,2 rect=5,6,7,8 full=0 anchor=right\n"
        "rect=0,0,1,1 anchor=auto tcw=zz\n"
        "rect=0,0,1,1 anchor=right tcw=,5,,0x30000000,\r\n");
    // The comment, the blank line and the two lines holding just "tcw" or "full" are accepted but
    // add no entry.
    ASSERT_EQ(o.entries.size(), 5u);
    const Override& a = o.entries[0];
    EXPECT_EQ(a.x0, 1.5f);
    EXPECT_EQ(a.y1, 4.0f);
    EXPECT_EQ(a.anchor, Anchor::kLeft);
    // No "tcw" word means an empty list, which matches pieces of any texture.
    EXPECT_TRUE(a.tcw.empty());
    EXPECT_FALSE(a.full);
    const Override& b = o.entries[1];
    EXPECT_EQ(b.anchor, Anchor::kStretch);
    // 0x38000000 has bits 27 to 29 all set, so it is stored as 0; the empty piece between the
    // commas is dropped.
    EXPECT_EQ(b.tcw, (std::vector<u32>{0x10, 0, 7}));  // 020 and 16 repeat 0x10
    EXPECT_TRUE(b.full);
    const Override& c = o.entries[2];
    // Words may come in any order, and the second "rect" and "anchor" replace the first.
    EXPECT_EQ(c.x0, 5.0f);
    EXPECT_EQ(c.anchor, Anchor::kRight);
    EXPECT_FALSE(c.full);
    // "zz" has no digits, so it reads as 0.
    EXPECT_EQ(o.entries[3].tcw, (std::vector<u32>{0}));
    // Empty pieces are skipped; a word with only two of bits 27 to 29 set is kept.
    EXPECT_EQ(o.entries[4].anchor, Anchor::kRight);
    EXPECT_EQ(o.entries[4].tcw, (std::vector<u32>{5, 0x30000000}));
}

TEST(HudOverrides, LineLengthLimit) {
    const std::string entry = "rect=1,2,3,4 anchor=left";
    // Trailing spaces count, the newline does not: 4096 bytes load and 4097 fail, though the entry
    // itself is valid in both.
    for (const std::size_t length : {Overrides::kMaxLineBytes, Overrides::kMaxLineBytes + 1}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string path =
            dir.write("hud_overrides.ini", entry + std::string(length - entry.size(), ' ') + "\n");
        Overrides o;
        std::string error;
        const bool fits = length <= Overrides::kMaxLineBytes;
        EXPECT_EQ(o.load(path, &error), fits);
        EXPECT_EQ(o.entries.size(), fits ? 1u : 0u);
        EXPECT_EQ(error, fits ? "" : path + ":1: line longer than 4096 bytes");
    }
}

TEST(HudOverrides, InvalidLineStopsTheLoadAndKeepsWhatCameBefore) {
    // Each line fails at a different point: too few numbers, "rect" or "anchor" without the other,
    // an unknown or wrongly cased anchor, an unknown key, a word without '=', a repeated "rect"
    // that is no longer valid, and a length over the limit.
    const std::vector<std::string> bad = {
        "rect=1,2,3 anchor=left",
        "rect=1,2,3,4",
        "anchor=left",
        "rect=1,2,3,4 anchor=sideways",
        "rect=1,2,3,4 anchor=Left",
        "rect=1,2,3,4 anchor=left colour=red",
        "rect=1,2,3,4 anchor=left stray",
        "rect=1,2,3,4 rect=a anchor=left",
        "full=1 rect=x,1,2,3",
        std::string(Overrides::kMaxLineBytes, ' ') + "rect=1,2,3,4 anchor=left",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line.substr(0, 60));
        TempDir dir;
        const std::string path = dir.write(
            "hud_overrides.ini", "rect=0,0,100,100 anchor=right\nrect=540,0,640,100 anchor=left\n" +
                                     line + "\nrect=0,0,640,480 anchor=center\n");
        Overrides o;
        // A default entry covers just the point (0, 0), so it does not affect the pieces below.
        o.entries.push_back({});  // load appends
        std::string error;
        EXPECT_FALSE(o.load(path, &error));
        const std::string want =
            line.size() > Overrides::kMaxLineBytes
                ? path + ":3: line longer than 4096 bytes"
                : path + ":3: expected rect=x0,y0,x1,y1 anchor=... [tcw=...] [full=1]";
        EXPECT_EQ(error, want);
        // The entry put in beforehand and the two good lines; the centring line after the bad one
        // must not be there.
        ASSERT_EQ(o.entries.size(), 3u);
        EXPECT_EQ(o.entries[1].anchor, Anchor::kRight);
        EXPECT_EQ(o.entries[2].anchor, Anchor::kLeft);

        // The good lines still apply: a piece at the top left goes right, one at the top
        // right goes left, and nothing is centred by the lines after the bad one.
        const std::vector<Piece> pieces = {
            {20, 40, 10, 20, 1000}, {600, 620, 10, 20, 1000}, {300, 340, 200, 210, 1000}};
        // Pinned right, 20..40 becomes 175..190; pinned left, 600..620 becomes 450..465. Had the
        // last line been read it would win over both, and 20 would become 95 instead. The third
        // piece has no override and is centred by its position.
        render::Frame f = frame_of(pieces);
        Stats stats;
        correct(f, rule(), k16x9, true, true, o, nullptr, stats);
        EXPECT_EQ(x_ranges(f, pieces),
                  (std::vector<std::pair<float, float>>{{175, 190}, {450, 465}, {305, 335}}));
    }
}

TEST(HudOverrides, MissingFileAddsNothing) {
    TempDir dir;
    Overrides o;
    std::string error;
    // Starting without an override file is normal, so the load succeeds and leaves `error`
    // untouched.
    EXPECT_TRUE(o.load(dir.file("none.ini"), &error));
    EXPECT_TRUE(o.entries.empty());
    EXPECT_TRUE(error.empty());
}

TEST(HudOverrides, EntriesAreBounded) {
    TempDir dir;
    std::string text;
    // `<=` writes one line more than the limit. At 25 bytes a line the file is about 100 KB, far
    // below the size limit, so the entry limit is what stops it.
    for (std::size_t i = 0; i <= Overrides::kMaxEntries; ++i) text += "rect=0,0,1,1 anchor=left\n";
    const std::string path = dir.write("hud_overrides.ini", text);
    Overrides o;
    std::string error;
    EXPECT_FALSE(o.load(path, &error));
    EXPECT_EQ(error, path + ":4097: more than 4096 overrides");
    // The entries up to the limit are kept, as with an invalid line.
    EXPECT_EQ(o.entries.size(), Overrides::kMaxEntries);

    // One byte over the size limit. The read itself refuses it, so the message has no line number
    // and no entry is added.
    const std::string big = dir.sized("big.ini", Overrides::kMaxFileBytes + 1);
    Overrides none;
    EXPECT_FALSE(none.load(big, &error));
    EXPECT_EQ(error, "cannot read " + big + ": larger than 4194304 bytes");
}

TEST(HudOverrides, SaveThenLoad) {
    TempDir dir;
    Overrides o;
    // The coordinates need rounding: 1.4 to 1, 2.6 to 3 and 639.5 to 640. The key 0 checks that
    // "untextured" is written out and read back.
    o.entries.push_back({1.4f, 2.6f, 639.5f, 480, {0x12345678, 0}, Anchor::kRight, true});
    // An anchor outside the enum must still be saved as a word that loads.
    o.entries.push_back({0, 0, 10, 10, {}, Anchor(9), false});
    // The "sub" folder has not been made by the test; saving creates it.
    const std::string path = dir.file("sub/hud_overrides.ini");
    std::string error;
    ASSERT_TRUE(o.save(path, &error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The whole text is compared, so a change to the header, the spacing or the order of the words
    // shows up here. A "full" that is false is not written.
    EXPECT_EQ(text.str(),
              "# portkit HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
              "# before correction, anchor left|center|right|stretch|auto, tcw = texture words "
              "of\n"
              "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n"
              "rect=1,3,640,480 anchor=right tcw=0x12345678,0x00000000 full=1\n"
              "rect=0,0,10,10 anchor=auto\n");
    Overrides back;
    ASSERT_TRUE(back.load(path, &error)) << error;
    ASSERT_EQ(back.entries.size(), 2u);
    // The loaded values match the rounded ones, not those the entry was made with.
    EXPECT_EQ(back.entries[0].x0, 1);
    EXPECT_EQ(back.entries[0].y0, 3);
    EXPECT_EQ(back.entries[0].x1, 640);
    EXPECT_EQ(back.entries[0].tcw, o.entries[0].tcw);
    EXPECT_EQ(back.entries[0].anchor, Anchor::kRight);
    EXPECT_TRUE(back.entries[0].full);
    // The unknown value 9 was written as "auto" and comes back as kAuto.
    EXPECT_EQ(back.entries[1].anchor, Anchor::kAuto);
}

TEST(HudOverrides, SaveReportsAFolderItCannotReplace) {
    TempDir dir;
    // Puts a folder with something in it where the file should go, so the final rename cannot
    // succeed.
    std::filesystem::create_directories(dir.file("hud_overrides.ini/x"));
    std::string error;
    EXPECT_FALSE(Overrides{}.save(dir.file("hud_overrides.ini"), &error));
    // Searching backwards from position 0 tests whether the message starts with this text; what
    // follows is the system's own reason and may differ between hosts.
    EXPECT_EQ(error.rfind("cannot replace " + dir.file("hud_overrides.ini") + ": ", 0), 0u)
        << error;
}

TEST(HudOverrides, MatchAndAnchorNames) {
    Overrides o;
    // The first entry takes any texture but no wide pieces; the second lies inside it, takes only
    // key 7 and also applies to wide pieces.
    o.entries.push_back({0, 0, 100, 100, {}, Anchor::kLeft, false});
    o.entries.push_back({50, 50, 100, 100, {7}, Anchor::kRight, true});
    // Both entries cover the point and the later one wins; with key 8 the second drops out and the
    // first is found.
    EXPECT_EQ(o.match(60, 60, 7, false), 1);
    EXPECT_EQ(o.match(60, 60, 8, false), 0);
    EXPECT_EQ(o.match(100, 100, 8, false), 0);  // bounds inclusive
    // A wide piece skips the first entry, which is not `full`, and its key rules out the second,
    // so nothing matches.
    EXPECT_EQ(o.match(60, 60, 8, true), -1);
    EXPECT_EQ(o.match(60, 60, 7, true), 1);
    EXPECT_EQ(o.match(101, 0, 7, false), -1);
    // Every edge of the rectangle belongs to it.
    for (const auto& [x, y, want] :
         {std::tuple{50.0f, 50.0f, 1}, std::tuple{100.0f, 50.0f, 1}, std::tuple{50.0f, 100.0f, 1},
          std::tuple{100.0f, 100.0f, 1}, std::tuple{49.9f, 60.0f, 0}, std::tuple{100.1f, 60.0f, -1},
          std::tuple{60.0f, 49.9f, 0}, std::tuple{60.0f, 100.1f, -1}}) {
        // Just left of or above the second entry the first still matches, giving 0; just past 100
        // both end, giving -1.
        EXPECT_EQ(o.match(x, y, 7, false), want) << x << "," << y;
    }

    using Name = std::pair<Anchor, const char*>;
    // Anchor(5) is one past the last value and has to fall back to "auto".
    for (const auto& [a, text] : {Name{Anchor::kAuto, "auto"}, Name{Anchor::kLeft, "left"},
                                  Name{Anchor::kCenter, "center"}, Name{Anchor::kRight, "right"},
                                  Name{Anchor::kStretch, "stretch"}, Name{Anchor(5), "auto"}}) {
        EXPECT_STREQ(name(a), text);
    }
    // Starts as something other than the default, so a failed parse that wrote to it would be
    // noticed.
    Anchor a = Anchor::kRight;
    EXPECT_FALSE(parse("Center", a));
    EXPECT_EQ(a, Anchor::kRight);
    EXPECT_TRUE(parse("center", a));
    EXPECT_EQ(a, Anchor::kCenter);
}

}  // namespace
}  // namespace portkit::hud
