/* The HUD frames: a 3D floor and wall under a head-up display, drawn through the tile
 * accelerator once per vertical blank. The HUD (score digits at the top left, a lives counter
 * at the top right, a banner at the bottom centre and an emblem drawn one texel per pixel) is
 * made of flat sprites in the 640 x 480 screen space, as a console title draws it; the floor
 * follows the view's aspect, which the port's aspect hook leaves at DEMO_ASPECT at each
 * vertical blank. hud_frames(n) uploads the two textures, draws n frames and returns the
 * number of renders that ended. */
#include <stdint.h>

#include "demo.h"
#include "title.h"

#define QACR0 0xFF000038u
#define QACR1 0xFF00003Cu
#define SQ_BASE 0xE0000000u
#define ISTNRM 0xA05F6900u
#define PVR(off) (0xA05F8000u + (off))
#define STARTRENDER PVR(0x014)
#define PARAM_BASE PVR(0x020)
#define TA_ISP_BASE PVR(0x128)
#define TA_LIST_INIT PVR(0x144)
#define TA_NEXT_OPB_INIT PVR(0x164)
#define VRAM64 0xA4000000u /* video memory as textures address it */

#define IRQ_VBLANK_OUT (1u << 4)
#define IRQ_RENDER_END 7u /* video, ISP and TSP */
#define IRQ_LIST_ENDS ((1u << 7) | (1u << 9))

#define PCW(type, list, flags) ((uint32_t)(type) << 29 | (uint32_t)(list) << 24 | (flags))
#define END_OF_STRIP (1u << 28)
#define TEXTURED 8u
#define GOURAUD 2u
#define LIST_OPAQUE 0u
#define LIST_TRANSLUCENT 2u

/* The textures: the emblem, 64 x 32 RGB565, and the digits, ten 8 x 8 cells side by side in a
 * 128 x 8 ARGB4444 texture; both in scan order. */
#define EMBLEM_ADDR 0x200000u
#define FONT_ADDR 0x201000u
#define TCW(format, addr) ((uint32_t)(format) << 27 | 1u << 26 | (addr) >> 3)
#define EMBLEM_TCW TCW(1, EMBLEM_ADDR)
#define FONT_TCW TCW(2, FONT_ADDR)
/* TSP: source alpha over the rest, bilinear filtering, texture sizes (8 << u) x (8 << v). */
#define TSP_BLEND 0x94000000u
#define TSP_BILINEAR 0x2000u
#define TSP_SIZE(u, v) ((uint32_t)(u) << 3 | (uint32_t)(v))
#define ISP_SPRITE 0x80000000u

#define HUD_Z 10.0f /* 1/w: nearer than anything of the scene */

/* One 32-byte parameter through a store queue; the two queues alternate. */
static void sq_block(const uint32_t* w) {
    static uint32_t which;
    volatile uint32_t* sq = (volatile uint32_t*)(SQ_BASE + 32 * (which & 1));
    for (int i = 0; i < 8; ++i) sq[i] = w[i];
    __asm__ volatile("pref @%0" : : "r"(sq) : "memory");
    which++;
}

static void end_of_list(void) {
    const uint32_t w[8] = {0};
    sq_block(w);
}

static void strip_vertex(float x, float y, float z, uint32_t colour, int last) {
    const uint32_t w[8] = {
        PCW(7, 0, last ? END_OF_STRIP : 0), fbits(x), fbits(y), fbits(z), 0, 0, colour, 0};
    sq_block(w);
}

/* A sprite from (x0, y0) to (x1, y1) on the HUD's depth, textured from (u0, v0) to (u1, v1)
 * when tcw is not 0, else of the flat colour. */
static void sprite(float x0, float y0, float x1, float y1, uint32_t tcw, uint32_t tsp,
                   uint32_t colour, float u0, float v0, float u1, float v1) {
    const uint32_t header[8] = {PCW(5, LIST_TRANSLUCENT, tcw ? TEXTURED : 0),
                                ISP_SPRITE,
                                TSP_BLEND | tsp,
                                tcw,
                                colour,
                                0,
                                0,
                                0};
    sq_block(header);
    /* Corners A (top left), B (top right), C (bottom right), D (bottom left). */
    const uint32_t first[8] = {PCW(7, 0, END_OF_STRIP),
                               fbits(x0),
                               fbits(y0),
                               fbits(HUD_Z),
                               fbits(x1),
                               fbits(y0),
                               fbits(HUD_Z),
                               fbits(x1)};
    const uint32_t second[8] = {fbits(y1), fbits(HUD_Z), fbits(x0),    fbits(y1),
                                0,         uv16(u0, v0), uv16(u1, v0), uv16(u1, v1)};
    sq_block(first);
    sq_block(second);
}

static void digit(float x, float y, uint32_t d) {
    /* An 8 x 8 cell drawn 16 x 24: scaled art, which stays filtered. */
    sprite(x, y, x + 16, y + 24, FONT_TCW, TSP_BILINEAR | TSP_SIZE(4, 0), 0xFFFFFFFFu,
           (float)d / 16, 0, (float)(d + 1) / 16, 1);
}

static void upload_textures(void) {
    volatile uint32_t* emblem = (volatile uint32_t*)(VRAM64 + EMBLEM_ADDR);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; x += 2) {
            /* A marble: a bright disc on a dark ground, and a border. */
            uint32_t t[2];
            for (uint32_t k = 0; k < 2; ++k) {
                const int32_t dx = (int32_t)(x + k) - 32, dy = (int32_t)y - 16;
                const int inside = dx * dx + dy * dy * 4 < 14 * 14 * 4;
                const int edge = x + k == 0 || x + k == 63 || y == 0 || y == 31;
                t[k] = edge ? 0xFFFFu : inside ? 0x8C3Fu - (uint32_t)(dy + 16) : 0x0841u;
            }
            emblem[(y * 64 + x) / 2] = t[0] | t[1] << 16;
        }
    volatile uint32_t* font = (volatile uint32_t*)(VRAM64 + FONT_ADDR);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 128; x += 2) {
            uint32_t t[2];
            for (uint32_t k = 0; k < 2; ++k) {
                /* Each digit's cell lit in d + 1 of its columns, a crude tally. */
                const uint32_t cell = (x + k) / 8, col = (x + k) % 8;
                t[k] = col <= cell && y > 0 && y < 7 ? 0xFFFFu : 0x0000u;
            }
            font[(y * 128 + x) / 2] = t[0] | t[1] << 16;
        }
}

/* The aspect the port's hook left, or 4:3 when there is none (no hook, or not yet). */
static float view_aspect(void) {
    union {
        uint32_t u;
        float f;
    } v = {*(volatile uint32_t*)DEMO_ASPECT};
    return v.f >= 1.0f && v.f <= 4.0f ? v.f : 4.0f / 3.0f;
}

static void scene(float aspect) {
    /* The wider the view, the more of the floor it shows: its x spans shrink by 4:3 / aspect,
     * and the host widens the picture again. */
    const float k = 320.0f * (4.0f / 3.0f) / aspect;
    const uint32_t floor_header[8] = {
        PCW(4, LIST_OPAQUE, GOURAUD), 0x80000000u, 0x20800000u, 0, 0, 0, 0, 0};
    sq_block(floor_header);
    strip_vertex(320 - 0.4f * k, 240, 0.1f, 0xFF204080u, 0);
    strip_vertex(320 + 0.4f * k, 240, 0.1f, 0xFF204080u, 0);
    strip_vertex(320 - 1.2f * k, 480, 0.5f, 0xFF60A0E0u, 0);
    strip_vertex(320 + 1.2f * k, 480, 0.5f, 0xFF60A0E0u, 1);
    /* The far wall: flat, but a polygon wider than any HUD piece. */
    const uint32_t wall_header[8] = {
        PCW(4, LIST_OPAQUE, 0), 0x80000000u, 0x20800000u, 0, 0, 0, 0, 0};
    sq_block(wall_header);
    strip_vertex(0, 0, 0.1f, 0xFF102030u, 0);
    strip_vertex(640, 0, 0.1f, 0xFF102030u, 0);
    strip_vertex(0, 240, 0.1f, 0xFF102030u, 0);
    strip_vertex(640, 240, 0.1f, 0xFF102030u, 1);
    end_of_list();
}

static void hud(uint32_t score, uint32_t lives) {
    for (uint32_t i = 0; i < 5; ++i) {
        digit(24 + 18 * (float)(4 - i), 16, score % 10);
        score /= 10;
    }
    sprite(560, 16, 584, 40, 0, 0, 0xC0FF4040u, 0, 0, 0, 0); /* the lives icon */
    digit(586, 16, lives / 10 % 10);
    digit(604, 16, lives % 10);
    sprite(220, 440, 420, 464, 0, 0, 0x80000000u, 0, 0, 0, 0); /* the banner */
    sprite(40, 400, 104, 432, EMBLEM_TCW, TSP_BILINEAR | TSP_SIZE(3, 2), 0xFFFFFFFFu, 0, 0, 1, 1);
    end_of_list();
}

uint32_t hud_frames(uint32_t frames) {
    REG32(QACR0) = 0x10; /* both store queues to the tile accelerator */
    REG32(QACR1) = 0x10;
    upload_textures();
    uint32_t rendered = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        /* The host's vertical-blank work (the port's aspect hook among it) runs at the end of
         * the blank: draw after it. */
        REG32(ISTNRM) = IRQ_VBLANK_OUT;
        for (uint32_t spin = 0; spin < 10000000u; ++spin)
            if (REG32(ISTNRM) & IRQ_VBLANK_OUT) break;
        REG32(TA_ISP_BASE) = 0x00100000;
        REG32(TA_NEXT_OPB_INIT) = 0x00200000;
        REG32(TA_LIST_INIT) = 0x80000000u;
        scene(view_aspect());
        hud(12345 + 111 * f, 3 + f);
        REG32(PARAM_BASE) = 0x00100000;
        REG32(STARTRENDER) = 1;
        for (uint32_t spin = 0; spin < 1000000u; ++spin)
            if ((REG32(ISTNRM) & IRQ_RENDER_END) == IRQ_RENDER_END) {
                ++rendered;
                break;
            }
        REG32(ISTNRM) = IRQ_RENDER_END | IRQ_LIST_ENDS;
    }
    return rendered;
}
