/* The demo title's sound section, shared by its SH-4 side (sound.c), the sound program it loads
 * into sound RAM (sound_arm.c) and the host tests. Sound-RAM addresses are as the sound CPU
 * sees them; the SH-4 adds 0xA0800000. */
#ifndef VESTA_DEMO_SOUND_H
#define VESTA_DEMO_SOUND_H
#include <stdint.h>

#define SND_TONE 0x10000u /* one period of a sine, PCM16: 689.08 Hz at pitch 0 */
#define SND_TONE_SAMPLES 64u
#define SND_ADPCM 0x11000u      /* a short burst, Yamaha ADPCM, played once with an envelope */
#define SND_ADPCM_SAMPLES 2205u /* 50 ms */
#define SND_RING 0x20000u       /* the DSP's delay line: RBP 0x40, 16K words */
#define SND_DELAY 2205u         /* the delay, in samples */
#define SND_MAILBOX 0x1F000u    /* struct snd_mailbox */
#define SND_TIMER_COUNT 0xF0u   /* timer A's reload: an overflow every 16 sample ticks */
#define SND_REPORT_EVERY 8u     /* timer FIQs between two reports to the SH-4 ... */
#define SND_REPORTS 4u          /* ... and how many reports the sound program makes */
#define SND_TIMER_LEVEL 3u      /* the FIQ level SCILV0-2 give timer A */

struct snd_mailbox {
    uint32_t started;    /* set once the sound program has set up its voices and the DSP */
    uint32_t fiqs;       /* FIQ handler runs */
    uint32_t timer_fiqs; /* ... for timer A */
    uint32_t level;      /* the level read at 0x2D00 for the last timer FIQ */
    uint32_t reports;    /* software interrupts raised to the SH-4 */
    uint32_t reported;   /* timer_fiqs at the last of them */
    uint32_t idle;       /* turns of the main loop */
};

#endif
