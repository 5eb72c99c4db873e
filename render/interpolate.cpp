/*
 * Pairs the polygons of two frames list by list and moves the later frame's paired strips toward
 * where they were. match_frames walks both lists of a kind in step and records index pairs;
 * blend_frames copies the later frame into `out`, then goes over those pairs twice. The first pass
 * only measures movement and can end the call as a scene cut before any vertex is changed. The
 * second checks a whole strip before writing to it, so a strip moves completely or not at all.
 */
#include "render/interpolate.h"

#include <algorithm>
#include <cmath>

namespace vesta::render {

namespace {

// `first` is not compared, so a strip still pairs when its vertices sit elsewhere in the other
// frame's array.
bool same_polygon(const Polygon& a, const Polygon& b) {
    return a.count == b.count && a.pcw == b.pcw && a.isp == b.isp && a.tsp == b.tsp &&
           a.tcw == b.tcw && a.tsp1 == b.tsp1 && a.tcw1 == b.tcw1;
}

// The polygon's vertices lie inside the frame's array (a polygon of none reads nothing).
bool in_frame(const Frame& frame, const Polygon& p) {
    // Widened before the addition: first 0xFFFFFFFF with count 3 gives 4294967298, where 32 bits
    // would wrap to 2 and pass.
    return p.count == 0 || u64{p.first} + p.count <= frame.vertices.size();
}

bool finite(const Vertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

MatchStats match_frames(const Frame& prev, const Frame& next, u32 window,
                        std::vector<StripPair>& pairs) {
    pairs.clear();
    MatchStats stats;
    for (u32 list = 0; list < kListCount; ++list) {
        const auto& p = prev.lists[list];
        const auto& n = next.lists[list];
        stats.prev_polygons += static_cast<u32>(p.size());
        stats.next_polygons += static_cast<u32>(n.size());
        for (const Polygon& q : n) stats.next_vertices += q.count;
        // The totals above are taken first, so polygons of a list that is new in the later frame
        // still count as unmatched.
        if (p.empty()) continue;
        std::size_t j = 0, k = 0;
        while (j < p.size() && k < n.size()) {
            if (same_polygon(p[j], n[k])) {
                pairs.push_back({list, static_cast<u32>(j), static_cast<u32>(k)});
                ++stats.matched_polygons;
                stats.matched_vertices += n[k].count;
                ++j, ++k;
                continue;
            }
            // The look-ahead ends with the longer of the two remainders: a window wider than
            // the lists finds nothing more, and one of 2^32 - 1 must not wrap around.
            bool found = false;
            const std::size_t reach = std::max(p.size() - j, n.size() - k);
            const std::size_t last = std::min<std::size_t>(window, reach);
            // The nearest partner wins. With prev A B and next X A, d = 1 finds B unlike X, then A
            // equal to A, and k moves to 1; the pair itself is recorded on the next round of the
            // outer loop.
            for (std::size_t d = 1; d <= last && !found; ++d) {
                if (j + d < p.size() && same_polygon(p[j + d], n[k])) {
                    j += d;
                    found = true;
                } else if (k + d < n.size() && same_polygon(n[k + d], p[j])) {
                    k += d;
                    found = true;
                }
            }
            // Neither polygon has a partner in reach. Dropping both keeps the walk advancing, so
            // it must end.
            if (!found) ++j, ++k;
        }
    }
    return stats;
}

bool blend_frames(const Frame& prev, const Frame& next, const BlendOptions& options,
                  std::vector<StripPair>& pairs, Frame& out, BlendStats& stats) {
    // `out` must not be the same object as `prev`, which is still read below.
    out = next;
    stats = BlendStats{};
    static_cast<MatchStats&>(stats) = match_frames(prev, next, options.window, pairs);

    std::vector<float> distances;
    distances.reserve(pairs.size());
    for (const StripPair& pair : pairs) {
        const Polygon& n = next.lists[pair.list][pair.next_index];
        const Polygon& p = prev.lists[pair.list][pair.prev_index];
        if (n.count == 0 || !in_frame(next, n) || !in_frame(prev, p)) continue;
        const Vertex& N = next.vertices[n.first];
        const Vertex& P = prev.vertices[p.first];
        // Written as a negation so that a NaN coordinate is skipped too.
        if (!(N.x >= 0 && N.x <= 640 && N.y >= 0 && N.y <= 480)) continue;
        // A partner that is not a number has no distance: NaN would break the selection's
        // ordering.
        const float distance = std::hypot(N.x - P.x, N.y - P.y);
        if (std::isnan(distance)) continue;
        distances.push_back(distance);
    }
    if (!distances.empty()) {
        // Index size / 2 is the upper median: {1, 9} gives 9.
        const auto mid = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
        std::nth_element(distances.begin(), mid, distances.end());
        stats.median = *mid;
    }
    if (stats.median > options.max_median) {
        stats.cut = true;
        return false;
    }

    for (const StripPair& pair : pairs) {
        const Polygon& q = out.lists[pair.list][pair.next_index];
        const Polygon& r = prev.lists[pair.list][pair.prev_index];
        bool plausible = q.count == r.count && in_frame(out, q) && in_frame(prev, r);
        // Reads only; a bad last vertex must reject the strip before its first one has moved.
        for (u32 i = 0; plausible && i < q.count; ++i) {
            const Vertex& Q = out.vertices[q.first + i];
            const Vertex& R = prev.vertices[r.first + i];
            plausible = finite(Q) && finite(R) && std::fabs(Q.x - R.x) <= options.max_jump &&
                        std::fabs(Q.y - R.y) <= options.max_jump;
        }
        if (!plausible) {
            ++stats.rejected;
            continue;
        }
        for (u32 i = 0; i < q.count; ++i) {
            Vertex& Q = out.vertices[q.first + i];
            const Vertex& R = prev.vertices[r.first + i];
            // From 100 to 110 with t = 0.25 gives 102.5. Fields other than x, y and z stay the
            // later frame's.
            Q.x = R.x + (Q.x - R.x) * options.t;
            Q.y = R.y + (Q.y - R.y) * options.t;
            Q.z = R.z + (Q.z - R.z) * options.t;
        }
        ++stats.blended;
    }
    out.z_min = std::min(prev.z_min, next.z_min);
    out.z_max = std::max(prev.z_max, next.z_max);
    return true;
}

}  // namespace vesta::render
