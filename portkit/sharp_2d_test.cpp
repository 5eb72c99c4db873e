// Sharp 2D: which textured quads are switched from bilinear filtering to point sampling.
#include "portkit/sharp_2d.h"

#include <gtest/gtest.h>

#include <functional>

namespace portkit {
namespace {

namespace render = vesta::render;
using vesta::u32;

// The TA parameter type sits in the top three bits: 5 marks a sprite, 4 (below) a polygon strip.
constexpr u32 kSpritePcw = (5u << 29) | render::pcw::kTextured;
constexpr u32 kStripPcw = (4u << 29) | render::pcw::kTextured;
// A 64 x 32 texture (size codes 3 and 2), bilinear filtering.
constexpr u32 kTsp = 0x2000 | (3u << 3) | 2u;

// polygon.count has to match the number of vertices, and polygon.first has to be the index of the
// first of them once they are appended to a frame that already holds others.
struct Quad {
    render::Polygon polygon;
    std::vector<render::Vertex> vertices;
};

// A sprite of w x h pixels at (x, y), its texture coordinates from (u0, v0) to (u1, v1), with
// its corners in the parser's order (D, C, A, B: bottom left, bottom right, top left, top
// right).
Quad sprite(float x, float y, float w, float h, float u0, float v0, float u1, float v1) {
    Quad q;
    q.polygon.count = 4;
    q.polygon.pcw = kSpritePcw;
    q.polygon.tsp = kTsp;
    // y grows downwards, so v1 goes with y + h. Passing u0 > u1 or v0 > v1 mirrors the texture
    // while the positions stay in the same order.
    q.vertices = {
        {x, y + h, 1, u0, v1}, {x + w, y + h, 1, u1, v1}, {x, y, 1, u0, v0}, {x + w, y, 1, u1, v0}};
    return q;
}

// The 32 x 16 sprite at (100, 50) that maps texel for texel from the texture's corner.
Quad one_to_one() {
    // Half of the 64 x 32 texture each way is 32 x 16 texels, laid over 32 x 16 pixels.
    return sprite(100, 50, 32, 16, 0, 0, 0.5f, 0.5f);
}

TEST(Sharp2d, WhichQuadsArePointSampled) {
    struct Case {
        const char* name;
        std::function<void(Quad&)> change;
        bool sharpened;
    };
    // The tolerance rows bracket 1/64 of a pixel (0.015625): 0.01 off still qualifies, 0.02 does
    // not. 100.015625 is exact as a float, so the row at the limit tests the comparison itself and
    // not a rounding error.
    const Case cases[] = {
        {"one texel per pixel", [](Quad&) {}, true},
        {"mirrored in u and v", [](Quad& q) { q = sprite(100, 50, 32, 16, 0.5f, 0.5f, 0, 0); },
         true},
        {"from a texel boundary inside the texture",
         [](Quad& q) { q = sprite(10, 20, 16, 8, 0.25f, 0.5f, 0.5f, 0.75f); }, true},
        {"within the tolerance of whole pixels",
         [](Quad& q) { q = sprite(100.01f, 50, 32, 16, 0, 0, 0.5f, 0.5f); }, true},
        {"within the tolerance below whole pixels (rounded to the nearest)",
         [](Quad& q) { q = sprite(99.99f, 50, 32, 16, 0, 0, 0.5f, 0.5f); }, true},
        {"just outside the tolerance",
         [](Quad& q) { q = sprite(100.02f, 50, 32, 16, 0, 0, 0.5f, 0.5f); }, false},
        {"exactly the tolerance off (the comparisons are strict)",
         [](Quad& q) { q = sprite(100.015625f, 50, 32, 16, 0, 0, 0.5f, 0.5f); }, false},
        {"a four-vertex strip",
         [](Quad& q) {
             // The corners run column by column (top left, bottom left, top right, bottom right),
             // unlike the row order of a sprite, so the result must not depend on the sprite's
             // corner order.
             q.polygon.pcw = kStripPcw;
             q.vertices = {{100, 50, 1, 0, 0},
                           {100, 66, 1, 0, 0.5f},
                           {132, 50, 1, 0.5f, 0},
                           {132, 66, 1, 0.5f, 0.5f}};
         },
         true},
        {"half a pixel off", [](Quad& q) { q = sprite(100.5f, 50, 32, 16, 0, 0, 0.5f, 0.5f); },
         false},
        {"two pixels per texel", [](Quad& q) { q = sprite(100, 50, 64, 16, 0, 0, 0.5f, 0.5f); },
         false},
        {"half a texel in",
         [](Quad& q) { q = sprite(100, 50, 32, 16, 0.5f / 64, 0, 0.5f + 0.5f / 64, 0.5f); }, false},
        {"untextured", [](Quad& q) { q.polygon.pcw &= ~render::pcw::kTextured; }, false},
        {"point sampled already", [](Quad& q) { q.polygon.tsp &= ~0x6000u; }, false},
        {"trilinear", [](Quad& q) { q.polygon.tsp = (q.polygon.tsp & ~0x6000u) | 0x4000; }, false},
        {"filter mode 3", [](Quad& q) { q.polygon.tsp |= 0x6000; }, false},
        {"mip-mapped", [](Quad& q) { q.polygon.tcw = 0x80000000; }, false},
        {"stride-selected", [](Quad& q) { q.polygon.tcw = 0x02000000; }, false},
        {"a second volume", [](Quad& q) { q.polygon.tsp1 = kTsp; }, false},
        {"two depths", [](Quad& q) { q.vertices[3].z = 2; }, false},
        {"not a rectangle", [](Quad& q) { q.vertices[3].x += 3; }, false},
        {"less than a pixel wide",
         [](Quad& q) { q = sprite(100, 50, 0.5f, 16, 0, 0, 0.25f / 64, 0.5f); }, false},
        {"an edge whose texture coordinate varies", [](Quad& q) { q.vertices[0].u = 1.0f / 64; },
         false},
        {"the bottom edge's v varies by a texel",
         [](Quad& q) { q.vertices[1].v = 0.5f + 1.0f / 32; }, false},
        {"not a rectangle in y", [](Quad& q) { q.vertices[3].y += 3; }, false},
        {"two pixels per texel vertically",
         [](Quad& q) { q = sprite(100, 50, 32, 16, 0, 0, 0.5f, 0.25f); }, false},
        {"half a texel down",
         [](Quad& q) { q = sprite(100, 50, 32, 16, 0, 0.5f / 32, 0.5f, 0.5f + 0.5f / 32); }, false},
        // Both edges within the tolerance of one whole pixel: every other test would pass.
        {"a hundredth of a pixel wide",
         [](Quad& q) { q = sprite(99.995f, 50, 0.01f, 16, 0, 0, 0, 0.5f); }, false},
        {"a hundredth of a pixel high",
         [](Quad& q) { q = sprite(100, 49.995f, 32, 0.01f, 0, 0, 0.5f, 0); }, false},
        // Mirrored so that the mapping still starts on a texel boundary: only the one edge
        // off the pixel grid stands in the way.
        {"the left edge half a pixel off",
         [](Quad& q) { q = sprite(99.5f, 50, 32.5f, 16, 32.5f / 64, 0, 0, 0.5f); }, false},
        {"the right edge half a pixel off",
         [](Quad& q) { q = sprite(100, 50, 32.5f, 16, 32.5f / 64, 0, 0, 0.5f); }, false},
        {"the top edge half a pixel off",
         [](Quad& q) { q = sprite(100, 49.5f, 32, 16.5f, 0, 16.5f / 32, 0.5f, 0); }, false},
        {"the bottom edge half a pixel off",
         [](Quad& q) { q = sprite(100, 50, 32, 16.5f, 0, 16.5f / 32, 0.5f, 0); }, false},
        {"five vertices",
         [](Quad& q) {
             // The extra vertex lies on the top edge, 16 pixels along with u 0.25, which is 16
             // texels. Positions and coordinates still describe the one-to-one rectangle, so only
             // the vertex count can rule it out.
             q.polygon.pcw = kStripPcw;
             q.vertices = {{100, 50, 1, 0, 0},
                           {100, 66, 1, 0, 0.5f},
                           {116, 50, 1, 0.25f, 0},
                           {132, 50, 1, 0.5f, 0},
                           {132, 66, 1, 0.5f, 0.5f}};
             q.polygon.count = 5;
         },
         false},
        {"five vertices, the first four a qualifying rectangle",
         [](Quad& q) {
             q.polygon.pcw = kStripPcw;
             // Repeats the bottom right corner, so the bounds stay the same and the first four
             // vertices alone would pass. The count has to be raised by hand to take the fifth one
             // in.
             q.vertices.push_back({132, 66, 1, 0.5f, 0.5f});
             q.polygon.count = 5;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh quad for each row, so that no change carries over to the next.
        Quad q = one_to_one();
        c.change(q);
        render::Frame f;
        f.vertices = q.vertices;
        f.lists[render::kListPunchThrough].push_back(q.polygon);
        const render::Frame before = f;
        EXPECT_EQ(sharpen_2d(f), c.sharpened ? 1u : 0u);
        const render::Polygon& after = f.lists[render::kListPunchThrough][0];
        // Clearing bits 13 and 14 turns the filter field from 1 (bilinear) to 0 (point): 0x201A
        // becomes 0x001A, with the texture size codes kept. The other rows compare with the word
        // their own change left.
        EXPECT_EQ(after.tsp, c.sharpened ? q.polygon.tsp & ~0x6000u : q.polygon.tsp);
        // Only the filter bits ever change.
        EXPECT_EQ(after.pcw, q.polygon.pcw);
        EXPECT_EQ(after.tcw, q.polygon.tcw);
        // Fatal on a mismatch, because the loop indexes both arrays by the size of one.
        ASSERT_EQ(f.vertices.size(), before.vertices.size());
        for (std::size_t i = 0; i < f.vertices.size(); ++i) {
            // In the tolerance rows x is 100.01 or 99.99, so a pass that snapped vertices to whole
            // pixels would fail here.
            EXPECT_EQ(f.vertices[i].x, before.vertices[i].x);
            EXPECT_EQ(f.vertices[i].u, before.vertices[i].u);
        }
    }
}

TEST(Sharp2d, CountsAcrossTheListsAndStaysInsideTheVertices) {
    render::Frame f;
    for (u32 list = 0; list < render::kListCount; ++list) {
        Quad q = one_to_one();
        // Taken before the insert, so the quads start at 0, 4, 8, 12 and 16.
        q.polygon.first = u32(f.vertices.size());
        f.vertices.insert(f.vertices.end(), q.vertices.begin(), q.vertices.end());
        f.lists[list].push_back(q.polygon);
    }
    // Runs past the end of the vertex array.
    render::Polygon past = one_to_one().polygon;
    // With 20 vertices in the frame this polygon claims 18 to 21, the last two beyond the end. It
    // has to be skipped without reading them, although its state words qualify.
    past.first = u32(f.vertices.size()) - 2;
    f.lists[0].push_back(past);
    // One for each list; the polygon that runs past the end is not counted.
    EXPECT_EQ(sharpen_2d(f), 5u);
    EXPECT_EQ(f.lists[0][1].tsp, kTsp);
    EXPECT_EQ(sharpen_2d(f), 0u);  // point sampled now

    render::Frame empty;
    EXPECT_EQ(sharpen_2d(empty), 0u);
}

}  // namespace
}  // namespace portkit
