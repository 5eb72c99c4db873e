#include "portkit/sharp_2d.h"

#include <algorithm>
#include <cmath>

namespace portkit {

namespace render = vesta::render;
using vesta::u32;
using vesta::u64;

namespace {

constexpr float kTolerance = 1.0f / 64;
constexpr u32 kFilterMask = 0x6000;       // TSP bits 13-14
constexpr u32 kBilinear = 0x2000;         // filter mode 1
constexpr u32 kMipOrStride = 0x82000000;  // TCW bit 31 (mip-mapped), bit 25 (stride select)

bool near(float a, float b) {
    return std::fabs(a - b) < kTolerance;
}

bool whole(float a) {
    return near(a, std::round(a));
}

// Whether the four vertices form an axis-aligned rectangle on whole pixels that maps one texel
// onto one pixel from a texel boundary, in a tw x th texture.
bool one_texel_per_pixel(const render::Vertex* v, float tw, float th) {
    for (int i = 1; i < 4; ++i)
        if (v[i].z != v[0].z) return false;
    float min_x = v[0].x, max_x = v[0].x, min_y = v[0].y, max_y = v[0].y;
    for (int i = 1; i < 4; ++i) {
        min_x = std::min(min_x, v[i].x), max_x = std::max(max_x, v[i].x);
        min_y = std::min(min_y, v[i].y), max_y = std::max(max_y, v[i].y);
    }
    const float width = max_x - min_x, height = max_y - min_y;
    if (!(width >= 1 && height >= 1)) return false;
    if (!whole(min_x) || !whole(max_x) || !whole(min_y) || !whole(max_y)) return false;

    // Each edge's texture coordinate comes from the first vertex met on it; every other vertex
    // on that edge must agree, in texels.
    bool have_l = false, have_r = false, have_t = false, have_b = false;
    float u_l = 0, u_r = 0, v_t = 0, v_b = 0;
    auto on_edge = [](bool& have, float& edge, float value, float size) {
        if (!have) {
            have = true;
            edge = value;
            return true;
        }
        return near(value * size, edge * size);
    };
    for (int i = 0; i < 4; ++i) {
        const bool left = near(v[i].x, min_x), right = near(v[i].x, max_x);
        const bool top = near(v[i].y, min_y), bottom = near(v[i].y, max_y);
        if (!left && !right) return false;
        if (!top && !bottom) return false;
        if (left && !on_edge(have_l, u_l, v[i].u, tw)) return false;
        if (right && !on_edge(have_r, u_r, v[i].u, tw)) return false;
        if (top && !on_edge(have_t, v_t, v[i].v, th)) return false;
        if (bottom && !on_edge(have_b, v_b, v[i].v, th)) return false;
    }
    if (!have_l || !have_r || !have_t || !have_b) return false;
    if (!near(std::fabs(u_r - u_l) * tw, width) || !near(std::fabs(v_b - v_t) * th, height))
        return false;
    return whole(u_r * tw) && whole(v_b * th);
}

}  // namespace

u64 sharpen_2d(render::Frame& frame) {
    u64 changed = 0;
    const std::size_t n = frame.vertices.size();
    for (std::vector<render::Polygon>& list : frame.lists) {
        for (render::Polygon& p : list) {
            // The word tests come first: most polygons fail them without a vertex read.
            if (!(p.pcw & render::pcw::kTextured)) continue;
            if ((p.tsp & kFilterMask) != kBilinear) continue;
            if (p.tcw & kMipOrStride) continue;
            if (p.tsp1 != 0xFFFFFFFF) continue;
            if (p.count != 4 || p.first > n || n - p.first < 4) continue;
            const float tw = float(8u << ((p.tsp >> 3) & 7));
            const float th = float(8u << (p.tsp & 7));
            if (!one_texel_per_pixel(&frame.vertices[p.first], tw, th)) continue;
            p.tsp &= ~kFilterMask;
            ++changed;
        }
    }
    return changed;
}

}  // namespace portkit
