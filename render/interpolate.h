#pragma once
// In-between frames: pairs the polygons of two frames and moves the later frame's matched
// polygons part of the way back toward their earlier positions. Scene cuts and implausible
// jumps leave the later frame as it is.
#include <vector>

#include "render/frame.h"
#include "sh4/types.h"

namespace vesta::render {

struct StripPair {
    u32 list = 0;        // TA list 0-4
    u32 prev_index = 0;  // positions in that list of the earlier frame ...
    u32 next_index = 0;  // ... and of the later one
};

struct BlendOptions {
    float t = 0.5f;            // 0 the earlier frame, 1 the later
    u32 window = 8;            // look-ahead of the matching
    float max_jump = 64.0f;    // pixels
    float max_median = 40.0f;  // pixels
};

struct MatchStats {
    u32 prev_polygons = 0;
    u32 next_polygons = 0;
    u32 matched_polygons = 0;
    u32 next_vertices = 0;
    u32 matched_vertices = 0;
};

struct BlendStats : MatchStats {
    u32 blended = 0;
    u32 rejected = 0;  // strips left alone because of an implausible jump
    float median = 0;
    bool cut = false;
};

// `pairs` is emptied first.
MatchStats match_frames(const Frame& prev, const Frame& next, u32 window,
                        std::vector<StripPair>& pairs);
// `pairs` is scratch storage reused between calls. False on a scene cut; `out` is then a copy of
// `next`.
bool blend_frames(const Frame& prev, const Frame& next, const BlendOptions& options,
                  std::vector<StripPair>& pairs, Frame& out, BlendStats& stats);

}  // namespace vesta::render
