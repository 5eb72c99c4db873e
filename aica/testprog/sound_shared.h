/* The sound machine test's layout, shared by the SH-4 program, the sound program it loads into
 * sound RAM and the host test. Sound-RAM offsets are as the sound CPU sees them; the SH-4 adds
 * 0xA0800000. */
#ifndef VESTA_AICA_TESTPROG_SOUND_SHARED_H
#define VESTA_AICA_TESTPROG_SOUND_SHARED_H
#include <stdint.h>

#define SND_TONE 0x10000u /* one period of a sine, PCM16, written by the SH-4 */
#define SND_TONE_SAMPLES 64u
#define SND_MAILBOX 0x1F000u  /* struct snd_mailbox, kept by the sound program */
#define SND_TIMER_COUNT 0xF0u /* timer A's reload: an overflow every 16 sample ticks */
#define SND_REPORT_AFTER 10u  /* timer FIQs before the first report to the SH-4 */
#define SND_LEVEL_TIMER 3u    /* the FIQ levels SCILV0-2 give the two sources */
#define SND_LEVEL_SOFT 5u

struct snd_mailbox {
    uint32_t started;     /* set once the sound program runs */
    uint32_t fiqs;        /* FIQ handler runs */
    uint32_t timer_fiqs;  /* ... for timer A */
    uint32_t soft_fiqs;   /* ... for the SH-4's software interrupt */
    uint32_t level_timer; /* the level read at 0x2D00 for each */
    uint32_t level_soft;
    uint32_t reports; /* software interrupts raised to the SH-4 */
    uint32_t idle;    /* turns of the main loop */
    uint32_t unknown; /* FIQs without a known source pending */
};

/* The SH-4 side. */
#define SP_LINK 0x0C000000u
#define SP_VBR 0x8C000000u
#define SP_RESULTS 0x0C0C0000u /* struct sp_results */
#define SP_STACK 0x0C0F0000u
#define SP_EXIT 0x0C0FFF00u /* host hook: the run ends when the program jumps here */

struct sp_results {
    uint32_t done;
    uint32_t irq_total;
    uint32_t irq_unknown;
    uint32_t aica_irqs;       /* Holly interrupt 33 handled */
    uint32_t istext;          /* ISTEXT as the handler read it */
    uint32_t mcipd;           /* MCIPD & MCIEB as the handler read them */
    uint32_t timer_fiqs_seen; /* the mailbox's counts at each report */
    uint32_t soft_fiqs_seen;
    uint32_t g2_left; /* G2 DMA length register after the copy */
    uint32_t ca;      /* channel 0's position from the monitor registers */
    uint32_t sgc_eg;  /* its envelope state and level */
};

#endif
