/* The graphics test program: writes display lists into the tile accelerator by store queues
 * (opaque, opaque modifier volume, punch-through) and by channel-2 DMA (translucent with a
 * sprite and a tile clip, translucent modifier volume), starts a render and waits for the
 * end-of-list and end-of-render interrupts, which its level-6 handler acknowledges and counts.
 * Everything it observes goes to the results block at GP_RESULTS. */
#include "gfx.h"

#include <stddef.h>

#include "machine_guest.h"

#define QACR0 0xFF000038u
#define QACR1 0xFF00003Cu
#define SQ_BASE 0xE0000000u
#define PVR(off) (0xA05F8000u + (off))
#define STARTRENDER PVR(0x014)
#define PARAM_BASE PVR(0x020)
#define TA_ISP_BASE PVR(0x128)
#define TA_ITP_CURRENT PVR(0x138)
#define TA_LIST_INIT PVR(0x144)
#define TA_NEXT_OPB_INIT PVR(0x164)

#define END_OF_RENDER 0x7u /* video, ISP, TSP */
#define LIST_END(n) ((n) == 4 ? 1u << 21 : 1u << (7 + (n)))

/* Parameter words. */
#define PCW(type, list, flags) ((uint32_t)(type) << 29 | (uint32_t)(list) << 24 | (flags))
#define END_OF_STRIP (1u << 28)
#define TEXTURED 8u
#define GOURAUD 2u
#define UV16 1u

#define R ((volatile struct gp_results*)GP_RESULTS)

static uint32_t fbits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

void gp_irq(void) {
    uint32_t code = REG32(INTEVT);
    R->irq_total++;
    if (code != 0x320) { /* Holly level 6 */
        R->irq_unknown++;
        return;
    }
    uint32_t st = REG32(ISTNRM) & GP_IRQ_MASK;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (!(st & (1u << bit))) continue;
        REG32(ISTNRM) = 1u << bit;
        R->handled[bit]++;
        uint32_t n = R->order_len;
        if (n < GP_ORDER_MAX) R->order[n] = bit;
        R->order_len = n + 1;
    }
}

/* One 32-byte parameter through a store queue: eight words, then PREF flushes them. The two
 * queues alternate. */
static void sq_block(const uint32_t* w) {
    static uint32_t which;
    volatile uint32_t* sq = (volatile uint32_t*)(SQ_BASE + 32 * (which & 1));
    for (int i = 0; i < 8; ++i) sq[i] = w[i];
    __asm__ volatile("pref @%0" : : "r"(sq) : "memory");
    which++;
}

static void vertex(uint32_t* w, float x, float y, float z, uint32_t colour, int last) {
    w[0] = PCW(7, 0, last ? END_OF_STRIP : 0);
    w[1] = fbits(x);
    w[2] = fbits(y);
    w[3] = fbits(z);
    w[4] = 0;
    w[5] = 0;
    w[6] = colour;
    w[7] = 0;
}

static void end_of_list(uint32_t* w) {
    for (int i = 0; i < 8; ++i) w[i] = 0;
}

static void wait_for(uint32_t bit, uint32_t count) {
    while (R->handled[bit] < count) R->spins++;
}

/* Opaque: a Gouraud triangle. The end-of-list interrupt is pending as soon as the flush that
 * carried the end of the list is done. */
static void opaque_by_sq(void) {
    uint32_t w[8];
    const uint32_t header[8] = {PCW(4, 0, GOURAUD), 0x80000000u, 0x20800440u, 0, 0, 0, 0, 0};
    sq_block(header);
    vertex(w, 100, 100, 0.5f, 0xFFFF0000u, 0);
    sq_block(w);
    vertex(w, 300, 100, 0.5f, 0xFF00FF00u, 0);
    sq_block(w);
    vertex(w, 200, 300, 0.5f, 0xFF0000FFu, 1);
    sq_block(w);
    uint32_t sr = get_sr();
    set_sr(sr | 0xF0u);
    end_of_list(w);
    sq_block(w);
    R->pending_after_flush = REG32(ISTNRM);
    set_sr(sr);
    wait_for(7, 1);
}

/* Opaque modifier volume: one triangle of 64 bytes. */
static void modifier_by_sq(void) {
    uint32_t w[8];
    const uint32_t header[8] = {PCW(4, 1, 0), 0x08000000u, 0, 0, 0, 0, 0, 0};
    sq_block(header);
    const uint32_t first[8] = {PCW(7, 0, END_OF_STRIP),
                               fbits(50),
                               fbits(50),
                               fbits(2),
                               fbits(400),
                               fbits(50),
                               fbits(2),
                               fbits(50)};
    const uint32_t second[8] = {fbits(400), fbits(2), 0, 0, 0, 0, 0, 0};
    sq_block(first);
    sq_block(second);
    end_of_list(w);
    w[0] = PCW(0, 1, 0);
    sq_block(w);
    wait_for(8, 1);
}

/* Punch-through: a textured quad strip with 16-bit texture coordinates. */
static void punch_through_by_sq(void) {
    uint32_t w[8];
    const uint32_t header[8] = {
        PCW(4, 4, TEXTURED | UV16), 0x82000000u, 0x94800000u | 0x09, 0x00001000u, 0, 0, 0, 0};
    sq_block(header);
    static const float xy[4][2] = {{400, 300}, {500, 300}, {400, 400}, {500, 400}};
    static const uint32_t uv[4] = {0x00000000u, 0x3F800000u, 0x00003F80u, 0x3F803F80u};
    for (int i = 0; i < 4; ++i) {
        vertex(w, xy[i][0], xy[i][1], 1.0f, 0xFFFFFFFFu, i == 3);
        w[4] = uv[i];
        sq_block(w);
    }
    end_of_list(w);
    sq_block(w);
    wait_for(21, 1);
}

/* Display lists in RAM for channel 2. */
static uint32_t translucent[8 * 10] __attribute__((aligned(32)));
static uint32_t translucent_mod[8 * 4] __attribute__((aligned(32)));

static void build_translucent(void) {
    uint32_t* p = translucent;
    /* A user tile clip of tiles (2, 1)-(5, 3): pixels (64, 32)-(192, 128). */
    const uint32_t clip[8] = {PCW(1, 0, 0), 0, 0, 0, 2, 1, 5, 3};
    for (int i = 0; i < 8; ++i) *p++ = clip[i];
    /* A sprite: 64-byte vertex, packed colours in its header. */
    const uint32_t sprite[8] = {PCW(5, 2, 0), 0x80000000u, 0x94000000u, 0, 0x80FFFFFFu, 0, 0, 0};
    for (int i = 0; i < 8; ++i) *p++ = sprite[i];
    const uint32_t s0[8] = {PCW(7, 0, END_OF_STRIP),
                            fbits(10),
                            fbits(10),
                            fbits(3),
                            fbits(60),
                            fbits(10),
                            fbits(3),
                            fbits(60)};
    const uint32_t s1[8] = {fbits(60), fbits(3), fbits(10), fbits(60), 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) *p++ = s0[i];
    for (int i = 0; i < 8; ++i) *p++ = s1[i];
    /* A clipped strip (clip mode inside, 2). */
    const uint32_t header[8] = {
        PCW(4, 2, GOURAUD | 2u << 16), 0x80000000u, 0x94000000u, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) *p++ = header[i];
    static const float xy[4][2] = {{64, 32}, {192, 32}, {64, 128}, {192, 128}};
    for (int i = 0; i < 4; ++i) {
        vertex(p, xy[i][0], xy[i][1], 4.0f, 0x80FFFF00u, i == 3);
        p += 8;
    }
    end_of_list(p);
    p[0] = PCW(0, 2, 0);

    p = translucent_mod;
    const uint32_t mh[8] = {PCW(4, 3, 1u << 6), 0x10000000u, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) *p++ = mh[i];
    const uint32_t t0[8] = {PCW(7, 0, END_OF_STRIP),
                            fbits(0),
                            fbits(0),
                            fbits(5),
                            fbits(640),
                            fbits(0),
                            fbits(5),
                            fbits(0)};
    const uint32_t t1[8] = {fbits(480), fbits(5), 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) *p++ = t0[i];
    for (int i = 0; i < 8; ++i) *p++ = t1[i];
    end_of_list(p);
}

static void ch2_dma(const uint32_t* src, uint32_t bytes) {
    REG32(DMAOR) = 0x8201;
    REG32(SAR2) = (uint32_t)src;
    REG32(DMATCR2) = bytes / 32;
    REG32(CHCR2) = 0x12C1; /* DE, 32-byte units, external request */
    REG32(C2DSTAT) = 0x10000000;
    REG32(C2DLEN) = bytes;
    REG32(C2DST) = 1;
}

void gp_main(void) {
    set_vbr(GP_VBR);
    REG32(IML6NRM) = GP_IRQ_MASK;
    set_sr(get_sr() & ~0x100000F0u); /* BL clear, IMASK 0 */

    /* Both store queues point at the tile accelerator's polygon path (area 4). */
    REG32(QACR0) = 0x10;
    REG32(QACR1) = 0x10;
    REG32(TA_ISP_BASE) = 0x00100000;
    REG32(TA_NEXT_OPB_INIT) = 0x00200000;
    REG32(TA_LIST_INIT) = 0x80000000u;

    opaque_by_sq();
    modifier_by_sq();
    build_translucent();
    ch2_dma(translucent, sizeof translucent);
    wait_for(9, 1);
    wait_for(19, 1);
    ch2_dma(translucent_mod, sizeof translucent_mod);
    wait_for(10, 1);
    wait_for(19, 2);
    R->ch2_len_after = REG32(C2DLEN);
    punch_through_by_sq();
    R->ta_itp_after = REG32(TA_ITP_CURRENT);

    REG32(PARAM_BASE) = 0x00100000;
    REG32(STARTRENDER) = 1;
    R->pending_before_render_end = REG32(ISTNRM);
    wait_for(0, 1);

    set_sr(get_sr() | 0xF0u);
    R->done = 1;
}
