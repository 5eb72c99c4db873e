/* The graphics test program's layout, shared by the SH-4 program and the host test that runs
 * it. Linked at 0x0C000000; VBR is 0x8C000000, so the interrupt entry is at 0x8C000600. */
#ifndef VESTA_PVR_TESTPROG_GFX_H
#define VESTA_PVR_TESTPROG_GFX_H
#include <stdint.h>

#define GP_LINK 0x0C000000u
#define GP_VBR 0x8C000000u
#define GP_RESULTS 0x0C0C0000u /* struct gp_results */
#define GP_STACK 0x0C0F0000u
#define GP_EXIT 0x0C0FFF00u /* host hook: the run ends when the program jumps here */

#define GP_ORDER_MAX 32u
/* The Holly interrupts the program takes (ISTNRM bits). */
#define GP_IRQ_MASK 0x00280787u

struct gp_results {
    uint32_t done;
    uint32_t irq_total;   /* level-6 interrupt handler runs */
    uint32_t irq_unknown; /* other INTEVT codes */
    uint32_t handled[32]; /* ISTNRM bits acknowledged, by bit */
    uint32_t order_len;
    uint32_t order[GP_ORDER_MAX]; /* the bits in the order they were acknowledged */
    uint32_t pending_after_flush; /* ISTNRM right after the opaque list's last flush, masked */
    uint32_t pending_before_render_end; /* ISTNRM right after STARTRENDER */
    uint32_t ta_itp_after;              /* TA_ITP_CURRENT after the lists */
    uint32_t ch2_len_after;             /* C2DLEN after the transfers */
    uint32_t spins;                     /* loop turns waiting for the render */
};

#endif
