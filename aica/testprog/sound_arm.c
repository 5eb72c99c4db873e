/* The sound program of the machine test: plays a looping tone on voice 0, takes timer A's
 * overflows and the SH-4's software interrupt as FIQs, and reports to the SH-4 through the
 * AICA's interrupt after SND_REPORT_AFTER timer FIQs and after each software interrupt. */
#include "sound_shared.h"

#define AICA(o) (*(volatile uint32_t*)(0x800000u + (o)))
#define CH(c, o) AICA(0x80u * (c) + (o))
#define M ((volatile struct snd_mailbox*)SND_MAILBOX)

static void report(void) {
    M->reports++;
    AICA(0x28B8) = 0x20; /* MCIPD: software interrupt to the SH-4 */
}

void arm_fiq(void) {
    M->fiqs++;
    const uint32_t level = AICA(0x2D00) & 7;
    const uint32_t pending = AICA(0x28A0) & AICA(0x289C);
    if (pending & 0x20) {
        M->soft_fiqs++;
        M->level_soft = level;
        AICA(0x28A4) = 0x20; /* SCIRE */
        report();
    } else if (pending & 0x40) {
        M->timer_fiqs++;
        M->level_timer = level;
        AICA(0x2890) = SND_TIMER_COUNT;
        AICA(0x28A4) = 0x40;
        if (M->timer_fiqs == SND_REPORT_AFTER) report();
    } else {
        M->unknown++;
    }
    AICA(0x2D04) = 1; /* accept: the next pending level latches */
}

int main(void) {
    M->fiqs = M->timer_fiqs = M->soft_fiqs = M->reports = M->unknown = 0;

    /* Voice 0: the SH-4's tone, looping at one sample a tick, full level, no filter. */
    CH(0, 0x04) = SND_TONE & 0xFFFF;
    CH(0, 0x08) = 0;
    CH(0, 0x0C) = SND_TONE_SAMPLES;
    CH(0, 0x10) = 0x1F;      /* AR 31 */
    CH(0, 0x14) = 15u << 10; /* no key scaling */
    CH(0, 0x18) = 0;
    CH(0, 0x24) = 0x0F00;                                 /* DISDL 15, centred */
    CH(0, 0x28) = 0x0020;                                 /* TL 0, LPOFF */
    AICA(0x2800) = 15;                                    /* MVOL */
    CH(0, 0x00) = 0xC000u | (1u << 9) | (SND_TONE >> 16); /* KYONEX, KYONB, LPCTL, PCM16 */

    /* FIQ levels: timer A (bit 6) 3, software (bit 5) 5. */
    AICA(0x28A8) = 0x60;
    AICA(0x28AC) = 0x40;
    AICA(0x28B0) = 0x20;
    AICA(0x2890) = SND_TIMER_COUNT;
    AICA(0x289C) = 0x60; /* SCIEB */
    M->started = 1;
    __asm__ volatile("msr cpsr_c, #0x13" ::: "memory"); /* supervisor, FIQ on */
    for (;;) M->idle++;
}
