/* The demo's sound program, run by the AICA's ARM7 from sound RAM. It plays the SH-4's tone on
 * voice 0, looping, and the ADPCM burst on voice 1 once, with an envelope and sent to the
 * effect DSP, whose program delays it by SND_DELAY samples; it counts timer A's overflows as
 * FIQs and reports to the SH-4 through the AICA's interrupt every SND_REPORT_EVERY of them, up
 * to SND_REPORTS times. */
#include "sound.h"

#define AICA(o) (*(volatile uint32_t*)(0x800000u + (o)))
#define CH(c, o) AICA(0x80u * (c) + (o))
#define RAM32(a) (*(volatile uint32_t*)(a))
#define M ((volatile struct snd_mailbox*)SND_MAILBOX)

/* DSP program words. */
#define XSEL (1u << 15)
#define YSEL_COEF (1u << 13)
#define IRA(n) ((uint32_t)(n) << 7)
#define IWT (1u << 6)
#define MWT (1u << 14)
#define MRD (1u << 13)
#define EWT (1u << 12)
#define ZERO (1u << 1)
#define MASA(n) ((uint32_t)(n) << 9)

static void dsp_step(uint32_t i, uint32_t w1, uint32_t w2, uint32_t w3) {
    AICA(0x3400 + 16 * i + 4) = w1;
    AICA(0x3400 + 16 * i + 8) = w2;
    AICA(0x3400 + 16 * i + 12) = w3;
}

/* A delay line: MIXS[0] x COEF[0] into the ring at MADRS[0], read back SND_DELAY samples later
 * at MADRS[1], through MEMS[0] and COEF[6] into EFREG[0]. */
static void start_dsp(void) {
    for (uint32_t a = SND_RING; a < SND_RING + 0x8000; a += 4) RAM32(a) = 0x60006000u; /* 0.0 */
    AICA(0x2804) = (1u << 13) | (SND_RING >> 11); /* RBL 16K words, RBP */
    AICA(0x3200) = 0;
    AICA(0x3204) = SND_DELAY;
    AICA(0x3000) = 4095u << 3;
    AICA(0x3000 + 4 * 6) = 4095u << 3;
    AICA(0x2000) = 13u << 8; /* EFREG[0]: EFSDL 13, centred */
    dsp_step(0, XSEL | YSEL_COEF | IRA(32), ZERO, 0);
    dsp_step(1, 0, MWT | ZERO, MASA(0));
    dsp_step(3, 0, MRD | ZERO, MASA(1));
    dsp_step(5, IWT, ZERO, 0);
    dsp_step(6, XSEL | YSEL_COEF | IRA(0), ZERO, 0);
    dsp_step(7, 0, EWT | ZERO, 0);
}

static void start_voices(void) {
    /* Voice 0: the tone, looping at one sample a tick, no filter. */
    CH(0, 0x04) = SND_TONE & 0xFFFF;
    CH(0, 0x08) = 0;
    CH(0, 0x0C) = SND_TONE_SAMPLES;
    CH(0, 0x10) = 0x1F;      /* AR 31 */
    CH(0, 0x14) = 15u << 10; /* no key scaling */
    CH(0, 0x18) = 0;
    CH(0, 0x24) = 13u << 8;                     /* DISDL 13, centred */
    CH(0, 0x28) = 0x0020;                       /* TL 0, LPOFF */
    CH(0, 0x00) = (1u << 9) | (SND_TONE >> 16); /* LPCTL, PCM16 */
    /* Voice 1: the burst once, attack, two decays and release, quiet dry and fully sent to the
     * DSP's MIXS[0]. */
    CH(1, 0x04) = SND_ADPCM & 0xFFFF;
    CH(1, 0x08) = 0;
    CH(1, 0x0C) = SND_ADPCM_SAMPLES;
    CH(1, 0x10) = (6u << 11) | (10u << 6) | 24u;  /* D2R, D1R, AR */
    CH(1, 0x14) = (15u << 10) | (10u << 5) | 14u; /* no key scaling, DL, RR */
    CH(1, 0x18) = 0;
    CH(1, 0x20) = 15u << 4; /* IMXL 15, ISEL 0 */
    CH(1, 0x24) = 6u << 8;  /* DISDL 6 */
    CH(1, 0x28) = 0x0020;
    CH(1, 0x00) = (2u << 7) | (SND_ADPCM >> 16); /* ADPCM, no loop */
    AICA(0x2800) = 15;                           /* MVOL */
    /* Both keyed on at once. */
    CH(1, 0x00) = (2u << 7) | (SND_ADPCM >> 16) | 0x4000u;
    CH(0, 0x00) = (1u << 9) | (SND_TONE >> 16) | 0xC000u;
}

static void report(void) {
    M->reports++;
    M->reported = M->timer_fiqs;
    AICA(0x28B8) = 0x20; /* MCIPD: the SH-4's software interrupt */
}

void sound_fiq(void) {
    M->fiqs++;
    const uint32_t level = AICA(0x2D00) & 7;
    if (AICA(0x28A0) & AICA(0x289C) & 0x40) {
        M->timer_fiqs++;
        M->level = level;
        AICA(0x2890) = SND_TIMER_COUNT;
        AICA(0x28A4) = 0x40; /* SCIRE */
        if (M->timer_fiqs % SND_REPORT_EVERY == 0 && M->reports < SND_REPORTS) report();
    }
    AICA(0x2D04) = 1; /* accept */
}

int main(void) {
    M->fiqs = M->timer_fiqs = M->level = M->reports = M->reported = M->idle = 0;
    start_dsp();
    start_voices();
    AICA(0x28A8) = 0x40; /* timer A: level 3 */
    AICA(0x28AC) = 0x40;
    AICA(0x28B0) = 0;
    AICA(0x2890) = SND_TIMER_COUNT;
    AICA(0x289C) = 0x40; /* SCIEB */
    M->started = 1;
    __asm__ volatile("msr cpsr_c, #0x13" ::: "memory"); /* supervisor, FIQ on */
    for (;;) M->idle++;
}
