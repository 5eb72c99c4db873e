/* The machine test program: timer interrupts through the interrupt entry, a TRAPA handler and
 * two tasks that switch by TRAPA and RTE, and a G2 DMA and a channel-2 DMA whose ends arrive
 * as interrupts. Everything it observes goes to the results block at MP_RESULTS. */
#include "machine.h"

#include <stddef.h>

#include "machine_guest.h"

#define TRA 0xFF000020u
#define EXPEVT 0xFF000024u
#define IPRA 0xFFD00004u
#define IPRC 0xFFD0000Cu
#define TCR_UNF 0x100u
#define TCR_UNIE 0x20u
#define IST_G2_END0 (1u << 15)
#define IST_CH2_END (1u << 19)

_Static_assert(offsetof(struct mp_results, switches) == 0x24, "vectors.S counts switches there");

#define R ((volatile struct mp_results*)MP_RESULTS)

/* Task control blocks of the yield handler (vectors.S): r8-r15, pr, spc, ssr, mach, macl. */
uint32_t mp_tcbs[2][16];
uint32_t mp_current;

static uint32_t g2_src[MP_G2_BYTES / 4] __attribute__((aligned(32)));
static uint32_t ch2_src[MP_CH2_BYTES / 4] __attribute__((aligned(32)));

/* The other task runs in between: every register the handler does not keep may change. */
static inline void yield(void) {
    __asm__ volatile("trapa #1"
                     :
                     :
                     : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "mach", "macl", "t",
                       "memory");
}

static void log_push(uint32_t v) {
    uint32_t n = R->log_len;
    if (n < MP_LOG_MAX) R->log[n] = v;
    R->log_len = n + 1;
}

void mp_irq(void) {
    uint32_t code = REG32(INTEVT);
    R->irq_total++;
    switch (code) {
        case 0x400: /* TMU channel 0 underflow */
            REG16(TCR0) = REG16(TCR0) & ~TCR_UNF;
            if (++R->tmu_count >= R->tmu_target) REG8(TSTR) = 0;
            break;
        case 0x320: { /* Holly level 6 */
            uint32_t st = REG32(ISTNRM);
            if (st & IST_G2_END0) {
                REG32(ISTNRM) = IST_G2_END0;
                R->g2_end++;
            }
            if (st & IST_CH2_END) {
                REG32(ISTNRM) = IST_CH2_END;
                R->ch2_end++;
            }
            break;
        }
        case 0x680: /* DMA controller channel 2 end: clearing TE withdraws it */
            REG32(CHCR2) = REG32(CHCR2) & ~2u;
            R->dmte2++;
            break;
        default:
            R->irq_unknown++;
            break;
    }
}

void mp_trap(uint32_t tra) {
    R->trap_count++;
    R->trap_tra = tra;
    R->trap_expevt = REG32(EXPEVT);
}

static void run_timer(uint32_t n) {
    R->tmu_target = n;
    REG16(IPRA) = 0x8000; /* TMU0 at priority 8 */
    REG32(TCOR0) = 0x100;
    REG32(TCNT0) = 0x100;
    REG16(TCR0) = TCR_UNIE; /* Pphi/4 */
    REG8(TSTR) = 1;
    while (R->tmu_count < n) {
    }
}

static void task_b(void) {
    for (uint32_t i = 0;; ++i) {
        log_push(0xB0 + i);
        yield();
    }
}

static void run_traps(void) {
    __asm__ volatile("trapa #0x20" : : : "memory");
    R->after_trap++;
    /* Task B starts at its entry on its own stack, with this task's SR. */
    mp_current = 0;
    mp_tcbs[1][7] = MP_STACK_B;
    mp_tcbs[1][9] = (uint32_t)task_b;
    mp_tcbs[1][10] = get_sr();
    for (uint32_t i = 0; i < 4; ++i) {
        log_push(0xA0 + i);
        yield();
    }
    log_push(0xAF);
}

static void run_dma(void) {
    for (uint32_t i = 0; i < MP_G2_BYTES / 4; ++i) g2_src[i] = 0x52000000u + i * 0x01010101u;
    for (uint32_t i = 0; i < MP_CH2_BYTES / 4; ++i) ch2_src[i] = 0xC2000000u + i;
    REG32(IML6NRM) = IST_G2_END0 | IST_CH2_END;
    REG16(IPRC) = 0x0500; /* DMA controller at priority 5 */

    /* G2 DMA channel 0: system RAM to sound RAM; the end comes 4 cycles a byte later. */
    REG32(G2_CH0 + 0x00) = 0x00800000u + MP_SOUND_OFFSET;
    REG32(G2_CH0 + 0x04) = (uint32_t)g2_src;
    REG32(G2_CH0 + 0x08) = MP_G2_BYTES;
    REG32(G2_CH0 + 0x0C) = 0;
    REG32(G2_CH0 + 0x14) = 1;
    REG32(G2_CH0 + 0x18) = 1;
    R->g2_busy = REG32(G2_CH0 + 0x18);
    while (R->g2_end == 0) {
    }

    /* Channel-2 DMA into the tile accelerator, with the DMA controller's end interrupt. */
    REG32(DMAOR) = 0x8201;
    REG32(SAR2) = (uint32_t)ch2_src;
    REG32(DMATCR2) = MP_CH2_BYTES / 32;
    REG32(CHCR2) = 0x12C5; /* DE, IE, 32-byte units, external request */
    REG32(C2DSTAT) = 0x10000000;
    REG32(C2DLEN) = MP_CH2_BYTES;
    REG32(C2DST) = 1;
    while (R->ch2_end == 0 || R->dmte2 == 0) {
    }
    R->ch2_len_after = REG32(C2DLEN);
}

void mp_main(uint32_t scenarios, uint32_t timer_irqs) {
    set_vbr(MP_VBR);
    set_sr(get_sr() & ~0x100000F0u); /* BL clear, IMASK 0 */
    if (scenarios & MP_TMU) run_timer(timer_irqs);
    if (scenarios & MP_TRAP) run_traps();
    if (scenarios & MP_DMA) run_dma();
    set_sr(get_sr() | 0xF0u);
    R->done = scenarios;
}
