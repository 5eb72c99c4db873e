#include "render/background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "mem/dc_memory.h"
#include "pvr/regs.h"
#include "render/test_words.h"

namespace vesta::render {
namespace {

using namespace pvr::reg;
using test::f;

struct Machine {
    mem::DcMemory memory;
    u32 regs[2048] = {};
    u32& reg(u32 offset) { return regs[offset >> 2]; }
    // Background words are written the way the guest writes them: through the 32-bit path.
    void put(u32 offset, u32 value) { memory.write32(0xA5000000 + offset, value); }
    void put_words(u32 offset, std::initializer_list<u32> words) {
        for (u32 w : words) put(offset, w), offset += 4;
    }
    bool add(Frame& frame) {
        return add_background(frame, regs, memory.vram, mem::DcMemory::kVramSize);
    }
};

TEST(Background, UntexturedPlane) {
    Machine m;
    m.reg(PARAM_BASE) = 0x00100000;
    m.reg(ISP_BACKGND_T) = (0x800u << 1) | 1u << 24 | 1;  // tag at 0x100800, skip 1, vertex 1
    m.reg(ISP_BACKGND_D) = f(0.5f);
    const u32 tag = 0x100800;
    m.put_words(tag, {0x00800000, 0x11, 0x22});  // ISP/TSP (Gouraud), TSP, TCW
    // Vertices of 16 bytes (skip 1): x, y, z, colour. Vertex 0 is skipped by T & 7 = 1.
    m.put_words(tag + 12 + 16, {f(1), f(2), f(3), 0xFF0000FF});
    m.put_words(tag + 12 + 32, {f(4), f(5), f(6), 0xFF00FF00});
    m.put_words(tag + 12 + 48, {f(7), f(8), f(9), 0xFFFF0000});

    Frame frame;
    Polygon existing;
    existing.pcw = 0x1234;
    frame.lists[0].push_back(existing);
    ASSERT_TRUE(m.add(frame));
    ASSERT_EQ(frame.lists[0].size(), 2u);
    EXPECT_EQ(frame.lists[0][1].pcw, 0x1234u);
    const Polygon& p = frame.lists[0][0];
    EXPECT_EQ(p.first, 0u);
    EXPECT_EQ(p.count, 4u);
    EXPECT_EQ(p.pcw, 0x2u);  // Gouraud bit from ISP/TSP bit 23
    EXPECT_EQ(p.isp, 0xE0800000u);
    EXPECT_EQ(p.tsp, 0x11u);
    EXPECT_EQ(p.tcw, 0x22u);
    EXPECT_EQ(p.tsp1, 0xFFFFFFFFu);
    EXPECT_EQ(p.clip_x1, 1280);
    EXPECT_EQ(frame.strips, 0u);
    ASSERT_EQ(frame.vertices.size(), 4u);
    const float corners[4][2] = {{-256, 0}, {896, 0}, {-256, 480}, {896, 480}};
    const u32 colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(frame.vertices[i].x, corners[i][0]) << i;
        EXPECT_EQ(frame.vertices[i].y, corners[i][1]) << i;
        EXPECT_EQ(frame.vertices[i].z, 0.5f - 1e-6f) << i;
        EXPECT_EQ(frame.vertices[i].base, colours[i]) << i;
        EXPECT_EQ(frame.vertices[i].u, 0.0f);
    }
    EXPECT_EQ(frame.z_min, 0.5f - 1e-6f);
    EXPECT_EQ(frame.z_max, 0.5f - 1e-6f);
}

TEST(Background, TexturedPlanesAndTheirVertexForms) {
    struct Case {
        u32 isp;
        bool uv16;
        bool shadow;
    } cases[] = {{1u << 25, false, false},
                 {1u << 25 | 1u << 22 | 1u << 24, true, false},
                 {1u << 25 | 1u << 24, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.isp);
        Machine m;
        const u32 tag = 0x2000;
        const u32 skip = 4;  // room for two UV words and two colours
        m.reg(ISP_BACKGND_T) = (tag << 1) | skip << 24 | (c.shadow ? 1u << 27 : 0);
        m.reg(FPU_SHAD_SCALE) = c.shadow ? 0x100 : 0;
        m.reg(ISP_BACKGND_D) = f(std::numeric_limits<float>::quiet_NaN());
        m.put_words(tag, {c.isp, 0x33, 0x44});
        const u32 size = (skip + (c.shadow ? skip : 0)) * 4 + 12;
        const float xs[3] = {10, 300, 10}, ys[3] = {20, 20, 400}, us[3] = {0.25f, 0.75f, 0.5f};
        for (u32 i = 0; i < 3; ++i) {
            const u32 at = tag + 12 + size * i;
            m.put_words(at, {f(xs[i]), f(ys[i]), f(1)});
            u32 next = at + 12;
            if (c.uv16) {
                // The opposite halves from a TA vertex: u low, v high.
                m.put(next, (f(us[i]) >> 16) | (f(0.125f) & 0xFFFF0000));
                next += 4;
            } else {
                m.put_words(next, {f(us[i]), f(0.125f)});
                next += 8;
            }
            m.put_words(next, {0xFF000000 + i, 0x00000010 + i});
        }
        Frame frame;
        Vertex old;
        old.z = 5;
        frame.vertices.push_back(old);
        frame.z_min = frame.z_max = 5;
        ASSERT_TRUE(m.add(frame));
        ASSERT_EQ(frame.vertices.size(), 5u);
        const Polygon& p = frame.lists[0][0];
        EXPECT_EQ(p.first, 1u);
        EXPECT_EQ(p.pcw & 0xF, (c.isp >> 22) & 0xF);
        EXPECT_EQ(p.pcw >> 7, c.shadow ? 1u : 0u);
        const Vertex* v = &frame.vertices[1];
        const float du = 0.4f * (0.75f - 0.25f);
        EXPECT_EQ(v[0].x, 10 - 256.0f);
        EXPECT_FLOAT_EQ(v[0].u, 0.25f - du);
        EXPECT_EQ(v[1].x, 300 + 256.0f);
        EXPECT_FLOAT_EQ(v[1].u, 0.75f + du);
        EXPECT_EQ(v[2].x, 10 - 256.0f);
        EXPECT_FLOAT_EQ(v[2].u, 0.5f - du);
        EXPECT_EQ(v[3].x, v[1].x);
        EXPECT_EQ(v[3].u, v[1].u);
        EXPECT_EQ(v[3].y, v[2].y);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(v[i].v, 0.125f);
            EXPECT_EQ(v[i].y, ys[i]);
            EXPECT_EQ(v[i].base, 0xFF000000 + i);
            EXPECT_EQ(v[i].offset, (c.isp & 1u << 24) ? 0x10 + i : 0u);
            EXPECT_EQ(v[i].z, 1e-11f);  // a NaN depth takes the floor
        }
        EXPECT_EQ(frame.z_min, 1e-11f);
        EXPECT_EQ(frame.z_max, 5.0f);
    }
}

TEST(Background, ThirdVertexUnderTheSecond) {
    Machine m;
    const u32 tag = 0x3000;
    m.reg(ISP_BACKGND_T) = tag << 1 | 3u << 24;  // u, v and the colour after x, y, z
    m.put_words(tag, {1u << 25, 0, 0});
    const float xs[3] = {0, 640, 640}, us[3] = {0, 1, 0.75f};
    for (u32 i = 0; i < 3; ++i)
        m.put_words(tag + 12 + 24 * i, {f(xs[i]), f(0), f(1), f(us[i]), f(0), 0});
    Frame frame;
    ASSERT_TRUE(m.add(frame));
    // x2 equals x1: the third corner takes x0 and u0.
    EXPECT_EQ(frame.vertices[2].x, -256.0f);
    EXPECT_FLOAT_EQ(frame.vertices[2].u, -0.4f);
    EXPECT_EQ(frame.vertices[3].x, 896.0f);
    EXPECT_FLOAT_EQ(frame.vertices[3].u, 1.4f);
}

// The tag address takes PARAM_BASE bits 20-22 only; the ISP/TSP word's own upper bits give way
// to depth compare always, no culling and depth write; a header of only a TCW is a plane.
TEST(Background, TagAddressAndHeaderWords) {
    Machine m;
    m.reg(PARAM_BASE) = 0x00900000;  // bit 23 is not part of the address
    m.reg(ISP_BACKGND_T) = 0x40u << 1;
    m.reg(ISP_BACKGND_D) = f(2.0f);
    m.put_words(0x100040, {0, 0, 0x1234});
    Frame frame;
    ASSERT_TRUE(m.add(frame));
    EXPECT_EQ(frame.lists[0][0].isp, 0xE0000000u);
    EXPECT_EQ(frame.lists[0][0].tsp, 0u);
    EXPECT_EQ(frame.lists[0][0].tcw, 0x1234u);
    m.put(0x100040, 0xFC000000);
    Frame upper;
    ASSERT_TRUE(m.add(upper));
    EXPECT_EQ(upper.lists[0][0].isp, 0xE0000000u);
    // A frame with only modifier triangles already has a range: the plane widens it.
    Frame volumes;
    ModifierTriangle t;
    volumes.modifiers.push_back(t);
    volumes.z_min = 3.0f;
    volumes.z_max = 4.0f;
    ASSERT_TRUE(m.add(volumes));
    EXPECT_EQ(volumes.z_min, 2.0f - 1e-6f);
    EXPECT_EQ(volumes.z_max, 4.0f);
}

TEST(Background, NoPlaneAndTheEndOfVideoMemory) {
    Machine m;
    Frame frame;
    EXPECT_FALSE(m.add(frame));  // all three header words zero
    EXPECT_FALSE(add_background(frame, nullptr, m.memory.vram, mem::DcMemory::kVramSize));
    EXPECT_FALSE(add_background(frame, m.regs, nullptr, mem::DcMemory::kVramSize));
    EXPECT_TRUE(frame.vertices.empty());
    // A plane whose vertices lie past the given size reads zeros there.
    m.reg(ISP_BACKGND_T) = 0x100u << 1 | 5;
    m.put_words(0x100, {0, 0x55, 0});
    m.put(0x100 + 12 + 12 * 5, f(99));
    ASSERT_TRUE(add_background(frame, m.regs, m.memory.vram, 0x400));
    EXPECT_EQ(frame.lists[0][0].tsp, 0x55u);
    EXPECT_EQ(frame.vertices[0].base, 0u);
    EXPECT_EQ(frame.vertices[0].x, -256.0f);
    // A word only partly inside the given size reads 0 too, never the bytes beyond.
    Frame partial;
    const u32 colour = 0x100 + 12 + 12 * 5 + 12;
    m.put(colour, 0xCAFEF00D);
    const std::size_t mapped = mem::DcMemory::vram_map32(colour);
    ASSERT_TRUE(add_background(partial, m.regs, m.memory.vram, mapped + 4));
    EXPECT_EQ(partial.vertices[0].base, 0xCAFEF00Du);
    Frame cut;
    ASSERT_TRUE(add_background(cut, m.regs, m.memory.vram, mapped + 3));
    EXPECT_EQ(cut.vertices[0].base, 0u);
}

}  // namespace
}  // namespace vesta::render
