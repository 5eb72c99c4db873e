/* The demo title's graphics section: it uploads a texture of every kind the PowerVR core takes
 * (twiddled ARGB1555, RGB565 and ARGB4444, 4- and 8-bit paletted drawn through several banks,
 * VQ, mip-mapped, strided, and YUV through the converter), each by another way into video
 * memory (CPU stores, store queues into the direct texture path, channel-2 DMA), writes the
 * palette, the fog table and a background plane, and renders GFX_FRAMES frames, one a vertical
 * blank: opaque, opaque modifier-volume and punch-through lists through the store queues,
 * translucent and translucent modifier-volume lists by channel-2 DMA, with a sprite, a user
 * tile clip and fog. The end-of-list, DMA, render and vertical-blank interrupts are taken
 * through the title's interrupt entry. Then it renders the frame before the last again from the
 * list the core kept, draws a framebuffer with the CPU and shows it. gfx_scene.h says what
 * everything is; the host side checks the frames against it. Without a PowerVR core (the bare
 * runtime, a machine without one) every line is skipped. */
#include <stddef.h>
#include <stdint.h>

#include "demo.h"
#include "gfx_scene.h"
#include "title.h"

#define QACR0 0xFF000038u
#define QACR1 0xFF00003Cu
#define SQ_TA 0xE0000000u      /* with QACR area 4: the polygon path at 0x10000000 */
#define SQ_YUV 0xE0800000u     /* the YUV converter at 0x10800000 */
#define SQ_TEXTURE 0xE1000000u /* the direct texture path at 0x11000000 */
#define SAR2 0xFFA00020u
#define DMATCR2 0xFFA00028u
#define CHCR2 0xFFA0002Cu
#define DMAOR 0xFFA00040u
#define C2DSTAT 0xA05F6800u
#define C2DLEN 0xA05F6804u
#define C2DST 0xA05F6808u
#define LMMODE0 0xA05F6884u
#define ISTNRM 0xA05F6900u
#define IML6NRM 0xA05F6930u

#define PVR(off) (0xA05F8000u + (off))
#define PVR_ID PVR(0x000)
#define STARTRENDER PVR(0x014)
#define PARAM_BASE PVR(0x020)
#define FB_R_CTRL PVR(0x044)
#define FB_W_CTRL PVR(0x048)
#define FB_W_LINESTRIDE PVR(0x04C)
#define FB_R_SOF1 PVR(0x050)
#define FB_R_SIZE PVR(0x05C)
#define FB_W_SOF1 PVR(0x060)
#define FB_X_CLIP PVR(0x068)
#define FB_Y_CLIP PVR(0x06C)
#define ISP_BACKGND_D PVR(0x088)
#define ISP_BACKGND_T PVR(0x08C)
#define FOG_COL_RAM PVR(0x0B0)
#define FOG_COL_VERT PVR(0x0B4)
#define FOG_DENSITY PVR(0x0B8)
#define TEXT_CONTROL PVR(0x0E4)
#define PAL_RAM_CTRL PVR(0x108)
#define TA_ISP_BASE PVR(0x128)
#define TA_ITP_CURRENT PVR(0x138)
#define TA_LIST_INIT PVR(0x144)
#define TA_YUV_TEX_BASE PVR(0x148)
#define TA_YUV_TEX_CTRL PVR(0x14C)
#define TA_NEXT_OPB_INIT PVR(0x164)
#define FOG_TABLE PVR(0x200)
#define PALETTE PVR(0x1000)
#define PVR_ID_VALUE 0x17FD11DBu

#define VRAM64 0xA4000000u /* video memory as textures address it */
#define VRAM32 0xA5000000u /* ... and as framebuffers and the background do */

/* ISTNRM bits the section takes at level 6. */
#define IRQ_RENDER_TSP 2u
#define IRQ_VBLANK_IN 3u
#define IRQ_YUV_DONE 6u
#define IRQ_CH2_END 19u
#define IRQ_MASK \
    (7u | 1u << IRQ_VBLANK_IN | 1u << IRQ_YUV_DONE | 0x780u | 1u << IRQ_CH2_END | 1u << 21)
#define INTEVT_SLOT 1u /* the handler-table slot of INTEVT 0x320, Holly level 6 */
static const uint32_t kListEndBit[5] = {7u, 8u, 9u, 10u, 21u};

#define SR_IMASK 0xF0u
#define WAIT_TURNS 512u     /* turns of one interrupt window, 1,536 cycles */
#define WAIT_WINDOWS 40000u /* some 60 M cycles: long past anything the section waits for */

/* Parameter words. */
#define PCW(type, list, flags) ((uint32_t)(type) << 29 | (uint32_t)(list) << 24 | (flags))
#define END_OF_STRIP (1u << 28)
#define TWO_VOLUMES 0x40u
#define COLOUR_FLOAT 0x10u
#define COLOUR_INTENSITY 0x20u
#define TEXTURED 8u
#define GOURAUD 2u
#define UV16 1u
#define CLIP_INSIDE (2u << 16)
#define LIST_OPAQUE 0u
#define LIST_OPAQUE_MOD 1u
#define LIST_TRANSLUCENT 2u
#define LIST_TRANSLUCENT_MOD 3u
#define LIST_PUNCH_THROUGH 4u
/* ISP/TSP words: depth compare "greater or equal", and the texture bits the header has. */
#define ISP_GEQUAL 0xC0000000u
#define ISP_TEXTURED (1u << 25)
#define ISP_GOURAUD (1u << 23)
#define ISP_UV16 (1u << 22)
#define TSP_OPAQUE 0x20800000u      /* one times source, no fog */
#define TSP_TRANSLUCENT 0x94800000u /* source alpha over the rest, no fog */
#define TSP_FOG_TABLE 0x94000000u   /* the same with table fog */

/* gfx_window(turns, open, closed): opens the interrupt mask, runs `turns` (at least 2) turns of a
 * two-instruction loop and closes it again, all in one function, so that an interrupt is only
 * ever taken at the loop's backward branch, translated or interpreted: what the title leaves
 * does not depend on which. gfx_irq_entry: the level-6 handler the interrupt entry jumps to,
 * in the handler's register bank; it keeps what gfx_irq may change and returns by RTE. */
void gfx_window(uint32_t turns, uint32_t open_sr, uint32_t closed_sr);
void gfx_irq_entry(void);
__asm__(
    "    .text\n"
    "    .align 2\n"
    "    .global gfx_window\n"
    "gfx_window:\n"
    "    ldc     r5, sr\n"
    "1:  dt      r4\n"
    "    bf      1b\n"
    "    ldc     r6, sr\n"
    "    rts\n"
    "    nop\n"
    "    .align 2\n"
    "    .global gfx_irq_entry\n"
    "gfx_irq_entry:\n"
    "    sts.l   pr, @-r15\n"
    "    sts.l   mach, @-r15\n"
    "    sts.l   macl, @-r15\n"
    "    mov.l   2f, r1\n"
    "    jsr     @r1\n"
    "    nop\n"
    "    lds.l   @r15+, macl\n"
    "    lds.l   @r15+, mach\n"
    "    lds.l   @r15+, pr\n"
    "    rte\n"
    "    nop\n"
    "    .align 2\n"
    "2:  .long   gfx_irq\n");

/* What the interrupts counted: handler runs, and each ISTNRM bit it acknowledged. */
static volatile uint32_t g_irqs;
static volatile uint32_t g_count[32];

void gfx_irq(void) {
    const uint32_t st = REG32(ISTNRM) & IRQ_MASK;
    REG32(ISTNRM) = st;
    ++g_irqs;
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (st & (1u << bit)) ++g_count[bit];
}

/* Waits, in interrupt windows, until ISTNRM bit `bit` has been taken `count` times; gives up
 * long after it should have come, so that a machine that never raises it still ends. */
static void wait_irq(uint32_t bit, uint32_t count) {
    const uint32_t closed = get_sr() | SR_IMASK;
    const uint32_t open = closed & ~SR_IMASK;
    for (uint32_t n = 0; g_count[bit] < count && n < WAIT_WINDOWS; ++n)
        gfx_window(WAIT_TURNS, open, closed);
}

/* --- Video memory ---------------------------------------------------------------------- */

/* The published twiddled order: from the low bit up, one bit of y then one of x while each
 * side still has bits. */
static uint32_t twiddle(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    uint32_t t = 0, bit = 0;
    for (uint32_t s = 1; s < w || s < h; s <<= 1) {
        if (s < h) {
            t |= (y & 1u) << bit++;
            y >>= 1;
        }
        if (s < w) {
            t |= (x & 1u) << bit++;
            x >>= 1;
        }
    }
    return t;
}

static void vram16(uint32_t addr, uint16_t v) {
    REG16(VRAM64 + addr) = v;
}

/* Buffers in RAM for the store queues and channel 2: a texture being made, a display list. */
static uint32_t g_stage[2304 / 4] __attribute__((aligned(32)));
static uint32_t g_list[8 * 32] __attribute__((aligned(32)));

static void stage16(uint32_t index, uint16_t v) {
    uint16_t* p = (uint16_t*)g_stage;
    p[index] = v;
}

/* Both store queues lead to area 4, the tile accelerator's paths. */
static void sq_setup(void) {
    REG32(QACR0) = 0x10;
    REG32(QACR1) = 0x10;
}

/* One 32-byte block through the store queue that `at` selects, to the path it names. */
static void sq_block(uint32_t at, const uint32_t* w) {
    volatile uint32_t* sq = (volatile uint32_t*)at;
    for (int i = 0; i < 8; ++i) sq[i] = w[i];
    __asm__ volatile("pref @%0" : : "r"(sq) : "memory");
}

static void sq_copy(uint32_t at, const uint32_t* words, uint32_t bytes) {
    for (uint32_t o = 0; o < bytes; o += 32) sq_block(at + o, words + o / 4);
}

/* Channel 2 from RAM to `dest` (the polygon path, the YUV converter, or 0x11000000 | offset
 * for video memory); returns once its end interrupt was taken. */
static uint32_t g_dma_ends;
static void ch2_dma(const uint32_t* src, uint32_t bytes, uint32_t dest) {
    REG32(DMAOR) = 0x8201;
    REG32(SAR2) = (uint32_t)src;
    REG32(DMATCR2) = bytes / 32;
    REG32(CHCR2) = 0x12C1; /* DE, 32-byte units, external request */
    REG32(C2DSTAT) = dest;
    REG32(C2DLEN) = bytes;
    REG32(C2DST) = 1;
    wait_irq(IRQ_CH2_END, ++g_dma_ends);
}

static void upload_1555(void) {
    const struct gfx_texture* t = &gfx_textures[GFX_TEX_1555];
    for (uint32_t y = 0; y < t->height; ++y)
        for (uint32_t x = 0; x < t->width; ++x)
            vram16(GFX_ADDR_1555 + 2 * twiddle(x, y, t->width, t->height),
                   gfx_texel16(GFX_TEX_1555, 0, x, y));
}

static void upload_565(void) {
    const struct gfx_texture* t = &gfx_textures[GFX_TEX_565];
    for (uint32_t y = 0; y < t->height; ++y)
        for (uint32_t x = 0; x < t->width; ++x)
            stage16(twiddle(x, y, t->width, t->height), gfx_texel16(GFX_TEX_565, 0, x, y));
    sq_copy(SQ_TEXTURE + GFX_ADDR_565, g_stage, 2 * t->width * t->height);
}

static void upload_4444(void) {
    const struct gfx_texture* t = &gfx_textures[GFX_TEX_4444];
    for (uint32_t y = 0; y < t->height; ++y)
        for (uint32_t x = 0; x < t->width; ++x)
            stage16(twiddle(x, y, t->width, t->height), gfx_texel16(GFX_TEX_4444, 0, x, y));
    ch2_dma(g_stage, 2 * t->width * t->height, 0x11000000u | GFX_ADDR_4444);
}

static void upload_paletted(void) {
    /* Two 4-bit indices a byte, the even twiddled index in the low nibble. */
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t t = twiddle(x, y, 16, 16);
            volatile uint8_t* b = (volatile uint8_t*)(VRAM64 + GFX_ADDR_PAL4 + t / 2);
            const uint32_t shift = (t & 1u) ? 4u : 0u;
            *b = (uint8_t)((*b & ~(15u << shift)) | gfx_pal4_index(x, y) << shift);
        }
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            *(volatile uint8_t*)(VRAM64 + GFX_ADDR_PAL8 + twiddle(x, y, 16, 16)) =
                (uint8_t)gfx_pal8_index(x, y);
}

static void upload_vq(void) {
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t k = 0; k < 4; ++k) stage16(4 * e + k, gfx_vq_code(e, k));
    uint8_t* index = (uint8_t*)g_stage + 2048;
    for (uint32_t by = 0; by < 16; ++by)
        for (uint32_t bx = 0; bx < 16; ++bx)
            index[twiddle(bx, by, 16, 16)] = (uint8_t)gfx_vq_index(bx, by);
    ch2_dma(g_stage, 2048 + 256, 0x11000000u | GFX_ADDR_VQ);
}

/* The levels 1 x 1 to 16 x 16 follow each other from texel 3 of the texture, the smallest
 * first, each twiddled. */
static void upload_mip(void) {
    uint32_t at = 3;
    for (uint32_t size = 1, level = 4; size <= 16; size <<= 1, --level) {
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                stage16(at + twiddle(x, y, size, size), gfx_texel16(GFX_TEX_MIP, level, x, y));
        at += size * size;
    }
    /* Nothing in the three texels before the smallest level, nor after the largest up to the
     * end of the last store-queue block. */
    const uint32_t end = ((2 * at + 31) & ~31u) / 2;
    for (uint32_t i = 0; i < 3; ++i) stage16(i, 0);
    for (uint32_t i = at; i < end; ++i) stage16(i, 0);
    sq_copy(SQ_TEXTURE + GFX_ADDR_MIP, g_stage, 2 * end);
}

static void upload_stride(void) {
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < GFX_STRIDE; ++x)
            vram16(GFX_ADDR_STRIDE + 2 * (y * GFX_STRIDE + x),
                   x < 16 ? gfx_texel16(GFX_TEX_STRIDE, 0, x, y) : GFX_STRIDE_FILL);
}

/* One macroblock of YUV 4:2:0 for the converter: 8 x 8 U, 8 x 8 V, then the four 8 x 8 luma
 * blocks of its 16 x 16 pixels (top left, top right, bottom left, bottom right). */
static void yuv_macroblock(uint8_t* out, uint32_t tex, uint32_t mx, uint32_t my) {
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
            out[8 * r + c] = (uint8_t)gfx_yuv_u(tex, 8 * mx + c, 8 * my + r);
            out[64 + 8 * r + c] = (uint8_t)gfx_yuv_v(tex, 8 * mx + c, 8 * my + r);
        }
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 8; ++c)
                out[128 + 64 * b + 8 * r + c] =
                    (uint8_t)gfx_yuv_y(tex, 16 * mx + 8 * (b & 1u) + c, 16 * my + 8 * (b >> 1) + r);
}

static void upload_yuv(void) {
    REG32(TA_YUV_TEX_BASE) = GFX_ADDR_YUV;
    REG32(TA_YUV_TEX_CTRL) = (GFX_YUV_BLOCKS_X - 1) | (GFX_YUV_BLOCKS_Y - 1) << 8;
    uint8_t* p = (uint8_t*)g_stage;
    for (uint32_t my = 0; my < GFX_YUV_BLOCKS_Y; ++my)
        for (uint32_t mx = 0; mx < GFX_YUV_BLOCKS_X; ++mx) {
            yuv_macroblock(p, GFX_TEX_YUV, mx, my);
            p += 384;
        }
    ch2_dma(g_stage, 384 * GFX_YUV_BLOCKS_X * GFX_YUV_BLOCKS_Y, 0x10800000u);
    /* One more, alone, through the store queues. */
    REG32(TA_YUV_TEX_BASE) = GFX_ADDR_YUV_SQ;
    REG32(TA_YUV_TEX_CTRL) = 0;
    yuv_macroblock((uint8_t*)g_stage, GFX_TEX_YUV_SQ, 0, 0);
    sq_copy(SQ_YUV, g_stage, 384);
}

/* Palette entries of the banks the paletted quads use, in the frame's format. */
static void write_palette(uint32_t format) {
    REG32(PAL_RAM_CTRL) = format;
    static const uint32_t kFirst[4] = {16 * GFX_PAL4_BANK_A, 16 * GFX_PAL4_BANK_B,
                                       256 * GFX_PAL8_BANK_A, 256 * GFX_PAL8_BANK_B};
    static const uint32_t kCount[4] = {16, 16, 256, 256};
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t i = kFirst[b]; i < kFirst[b] + kCount[b]; ++i)
            REG32(PALETTE + 4 * i) = gfx_palette_word(format, gfx_palette_colour(i));
}

static void write_fog(void) {
    REG32(FOG_COL_RAM) = GFX_FOG_COL_RAM;
    REG32(FOG_COL_VERT) = GFX_FOG_COL_VERT;
    REG32(FOG_DENSITY) = GFX_FOG_DENSITY;
    for (uint32_t i = 0; i < 128; ++i) REG32(FOG_TABLE + 4 * i) = gfx_fog_word(i);
}

/* The background plane of frame f where its PARAM_BASE finds it: the ISP/TSP word, the TSP
 * word, the texture control word and three vertices of x, y, z and a packed colour. */
static void write_background(uint32_t f) {
    volatile uint32_t* p = (volatile uint32_t*)(VRAM32 + GFX_TA_BASE(f) + GFX_BG_TAG);
    static const float kXy[3][2] = {{0, 0}, {640, 0}, {0, 480}};
    p[0] = ISP_GOURAUD;
    p[1] = TSP_OPAQUE;
    p[2] = 0;
    for (uint32_t v = 0; v < 3; ++v) {
        p[3 + 4 * v] = fbits(kXy[v][0]);
        p[4 + 4 * v] = fbits(kXy[v][1]);
        p[5 + 4 * v] = fbits(GFX_BG_DEPTH);
        p[6 + 4 * v] = GFX_BG_COLOUR(f);
    }
    REG32(ISP_BACKGND_D) = fbits(GFX_BG_DEPTH);
    /* One extra word per vertex (the colour), the tag's word address in bits 3-23. */
    REG32(ISP_BACKGND_T) = 1u << 24 | GFX_BG_TAG << 1;
}

/* --- Display lists ----------------------------------------------------------------------- */

/* Blocks go to the store queues (the queue alternating) or, for channel 2, into g_list. */
struct emitter {
    uint32_t* list; /* null: store queues */
    uint32_t blocks;
};

static void emit(struct emitter* e, const uint32_t* w) {
    if (e->list) {
        for (int i = 0; i < 8; ++i) e->list[8 * e->blocks + i] = w[i];
    } else {
        sq_block(SQ_TA + 32 * (e->blocks & 1u), w);
    }
    ++e->blocks;
}

static void end_of_list(struct emitter* e, uint32_t list) {
    const uint32_t w[8] = {PCW(0, list, 0), 0, 0, 0, 0, 0, 0, 0};
    emit(e, w);
}

static void header(struct emitter* e, uint32_t type, uint32_t list, uint32_t pcw, uint32_t isp,
                   uint32_t tsp, uint32_t tcw, uint32_t w4, uint32_t w5, uint32_t w6, uint32_t w7) {
    const uint32_t w[8] = {PCW(type, list, pcw), isp, tsp, tcw, w4, w5, w6, w7};
    emit(e, w);
}

static void vertex(struct emitter* e, float x, float y, float z, uint32_t w4, uint32_t w5,
                   uint32_t w6, uint32_t w7, int last) {
    const uint32_t w[8] = {
        PCW(7, 0, last ? END_OF_STRIP : 0), fbits(x), fbits(y), fbits(z), w4, w5, w6, w7};
    emit(e, w);
}

static void textured_quads(struct emitter* e, uint32_t f) {
    for (uint32_t i = 0; i < GFX_QUADS; ++i) {
        const struct gfx_texture* t = &gfx_textures[gfx_quads[i].tex];
        header(e, 4, LIST_OPAQUE, TEXTURED, ISP_GEQUAL | ISP_TEXTURED, TSP_OPAQUE | t->tsp_size,
               t->tcw | gfx_quads[i].bank, 0, 0, 0, 0);
        const float x = GFX_QUAD_X(i, f), y = GFX_QUAD_Y(i), z = GFX_QUAD_Z(i);
        for (uint32_t v = 0; v < 4; ++v) {
            const float du = (float)(v & 1u), dv = (float)(v >> 1);
            vertex(e, x + GFX_QUAD_SIZE * du, y + GFX_QUAD_SIZE * dv, z, fbits(du), fbits(dv),
                   GFX_QUAD_COLOUR, 0, v == 3);
        }
    }
}

static void triangles(struct emitter* e, uint32_t f) {
    const float y0 = GFX_TRI_Y0, y1 = GFX_TRI_Y1;
    float x = GFX_TRI_X(0, f);
    header(e, 4, LIST_OPAQUE, GOURAUD, ISP_GEQUAL | ISP_GOURAUD, TSP_OPAQUE, 0, 0, 0, 0, 0);
    vertex(e, x, y0, 1.0f, 0, 0, GFX_GOURAUD_0, 0, 0);
    vertex(e, x + GFX_TRI_W, y0, 1.0f, 0, 0, GFX_GOURAUD_1, 0, 0);
    vertex(e, x + GFX_TRI_W / 2, y1, 1.0f, 0, 0, GFX_GOURAUD_2, 0, 1);

    x = GFX_TRI_X(1, f);
    header(e, 4, LIST_OPAQUE, COLOUR_FLOAT, ISP_GEQUAL, TSP_OPAQUE, 0, 0, 0, 0, 0);
    const uint32_t a = fbits(1.0f), r = fbits(0.25f), g = fbits(0.5f), b = fbits(1.5f);
    vertex(e, x, y0, 1.0f, a, r, g, b, 0);
    vertex(e, x + GFX_TRI_W, y0, 1.0f, a, r, g, b, 0);
    vertex(e, x + GFX_TRI_W / 2, y1, 1.0f, a, r, g, b, 1);

    x = GFX_TRI_X(2, f);
    header(e, 4, LIST_OPAQUE, COLOUR_INTENSITY | GOURAUD, ISP_GEQUAL | ISP_GOURAUD, TSP_OPAQUE, 0,
           fbits(1.0f), fbits(1.0f), fbits(0.5f), fbits(0.25f));
    vertex(e, x, y0, 1.0f, 0, 0, fbits(1.0f), 0, 0);
    vertex(e, x + GFX_TRI_W, y0, 1.0f, 0, 0, fbits(0.5f), 0, 0);
    vertex(e, x + GFX_TRI_W / 2, y1, 1.0f, 0, 0, fbits(0.25f), 0, 1);
}

/* A modifier-volume triangle: 64 bytes, the third corner split over the two halves. */
static void mod_triangle(struct emitter* e, const float* c, int last) {
    const uint32_t first[8] = {PCW(7, 0, last ? END_OF_STRIP : 0),
                               fbits(c[0]),
                               fbits(c[1]),
                               fbits(c[2]),
                               fbits(c[3]),
                               fbits(c[4]),
                               fbits(c[5]),
                               fbits(c[6])};
    const uint32_t second[8] = {fbits(c[7]), fbits(c[8]), 0, 0, 0, 0, 0, 0};
    emit(e, first);
    emit(e, second);
}

static void opaque_modifier(struct emitter* e) {
    header(e, 4, LIST_OPAQUE_MOD, 0, GFX_MOD_ISP, 0, 0, 0, 0, 0, 0);
    const float x0 = GFX_MOD_X0, x1 = GFX_MOD_X1, y0 = GFX_MOD_Y0, y1 = GFX_MOD_Y1, z = GFX_MOD_Z;
    const float t0[9] = {x0, y0, z, x1, y0, z, x0, y1, z};
    const float t1[9] = {x1, y0, z, x1, y1, z, x0, y1, z};
    mod_triangle(e, t0, 0);
    mod_triangle(e, t1, 1);
    end_of_list(e, LIST_OPAQUE_MOD);
}

static void punch_through(struct emitter* e, uint32_t f) {
    const struct gfx_texture* t = &gfx_textures[GFX_TEX_1555];
    header(e, 4, LIST_PUNCH_THROUGH, TEXTURED | UV16, ISP_GEQUAL | ISP_TEXTURED | ISP_UV16,
           TSP_OPAQUE | t->tsp_size, t->tcw, 0, 0, 0, 0);
    const float x = GFX_PT_X0(f), y = GFX_PT_Y0;
    for (uint32_t v = 0; v < 4; ++v) {
        const float du = (float)(v & 1u), dv = (float)(v >> 1);
        vertex(e, x + GFX_PT_SIZE * du, y + GFX_PT_SIZE * dv, GFX_PT_Z, uv16(du, dv), 0,
               GFX_QUAD_COLOUR, 0, v == 3);
    }
    end_of_list(e, LIST_PUNCH_THROUGH);
}

static void translucent(struct emitter* e, uint32_t f) {
    const uint32_t clip[8] = {
        PCW(1, 0, 0),     0, 0, 0, GFX_CLIP_TILES_X0, GFX_CLIP_TILES_Y0, GFX_CLIP_TILES_X1,
        GFX_CLIP_TILES_Y1};
    emit(e, clip);
    /* A quad larger than the clip rectangle: only its inside is drawn. */
    header(e, 4, LIST_TRANSLUCENT, GOURAUD | CLIP_INSIDE, ISP_GEQUAL | ISP_GOURAUD, TSP_TRANSLUCENT,
           0, 0, 0, 0, 0);
    for (uint32_t v = 0; v < 4; ++v)
        vertex(e, GFX_CLIPPED_X0 + GFX_CLIPPED_W * (float)(v & 1u),
               GFX_CLIPPED_Y0 + GFX_CLIPPED_H * (float)(v >> 1), GFX_CLIPPED_Z, 0, 0,
               GFX_CLIPPED_COLOUR, 0, v == 3);

    header(e, 4, LIST_TRANSLUCENT, 0, ISP_GEQUAL, TSP_FOG_TABLE, 0, 0, 0, 0, 0);
    const float fx = GFX_FOGGED_X(f), fy0 = GFX_FOGGED_Y0, fy1 = GFX_FOGGED_Y1;
    vertex(e, fx, fy0, GFX_FOGGED_Z, 0, 0, GFX_FOGGED_COLOUR, 0, 0);
    vertex(e, fx + GFX_FOGGED_W, fy0, GFX_FOGGED_Z, 0, 0, GFX_FOGGED_COLOUR, 0, 0);
    vertex(e, fx + GFX_FOGGED_W / 2, fy1, GFX_FOGGED_Z, 0, 0, GFX_FOGGED_COLOUR, 0, 1);

    /* The sprite: corners A (top left), B (top right), C (bottom right) and D's x and y. */
    const struct gfx_texture* t = &gfx_textures[GFX_TEX_4444];
    header(e, 5, LIST_TRANSLUCENT, TEXTURED, ISP_GEQUAL | ISP_TEXTURED | ISP_UV16,
           TSP_TRANSLUCENT | t->tsp_size, t->tcw, GFX_SPRITE_COLOUR, 0, 0, 0);
    const float x0 = GFX_SPRITE_X0(f), y0 = GFX_SPRITE_Y0, x1 = x0 + GFX_SPRITE_W,
                y1 = y0 + GFX_SPRITE_H, z = GFX_SPRITE_Z;
    const uint32_t first[8] = {PCW(7, 0, END_OF_STRIP),
                               fbits(x0),
                               fbits(y0),
                               fbits(z),
                               fbits(x1),
                               fbits(y0),
                               fbits(z),
                               fbits(x1)};
    const uint32_t second[8] = {fbits(y1), fbits(z),   fbits(x0),  fbits(y1),
                                0,         uv16(0, 0), uv16(1, 0), uv16(1, 1)};
    emit(e, first);
    emit(e, second);
    end_of_list(e, LIST_TRANSLUCENT);
}

static void translucent_modifier(struct emitter* e) {
    header(e, 4, LIST_TRANSLUCENT_MOD, TWO_VOLUMES, 0, 0, 0, 0, 0, 0, 0);
    const float z = GFX_TMOD_Z;
    const float t[9] = {0, 0, z, 640, 0, z, 0, 480, z};
    mod_triangle(e, t, 1);
    end_of_list(e, LIST_TRANSLUCENT_MOD);
}

/* The lists of frame f, each ending in its end-of-list interrupt. */
static void build_lists(uint32_t f) {
    REG32(TA_ISP_BASE) = GFX_TA_BASE(f);
    REG32(TA_NEXT_OPB_INIT) = GFX_TA_BASE(f) + 0x80000u;
    REG32(TA_LIST_INIT) = 0x80000000u;

    struct emitter sq = {NULL, 0};
    textured_quads(&sq, f);
    triangles(&sq, f);
    end_of_list(&sq, LIST_OPAQUE);
    opaque_modifier(&sq);

    struct emitter dma = {g_list, 0};
    translucent(&dma, f);
    ch2_dma(g_list, 32 * dma.blocks, 0x10000000u);
    dma.blocks = 0;
    translucent_modifier(&dma);
    ch2_dma(g_list, 32 * dma.blocks, 0x10000000u);

    punch_through(&sq, f);
    for (uint32_t l = 0; l < 5; ++l) wait_irq(kListEndBit[l], f + 1);
}

/* Renders with the list under PARAM_BASE into `fb` and waits for the render's end. */
static uint32_t g_renders;
static void render(uint32_t param_base, uint32_t fb) {
    REG32(FB_W_SOF1) = fb;
    REG32(FB_W_CTRL) = 1;                 /* RGB565 */
    REG32(FB_W_LINESTRIDE) = 640 * 2 / 8; /* in units of 8 bytes */
    REG32(FB_X_CLIP) = 639u << 16;
    REG32(FB_Y_CLIP) = 479u << 16;
    REG32(PARAM_BASE) = param_base;
    REG32(STARTRENDER) = 1;
    wait_irq(IRQ_RENDER_TSP, ++g_renders);
}

/* Shows a framebuffer from the next vertical blank. FB_R_CTRL's clock bit stays as it is. */
static void show(uint32_t fb, uint32_t width, uint32_t height) {
    wait_irq(IRQ_VBLANK_IN, g_count[IRQ_VBLANK_IN] + 1);
    REG32(FB_R_SIZE) = (width / 2 - 1) | (height - 1) << 10 | 1u << 20;
    REG32(FB_R_CTRL) = (REG32(FB_R_CTRL) & (1u << 23)) | 1u << 2 | 1u; /* RGB565, on */
    REG32(FB_R_SOF1) = fb;
}

/* The CPU's own picture: RGB565 pixels two to a 32-bit store through the 32-bit path. */
static void draw_framebuffer(void) {
    volatile uint32_t* p = (volatile uint32_t*)(VRAM32 + GFX_FB_CPU);
    for (uint32_t y = 0; y < GFX_FB_CPU_HEIGHT; ++y)
        for (uint32_t x = 0; x < GFX_FB_CPU_WIDTH; x += 2)
            *p++ = gfx_fb_pixel(x, y) | (uint32_t)gfx_fb_pixel(x + 1, y) << 16;
}

static uint32_t sum_words(uint32_t base, uint32_t bytes) {
    uint32_t sum = GFX_SUM_SEED;
    for (uint32_t o = 0; o < bytes; o += 4) sum = gfx_sum_step(sum, REG32(base + o));
    return sum;
}

/* Where the handler table sits once the interrupt entry is copied to 0x8C000600. */
extern uint32_t int_handlers[];
static uint32_t* handler_slot(void) {
    return (uint32_t*)(0x8C000600u + ((uint32_t)int_handlers - 0x0C000600u)) + INTEVT_SLOT;
}

static const char* const kLines[] = {"gfx textures", "gfx list ends",  "gfx dma ends",
                                     "gfx renders",  "gfx ta itp",     "gfx vblanks",
                                     "gfx irqs",     "gfx framebuffer"};
#define LINES (sizeof kLines / sizeof kLines[0])

void gfx_section(void) {
    if (REG32(PVR_ID) != PVR_ID_VALUE) {
        for (uint32_t i = 0; i < LINES; ++i) report_skipped(kLines[i], "no PowerVR core");
        return;
    }
    uint32_t* slot = handler_slot();
    const uint32_t saved_handler = *slot;
    const uint32_t saved_mask = REG32(IML6NRM);
    *slot = (uint32_t)gfx_irq_entry;
    REG32(ISTNRM) = IRQ_MASK; /* nothing left over from before counts */
    REG32(IML6NRM) = IRQ_MASK;
    sq_setup();
    REG32(LMMODE0) = 0; /* channel 2 writes textures through the 64-bit path */

    upload_1555();
    upload_565();
    upload_4444();
    upload_paletted();
    upload_vq();
    upload_mip();
    upload_stride();
    upload_yuv();
    REG32(TEXT_CONTROL) = GFX_TEXT_CONTROL;
    write_fog();

    uint32_t itp = 0;
    for (uint32_t f = 0; f < GFX_FRAMES; ++f) {
        write_palette(GFX_PALETTE_FORMAT(f));
        write_background(f);
        build_lists(f);
        itp = REG32(TA_ITP_CURRENT);
        render(GFX_TA_BASE(f), GFX_FB_RENDER(f));
        show(GFX_FB_RENDER(f), 640, 480);
    }
    /* The frame before the last once more: its list is the one the core kept at the last list
     * init, under its TA base. */
    render(GFX_TA_BASE(GFX_FRAMES - 2), GFX_FB_RENDER(GFX_FRAMES));
    draw_framebuffer();
    show(GFX_FB_CPU, GFX_FB_CPU_WIDTH, GFX_FB_CPU_HEIGHT);

    REG32(IML6NRM) = saved_mask;
    *slot = saved_handler;

    uint32_t list_ends = 0;
    for (uint32_t l = 0; l < 5; ++l) list_ends += g_count[kListEndBit[l]];
    report(kLines[0], sum_words(VRAM64, GFX_TEXTURE_END));
    report(kLines[1], list_ends);
    report(kLines[2], g_count[IRQ_CH2_END]);
    report(kLines[3], g_count[IRQ_RENDER_TSP]);
    report(kLines[4], itp);
    report(kLines[5], g_count[IRQ_VBLANK_IN]);
    report(kLines[6], g_irqs);
    report(kLines[7], sum_words(VRAM32 + GFX_FB_CPU, 2 * GFX_FB_CPU_WIDTH * GFX_FB_CPU_HEIGHT));
}
