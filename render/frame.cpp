/*
 * Resets a frame for reuse, counts its polygons over the five lists, and tests whether a polygon's
 * texture coordinates leave the unit square by more than 1/64.
 */
#include "render/frame.h"

#include <algorithm>

namespace vesta::render {

void Frame::clear() {
    vertices.clear();
    for (auto& l : lists) l.clear();
    modifiers.clear();
    z_min = z_max = 0;
    strips = sprites = strays = unknown = 0;
}

std::size_t Frame::polygon_count() const {
    std::size_t n = 0;
    for (const auto& l : lists) n += l.size();
    return n;
}

bool polygon_tiles(const Frame& frame, const Polygon& polygon) {
    // A coordinate of 1.01 still counts as inside.
    constexpr float kLow = -1.0f / 64.0f, kHigh = 65.0f / 64.0f;
    const std::size_t size = frame.vertices.size();
    // A `first` past the end gives begin == end, and the answer is false.
    const std::size_t begin = std::min<std::size_t>(polygon.first, size);
    const std::size_t end = std::min<std::size_t>(begin + polygon.count, size);
    for (std::size_t i = begin; i < end; ++i) {
        const Vertex& v = frame.vertices[i];
        if (v.u < kLow || v.u > kHigh || v.v < kLow || v.v > kHigh) return true;
    }
    return false;
}

}  // namespace vesta::render
