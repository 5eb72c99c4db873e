/*
 * Builds whole eight-word blocks with the control word first and the unused words zero, ready to
 * be fed one at a time or joined into a stream with append().
 */
#pragma once
// Parameter words for tile-accelerator tests.
#include <array>
#include <vector>

#include "sh4/types.h"

namespace vesta::pvr::test {

using Block = std::array<u32, 8>;

constexpr u32 kEnd = 0, kClip = 1, kObjList = 2, kPoly = 4, kSprite = 5, kVertex = 7;
constexpr u32 kTextured = 1u << 3, kOffset = 1u << 2, kTwoVolumes = 1u << 6, kUv16 = 1;
constexpr u32 kEndOfStrip = 1u << 28;
constexpr u32 colour(u32 type) {
    return type << 4;
}

// The fields are combined without masking, so list must stay below 8 or it spills into the type:
// pcw(kPoly, 2) is 0x82000000.
constexpr u32 pcw(u32 type, u32 list, u32 flags = 0) {
    return type << 29 | list << 24 | flags;
}

inline Block header(u32 list, u32 flags = 0, u32 isp = 0, u32 tsp = 0, u32 tcw = 0) {
    return {pcw(kPoly, list, flags), isp, tsp, tcw, 0, 0, 0, 0};
}
inline Block end_of_list(u32 list = 0) {
    return {pcw(kEnd, list), 0, 0, 0, 0, 0, 0, 0};
}
inline Block vertex(bool last = false) {
    return {pcw(kVertex, 0, last ? kEndOfStrip : 0), 0, 0, 0, 0, 0, 0, 0};
}

inline void append(std::vector<u32>& words, const Block& b) {
    words.insert(words.end(), b.begin(), b.end());
}

}  // namespace vesta::pvr::test
