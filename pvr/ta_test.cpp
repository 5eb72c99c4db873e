#include "pvr/ta.h"

#include <gtest/gtest.h>

#include <vector>

#include "pvr/test_words.h"

namespace vesta::pvr {
namespace {

using namespace test;

struct Fed {
    Ta ta;
    std::vector<u32> ended;
    std::vector<std::array<u32, 3>> headers;
    Fed() {
        ta.list_end_hook = [this](u32 l) { ended.push_back(l); };
        ta.header_hook = [this](u32 pc, u32 w, u32 l) { headers.push_back({pc, w, l}); };
    }
    void feed(const Block& b) { ta.feed(b.data()); }
};

TEST(Ta, OpaqueTriangleCountsAndStream) {
    Fed f;
    f.feed(header(0));
    for (int i = 0; i < 3; ++i) f.feed(vertex(i == 2));
    f.feed(end_of_list());
    const Ta::ListCounts& c = f.ta.lists[0];
    EXPECT_EQ(c.polygons, 1u);
    EXPECT_EQ(c.vertices, 3u);
    EXPECT_EQ(c.params, 4u);
    EXPECT_EQ(c.ends, 1u);
    EXPECT_EQ(f.ended, std::vector<u32>{0});
    EXPECT_EQ(f.ta.stream.size(), 40u);
    EXPECT_EQ(f.ta.blocks, 5u);
    EXPECT_EQ(f.ta.list, Ta::kNoList);
    ASSERT_EQ(f.headers.size(), 1u);
    EXPECT_EQ(f.headers[0][1], pcw(kPoly, 0));
}

TEST(Ta, HeaderAndVertexSizes) {
    struct Case {
        u32 flags;
        bool header64, vertex64;
    } cases[] = {
        {0, false, false},
        {colour(1), false, false},  // untextured float colour: 32-byte vertex
        {kTextured, false, false},
        {kTextured | colour(1), false, true},
        {kTextured | kTwoVolumes, false, true},
        {kTextured | colour(2), false, false},
        {kTextured | colour(2) | kOffset, true, false},
        {colour(2) | kOffset, false, false},  // untextured: never 64 bytes by the offset rule
        {kTwoVolumes | colour(2), true, false},
        {kTwoVolumes | colour(0), false, false},
        {kTextured | kTwoVolumes | colour(2), true, true},
        {kTextured | kTwoVolumes | colour(3), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Ta::header_is_64(c.flags), c.header64);
        EXPECT_EQ(Ta::vertex_is_64(c.flags), c.vertex64);
    }
}

TEST(Ta, SecondHalvesAreNotParameters) {
    Fed f;
    // Textured float colour: every vertex takes two blocks.
    f.feed(header(0, kTextured | colour(1)));
    f.feed(vertex());
    f.feed(end_of_list());  // the vertex's second half, whatever it looks like
    EXPECT_EQ(f.ta.lists[0].vertices, 1u);
    EXPECT_EQ(f.ta.lists[0].ends, 0u);
    f.feed(vertex(true));
    f.feed(vertex());
    EXPECT_EQ(f.ta.lists[0].vertices, 2u);
    f.feed(end_of_list());
    EXPECT_EQ(f.ta.lists[0].ends, 1u);

    // A 64-byte header (textured intensity with offset): its second block is skipped.
    f.feed(header(2, kTextured | colour(2) | kOffset));
    f.feed(vertex());  // second half of the header
    EXPECT_EQ(f.ta.lists[2].vertices, 0u);
    EXPECT_EQ(f.ta.lists[2].params, 1u);
    f.feed(vertex());
    f.feed(vertex());
    EXPECT_EQ(f.ta.lists[2].vertices, 2u);
    EXPECT_EQ(f.ta.state, 1u);

    // A 64-byte header whose vertices are 64 bytes too.
    f.feed(end_of_list());
    f.feed(header(0, kTextured | kTwoVolumes | colour(2)));
    EXPECT_EQ(f.ta.state, 5u);
    f.feed(vertex());  // header half
    EXPECT_EQ(f.ta.state, 2u);
    f.feed(vertex());
    EXPECT_EQ(f.ta.state, 6u);
    f.feed(vertex());
    EXPECT_EQ(f.ta.state, 2u);
    EXPECT_EQ(f.ta.lists[0].vertices, 3u);
}

TEST(Ta, ListLatchingAndEnds) {
    Fed f;
    // An end of list with no list open uses its own list bits.
    f.feed(end_of_list(2));
    EXPECT_EQ(f.ended, std::vector<u32>{2});
    // The first global parameter latches the list: a later header of list 0 counts in list 2.
    f.feed(header(2));
    f.feed(header(0));
    EXPECT_EQ(f.ta.lists[2].polygons, 2u);
    EXPECT_EQ(f.ta.lists[0].polygons, 0u);
    ASSERT_EQ(f.headers.size(), 2u);
    EXPECT_EQ(f.headers[1][2], 2u);
    f.feed(end_of_list(0));  // ends the open list, not its own
    EXPECT_EQ(f.ended, (std::vector<u32>{2, 2}));
    // List bits 5-7 open no counted list and raise nothing.
    f.feed(end_of_list(6));
    f.feed(header(5));  // list 5 is odd: modifier-volume triangles of two blocks
    f.feed(vertex());
    f.feed(end_of_list());  // the triangle's second half
    EXPECT_EQ(f.ta.list, 5u);
    EXPECT_EQ(f.ta.state, 3u);
    f.feed(vertex());
    f.feed(vertex());
    f.feed(end_of_list());
    EXPECT_EQ(f.ended.size(), 2u);
    EXPECT_EQ(f.ta.list, Ta::kNoList);
    EXPECT_EQ(f.ta.unknown, 0u);
}

TEST(Ta, ModifierVolumesSpritesAndStrays) {
    Fed f;
    f.feed(vertex());  // no header since the list opened
    EXPECT_EQ(f.ta.unknown, 1u);
    f.feed(header(1));
    EXPECT_EQ(f.ta.lists[1].modvols, 1u);
    EXPECT_EQ(f.ta.lists[1].polygons, 0u);
    for (int i = 0; i < 2; ++i) {
        f.feed(vertex());
        f.feed(end_of_list());  // second half of the triangle
    }
    EXPECT_EQ(f.ta.lists[1].vertices, 2u);
    EXPECT_EQ(f.ta.lists[1].ends, 0u);
    f.feed(end_of_list());
    EXPECT_EQ(f.ta.lists[1].ends, 1u);

    f.feed({pcw(kSprite, 4), 0, 0, 0, 0xFF0000FF, 0, 0, 0});
    EXPECT_EQ(f.ta.lists[4].sprites, 1u);
    EXPECT_EQ(f.ta.lists[4].params, 1u);
    ASSERT_EQ(f.headers.size(), 2u);
    EXPECT_EQ(f.headers.back()[1], pcw(kSprite, 4));
    EXPECT_EQ(f.headers.back()[2], 4u);
    f.feed(vertex());
    f.feed(end_of_list());  // second half
    EXPECT_EQ(f.ta.lists[4].vertices, 1u);
    // A sprite header with other list bits stays in the open list.
    f.feed({pcw(kSprite, 0), 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(f.ta.lists[4].sprites, 2u);
    EXPECT_EQ(f.ta.lists[0].sprites, 0u);
    EXPECT_EQ(f.headers.back()[2], 4u);
    f.feed(vertex());
    f.feed(end_of_list());  // second half
    f.feed({pcw(kClip, 0), 0, 0, 0, 1, 2, 3, 4});
    f.feed({pcw(kObjList, 0), 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(f.ta.lists[4].params, 6u);
    f.feed({pcw(3, 0), 0, 0, 0, 0, 0, 0, 0});
    f.feed({pcw(6, 0), 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(f.ta.unknown, 3u);
    f.feed(end_of_list());
    EXPECT_EQ(f.ended, (std::vector<u32>{1, 4}));
}

TEST(Ta, ResetKeepsBlocksAndStorage) {
    Fed f;
    f.feed(header(0));
    f.feed(vertex());
    f.feed({pcw(3, 0), 0, 0, 0, 0, 0, 0, 0});
    const std::size_t capacity = f.ta.stream.capacity();
    f.ta.reset();
    EXPECT_TRUE(f.ta.stream.empty());
    EXPECT_EQ(f.ta.stream.capacity(), capacity);
    EXPECT_EQ(f.ta.blocks, 3u);
    EXPECT_EQ(f.ta.unknown, 1u);
    EXPECT_EQ(f.ta.lists[0].polygons, 0u);
    EXPECT_EQ(f.ta.list, Ta::kNoList);
    EXPECT_EQ(f.ta.state, 0u);
}

// A guest that never starts a new list must not grow host memory without bound: the stream
// stops at the cap, the excess is counted, and list ends are still found.
TEST(Ta, StreamIsCapped) {
    Fed f;
    const Block h = header(0);
    const std::size_t cap_blocks = Ta::kMaxStreamWords / 8;
    for (std::size_t i = 0; i < cap_blocks; ++i) f.ta.feed(h.data());
    EXPECT_EQ(f.ta.stream.size(), Ta::kMaxStreamWords);
    EXPECT_EQ(f.ta.dropped, 0u);
    f.feed(vertex());
    f.feed(end_of_list());
    EXPECT_EQ(f.ta.stream.size(), Ta::kMaxStreamWords);
    EXPECT_EQ(f.ta.dropped, 2u);
    EXPECT_EQ(f.ended, std::vector<u32>{0});
    EXPECT_EQ(f.ta.lists[0].vertices, 1u);
    f.ta.reset();
    f.feed(header(0));
    EXPECT_EQ(f.ta.stream.size(), 8u);
}

}  // namespace
}  // namespace vesta::pvr
