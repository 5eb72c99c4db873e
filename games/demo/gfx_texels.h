#pragma once
// What the demo title's textures must decode to, as host pixels (R, G, B, A bytes in memory
// order), from the published texel formats and the patterns gfx_scene.h makes them of. Shared
// by the host-side checks of the title's frames, texture dumps and texture packs.
#include <vector>

#include "games/demo/gfx_scene.h"
#include "sh4/types.h"

namespace vesta::demo {

inline u32 rgba(u32 r, u32 g, u32 b, u32 a) {
    return r | g << 8 | b << 16 | a << 24;
}
inline u32 e5(u32 c) {
    return c << 3 | c >> 2;
}
inline u32 e6(u32 c) {
    return c << 2 | c >> 4;
}

// Host pixels of the published texel formats.
inline u32 from_1555(u32 t) {
    return rgba(e5(t >> 10 & 31), e5(t >> 5 & 31), e5(t & 31), (t & 0x8000) ? 255 : 0);
}
inline u32 from_565(u32 t) {
    return rgba(e5(t >> 11 & 31), e6(t >> 5 & 63), e5(t & 31), 255);
}
inline u32 from_4444(u32 t) {
    return rgba(17 * (t >> 8 & 15), 17 * (t >> 4 & 15), 17 * (t & 15), 17 * (t >> 12 & 15));
}
inline u32 from_palette(u32 format, u32 word) {
    switch (format) {
        case 0:
            return from_1555(word);
        case 1:
            return from_565(word);
        case 2:
            return from_4444(word);
        default:
            return rgba(word >> 16 & 255, word >> 8 & 255, word & 255, word >> 24);
    }
}
inline u32 palette_pixel(u32 format, u32 entry) {
    return from_palette(format, gfx_palette_word(format, gfx_palette_colour(entry)));
}

inline u32 clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<u32>(v);
}
// YUV422 as the published conversion has it (quotients truncated toward zero).
inline u32 from_yuv(int y, int u, int v) {
    u -= 128;
    v -= 128;
    return rgba(clamp255(y + (11 * v) / 8), clamp255(y - (22 * v + 11 * u) / 32),
                clamp255(y + (110 * u) / 64), 255);
}

// What texture `tex` must decode to, row by row, drawn with the palette bank bits `bank` of its
// control word under palette format `format`.
inline std::vector<u32> expected_texture(u32 tex, u32 bank, u32 format) {
    const gfx_texture& t = gfx_textures[tex];
    std::vector<u32> out;
    for (u32 y = 0; y < t.height; ++y)
        for (u32 x = 0; x < t.width; ++x) {
            switch (tex) {
                case GFX_TEX_1555:
                case GFX_TEX_MIP:
                    out.push_back(from_1555(gfx_texel16(tex, 0, x, y)));
                    break;
                case GFX_TEX_565:
                case GFX_TEX_STRIDE:
                    out.push_back(from_565(gfx_texel16(tex, 0, x, y)));
                    break;
                case GFX_TEX_4444:
                    out.push_back(from_4444(gfx_texel16(tex, 0, x, y)));
                    break;
                case GFX_TEX_PAL4:
                    out.push_back(palette_pixel(format, (bank >> 21) * 16 + gfx_pal4_index(x, y)));
                    break;
                case GFX_TEX_PAL8:
                    out.push_back(palette_pixel(format, (bank >> 25) * 256 + gfx_pal8_index(x, y)));
                    break;
                case GFX_TEX_VQ:
                    out.push_back(
                        from_565(gfx_vq_code(gfx_vq_index(x / 2, y / 2), (x & 1) << 1 | (y & 1))));
                    break;
                default:  // the YUV textures
                    out.push_back(from_yuv(static_cast<int>(gfx_yuv_y(tex, x, y)),
                                           static_cast<int>(gfx_yuv_u(tex, x / 2, y / 2)),
                                           static_cast<int>(gfx_yuv_v(tex, x / 2, y / 2))));
                    break;
            }
        }
    return out;
}

}  // namespace vesta::demo
