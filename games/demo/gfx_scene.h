/* What the demo title's graphics section (gfx.c) draws, shared with the host-side checks of its
 * frames: where each texture lives in video memory and how its texels, palette entries and
 * the CPU-drawn framebuffer are made, where the framebuffers and the background plane lie, and
 * the register values the section leaves. Plain C with static inline functions, included by
 * guest code and by C++ tests alike. */
#ifndef VESTA_DEMO_GFX_SCENE_H
#define VESTA_DEMO_GFX_SCENE_H
#include <stdint.h>

/* Frames rendered, one per vertical blank, then the one before the last rendered once more
 * from the display list the core kept of it. */
#define GFX_FRAMES 4u
#define GFX_RENDERS (GFX_FRAMES + 1u)
#define GFX_DX 4.0f /* each frame moves the geometry this many pixels right */

/* The two tile-accelerator bases the frames alternate between (PARAM_BASE too); each also
 * holds its background plane, at GFX_BG_TAG from it in the 32-bit view of video memory. */
#define GFX_TA_BASE(f) (((f)&1u) ? 0x500000u : 0x100000u)
#define GFX_BG_TAG 0x0F0000u
#define GFX_BG_DEPTH 0.001f

/* Framebuffers, as offsets in the 32-bit view of video memory: the two the renders write, and
 * the one the CPU draws at the end and leaves on display. */
#define GFX_FB_RENDER(f) (((f)&1u) ? 0x2A0000u : 0x200000u)
#define GFX_FB_CPU 0x380000u
#define GFX_FB_CPU_WIDTH 320u
#define GFX_FB_CPU_HEIGHT 240u

/* TEXT_CONTROL: a stride of 32 texels for the strided texture. */
#define GFX_TEXT_CONTROL 1u
#define GFX_STRIDE 32u

/* Fog. */
#define GFX_FOG_COL_RAM 0x00808080u
#define GFX_FOG_COL_VERT 0x00FF4000u
#define GFX_FOG_DENSITY 0xFF07u /* 255/128 x 2^7 */
static inline uint32_t gfx_fog_word(uint32_t i) {
    return (255u - 2u * i) << 8 | (254u - 2u * i);
}

/* The textures, by how they reach video memory. Addresses are byte offsets in the 64-bit
 * (texture) view of video memory. */
enum {
    GFX_TEX_1555,   /* twiddled ARGB1555 16 x 16, CPU stores */
    GFX_TEX_565,    /* twiddled RGB565 32 x 32, store queues into the direct texture path */
    GFX_TEX_4444,   /* twiddled ARGB4444 32 x 16, channel-2 DMA into video memory */
    GFX_TEX_PAL4,   /* 4-bit indices 16 x 16, CPU stores; drawn with two palette banks */
    GFX_TEX_PAL8,   /* 8-bit indices 16 x 16, CPU stores; drawn with two palette banks */
    GFX_TEX_VQ,     /* VQ-compressed RGB565 32 x 32, channel-2 DMA */
    GFX_TEX_MIP,    /* mip-mapped twiddled ARGB1555 16 x 16, store queues */
    GFX_TEX_STRIDE, /* linear RGB565 16 x 16 in rows of GFX_STRIDE texels, CPU stores */
    GFX_TEX_YUV,    /* YUV422 32 x 32 from four macroblocks, channel-2 DMA to the converter */
    GFX_TEX_YUV_SQ, /* YUV422 16 x 16 from one macroblock, store queues to the converter */
    GFX_TEXTURES
};

#define GFX_ADDR_1555 0x000000u
#define GFX_ADDR_565 0x001000u
#define GFX_ADDR_4444 0x002000u
#define GFX_ADDR_PAL4 0x003000u
#define GFX_ADDR_PAL8 0x003100u
#define GFX_ADDR_VQ 0x004000u
#define GFX_ADDR_MIP 0x005000u
#define GFX_ADDR_STRIDE 0x006000u
#define GFX_ADDR_YUV 0x007000u
#define GFX_ADDR_YUV_SQ 0x007800u
#define GFX_TEXTURE_END 0x008000u /* the textures' bytes all lie below */

/* Texture control word fields. */
#define GFX_TCW_MIPMAP (1u << 31)
#define GFX_TCW_VQ (1u << 30)
#define GFX_TCW_FORMAT(f) ((uint32_t)(f) << 27)
#define GFX_TCW_SCAN (1u << 26)
#define GFX_TCW_STRIDE (1u << 25)
#define GFX_TCW_PAL4_BANK(b) ((uint32_t)(b) << 21)
#define GFX_TCW_PAL8_BANK(b) ((uint32_t)(b) << 25)
#define GFX_TCW_ADDR(a) ((a) >> 3)

#define GFX_PAL4_BANK_A 2u /* entries 32-47 */
#define GFX_PAL4_BANK_B 7u /* entries 112-127 */
#define GFX_PAL8_BANK_A 1u /* entries 256-511 */
#define GFX_PAL8_BANK_B 3u /* entries 768-1023 */

/* The YUV converter's macroblocks across and down, for TA_YUV_TEX_CTRL. */
#define GFX_YUV_BLOCKS_X 2u
#define GFX_YUV_BLOCKS_Y 2u

/* Each texture's control word (without a palette bank) and the size bits of its TSP word
 * (U in bits 3-5, V in bits 0-2: 8 << n texels). */
struct gfx_texture {
    uint32_t tcw;
    uint32_t tsp_size;
    uint32_t width, height;
};
#define GFX_TSP_SIZE(u, v) ((uint32_t)(u) << 3 | (uint32_t)(v))
static const struct gfx_texture gfx_textures[GFX_TEXTURES] = {
    {GFX_TCW_FORMAT(0) | GFX_TCW_ADDR(GFX_ADDR_1555), GFX_TSP_SIZE(1, 1), 16, 16},
    {GFX_TCW_FORMAT(1) | GFX_TCW_ADDR(GFX_ADDR_565), GFX_TSP_SIZE(2, 2), 32, 32},
    {GFX_TCW_FORMAT(2) | GFX_TCW_ADDR(GFX_ADDR_4444), GFX_TSP_SIZE(2, 1), 32, 16},
    {GFX_TCW_FORMAT(5) | GFX_TCW_ADDR(GFX_ADDR_PAL4), GFX_TSP_SIZE(1, 1), 16, 16},
    {GFX_TCW_FORMAT(6) | GFX_TCW_ADDR(GFX_ADDR_PAL8), GFX_TSP_SIZE(1, 1), 16, 16},
    {GFX_TCW_VQ | GFX_TCW_FORMAT(1) | GFX_TCW_ADDR(GFX_ADDR_VQ), GFX_TSP_SIZE(2, 2), 32, 32},
    {GFX_TCW_MIPMAP | GFX_TCW_FORMAT(0) | GFX_TCW_ADDR(GFX_ADDR_MIP), GFX_TSP_SIZE(1, 1), 16, 16},
    {GFX_TCW_FORMAT(1) | GFX_TCW_SCAN | GFX_TCW_STRIDE | GFX_TCW_ADDR(GFX_ADDR_STRIDE),
     GFX_TSP_SIZE(1, 1), 16, 16},
    {GFX_TCW_FORMAT(3) | GFX_TCW_SCAN | GFX_TCW_ADDR(GFX_ADDR_YUV), GFX_TSP_SIZE(2, 2), 32, 32},
    {GFX_TCW_FORMAT(3) | GFX_TCW_SCAN | GFX_TCW_ADDR(GFX_ADDR_YUV_SQ), GFX_TSP_SIZE(1, 1), 16, 16},
};

/* The opaque list's textured quads, one per texture and bank: 80 x 80 pixels each, six to a
 * row, moving GFX_DX right every frame; a strip of four vertices (top left, top right, bottom
 * left, bottom right) with texture coordinates 0 to 1. */
struct gfx_quad {
    uint32_t tex;
    uint32_t bank; /* palette bank bits of the control word */
};
#define GFX_QUADS 12u
static const struct gfx_quad gfx_quads[GFX_QUADS] = {
    {GFX_TEX_1555, 0},
    {GFX_TEX_565, 0},
    {GFX_TEX_4444, 0},
    {GFX_TEX_PAL4, GFX_TCW_PAL4_BANK(GFX_PAL4_BANK_A)},
    {GFX_TEX_PAL4, GFX_TCW_PAL4_BANK(GFX_PAL4_BANK_B)},
    {GFX_TEX_PAL8, GFX_TCW_PAL8_BANK(GFX_PAL8_BANK_A)},
    {GFX_TEX_PAL8, GFX_TCW_PAL8_BANK(GFX_PAL8_BANK_B)},
    {GFX_TEX_VQ, 0},
    {GFX_TEX_MIP, 0},
    {GFX_TEX_STRIDE, 0},
    {GFX_TEX_YUV, 0},
    {GFX_TEX_YUV_SQ, 0},
};
#define GFX_QUAD_SIZE 80.0f
#define GFX_QUAD_X(i, f) (24.0f + 100.0f * (float)((i) % 6u) + GFX_DX * (float)(f))
#define GFX_QUAD_Y(i) (24.0f + 100.0f * (float)((i) / 6u))
#define GFX_QUAD_Z(i) (0.5f + 0.0625f * (float)(i))
#define GFX_QUAD_COLOUR 0xFFFFFFFFu

/* The rest of each frame, every x moving GFX_DX a frame as the quads do. Opaque: a Gouraud
 * triangle of packed colours, one of floating-point colours and one of intensities over a face
 * colour, at depth 1. */
#define GFX_TRI_Y0 260.0f
#define GFX_TRI_Y1 340.0f
#define GFX_TRI_X(k, f) (40.0f + 120.0f * (float)(k) + GFX_DX * (float)(f)) /* left corner */
#define GFX_TRI_W 100.0f /* corners (x, Y0), (x + W, Y0) and (x + W / 2, Y1) */
#define GFX_GOURAUD_0 0xFFFF0000u
#define GFX_GOURAUD_1 0xFF00FF00u
#define GFX_GOURAUD_2 0xFF0000FFu
/* A, R, G, B 1.0, 0.25, 0.5 and 1.5 (clamped): */
#define GFX_FLOAT_COLOUR 0xFF4080FFu
/* Face colour A, R, G, B 1.0, 1.0, 0.5, 0.25, at intensities 1, 0.5 and 0.25: */
#define GFX_FACE_COLOUR 0xFFFF8040u
#define GFX_INTENSITY_0 0xFFFF8040u
#define GFX_INTENSITY_1 0xFF804020u
#define GFX_INTENSITY_2 0xFF402010u

/* Opaque modifier volume: two triangles over (400, 250)-(600, 350) at depth 2; the
 * translucent one: one triangle over the whole screen at depth 5, with the volume bit. */
#define GFX_MOD_X0 400.0f
#define GFX_MOD_X1 600.0f
#define GFX_MOD_Y0 250.0f
#define GFX_MOD_Y1 350.0f
#define GFX_MOD_Z 2.0f
#define GFX_MOD_ISP 0x20000000u /* the last triangle closes the volume: inside */
#define GFX_TMOD_Z 5.0f

/* Punch-through: the ARGB1555 texture (its alpha bits decide) over (520, 370)-(600, 450) at
 * depth 3, with 16-bit texture coordinates. */
#define GFX_PT_X0(f) (520.0f + GFX_DX * (float)(f))
#define GFX_PT_Y0 370.0f
#define GFX_PT_SIZE 80.0f
#define GFX_PT_Z 3.0f

/* Translucent: a user tile clip of tiles (2, 9)-(7, 11), a Gouraud quad clipped inside it, a
 * fogged triangle and a sprite of the ARGB4444 texture. */
#define GFX_CLIP_TILES_X0 2u
#define GFX_CLIP_TILES_Y0 9u
#define GFX_CLIP_TILES_X1 7u
#define GFX_CLIP_TILES_Y1 11u
#define GFX_CLIPPED_X0 (32.0f * GFX_CLIP_TILES_X0 - 24.0f) /* the quad, larger than the clip */
#define GFX_CLIPPED_Y0 (32.0f * GFX_CLIP_TILES_Y0 - 24.0f)
#define GFX_CLIPPED_W 240.0f
#define GFX_CLIPPED_H 144.0f
#define GFX_CLIPPED_COLOUR 0x80FFFF00u
#define GFX_CLIPPED_Z 4.0f
/* The fogged triangle's corners: (x, Y0), (x + W, Y0) and (x + W / 2, Y1). */
#define GFX_FOGGED_X(f) (320.0f + GFX_DX * (float)(f))
#define GFX_FOGGED_Y0 300.0f
#define GFX_FOGGED_Y1 380.0f
#define GFX_FOGGED_W 100.0f
#define GFX_FOGGED_COLOUR 0x80FFFFFFu
#define GFX_FOGGED_Z 0.25f
#define GFX_SPRITE_X0(f) (300.0f + GFX_DX * (float)(f))
#define GFX_SPRITE_Y0 400.0f
#define GFX_SPRITE_W 96.0f
#define GFX_SPRITE_H 48.0f
#define GFX_SPRITE_Z 6.0f
#define GFX_SPRITE_COLOUR 0xFFFFFFFFu

/* The background plane of frame f: three packed-colour vertices (0, 0), (640, 0), (0, 480). */
#define GFX_BG_COLOUR(f) (0xFF102030u + 0x00200000u * (f))

/* A mixing function of three numbers: the patterns below are made of it. */
static inline uint32_t gfx_mix(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h =
        a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

/* The 16-bit texel (x, y) of texture `tex`; `level` tells the mip levels apart (0 elsewhere). */
static inline uint16_t gfx_texel16(uint32_t tex, uint32_t level, uint32_t x, uint32_t y) {
    return (uint16_t)gfx_mix(tex * 16u + level, x, y);
}

/* What the strided texture holds past its width in each row: never drawn. */
#define GFX_STRIDE_FILL 0xF81Fu

/* Palette indices of the paletted textures. */
static inline uint32_t gfx_pal4_index(uint32_t x, uint32_t y) {
    return gfx_mix(4u, x, y) & 15u;
}
static inline uint32_t gfx_pal8_index(uint32_t x, uint32_t y) {
    return gfx_mix(8u, x, y) & 255u;
}

/* Palette entry i as ARGB8888; stored in the frame's palette format. */
static inline uint32_t gfx_palette_colour(uint32_t i) {
    return gfx_mix(0x9A1u, i, 0u);
}
/* The palette format of frame f (PAL_RAM_CTRL): each frame another. */
#define GFX_PALETTE_FORMAT(f) ((f)&3u)

/* ARGB8888 as a palette word of format `format` (0 ARGB1555, 1 RGB565, 2 ARGB4444, 3 ARGB8888). */
static inline uint32_t gfx_palette_word(uint32_t format, uint32_t c) {
    const uint32_t a = c >> 24, r = (c >> 16) & 255u, g = (c >> 8) & 255u, b = c & 255u;
    switch (format) {
        case 0:
            return (a >= 128u ? 0x8000u : 0u) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        case 1:
            return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        case 2:
            return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
        default:
            return c;
    }
}

/* The VQ texture: 256 codebook entries of four RGB565 texels (in the order of the 2 x 2
 * block's twiddled index: (0,0), (0,1), (1,0), (1,1)), and one index byte per 2 x 2 block. */
static inline uint16_t gfx_vq_code(uint32_t entry, uint32_t k) {
    return (uint16_t)gfx_mix(0x5Au, entry, k);
}
static inline uint32_t gfx_vq_index(uint32_t bx, uint32_t by) {
    return gfx_mix(0x5Bu, bx, by) & 255u;
}

/* The YUV textures' luma and chroma: Y per pixel, U and V per 2 x 2 pixels (the converter's
 * macroblocks subsample both ways). `tex` is GFX_TEX_YUV or GFX_TEX_YUV_SQ. */
static inline uint32_t gfx_yuv_y(uint32_t tex, uint32_t x, uint32_t y) {
    return gfx_mix(tex, x, y) & 255u;
}
static inline uint32_t gfx_yuv_u(uint32_t tex, uint32_t x2, uint32_t y2) {
    return (gfx_mix(tex + 0x100u, x2, y2) >> 8) & 255u;
}
static inline uint32_t gfx_yuv_v(uint32_t tex, uint32_t x2, uint32_t y2) {
    return (gfx_mix(tex + 0x200u, x2, y2) >> 16) & 255u;
}

/* The CPU-drawn framebuffer's RGB565 pixels: bands of colour with a moving diagonal. */
static inline uint16_t gfx_fb_pixel(uint32_t x, uint32_t y) {
    const uint32_t r = (x * 31u) / (GFX_FB_CPU_WIDTH - 1u);
    const uint32_t g = (y * 63u) / (GFX_FB_CPU_HEIGHT - 1u);
    const uint32_t b = ((x + y) & 32u) ? 31u : (x ^ y) & 15u;
    return (uint16_t)(r << 11 | g << 5 | b);
}

/* A checksum of 32-bit words (the section's report lines carry them). */
static inline uint32_t gfx_sum_step(uint32_t sum, uint32_t word) {
    return (sum ^ word) * 0x01000193u + 0x9E3779B9u;
}
#define GFX_SUM_SEED 0x811C9DC5u

#endif
