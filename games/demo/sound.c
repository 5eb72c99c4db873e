/* The demo title's sound section. Where there is a sound chip, the title holds its ARM7, writes
 * a tone and an ADPCM burst (encoded here) into sound RAM, copies its sound program there,
 * releases the ARM7 and takes the program's reports through Holly interrupt 33 at the entry at
 * VBR + 0x600, waiting a fixed time: long enough for every report, and for the tone to be heard
 * on its own after the burst and its echo through the DSP. The tone plays on to the end. */
#include "sound.h"

#include "demo.h"
#include "demo_sound_arm.inc"
#include "title.h"

void spin(uint32_t turns);

#define AICA(o) REG32(0xA0700000u + (o))
#define SOUND_RAM 0xA0800000u
#define IML6EXT 0xA05F6934u
#define ISTEXT 0xA05F6904u
#define SR_IMASK 0xF0u
#define MAILBOX ((volatile struct snd_mailbox*)(SOUND_RAM + SND_MAILBOX))

/* 0.2 s of guest time at 3 cycles a turn. */
#define SOUND_WAIT_TURNS (40000000u / 3u)

extern uint32_t int_handlers[];

static const int16_t kTone[SND_TONE_SAMPLES] = {
    0,      1568,   3121,   4645,   6123,   7542,   8889,   10150,  11314,  12368,  13304,
    14111,  14782,  15311,  15693,  15923,  16000,  15923,  15693,  15311,  14782,  14111,
    13304,  12368,  11314,  10150,  8889,   7542,   6123,   4645,   3121,   1568,   0,
    -1568,  -3121,  -4645,  -6123,  -7542,  -8889,  -10150, -11314, -12368, -13304, -14111,
    -14782, -15311, -15693, -15923, -16000, -15923, -15693, -15311, -14782, -14111, -13304,
    -12368, -11314, -10150, -8889,  -7542,  -6123,  -4645,  -3121,  -1568,
};

static const char* const kLines[] = {"sound reports", "sound fiqs", "sound fiq level",
                                     "sound started"};

/* MCIEB keeps only bits 0-10 of what is written: plain memory or a bare register window reads
 * back all of it, an unmapped address 0. Bit 0 (an external source) never raises anything. */
static int aica_present(void) {
    AICA(0x28B4) = 0xF801;
    const uint32_t v = AICA(0x28B4) & 0xFFFF;
    AICA(0x28B4) = 0;
    return v == 0x0001;
}

/* Holly interrupt 33: one report of the sound program. The handler clears its source. */
static volatile uint32_t g_sound_irqs;
void demo_sound_irq(void) {
    if (!(REG32(ISTEXT) & 2)) return;
    AICA(0x28BC) = 0x20; /* MCIRE: withdraws the interrupt */
    g_sound_irqs++;
}

/* Yamaha 4-bit ADPCM as the AICA decodes it, each nibble chosen from the decoder's state. */
static void adpcm_encode(const int16_t* pcm, uint32_t n, volatile uint8_t* out) {
    static const int32_t kQs[8] = {230, 230, 230, 230, 307, 409, 512, 614};
    int32_t value = 0, step = 127;
    uint8_t byte = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t delta = pcm[k] - value;
        const int32_t mag = delta < 0 ? -delta : delta;
        int32_t m = (mag * 4) / step;
        if (m > 7) m = 7;
        const uint32_t nibble = (uint32_t)m | (delta < 0 ? 8u : 0u);
        int32_t d = ((2 * m + 1) * step) >> 3;
        if (d > 0x7FFF) d = 0x7FFF;
        value = delta < 0 ? value - d : value + d;
        if (value > 0x7FFF) value = 0x7FFF;
        if (value < -0x8000) value = -0x8000;
        step = (kQs[m] * step) >> 8;
        if (step < 127) step = 127;
        if (step > 0x6000) step = 0x6000;
        if (k & 1)
            out[k / 2] = (uint8_t)(byte | nibble << 4);
        else
            byte = (uint8_t)nibble;
    }
    if (n & 1) out[n / 2] = byte;
}

/* The burst: a 441 Hz triangle under a falling sawtooth of 3 kHz, both fading out. */
static void make_burst(int16_t* pcm) {
    for (uint32_t k = 0; k < SND_ADPCM_SAMPLES; ++k) {
        const int32_t tri = (int32_t)(k % 100u);
        const int32_t t = tri < 50 ? tri * 2 - 50 : 150 - tri * 2; /* -50..50 */
        const int32_t saw = 7 - (int32_t)(k % 15u);                /* -7..7 */
        const int32_t fade = (int32_t)(SND_ADPCM_SAMPLES - k);
        pcm[k] = (int16_t)(((t * 200 + saw * 300) * fade) / (int32_t)SND_ADPCM_SAMPLES);
    }
}

static int16_t g_burst[SND_ADPCM_SAMPLES];

void sound_section(void) {
    if (!aica_present()) {
        for (uint32_t i = 0; i < sizeof kLines / sizeof kLines[0]; ++i)
            report_skipped(kLines[i], "no sound chip");
        return;
    }
    AICA(0x2C00) = 1; /* ARMRST: hold the ARM7 while its RAM is written */
    for (uint32_t i = 0; i < demo_sound_arm_size; i += 4) {
        uint32_t w = 0;
        memcpy(&w, demo_sound_arm + i, demo_sound_arm_size - i < 4 ? demo_sound_arm_size - i : 4);
        REG32(SOUND_RAM + i) = w;
    }
    for (uint32_t i = 0; i < SND_TONE_SAMPLES; i += 2)
        REG32(SOUND_RAM + SND_TONE + 2 * i) = (uint16_t)kTone[i] | (uint32_t)(uint16_t)kTone[i + 1]
                                                                       << 16;
    make_burst(g_burst);
    adpcm_encode(g_burst, SND_ADPCM_SAMPLES, (volatile uint8_t*)(SOUND_RAM + SND_ADPCM));
    memset((void*)(SOUND_RAM + SND_MAILBOX), 0, sizeof(struct snd_mailbox));

    /* The AICA's interrupt comes through the entry's second handler (INTEVT 0x320). */
    uint32_t* table = (uint32_t*)(0x8C000600u + ((uint32_t)int_handlers - 0x0C000600u));
    const uint32_t saved = table[1];
    table[1] = DEMO_LOW_SOUND;
    g_sound_irqs = 0;
    REG32(IML6EXT) = 2;
    AICA(0x28B4) = 0x20; /* MCIEB: the sound program's software interrupt */
    AICA(0x2C00) = 0;    /* run */
    set_sr(get_sr() & ~SR_IMASK);
    spin(SOUND_WAIT_TURNS);
    set_sr(get_sr() | SR_IMASK);
    AICA(0x28B4) = 0;
    REG32(IML6EXT) = 0;
    table[1] = saved;

    report(kLines[0], g_sound_irqs);
    report(kLines[1], MAILBOX->reported);
    report(kLines[2], MAILBOX->level);
    report(kLines[3], MAILBOX->started);
}
