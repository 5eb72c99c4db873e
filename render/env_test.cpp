// Run with VESTA_BG_DEBUG and VESTA_TRACE_SPRITES set (see CMakeLists.txt): both are read once.
#include <gtest/gtest.h>

#include "mem/dc_memory.h"
#include "pvr/regs.h"
#include "render/background.h"
#include "render/display_list.h"
#include "render/test_words.h"

namespace vesta::render {
namespace {

using namespace test;

// The debug colour must replace the stored vertex colours only while the plane is untextured, so
// the same plane is added twice with a different first word.
TEST(RenderEnv, BackgroundDebugColoursAnUntexturedPlane) {
    mem::DcMemory memory;
    u32 regs[2048] = {};
    regs[pvr::reg::ISP_BACKGND_T >> 2] = 0x40u << 1 | 1u << 24;
    memory.write32(0xA5000040, 1);  // ISP/TSP word: untextured
    // Three vertices of 16 bytes follow a 12-byte header, each with its colour in the last word,
    // so the writes land 24, 40 and 56 bytes from the plane's start.
    for (u32 i = 0; i < 3; ++i) memory.write32(0xA5000040 + 12 + 16 * i + 12, 0xFF123456);
    Frame frame;
    ASSERT_TRUE(add_background(frame, regs, memory.vram, mem::DcMemory::kVramSize));
    for (const Vertex& v : frame.vertices) EXPECT_EQ(v.base, 0x0000FF1Fu);
    // A textured plane keeps its colours.
    memory.write32(0xA5000040, 1u << 25);
    // Without this, vertices[0] below would still be the untextured plane's vertex.
    frame.clear();
    ASSERT_TRUE(add_background(frame, regs, memory.vram, mem::DcMemory::kVramSize));
    EXPECT_NE(frame.vertices[0].base, 0x0000FF1Fu);
}

TEST(RenderEnv, SpriteTrace) {
    Stream s;
    s.add({word0(kSprite, 2, kTextured), 0, 0x11, 0x22, 0xFF00FF00, 0x00123456, 0, 0});
    // The corners run across both packets: (10, 20), (110, 20), then x = 110 here with its y = 60
    // opening the next packet, then (10, 60).
    s.add({word0(kVertex, 0), f(10), f(20), f(1), f(110), f(20), f(1), f(110)});
    s.add({f(60), f(1), f(10), f(60), 0, 0, 0, 0});
    DisplayList dl;
    testing::internal::CaptureStderr();
    dl.feed_stream(s.words.data(), s.words.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sprite list 2 x 10..110 y 20..60 tsp 00000011 tcw 00000022 base ff00ff00 offset "
              "00123456\n");
}

}  // namespace
}  // namespace vesta::render
