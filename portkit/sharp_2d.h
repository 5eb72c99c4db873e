#pragma once
// Sharp 2D: textured quads that map exactly one texel onto one screen pixel, on whole-pixel
// edges, while asking for bilinear filtering, are switched to point sampling, so 2D art drawn
// that way stays texel for texel at any render scale.
#include "render/frame.h"
#include "sh4/types.h"

namespace portkit {

// Rewrites the filter mode in the `tsp` word of each qualifying polygon of the five lists and
// returns how many it changed. Nothing else of the frame is touched.
vesta::u64 sharpen_2d(vesta::render::Frame& frame);

}  // namespace portkit
