/* The sound machine test's SH-4 program: writes a tone into sound RAM, copies the sound program
 * there by G2 DMA, releases the sound CPU and waits for its reports through Holly interrupt 33;
 * after the first it sends the sound CPU a software interrupt and waits for the answer. */
#include "aica_sound_arm.inc"
#include "machine_guest.h"
#include "sound_shared.h"

#define ISTEXT 0xA05F6904u
#define IML6EXT 0xA05F6934u
#define AICA(o) REG32(0xA0700000u + (o))
#define SOUND_RAM 0xA0800000u

#define R ((volatile struct sp_results*)SP_RESULTS)
#define MAILBOX ((volatile struct snd_mailbox*)(SOUND_RAM + SND_MAILBOX))

static const int16_t tone[SND_TONE_SAMPLES] = {
    0,      1568,   3121,   4645,   6123,   7542,   8889,   10150,  11314,  12368,  13304,
    14111,  14782,  15311,  15693,  15923,  16000,  15923,  15693,  15311,  14782,  14111,
    13304,  12368,  11314,  10150,  8889,   7542,   6123,   4645,   3121,   1568,   0,
    -1568,  -3121,  -4645,  -6123,  -7542,  -8889,  -10150, -11314, -12368, -13304, -14111,
    -14782, -15311, -15693, -15923, -16000, -15923, -15693, -15311, -14782, -14111, -13304,
    -12368, -11314, -10150, -8889,  -7542,  -6123,  -4645,  -3121,  -1568,
};

void sp_irq(void) {
    R->irq_total++;
    if (REG32(INTEVT) != 0x320 || !(REG32(ISTEXT) & 2)) {
        R->irq_unknown++;
        return;
    }
    R->istext = REG32(ISTEXT);
    R->mcipd = AICA(0x28B8) & AICA(0x28B4);
    AICA(0x28BC) = 0x20; /* MCIRE: withdraws Holly interrupt 33 */
    R->aica_irqs++;
    if (R->aica_irqs == 1)
        R->timer_fiqs_seen = MAILBOX->timer_fiqs;
    else
        R->soft_fiqs_seen = MAILBOX->soft_fiqs;
}

void sp_main(void) {
    set_vbr(SP_VBR);
    set_sr(get_sr() & ~0x100000F0u); /* BL clear, IMASK 0 */
    REG32(IML6EXT) = 2;              /* the AICA at level 6 */

    for (uint32_t i = 0; i < SND_TONE_SAMPLES; i += 2)
        REG32(SOUND_RAM + SND_TONE + 2 * i) =
            (uint16_t)tone[i] | ((uint32_t)(uint16_t)tone[i + 1] << 16);

    /* The sound program by G2 DMA channel 0 into sound RAM at 0, the sound CPU held. */
    REG32(G2_CH0 + 0x00) = 0x00800000u;
    REG32(G2_CH0 + 0x04) = (uint32_t)aica_sound_arm;
    REG32(G2_CH0 + 0x08) = (aica_sound_arm_size + 31u) & ~31u;
    REG32(G2_CH0 + 0x0C) = 0;
    REG32(G2_CH0 + 0x14) = 1;
    REG32(G2_CH0 + 0x18) = 1;
    while (REG32(G2_CH0 + 0x18) != 0) {
    }
    R->g2_left = REG32(G2_CH0 + 0x08);

    AICA(0x28B4) = 0x20; /* MCIEB: the sound CPU's software interrupt */
    AICA(0x2C00) = 0;    /* ARMRST: run */
    while (R->aica_irqs < 1) {
    }
    AICA(0x28A0) = 0x20; /* SCIPD: a software interrupt to the sound CPU */
    while (R->aica_irqs < 2) {
    }
    AICA(0x280C) = 0; /* MSLC: channel 0 */
    R->ca = AICA(0x2814);
    R->sgc_eg = AICA(0x2810);
    set_sr(get_sr() | 0xF0u);
    R->done = 1;
}
