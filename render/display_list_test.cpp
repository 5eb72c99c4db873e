/*
 * Feeds hand-built parameter streams to a DisplayList and checks the strips, vertices, counters
 * and depth range that come out. Vertices are stored as they are completed, so a test can inspect
 * a single one without a whole strip or an end of list; a check on the lists needs a closed strip
 * of at least three vertices, or a sprite. The last test leaves the parser aside and works on a
 * Frame built by hand.
 */
#include "render/display_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/test_words.h"

namespace vesta::render {
namespace {

using namespace test;

DisplayList parse(const Stream& s) {
    DisplayList dl;
    dl.feed_stream(s.words.data(), s.words.size());
    return dl;
}

TEST(DisplayList, StripOfFiveVertices) {
    Stream s;
    s.header(0, 0, 0x11, 0x22, 0x33);
    // Vertex i has x = 10i, z = 0.5 + i and colour 0xFF000000 + i, so vertex 3 must give 30 and
    // 0xFF000003. The mark on the last vertex closes the strip; the end of list then finds no
    // vertices and must not add a second strip.
    for (int i = 0; i < 5; ++i) s.vertex(10.0f * i, 20.0f, 0.5f + i, 0xFF000000u + i, i == 4);
    s.end();
    const DisplayList dl = parse(s);
    ASSERT_EQ(dl.lists[0].size(), 1u);
    const Polygon& p = dl.lists[0][0];
    EXPECT_EQ(p.first, 0u);
    EXPECT_EQ(p.count, 5u);
    EXPECT_EQ(p.isp, 0x11u);
    EXPECT_EQ(p.tsp, 0x22u);
    EXPECT_EQ(p.tcw, 0x33u);
    EXPECT_EQ(p.tsp1, 0xFFFFFFFFu);
    EXPECT_EQ(p.tcw1, 0xFFFFFFFFu);
    EXPECT_EQ(dl.strips, 1u);
    EXPECT_EQ(dl.vertices.size(), 5u);
    EXPECT_EQ(dl.vertices[3].x, 30.0f);
    EXPECT_EQ(dl.vertices[3].base, 0xFF000003u);
    EXPECT_EQ(dl.z_min, 0.5f);
    EXPECT_EQ(dl.z_max, 4.5f);
    EXPECT_EQ(dl.list, DisplayList::kNoList);
    EXPECT_EQ(dl.polygon_count(), 1u);
}

TEST(DisplayList, ShortStripsStraysAndUnknowns) {
    Stream s;
    s.vertex(1, 1, 1, 0);  // before any header
    s.header(0);
    s.vertex(0, 0, 1, 0).vertex(1, 0, 1, 0);
    s.header(0);  // closes the two-vertex strip: dropped
    s.add({word0(3, 0), 0, 0, 0, 0, 0, 0, 0});
    s.add({word0(6, 0), 0, 0, 0, 0, 0, 0, 0});
    // Without this end of list the next header would stay in list 0 and be accepted.
    s.end();
    s.header(6);  // no list open: list 6 opens nothing
    s.vertex(0, 0, 1, 0);
    const DisplayList dl = parse(s);
    // The strays are the first and the last vertex; the unknowns are types 3 and 6 and the refused
    // header. The dropped strip's two vertices still count in the array.
    EXPECT_EQ(dl.strays, 2u);
    EXPECT_EQ(dl.unknown, 3u);
    EXPECT_EQ(dl.strips, 0u);
    EXPECT_EQ(dl.vertices.size(), 2u);
    EXPECT_TRUE(dl.lists[0].empty());
}

TEST(DisplayList, PackedColourAndOffset) {
    struct Case {
        u32 flags;
        u32 base, offset;
    } cases[] = {
        {0, 0x80112233, 0},                      // no offset bit: word 7 ignored
        {kOffset, 0x80112233, 0x00445566},       // word 6 and word 7
        {kTwoVolumes, 0xAABBCCDD, 0},            // untextured two volumes: colour at word 4
        {kTwoVolumes | kOffset, 0xAABBCCDD, 0},  // ... and never an offset
        {kTextured, 0x80112233, 0},              // textured: colour at word 6
        {kTextured | kOffset, 0x80112233, 0x00445566},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Stream t;
        t.header(0, c.flags);
        // Words 4 and 6 hold different colours, so the base read back shows which word was used.
        const Block v = {word0(kVertex, 0), f(1),     f(2),       f(3),
                         0xAABBCCDD,        f(0.25f), 0x80112233, 0x00445566};
        t.add(v);
        if ((c.flags & kTextured) && (c.flags & kTwoVolumes)) t.add(Block{});
        const DisplayList dl = parse(t);
        ASSERT_EQ(dl.vertices.size(), 1u);
        EXPECT_EQ(dl.vertices[0].base, c.base);
        EXPECT_EQ(dl.vertices[0].offset, c.offset);
    }
}

TEST(DisplayList, FloatAndIntensityColours) {
    // Untextured float colour: 32-byte vertex with A, R, G, B floats in words 4-7.
    {
        Stream s;
        s.header(0, colour(1));
        s.add({word0(kVertex, 0), f(0), f(0), f(1), f(1.5f), f(2.0f), f(-0.1f), f(0.5f)});
        const DisplayList dl = parse(s);
        ASSERT_EQ(dl.vertices.size(), 1u);
        EXPECT_EQ(dl.vertices[0].base, 0xFFFF0080u);  // 1.5 and 2.0 clamp to 255, -0.1 to 0
    }
    // NaN and huge components clamp in float first.
    {
        Stream s;
        s.header(0, colour(1));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        s.add({word0(kVertex, 0), f(0), f(0), f(1), f(nan), f(1e30f), f(-1e30f),
               f(std::numeric_limits<float>::infinity())});
        const DisplayList dl = parse(s);
        EXPECT_EQ(dl.vertices[0].base, 0x00FF00FFu);
    }
    // Textured float colour: 64-byte vertex, colours in the second half.
    {
        Stream s;
        s.header(0, kTextured | colour(1) | kOffset);
        s.add({word0(kVertex, 0), f(0), f(0), f(1), f(0.5f), f(0.25f), 0, 0});
        // Base first, then offset, each as A, R, G, B: 1, 1, 0, 0 is opaque red, and 0, 0, 1, 0 is
        // green with zero alpha.
        s.add({f(1), f(1), f(0), f(0), f(0), f(0), f(1), f(0)});
        const DisplayList dl = parse(s);
        ASSERT_EQ(dl.vertices.size(), 1u);
        EXPECT_EQ(dl.vertices[0].u, 0.5f);
        EXPECT_EQ(dl.vertices[0].v, 0.25f);
        EXPECT_EQ(dl.vertices[0].base, 0xFFFF0000u);
        EXPECT_EQ(dl.vertices[0].offset, 0x0000FF00u);
    }
    // Intensity with a 32-byte header: face colour from the header's floats.
    {
        Stream s;
        s.header(0, colour(2), 0, 0, 0,
                 {f(128 / 255.0f), f(1.0f), f(128 / 255.0f), f(64 / 255.0f)});
        s.add({word0(kVertex, 0), f(0), f(0), f(1), 0, 0, f(1.0f), 0});
        s.add({word0(kVertex, 0), f(0), f(0), f(1), 0, 0, f(0.5f), 0});
        // Colour type 3 keeps the previous face colour.
        s.header(0, colour(3));
        s.add({word0(kVertex, 0), f(0), f(0), f(1), 0, 0, f(0.5f), 0});
        const DisplayList dl = parse(s);
        // The second header drops the strip of two vertices, yet all three vertices stay in the
        // array.
        ASSERT_EQ(dl.vertices.size(), 3u);
        EXPECT_EQ(dl.vertices[0].base, 0x80FF8040u);
        // At half intensity 255 gives 127.5 + 0.5 = 128, 128 gives 64 and 64 gives 32; the alpha
        // stays 0x80.
        EXPECT_EQ(dl.vertices[1].base, 0x80804020u);
        EXPECT_EQ(dl.vertices[2].base, 0x80804020u);
        EXPECT_EQ(dl.vertices[0].offset, 0u);
    }
    // The scaling is (c / 255) x I x 255 + 0.5 in single precision, truncated: channel 25 at
    // intensity 0.42 gives 10 (10.9999...), where 25 x 0.42 + 0.5 would give 11.
    {
        Stream s;
        s.header(0, colour(2), 0, 0, 0, {f(1.0f), f(25 / 255.0f), f(75 / 255.0f), f(0)});
        s.add({word0(kVertex, 0), f(0), f(0), f(1), 0, 0, f(0.42f), 0});
        const DisplayList dl = parse(s);
        ASSERT_EQ(dl.vertices.size(), 1u);
        // Channel 75 sits on the same kind of edge: 75 x 0.42 + 0.5 is 32, the 0x20 in green.
        // Rewriting the scaling in a form that is equal on paper can change such bytes.
        EXPECT_EQ(dl.vertices[0].base, 0xFF0A2000u);
    }
    // Textured intensity with offset: 64-byte header, face colours in its second half.
    {
        Stream s;
        s.header(0, kTextured | colour(2) | kOffset);
        s.add({f(1), f(1), f(1), f(1), f(1), f(0), f(1), f(0)});
        // Word 6 scales the face colour and word 7 the face offset: 255 at 0.5 gives 0x80, while
        // the offset at 1.0 comes through unchanged.
        s.add({word0(kVertex, 0), f(0), f(0), f(1), f(0), f(0), f(0.5f), f(1.0f)});
        const DisplayList dl = parse(s);
        ASSERT_EQ(dl.vertices.size(), 1u);
        EXPECT_EQ(dl.face_base, 0xFFFFFFFFu);
        EXPECT_EQ(dl.face_offset, 0xFF00FF00u);
        EXPECT_EQ(dl.vertices[0].base, 0xFF808080u);
        EXPECT_EQ(dl.vertices[0].offset, 0xFF00FF00u);
    }
}

TEST(DisplayList, TwoVolumeHeaderKeepsTheSecondVolume) {
    Stream s;
    s.header(2, kTextured | kTwoVolumes, 1, 2, 3, {0x44, 0x55, 0, 0});
    s.add({word0(kVertex, 0, kEndOfStrip), f(0), f(0), f(1), f(0.25f), f(0.5f), 0x11, 0});
    // The vertex takes 64 bytes here: nothing is stored until this second half arrives, although
    // the colour was in the first.
    s.add(Block{});
    const DisplayList dl = parse(s);
    // A single vertex puts no strip in the lists, so the fields are read from `strip`, where they
    // remain after the end of strip.
    EXPECT_EQ(dl.strip.tsp1, 0x44u);
    EXPECT_EQ(dl.strip.tcw1, 0x55u);
    EXPECT_EQ(dl.vertices.size(), 1u);
    EXPECT_EQ(dl.vertices[0].base, 0x11u);
}

TEST(DisplayList, SixteenBitTextureCoordinates) {
    struct Case {
        u32 word;
        float u, v;
    } cases[] = {{0x3F800000, 1.0f, 0.0f}, {0x00003F80, 0.0f, 1.0f}, {0x3F003E80, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        Stream s;
        s.header(0, kTextured | kUv16);
        // Word 5 holds a value that would show up if v were read from there. The colour stays at
        // word 6 even though the short form leaves word 5 free.
        s.add({word0(kVertex, 0), f(0), f(0), f(1), c.word, 0xDEAD, 0x12345678, 0});
        const DisplayList dl = parse(s);
        ASSERT_EQ(dl.vertices.size(), 1u);
        EXPECT_EQ(dl.vertices[0].u, c.u) << std::hex << c.word;
        EXPECT_EQ(dl.vertices[0].v, c.v) << std::hex << c.word;
        EXPECT_EQ(dl.vertices[0].base, 0x12345678u);
    }
}

TEST(DisplayList, UserTileClip) {
    Stream s;
    s.add({word0(kClip, 0), 0, 0, 0, 1, 2, 3, 4});
    s.header(0, 2u << 16);
    s.vertex(0, 0, 1, 0).vertex(1, 0, 1, 0).vertex(0, 1, 1, 0, true);
    // 69 & 63 is 5 and 38 & 31 is 6, so x0 = 160 and y0 = 192. The first strip has already ended
    // with its own copy of the old window.
    s.add({word0(kClip, 0), 0, 0, 0, 64 + 5, 32 + 6, 63, 31});  // fields masked
    s.header(0);
    s.vertex(0, 0, 1, 0).vertex(1, 0, 1, 0).vertex(0, 1, 1, 0, true);
    DisplayList dl = parse(s);
    ASSERT_EQ(dl.lists[0].size(), 2u);
    const Polygon& p = dl.lists[0][0];
    EXPECT_EQ(p.clip, 2u);
    EXPECT_EQ(p.clip_x0, 32);
    EXPECT_EQ(p.clip_y0, 64);
    EXPECT_EQ(p.clip_x1, 128);
    EXPECT_EQ(p.clip_y1, 160);
    const Polygon& q = dl.lists[0][1];
    EXPECT_EQ(q.clip_x0, 160);
    EXPECT_EQ(q.clip_y0, 192);
    EXPECT_EQ(q.clip_x1, 2048);
    EXPECT_EQ(q.clip_y1, 1024);
    dl.reset();
    EXPECT_EQ(dl.user_clip[0], 0);
    EXPECT_EQ(dl.user_clip[2], 1280);
    EXPECT_EQ(dl.user_clip[3], 480);
    EXPECT_EQ(dl.strip.clip_x1, 1280);
    EXPECT_TRUE(dl.vertices.empty());
}

TEST(DisplayList, Sprites) {
    Stream s;
    // Textured sprite, A (0,0), B (10,0), C (10,10), D (0,10): D's z and UV from the plane.
    s.add({word0(kSprite, 2, kTextured), 0x08000000, 5, 6, 0xFF112233, 0x00445566, 0, 0});
    s.add({word0(kVertex, 0), f(0), f(0), f(1), f(10), f(0), f(2), f(10)});
    // C's y and z, D's x and y, a word the parser does not read, then the UVs of A (0,0), B (1,0)
    // and C (1,1). D brings no depth or UV of its own.
    s.add({f(10), f(3), f(0), f(10), 0, 0x00000000, 0x3F800000, 0x3F803F80});
    // Untextured sprite with collinear A, B, C.
    s.add({word0(kSprite, 2), 0, 0, 0, 0xFF00FF00, 0x12345678, 0, 0});
    s.add({word0(kVertex, 0), f(0), f(0), f(3), f(1), f(1), f(5), f(2)});
    // A (0,0), B (1,1) and C (2,2) give det = 2 x 1 - 2 x 1 = 0. The UV words are set to show that
    // an untextured sprite ignores them.
    s.add({f(2), f(7), f(5), f(9), 0, 0x3F800000, 0x3F800000, 0x3F800000});
    s.end();
    const DisplayList dl = parse(s);
    EXPECT_EQ(dl.sprites, 2u);
    EXPECT_EQ(dl.strips, 0u);
    ASSERT_EQ(dl.lists[2].size(), 2u);
    const Polygon& p = dl.lists[2][0];
    EXPECT_EQ(p.count, 4u);
    EXPECT_EQ(p.first, 0u);
    EXPECT_EQ(p.isp, 0x00000000u);  // bit 27 inverted
    ASSERT_EQ(dl.vertices.size(), 8u);
    // Order D, C, A, B.
    const Vertex& d = dl.vertices[0];
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 10.0f);
    EXPECT_FLOAT_EQ(d.z, 1.0f + (3.0f - 2.0f));  // A + (C - B)
    // With s = -1 along A-B and t = 1 along A-C, u = 0 - 1 + 1 = 0 and v = 0 - 0 + 1 = 1.
    EXPECT_FLOAT_EQ(d.u, 0.0f);
    EXPECT_FLOAT_EQ(d.v, 1.0f);
    EXPECT_EQ(dl.vertices[1].x, 10.0f);  // C
    EXPECT_EQ(dl.vertices[1].u, 1.0f);
    EXPECT_EQ(dl.vertices[1].v, 1.0f);
    EXPECT_EQ(dl.vertices[2].z, 1.0f);  // A
    EXPECT_EQ(dl.vertices[3].u, 1.0f);  // B
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dl.vertices[i].base, 0xFF112233u);
        EXPECT_EQ(dl.vertices[i].offset, 0x00445566u);
    }
    const Polygon& q = dl.lists[2][1];
    EXPECT_EQ(q.first, 4u);
    EXPECT_EQ(q.isp, 0x08000000u);
    EXPECT_EQ(dl.vertices[4].z, 3.0f);  // collinear: D's z is A's
    EXPECT_EQ(dl.vertices[4].u, 0.0f);
    EXPECT_EQ(dl.vertices[4].v, 0.0f);
    EXPECT_EQ(dl.vertices[5].u, 0.0f);  // untextured: no UV
    EXPECT_EQ(dl.vertices[4].offset, 0u);
    EXPECT_EQ(dl.z_min, 1.0f);
    EXPECT_EQ(dl.z_max, 7.0f);  // C of the second sprite
}

// A sprite whose first two corners lie one above the other: D's position along A-B comes from y.
TEST(DisplayList, SpriteWithAVerticalFirstEdge) {
    Stream s;
    // A (0,0), B (0,10), C (10,10), D (10,0); z 1 at A, 3 at B, 5 at C.
    s.add({word0(kSprite, 0, kTextured), 0, 0, 0, 0xFF000000, 0, 0, 0});
    s.add({word0(kVertex, 0), f(0), f(0), f(1), f(0), f(10), f(3), f(10)});
    s.add({f(10), f(5), f(10), f(0), 0, 0x00000000, 0x00003F80, 0x3F803F80});
    const DisplayList dl = parse(s);
    ASSERT_EQ(dl.vertices.size(), 4u);
    const Vertex& d = dl.vertices[0];
    EXPECT_EQ(d.x, 10.0f);
    EXPECT_EQ(d.y, 0.0f);
    // det = 10 x 10 = 100, t = 1 and, from y, s = (0 - 10) / 10 = -1, so z = 1 - 2 + 4 = 3. Taking
    // s from x would divide by B.x - A.x = 0.
    EXPECT_FLOAT_EQ(d.z, 3.0f);  // A + (C - B)
    EXPECT_FLOAT_EQ(d.u, 1.0f);
    EXPECT_FLOAT_EQ(d.v, 0.0f);
}

// Nothing of one frame's colours or depth range reaches the next after a reset.
TEST(DisplayList, ResetStartsTheNextFrameAfresh) {
    DisplayList dl;
    Stream first;
    first.header(0, colour(2), 0, 0, 0, {f(1), f(0), f(0), f(0)});  // a black face colour
    first.vertex(0, 0, 1.0f, 0).vertex(0, 0, 2.0f, 0).vertex(0, 0, 1.5f, 0, true);
    dl.feed_stream(first.words.data(), first.words.size());
    EXPECT_EQ(dl.face_base, 0xFF000000u);
    dl.reset();
    EXPECT_EQ(dl.face_base, 0xFFFFFFFFu);
    // Intensity with the previous face colour: after a reset that is white.
    Stream second;
    second.header(0, colour(3));
    second.add({word0(kVertex, 0), f(0), f(0), f(5.0f), 0, 0, f(1.0f), 0});
    second.add({word0(kVertex, 0), f(0), f(0), f(6.0f), 0, 0, f(1.0f), 0});
    dl.feed_stream(second.words.data(), second.words.size());
    ASSERT_EQ(dl.vertices.size(), 2u);
    EXPECT_EQ(dl.vertices[0].base, 0xFFFFFFFFu);
    // Had the old range carried over, its minimum of 1 would still stand.
    EXPECT_EQ(dl.z_min, 5.0f);
    EXPECT_EQ(dl.z_max, 6.0f);
}

TEST(DisplayList, ModifierVolumes) {
    Stream s;
    // In a modifier list this flag is read as the volume bit, not as a second volume.
    s.header(1, kTwoVolumes, 0x12345678);
    // The third corner is split: its x is word 7 here, its y and z open the next block. The
    // corners are (0,0,7), (1,0,3) and (0,1,5).
    s.add({word0(kVertex, 0), f(0), f(0), f(7), f(1), f(0), f(3), f(0)});
    s.add({f(1), f(5), 0, 0, 0, 0, 0, 0});
    s.end();
    s.header(3, 0, 0x9);
    s.add({word0(kVertex, 0), f(0), f(0), f(2), f(1), f(0), f(2), f(0)});
    s.add({f(1), f(2), 0, 0, 0, 0, 0, 0});
    s.end();
    DisplayList dl = parse(s);
    ASSERT_EQ(dl.modifiers.size(), 2u);
    EXPECT_TRUE(dl.lists[1].empty());
    EXPECT_TRUE(dl.lists[3].empty());
    const ModifierTriangle& t = dl.modifiers[0];
    EXPECT_EQ(t.x[1], 1.0f);
    EXPECT_EQ(t.y[2], 1.0f);
    EXPECT_EQ(t.z[2], 5.0f);
    EXPECT_EQ(t.isp, 0x12345678u);
    EXPECT_EQ(t.volume, 1u);
    EXPECT_EQ(t.volume_bit, 1);
    EXPECT_EQ(t.translucent, 0);
    EXPECT_EQ(dl.modifiers[1].volume, 2u);
    EXPECT_EQ(dl.modifiers[1].translucent, 1);
    // The first triangle of a frame sets the range from all three corners.
    EXPECT_EQ(dl.z_min, 2.0f);
    EXPECT_EQ(dl.z_max, 7.0f);
    // Volume numbers keep growing across frames.
    dl.reset();
    dl.feed_stream(s.words.data(), s.words.size());
    EXPECT_EQ(dl.modifiers[0].volume, 3u);
}

TEST(DisplayList, NonFiniteDepthsLeaveTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Stream s;
    s.header(0);
    // NaN arrives first, before the range has started: taken as the starting minimum it would
    // stay, since no ordering comparison with NaN is true. All five vertices are still stored.
    s.vertex(0, 0, nan, 0).vertex(0, 0, inf, 0).vertex(0, 0, 2.0f, 0).vertex(0, 0, -inf, 0);
    s.vertex(0, 0, 3.0f, 0, true);
    const DisplayList dl = parse(s);
    EXPECT_EQ(dl.vertices.size(), 5u);
    EXPECT_EQ(dl.z_min, 2.0f);
    EXPECT_EQ(dl.z_max, 3.0f);
}

TEST(DisplayList, HeadersStayInTheOpenList) {
    Stream s;
    s.header(2);
    // The list bits say 0 but list 2 is open, so the strip goes to list 2. The first header's
    // strip has no vertices and is dropped.
    s.header(0);
    s.vertex(0, 0, 1, 0).vertex(1, 0, 1, 0).vertex(0, 1, 1, 0, true);
    s.end();
    s.header(4);
    s.vertex(0, 0, 1, 0).vertex(1, 0, 1, 0).vertex(0, 1, 1, 0);
    s.end();
    const DisplayList dl = parse(s);
    EXPECT_EQ(dl.lists[2].size(), 1u);
    EXPECT_EQ(dl.lists[0].size(), 0u);
    EXPECT_EQ(dl.lists[4].size(), 1u);  // closed by the end of list
    EXPECT_EQ(dl.strips, 2u);
}

TEST(DisplayList, PartialBlocksAreIgnored) {
    Stream s;
    s.header(0);
    s.vertex(0, 0, 1, 0);
    DisplayList dl;
    // Two blocks are 16 words; of the 15 passed only the header's eight are used, which leaves the
    // polygon open with no vertex.
    dl.feed_stream(s.words.data(), s.words.size() - 1);
    EXPECT_TRUE(dl.vertices.empty());
    EXPECT_TRUE(dl.polygon_open);
}

TEST(Frame, PolygonTilesAndCopies) {
    Frame fr;
    // Vertex 0 lies exactly on -1/64 and 65/64, which must still count as not tiling; 1.02 and
    // -0.02 are just past those limits of about 1.0156 and -0.0156.
    const float uvs[][2] = {{-1.0f / 64, 65.0f / 64}, {0.5f, 0.5f}, {1.02f, 0}, {0, -0.02f}};
    for (const auto& uv : uvs) {
        Vertex v;
        v.u = uv[0];
        v.v = uv[1];
        fr.vertices.push_back(v);
    }
    Polygon p;
    p.first = 0;
    p.count = 2;
    EXPECT_FALSE(polygon_tiles(fr, p));
    p.first = 1;
    EXPECT_TRUE(polygon_tiles(fr, p));
    p.first = 3;
    p.count = 100;  // cut at the end of the array
    EXPECT_TRUE(polygon_tiles(fr, p));
    p.first = 4;
    EXPECT_FALSE(polygon_tiles(fr, p));
    // The count is still 100, and a 32-bit sum of the two wraps to 84, which must not pass for a
    // real end of range.
    p.first = 0xFFFFFFF0;
    EXPECT_FALSE(polygon_tiles(fr, p));

    fr.lists[2].push_back(p);
    fr.z_min = 1, fr.z_max = 2, fr.strips = 3;
    Frame copy;
    copy = fr;
    EXPECT_EQ(copy.vertices.size(), 4u);
    EXPECT_EQ(copy.polygon_count(), 1u);
    EXPECT_EQ(copy.strips, 3u);
    const Frame& alias = copy;
    // The alias makes this a self-assignment, which must not empty the frame it copies from.
    copy = alias;
    EXPECT_EQ(copy.vertices.size(), 4u);
    copy.clear();
    EXPECT_EQ(copy.polygon_count(), 0u);
    EXPECT_EQ(copy.z_max, 0.0f);
    EXPECT_EQ(copy.strips, 0u);
}

}  // namespace
}  // namespace vesta::render
