/* The demo title's two entries.
 *
 * 0x8C010000, _start: the boot entry, where the BIOS starts the title with its boot registers.
 * They are kept in demo_boot_regs (the title prints and checks them); while the others are
 * stored, r0 waits in the first word of low RAM, which the title's own low unit overwrites
 * later. Then the whole demo runs with its own stack and output buffer, and returns to the
 * BIOS's pr.
 *
 * 0x8C010100, _harness: the entry of the harness, which sets r4 to the output buffer, r5 to the
 * kernel to run (0: the whole demo), r6 to the scale, r15 to the stack and pr to where control
 * returns; r7 = 0 tells the title it was not booted. The jump keeps pr, so demo_entry returns
 * there. */
#include "demo.h"

/* FR15 down to FR0 of the current bank, stored downwards from r1. */
    .macro store_fr15_to_fr0
    .irp n, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0
    fmov.s  fr\n, @-r1
    .endr
    .endm

    .section .text.start, "ax"
    .global _start, _harness
_start:
    mov.l   r0, @(0, gbr)
    mov.l   .Lregs, r0
    mov.l   r1, @(4, r0)
    mov.l   r2, @(8, r0)
    mov.l   r3, @(12, r0)
    mov.l   r4, @(16, r0)
    mov.l   r5, @(20, r0)
    mov.l   r6, @(24, r0)
    mov.l   r7, @(28, r0)
    mov.l   r8, @(32, r0)
    mov.l   r9, @(36, r0)
    mov.l   r10, @(40, r0)
    mov.l   r11, @(44, r0)
    mov.l   r12, @(48, r0)
    mov.l   r13, @(52, r0)
    mov.l   r14, @(56, r0)
    mov.l   r15, @(60, r0)
    mov     r0, r1
    mov.l   @(0, gbr), r0
    mov.l   r0, @r1
    add     #64, r1             /* words 16-27: the control and system registers */
    sts     pr, r0
    mov.l   r0, @(0, r1)
    stc     sr, r0
    mov.l   r0, @(4, r1)
    stc     gbr, r0
    mov.l   r0, @(8, r1)
    stc     vbr, r0
    mov.l   r0, @(12, r1)
    stc     ssr, r0
    mov.l   r0, @(16, r1)
    stc     spc, r0
    mov.l   r0, @(20, r1)
    stc     sgr, r0
    mov.l   r0, @(24, r1)
    stc     dbr, r0
    mov.l   r0, @(28, r1)
    sts     fpscr, r0
    mov.l   r0, @(32, r1)
    sts     fpul, r0
    mov.l   r0, @(36, r1)
    sts     mach, r0
    mov.l   r0, @(40, r1)
    sts     macl, r0
    mov.l   r0, @(44, r1)
    add     #48, r1             /* words 28-35: the other bank's r0-r7 */
    stc     r0_bank, r0
    mov.l   r0, @(0, r1)
    stc     r1_bank, r0
    mov.l   r0, @(4, r1)
    stc     r2_bank, r0
    mov.l   r0, @(8, r1)
    stc     r3_bank, r0
    mov.l   r0, @(12, r1)
    stc     r4_bank, r0
    mov.l   r0, @(16, r1)
    stc     r5_bank, r0
    mov.l   r0, @(20, r1)
    stc     r6_bank, r0
    mov.l   r0, @(24, r1)
    stc     r7_bank, r0
    mov.l   r0, @(28, r1)
    add     #96, r1             /* words 36-51 FR0-FR15, 52-67 XF0-XF15, stored downwards */
    store_fr15_to_fr0
    add     #127, r1
    add     #1, r1
    frchg
    store_fr15_to_fr0
    frchg
    mov.l   .Lfpscr, r0         /* PR = 1 at function boundaries, as -m4 code assumes */
    lds     r0, fpscr
    mov.l   .Lout, r4
    mov     #0, r5
    mov     #1, r6
    mov.l   .Lregs, r7
    mov.l   .Lstack, r15
    mov.l   .Lentry, r0
    jmp     @r0
    nop
    .align 2
.Lregs:     .long   demo_boot_regs
.Lout:      .long   DEMO_BOOT_OUT
.Lstack:    .long   DEMO_BOOT_STACK
.Lentry:    .long   demo_entry
.Lfpscr:    .long   0x00080000

    .org    0x100
_harness:
    mov.l   .Lfpscr2, r0
    lds     r0, fpscr
    mov     #0, r7
    mov.l   .Lentry2, r0
    jmp     @r0
    nop
    .align 2
.Lentry2:   .long   demo_entry
.Lfpscr2:   .long   0x00080000

/* call_with_rte(fn): calls fn with SSR = SR and SPC = the return address, so that fn's RTE
 * comes back here; r0 enters as 40 and comes back as fn left it. */
    .text
    .align 2
    .global call_with_rte
call_with_rte:
    sts.l   pr, @-r15
    mov.l   2f, r1
    ldc     r1, spc
    stc     sr, r1
    ldc     r1, ssr
    jsr     @r4
    mov     #40, r0
3:  lds.l   @r15+, pr
    rts
    nop
    .align 2
2:  .long   3b

/* spin(n): n turns of a two-instruction loop, 3 cycles each, with a poll at every turn: where
 * the title waits for interrupts. Nothing it leaves depends on when they come. */
    .align 2
    .global spin
spin:
    tst     r4, r4
    bt      2f
1:  dt      r4
    bf      1b
2:  rts
    nop

    .section .note.GNU-stack, "", @progbits
