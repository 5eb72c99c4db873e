#pragma once
// The background plane: the polygon the PowerVR core draws behind everything, described by
// ISP_BACKGND_T and ISP_BACKGND_D and three vertices in video memory. It becomes the first
// opaque polygon of the frame, widened 256 pixels beyond each side of the screen.
#include <cstddef>

#include "render/frame.h"
#include "sh4/types.h"

namespace vesta::render {

// `regs` is the core's register file, `vram` the video memory in its 64-bit layout (the plane is
// read through the 32-bit view). True when a plane was added.
bool add_background(Frame& frame, const u32* regs, const u8* vram, std::size_t vram_size);

}  // namespace vesta::render
