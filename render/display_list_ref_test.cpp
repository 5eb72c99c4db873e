// The display-list parser against a reference reader of the TA formats, on long generated
// streams of every parameter kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "render/display_list.h"
#include "render/reference.h"
#include "render/test_words.h"

namespace vesta::render {
namespace {

using namespace test;

// Makes parameter streams from a seed alone, so a failing seed gives the same stream again. It
// does not track which list is open: a header's vertices are shaped for the list it names, though
// the parser may keep it in another. Blocks then fall out of step and second halves are read as
// parameters, and both readers must still agree.
class Generator {
  public:
    explicit Generator(u32 seed) : seed_(seed) {}

    u32 next() {
        // The multiply wraps modulo 2^32, and with both constants odd the lowest bit merely
        // alternates. Folding high bits down matters because below() takes a remainder, which for
        // even n would show that pattern.
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ ^ (seed_ >> 15);
    }
    u32 below(u32 n) { return next() % n; }
    float uniform(float lo, float hi) {
        // 24 bits convert to float exactly and give a fraction from 0 to just under 1: 0x800000 is
        // 0.5, which on the range -0.2 to 1.2 lands at 0.5.
        return lo + (hi - lo) * static_cast<float>(next() >> 8) / static_cast<float>(1u << 24);
    }
    // Depths now and then not finite, colours and coordinates now and then out of range.
    u32 depth() {
        const u32 r = below(40);
        if (r == 0) return f(std::numeric_limits<float>::quiet_NaN());
        if (r == 1) return f(std::numeric_limits<float>::infinity());
        return f(uniform(0.01f, 10.0f));
    }
    u32 any_word() {
        switch (below(4)) {
            case 0:
                return next();
            case 1:
                return f(uniform(-0.5f, 1.5f));
            case 2:
                return f(uniform(0.0f, 1.0f));
            default:
                return next() & 0x3F803F80;  // pairs of 16-bit UVs
        }
    }
    // The repeated 123 makes equal coordinates common enough to reach vertical edges, which
    // uniform values would hardly ever give.
    u32 coordinate() { return below(20) == 0 ? f(123.0f) : f(uniform(-100.0f, 740.0f)); }

    void header(Stream& s) {
        // Lists 5 to 7 are refused only when no list is open; inside an open list such a header is
        // taken like any other.
        const u32 list = below(12) == 0 ? 5 + below(3) : below(5);
        u32 flags = next() & (kUv16 | kGouraud | kOffset | kTextured | kTwoVolumes | 0x30);
        flags |= (next() & 3) << 16;
        const bool intensity = ((flags >> 4) & 3) == 2;
        // This mirrors the parser's own rule for a 64-byte header and must change with it, or
        // intensity polygons lose their face-colour block.
        const bool header64 =
            intensity &&
            ((flags & kTwoVolumes) || (flags & (kOffset | kTextured)) == (kOffset | kTextured));
        const u32 type = below(6) == 0 ? kSprite : kPoly;
        Block b = {word0(type, list, flags), next(), next(), next(), 0, 0, 0, 0};
        for (u32 i = 4; i < 8; ++i)
            b[i] =
                intensity && !header64 ? f(uniform(0, 1)) : (type == kSprite ? next() : any_word());
        s.add(b);
        // The parser reads no face colours in a modifier list, so there this block is decoded as a
        // parameter of its own.
        if (type == kPoly && header64) s.add(block_of_floats());
        const u32 n = below(7);
        const bool wide =
            type == kSprite || list == 1 || list == 3 ||
            ((flags & kTextured) && ((flags & kTwoVolumes) || ((flags >> 4) & 3) == 1));
        for (u32 i = 0; i < n; ++i) {
            // One time in four the final vertex carries no end-of-strip mark, which leaves the
            // strip for a later header or end of list to close.
            const bool last = i + 1 == n && below(4) != 0;
            if (type == kSprite || list == 1 || list == 3) {
                s.add(shape_first(last));
                s.add(shape_second());
            } else {
                s.add({word0(kVertex, 0, last ? kEndOfStrip : 0), coordinate(), coordinate(),
                       depth(), any_word(), any_word(), any_word(), any_word()});
                if (wide) s.add(block_of_floats());
            }
        }
    }
    Block block_of_floats() {
        Block b;
        for (u32& w : b) w = f(uniform(-0.2f, 1.2f));
        return b;
    }
    // First and second halves of a sprite or a modifier-volume triangle.
    Block shape_first(bool last) {
        Block b = {word0(kVertex, 0, last ? kEndOfStrip : 0),
                   coordinate(),
                   coordinate(),
                   depth(),
                   coordinate(),
                   coordinate(),
                   depth(),
                   coordinate()};
        if (below(6) == 0) b[4] = b[1], b[5] = b[2];  // B on A: a degenerate plane
        return b;
    }
    Block shape_second() {
        return {coordinate(), depth(),    coordinate(), coordinate(),
                next(),       any_word(), any_word(),   any_word()};
    }

    Stream stream(u32 parameters) {
        Stream s;
        // Of the 16 equal draws, ten give a header with its vertices and two an end of list. One
        // draw may add many blocks, so `parameters` is not the stream's length.
        for (u32 i = 0; i < parameters; ++i) {
            switch (below(16)) {
                case 0:
                case 1:
                    s.end(below(5));
                    break;
                case 2:
                    // Each field gets one bit more than the parser keeps, so its masks are tested
                    // too.
                    s.add({word0(kClip, 0), 0, 0, 0, next() & 127, next() & 63, next() & 127,
                           next() & 63});
                    break;
                case 3:
                    s.add({word0(below(2) ? 3 : 6, 0), 0, 0, 0, 0, 0, 0, 0});
                    break;
                case 4:
                    s.add({word0(kObjList, 0), next(), 0, 0, 0, 0, 0, 0});
                    break;
                case 5:
                    // A lone vertex is a stray only if no header is open; otherwise it joins the
                    // strip or becomes the first half of a 64-byte parameter and takes the next
                    // block with it.
                    s.add({word0(kVertex, 0), coordinate(), coordinate(), depth(), 0, 0, 0, 0});
                    break;
                default:
                    header(s);
                    break;
            }
        }
        return s;
    }

  private:
    u32 seed_;
};

// Bit patterns rather than decimals, so NaNs can be compared and no rounding hides a difference.
std::string hexf(float v) {
    char t[16];
    std::snprintf(t, sizeof t, "%08x", f(v));
    return t;
}

// The text is compared with what ta_ref.py writes, so the order of lines and fields and their
// number formats must stay the same on both sides.
std::string dump(const Frame& fr) {
    std::ostringstream out;
    char line[256];
    for (u32 n = 0; n < kListCount; ++n)
        for (const Polygon& p : fr.lists[n]) {
            std::snprintf(line, sizeof line,
                          "poly %u %u %u %08x %08x %08x %08x %08x %08x %u %u %u %u %u\n", n,
                          p.first, p.count, p.pcw, p.isp, p.tsp, p.tcw, p.tsp1, p.tcw1, p.clip,
                          p.clip_x0, p.clip_y0, p.clip_x1, p.clip_y1);
            out << line;
        }
    for (const Vertex& v : fr.vertices)
        out << "vert " << hexf(v.x) << ' ' << hexf(v.y) << ' ' << hexf(v.z) << ' ' << hexf(v.u)
            << ' ' << hexf(v.v) << ' '
            << (std::snprintf(line, sizeof line, "%08x %08x", v.base, v.offset), line) << '\n';
    for (const ModifierTriangle& t : fr.modifiers) {
        out << "mod";
        for (const float* c : {t.x, t.y, t.z})
            for (int i = 0; i < 3; ++i) out << ' ' << hexf(c[i]);
        std::snprintf(line, sizeof line, " %08x %u %u %u\n", t.isp, t.volume, t.volume_bit,
                      t.translucent);
        out << line;
    }
    out << "frame " << hexf(fr.z_min) << ' ' << hexf(fr.z_max) << ' ' << fr.strips << ' '
        << fr.sprites << ' ' << fr.strays << ' ' << fr.unknown << '\n';
    return out.str();
}

TEST(DisplayListReference, GeneratedStreamsMatch) {
    test::Scratch dir;
    for (u32 seed : {1u, 2u, 3u, 0xC0FFEEu}) {
        SCOPED_TRACE(seed);
        Generator g(seed);
        const Stream s = g.stream(600);
        dir.write("stream.bin", s.words.data(), s.words.size() * 4);
        ASSERT_TRUE(dir.python("ta_ref.py", {dir.path("stream.bin"), dir.path("ref.txt")}));
        const std::vector<u8> raw = dir.read("ref.txt");
        const std::string ref(raw.begin(), raw.end());
        DisplayList dl;
        dl.feed_stream(s.words.data(), s.words.size());
        const std::string mine = dump(dl);
        // The streams are long: make sure they exercised every kind of output.
        EXPECT_GT(dl.strips, 20u);
        EXPECT_GT(dl.sprites, 5u);
        EXPECT_GT(dl.modifiers.size(), 5u);
        EXPECT_GT(dl.strays, 0u);
        EXPECT_GT(dl.unknown, 0u);
        if (mine != ref) {
            std::istringstream a(mine), b(ref);
            std::string la, lb;
            // Only the first difference is shown, since one misread block can change much of what
            // follows. The loop runs until both texts end, so surplus lines in either one count
            // too.
            for (u32 n = 1;; ++n) {
                const bool ga = static_cast<bool>(std::getline(a, la));
                const bool gb = static_cast<bool>(std::getline(b, lb));
                if (!ga && !gb) break;
                if (la != lb) {
                    ADD_FAILURE() << "line " << n << "\n  parser:    " << la
                                  << "\n  reference: " << lb;
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vesta::render
