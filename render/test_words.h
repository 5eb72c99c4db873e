/*
 * Builds parameter streams out of blocks of eight 32-bit words. Stream's calls each append one
 * whole block and return the stream, so they can be chained: a header, its vertices with last set
 * on the final one, then end.
 */
#pragma once
// Builders of tile-accelerator parameters for the render front end's tests.
#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sh4/types.h"

namespace vesta::render::test {

using Block = std::array<u32, 8>;

constexpr u32 kEnd = 0, kClip = 1, kObjList = 2, kPoly = 4, kSprite = 5, kVertex = 7;
constexpr u32 kUv16 = 1, kGouraud = 2, kOffset = 4, kTextured = 8, kTwoVolumes = 1u << 6;
constexpr u32 kEndOfStrip = 1u << 28;
constexpr u32 colour(u32 type) {
    return type << 4;
}
// The fields are not masked, so a list must stay below 16 to keep clear of kEndOfStrip. A kPoly
// header for list 2 with kTextured and kGouraud gives 0x8200000A.
constexpr u32 word0(u32 type, u32 list, u32 flags = 0) {
    return type << 29 | list << 24 | flags;
}

// Copies the bits without converting the value: 1.0f becomes 0x3F800000.
inline u32 f(float v) {
    u32 w;
    std::memcpy(&w, &v, 4);
    return w;
}

struct Stream {
    std::vector<u32> words;
    Stream& add(const Block& b) {
        words.insert(words.end(), b.begin(), b.end());
        return *this;
    }
    Stream& header(u32 list, u32 flags = 0, u32 isp = 0, u32 tsp = 0, u32 tcw = 0,
                   std::array<u32, 4> rest = {}) {
        return add({word0(kPoly, list, flags), isp, tsp, tcw, rest[0], rest[1], rest[2], rest[3]});
    }
    // A packed-colour vertex of 32 bytes.
    Stream& vertex(float x, float y, float z, u32 base, bool last = false, u32 w4 = 0, u32 w5 = 0,
                   u32 w7 = 0) {
        return add({word0(kVertex, 0, last ? kEndOfStrip : 0), f(x), f(y), f(z), w4, w5, base, w7});
    }
    Stream& end(u32 list = 0) { return add({word0(kEnd, list), 0, 0, 0, 0, 0, 0, 0}); }
};

}  // namespace vesta::render::test
