/* The machine test program's layout, shared by the SH-4 program and the host test that runs
 * it. The program is linked at 0x0C000000 (the masked form of 0x8C000000, so that the
 * addresses interpreted and translated code store agree) and sets VBR to 0x8C000000 itself:
 * its TRAPA entry is at 0x8C000100 and its interrupt entry at 0x8C000600. */
#ifndef VESTA_HOLLY_TESTPROG_MACHINE_H
#define VESTA_HOLLY_TESTPROG_MACHINE_H
#include <stdint.h>

#define MP_LINK 0x0C000000u
#define MP_VBR 0x8C000000u
#define MP_RESULTS 0x0C0C0000u /* struct mp_results */
#define MP_STACK_A 0x0C0F0000u /* top of the main stack, given in r15 */
#define MP_STACK_B 0x0C0E0000u /* top of the second task's stack */
#define MP_EXIT 0x0C0FFF00u    /* host hook: the run ends when the program jumps here */

/* Scenarios, selected by bits of r4; r5 is the number of timer interrupts to take. */
#define MP_TMU 1u
#define MP_TRAP 2u
#define MP_DMA 4u

#define MP_LOG_MAX 32u
#define MP_G2_BYTES 256u /* above 128: the end comes late, through the scheduler */
#define MP_CH2_BYTES 64u
#define MP_SOUND_OFFSET 0x100u

struct mp_results {
    uint32_t done;        /* scenarios finished */
    uint32_t irq_total;   /* interrupt handler runs */
    uint32_t irq_unknown; /* INTEVT codes the handler does not know */
    uint32_t tmu_count;   /* timer underflows handled */
    uint32_t tmu_target;
    uint32_t trap_count; /* TRAPA #0x20 handled */
    uint32_t trap_tra;   /* TRA and EXPEVT as the handler read them */
    uint32_t trap_expevt;
    uint32_t after_trap; /* the instruction after TRAPA #0x20 ran */
    uint32_t switches;   /* task switches made by the yield handler */
    uint32_t log_len;
    uint32_t log[MP_LOG_MAX]; /* the order in which the two tasks ran */
    uint32_t g2_end;          /* G2 DMA channel-0 end interrupts */
    uint32_t g2_busy;         /* the start register right after the start write */
    uint32_t ch2_end;         /* channel-2 end interrupts (Holly) */
    uint32_t dmte2;           /* DMA controller channel-2 end interrupts */
    uint32_t ch2_len_after;   /* C2DLEN after the transfer */
};

#endif
