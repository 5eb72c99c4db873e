#pragma once
// The framebuffers in video memory: the one the guest displays (FB_R_*), described and decoded
// into host pixels, and the one a render writes (FB_W_*), described and encoded from a host
// image. Framebuffer addresses are offsets in the 32-bit access path's view of video memory, the
// view the CPU draws in; every word goes through DcMemory::vram_map32 to the buffer's 64-bit
// layout.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sh4/types.h"

namespace vesta::render {

struct FramebufferInfo {
    u32 address = 0;  // byte offset in the 32-bit view of video memory
    u32 width = 640;  // pixels
    u32 height = 480;
    u32 modulus = 0;  // pixels skipped after each line
    u32 format = 0;   // 0 RGB555, 1 RGB565, 2 RGB888, 3 ARGB8888, 4 ARGB4444
    u32 concat = 0;   // FB_R_CTRL bits 4-6: the low bits of 16-bit pixels
    bool enabled = false;
    // Bytes from the start of one line to the next. The registers count lines in 32-bit words,
    // which RGB888 does not divide into whole pixels; 0 means bytes per pixel x (width +
    // modulus).
    u32 line_bytes = 0;

    u32 bytes_per_pixel() const;
    u32 pitch() const;  // line_bytes, or its default
    std::string describe() const;
};

// The names of `FramebufferInfo::describe`, by format.
const char* framebuffer_format_name(u32 format);

// From FB_R_CTRL, FB_R_SOF1 and FB_R_SIZE. False when the width is above 1024 (the fields are
// filled anyway).
bool describe_framebuffer(const u32* regs, FramebufferInfo& info);
bool decode_framebuffer(const FramebufferInfo& info, const u8* vram, std::size_t vram_size,
                        std::vector<u32>& out);

// From FB_W_CTRL, FB_W_SOF1, FB_W_LINESTRIDE and the clip registers; width and height are taken
// when the clip registers are empty.
bool describe_write_framebuffer(const u32* regs, u32 width, u32 height, FramebufferInfo& info);
// Writes a width x height host image into the framebuffer, scaled by nearest neighbour.
bool encode_framebuffer(const FramebufferInfo& info, const u32* pixels, u32 width, u32 height,
                        u8* vram, std::size_t vram_size);

struct RenderTarget {
    u32 address = 0;         // FB_W_SOF1 & 0xFFFFFF, in the 32-bit view
    bool displayed = false;  // the same as FB_R_SOF1's
};
RenderTarget describe_render_target(const u32* regs);

// The stretch [start, end) of the buffer's 64-bit layout (the address space of TextureInfo)
// that holds every byte of [offset, offset + bytes) of the 32-bit view. A stretch within one
// 4 MB half is twice as long, every other word belonging to it; one that crosses the halves
// covers the whole buffer.
std::pair<u32, u32> vram_span32(u32 offset, u32 bytes);
// The same for every byte a framebuffer occupies.
std::pair<u32, u32> framebuffer_span(const FramebufferInfo& info);

}  // namespace vesta::render
