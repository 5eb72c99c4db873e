/* Start-up code and exception entries of the machine test program, at fixed offsets from the
 * link address (VBR): 0x100 for TRAPA, 0x600 for interrupts. Handlers run in register bank 1,
 * so the interrupted code's r0-r7 stay in bank 0 untouched. */
#include "machine_entries.inc"

    machine_start mp_main, 0x0C0FFF00   /* mp_main(r4 = scenarios, r5 = timer interrupts) */

/* TRAPA: #1 yields to the other task; anything else goes to mp_trap. */
    .org    0x100
trap_entry:
    mov.l   .Ltra, r0
    mov.l   @r0, r0
    cmp/eq  #4, r0
    bt      yield
    sts.l   pr, @-r15
    sts.l   mach, @-r15
    sts.l   macl, @-r15
    mov.l   .Ltrap_c, r1
    jsr     @r1
    mov     r0, r4
    lds.l   @r15+, macl
    lds.l   @r15+, mach
    lds.l   @r15+, pr
    rte
    nop

/* Saves the running task into its control block and switches to the other one: the RTE
 * continues with the other task's pc (SPC), SR (SSR) and stack. */
yield:
    mov.l   .Lcurrent, r1
    mov.l   @r1, r2
    mov.l   .Ltcbs, r3
    mov     r2, r0
    shll2   r0
    shll2   r0
    shll2   r0
    add     r0, r3
    mov.l   r8, @(0, r3)
    mov.l   r9, @(4, r3)
    mov.l   r10, @(8, r3)
    mov.l   r11, @(12, r3)
    mov.l   r12, @(16, r3)
    mov.l   r13, @(20, r3)
    mov.l   r14, @(24, r3)
    mov.l   r15, @(28, r3)
    sts     pr, r0
    mov.l   r0, @(32, r3)
    stc     spc, r0
    mov.l   r0, @(36, r3)
    stc     ssr, r0
    mov.l   r0, @(40, r3)
    sts     mach, r0
    mov.l   r0, @(44, r3)
    sts     macl, r0
    mov.l   r0, @(48, r3)
    mov     #1, r0
    xor     r0, r2
    mov.l   r2, @r1
    mov.l   .Ltcbs, r3
    mov     r2, r0
    shll2   r0
    shll2   r0
    shll2   r0
    add     r0, r3
    mov.l   @(0, r3), r8
    mov.l   @(4, r3), r9
    mov.l   @(8, r3), r10
    mov.l   @(12, r3), r11
    mov.l   @(16, r3), r12
    mov.l   @(20, r3), r13
    mov.l   @(24, r3), r14
    mov.l   @(28, r3), r15
    mov.l   @(32, r3), r0
    lds     r0, pr
    mov.l   @(36, r3), r0
    ldc     r0, spc
    mov.l   @(40, r3), r0
    ldc     r0, ssr
    mov.l   @(44, r3), r0
    lds     r0, mach
    mov.l   @(48, r3), r0
    lds     r0, macl
    mov.l   .Lswitches, r1
    mov.l   @r1, r0
    add     #1, r0
    mov.l   r0, @r1
    rte
    nop
    .align 2
.Ltra:      .long   0xFF000020
.Ltrap_c:   .long   mp_trap
.Lcurrent:  .long   mp_current
.Ltcbs:     .long   mp_tcbs
.Lswitches: .long   0x0C0C0024      /* &mp_results.switches */

/* Interrupts: mp_irq reads INTEVT and serves the source. */
    machine_irq_entry mp_irq

    .section .note.GNU-stack, "", @progbits
