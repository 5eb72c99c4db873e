#pragma once
// Textures as the PowerVR core stores them: their description from the texture control word
// and the TSP word, the bytes they span, and their decoding from video memory (the 64-bit
// path's linear layout) into host pixels: 32-bit words with R, G, B, A in memory order. Also the
// palette RAM in the same pixel form. Pure functions, no state.
#include <cstddef>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::render {

// TCW bits 27-29.
enum class PixelFormat : u32 {
    Argb1555 = 0,
    Rgb565 = 1,
    Argb4444 = 2,
    Yuv422 = 3,
    BumpMap = 4,
    Pal4 = 5,  // 4-bit palette indices
    Pal8 = 6,  // 8-bit palette indices
    Reserved = 7,
};

// PAL_RAM_CTRL & 3.
enum class PaletteFormat : u32 {
    Argb1555 = 0,
    Rgb565 = 1,
    Argb4444 = 2,
    Argb8888 = 3,
};

inline constexpr u32 kPaletteEntries = 1024;
inline constexpr u32 kVqCodebookBytes = 2048;  // 256 entries of 2 x 2 texels

struct TextureInfo {
    u32 address = 0;  // byte offset in video memory
    u32 width = 0;    // texels
    u32 height = 0;
    PixelFormat format = PixelFormat::Argb1555;
    bool twiddled = false;
    bool vq = false;
    bool mipmapped = false;
    bool stride_select = false;  // TCW bit 25
    u32 stride = 0;              // row pitch in texels, 0 = the width
    u32 palette_base = 0;        // index of the first palette entry

    // Bytes of video memory the texture spans from `address`, every mip level included.
    u32 size_bytes() const;
    // Offset from `address` of the largest mip level (VQ: from the index base); 0 without
    // mip-maps.
    u32 level_offset() const;
    std::string describe() const;
};

// `stride` is TEXT_CONTROL's stride in texels. False for the reserved pixel format.
bool describe_texture(u32 tcw, u32 tsp, u32 stride, TextureInfo& out);

// Unpacks the 1024 words of palette RAM into 1024 pixels.
void unpack_palette(const u32* palette_ram, PaletteFormat format, u32* out);

// Decodes the largest level into width x height pixels, row by row. `palette` is the output of
// `unpack_palette` (may be null for formats without palette). False, with out all zero, when the
// texture reaches past vram_size or cannot be decoded.
bool decode_texture(const TextureInfo& info, const u8* vram, std::size_t vram_size,
                    const u32* palette, std::vector<u32>& out);

u32 twiddle_index(u32 x, u32 y, u32 width, u32 height);

// The format names of `describe`: "1555", "565", "4444", "yuv422", "bump", "pal4", "pal8",
// "reserved".
const char* pixel_format_name(PixelFormat format);

}  // namespace vesta::render
