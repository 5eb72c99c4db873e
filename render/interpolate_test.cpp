#include "render/interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesta::render {
namespace {

// A frame of triangles in list `list`, one per (x, y), each with its own TSP so that
// neighbours differ.
Frame triangles(const std::vector<std::pair<float, float>>& at, u32 list = 0, u32 tsp0 = 0) {
    Frame fr;
    for (std::size_t i = 0; i < at.size(); ++i) {
        Polygon p;
        p.first = static_cast<u32>(fr.vertices.size());
        p.count = 3;
        p.tsp = tsp0 + static_cast<u32>(i);
        for (int k = 0; k < 3; ++k) {
            Vertex v;
            v.x = at[i].first + 10.0f * k;
            v.y = at[i].second;
            v.z = 1.0f + i;
            v.u = 0.1f * k;
            fr.vertices.push_back(v);
        }
        fr.lists[list].push_back(p);
    }
    fr.z_min = 1;
    fr.z_max = static_cast<float>(at.size());
    return fr;
}

TEST(Interpolate, IdenticalFrames) {
    const Frame a = triangles({{10, 10}, {100, 50}, {300, 200}});
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    ASSERT_TRUE(blend_frames(a, a, BlendOptions{}, pairs, out, stats));
    EXPECT_EQ(stats.matched_polygons, 3u);
    EXPECT_EQ(stats.prev_polygons, 3u);
    EXPECT_EQ(stats.next_vertices, 9u);
    EXPECT_EQ(stats.matched_vertices, 9u);
    EXPECT_EQ(stats.blended, 3u);
    EXPECT_EQ(stats.rejected, 0u);
    EXPECT_EQ(stats.median, 0.0f);
    EXPECT_FALSE(stats.cut);
    ASSERT_EQ(out.vertices.size(), a.vertices.size());
    for (std::size_t i = 0; i < a.vertices.size(); ++i)
        EXPECT_EQ(out.vertices[i].x, a.vertices[i].x);
}

TEST(Interpolate, InsertedPolygonAndTheWindow) {
    const Frame prev = triangles({{10, 10}, {20, 20}, {30, 30}, {40, 40}});
    Frame next = triangles({{10, 10}, {20, 20}, {30, 30}, {40, 40}});
    Polygon extra;
    extra.count = 3;
    extra.tsp = 99;
    next.lists[0].insert(next.lists[0].begin(), extra);
    std::vector<StripPair> pairs;
    MatchStats s = match_frames(prev, next, 1, pairs);
    EXPECT_EQ(s.matched_polygons, 4u);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].prev_index, 0u);
    EXPECT_EQ(pairs[0].next_index, 1u);
    EXPECT_EQ(pairs[3].next_index, 4u);
    // Without look-ahead the walk goes out of step after the insertion.
    s = match_frames(prev, next, 0, pairs);
    EXPECT_EQ(s.matched_polygons, 0u);
    EXPECT_TRUE(pairs.empty());
    // A removed polygon: skipping prev's is tried first.
    Frame gap = triangles({{10, 10}, {30, 30}, {40, 40}});
    gap.lists[0][1].tsp = 2;
    gap.lists[0][2].tsp = 3;
    s = match_frames(prev, gap, 2, pairs);
    EXPECT_EQ(s.matched_polygons, 3u);
    EXPECT_EQ(pairs[1].prev_index, 2u);
    EXPECT_EQ(pairs[1].next_index, 1u);
}

TEST(Interpolate, SceneCut) {
    const Frame prev = triangles({{10, 10}, {100, 100}, {200, 50}});
    const Frame next = triangles({{110, 10}, {200, 100}, {300, 50}});
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    BlendOptions o;
    o.max_median = 40;
    EXPECT_FALSE(blend_frames(prev, next, o, pairs, out, stats));
    EXPECT_TRUE(stats.cut);
    EXPECT_EQ(stats.median, 100.0f);
    EXPECT_EQ(out.vertices[0].x, 110.0f);
    EXPECT_EQ(stats.blended, 0u);
}

TEST(Interpolate, JumpsAreRejectedOthersBlended) {
    const Frame prev = triangles({{100, 100}, {200, 100}, {300, 100}});
    const Frame next = triangles({{110, 100}, {300, 100}, {300, 100}});
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    BlendOptions o;
    o.t = 0.5f;
    o.max_jump = 64;
    ASSERT_TRUE(blend_frames(prev, next, o, pairs, out, stats));
    EXPECT_EQ(stats.blended, 2u);
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_EQ(out.vertices[0].x, 105.0f);  // halfway from 100 to 110
    EXPECT_EQ(out.vertices[3].x, 300.0f);  // the 100-pixel jump stays where it landed
    EXPECT_EQ(out.vertices[0].u, 0.0f);    // texture coordinates are the new frame's
    EXPECT_EQ(stats.median, 10.0f);
    EXPECT_EQ(out.z_min, 1.0f);
}

TEST(Interpolate, OffScreenPolygonsStayOutOfTheMedian) {
    const Frame prev = triangles({{-500, 10}, {10, 10}, {20, 20}});
    const Frame next = triangles({{-400, 10}, {12, 10}, {22, 20}});
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    ASSERT_TRUE(blend_frames(prev, next, BlendOptions{}, pairs, out, stats));
    EXPECT_EQ(stats.median, 2.0f);
    EXPECT_EQ(stats.matched_polygons, 3u);
    EXPECT_EQ(stats.rejected, 1u);  // paired, but a 100-pixel jump
    EXPECT_EQ(stats.blended, 2u);
}

// Polygons whose vertex ranges lie outside their frame's array, or whose vertices are not
// finite, are neither measured nor moved.
TEST(Interpolate, BadVertexRanges) {
    Frame prev = triangles({{10, 10}, {20, 20}});
    Frame next = triangles({{12, 10}, {22, 20}});
    prev.lists[0][1].first = 1000;
    next.lists[0][1].first = 1000;
    next.vertices[1].z = std::numeric_limits<float>::quiet_NaN();
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    ASSERT_TRUE(blend_frames(prev, next, BlendOptions{}, pairs, out, stats));
    EXPECT_EQ(stats.matched_polygons, 2u);
    EXPECT_EQ(stats.rejected, 2u);
    EXPECT_EQ(stats.blended, 0u);
    EXPECT_EQ(stats.median, 2.0f);
    Polygon empty;
    empty.count = 0;
    empty.first = 77;
    prev.lists[2].push_back(empty);
    next.lists[2].push_back(empty);
    ASSERT_TRUE(blend_frames(prev, next, BlendOptions{}, pairs, out, stats));
    EXPECT_EQ(stats.blended, 1u);  // a polygon of no vertices blends trivially
}

// Every coordinate a blend moves, what it keeps, and the range of the result.
TEST(Interpolate, BlendMovesXYAndZAndMergesTheRange) {
    Frame prev = triangles({{100, 100}, {200, 200}});
    Frame next = triangles({{110, 120}, {200, 260}});
    for (Vertex& v : next.vertices) v.z += 2.0f;
    next.vertices[0].base = 0x11223344;
    prev.z_min = 0.5f, prev.z_max = 2.0f;
    next.z_min = 3.0f, next.z_max = 4.0f;
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    BlendOptions o;
    o.t = 0.25f;
    o.max_jump = 50;
    o.max_median = 1000;
    ASSERT_TRUE(blend_frames(prev, next, o, pairs, out, stats));
    EXPECT_EQ(stats.blended, 1u);
    EXPECT_EQ(stats.rejected, 1u);  // a 60-pixel jump in y alone
    EXPECT_EQ(out.vertices[0].x, 102.5f);
    EXPECT_EQ(out.vertices[0].y, 105.0f);
    EXPECT_EQ(out.vertices[0].z, 1.5f);
    EXPECT_EQ(out.vertices[0].base, 0x11223344u);
    EXPECT_EQ(out.vertices[3].y, 260.0f);
    EXPECT_EQ(out.z_min, 0.5f);
    EXPECT_EQ(out.z_max, 4.0f);
}

// Polygons pair only when all their control words agree, the second volume's too.
TEST(Interpolate, SecondVolumeWordsTakePartInMatching) {
    const Frame prev = triangles({{10, 10}, {20, 20}});
    Frame next = triangles({{10, 10}, {20, 20}});
    next.lists[0][1].tcw1 = 0x1234;
    std::vector<StripPair> pairs;
    EXPECT_EQ(match_frames(prev, next, 4, pairs).matched_polygons, 1u);
    next.lists[0][1].tcw1 = prev.lists[0][1].tcw1;
    next.lists[0][1].tsp1 = 0x1234;
    EXPECT_EQ(match_frames(prev, next, 4, pairs).matched_polygons, 1u);
}

// The median is the upper one of an even count, a cut needs a median above the limit, and only
// first vertices inside the 640 x 480 screen are measured.
TEST(Interpolate, MedianRules) {
    struct Case {
        std::vector<float> moves;  // x distance of each polygon's first vertex
        float y;                   // where the later frame's polygons sit
        float max_median;
        float median;
        bool cut;
    } cases[] = {
        {{1, 9}, 100, 40, 9, false},        {{1, 5, 9, 30}, 100, 40, 9, false},
        {{40, 40, 40}, 100, 40, 40, false}, {{41, 41, 41}, 100, 40.5f, 41, true},
        {{41, 41, 41}, 481, 40, 0, false},  // below the screen: not measured
        {{41, 41, 41}, -1, 40, 0, false},   // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.moves.size() << " moves, y " << c.y);
        std::vector<std::pair<float, float>> from, to;
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            from.push_back({300, c.y});
            to.push_back({300 + c.moves[i], c.y});
        }
        const Frame prev = triangles(from), next = triangles(to);
        std::vector<StripPair> pairs;
        Frame out;
        BlendStats stats;
        BlendOptions o;
        o.max_median = c.max_median;
        o.max_jump = 1000;
        EXPECT_EQ(blend_frames(prev, next, o, pairs, out, stats), !c.cut);
        EXPECT_EQ(stats.median, c.median);
        EXPECT_EQ(stats.cut, c.cut);
    }
}

// Guest coordinates that are not numbers and a look-ahead of any width: the blend ends, measures
// only real distances and moves nothing implausible.
TEST(Interpolate, NonNumbersAndTheWidestWindow) {
    Frame prev = triangles({{10, 10}, {20, 20}, {30, 30}});
    const Frame next = triangles({{12, 10}, {22, 20}, {32, 30}});
    prev.vertices[0].x = std::numeric_limits<float>::quiet_NaN();
    std::vector<StripPair> pairs;
    Frame out;
    BlendStats stats;
    BlendOptions o;
    o.window = 0xFFFFFFFF;
    ASSERT_TRUE(blend_frames(prev, next, o, pairs, out, stats));
    EXPECT_EQ(stats.median, 2.0f);
    EXPECT_EQ(stats.blended, 2u);
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_TRUE(std::isfinite(out.vertices[0].x));
    // Nothing in common: the walk with the widest window still ends, pairing nothing.
    const Frame other = triangles({{1, 1}, {2, 2}, {3, 3}}, 0, 100);
    EXPECT_EQ(match_frames(prev, other, 0xFFFFFFFF, pairs).matched_polygons, 0u);
    EXPECT_TRUE(pairs.empty());
}

}  // namespace
}  // namespace vesta::render
