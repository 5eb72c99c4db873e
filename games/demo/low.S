/* The two units in low RAM, copied there by the title at start-up.
 *
 * 0x8C000000: two functions that end in RTE (exception returns the title uses as handlers),
 * at 0x8C000020 the handler of the timer's underflow interrupt and at 0x8C000040 that of the
 * sound chip's interrupt, which the interrupt entry reaches through its handler table while
 * the title takes real interrupts.
 * 0x8C000600: the interrupt entry. It saves r1 into its own literal pool, reads INTEVT and
 * jumps to the handler that the event selects from the handler table in the same pool, which
 * the title may rewrite at run time: this unit is translated with no_fold, so its literals
 * are read at run time (all but the INTEVT address). The entry is also started 12 bytes in,
 * with INTEVT already in r3. */
    .section .low0, "ax"
    .global low_rte0, low_rte1
low_rte0:                       /* 0x8C000000 */
    rte
    add     #1, r0
low_rte1:                       /* 0x8C000004 */
    mov     #2, r1
    shll    r0
    add     r1, r0
    rte
    nop

/* An interrupt handler that calls a C function. It runs in register bank 1, so the interrupted
 * code's r0-r7 stay untouched in bank 0, and keeps what the C function may change of the rest.
 * SSR and SPC bring the interrupted code back. */
    .macro c_handler function
    sts.l   pr, @-r15
    sts.l   mach, @-r15
    sts.l   macl, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, macl
    lds.l   @r15+, mach
    lds.l   @r15+, pr
    rte
    nop
    .align 2
1:  .long   \function
    .endm

    .org    0x20
    .global low_timer
low_timer:                      /* 0x8C000020 */
    c_handler demo_timer_irq

/* The sound chip's interrupt, the same way. */
    .org    0x40
    .global low_sound
low_sound:                      /* 0x8C000040 */
    c_handler demo_sound_irq

    .section .low600, "ax"
    .global int_entry, int_entry_12
int_entry:                      /* 0x8C000600 */
    mov.l   .Lsave_slot, r2
    mov.l   r1, @r2
    mov.l   .Lintevt, r2
    mov.l   @r2, r3
    mov.l   .Lcount_slot, r2
    nop
int_entry_12:                   /* 0x8C00060C: r2 = the count slot, r3 = INTEVT */
    mov.l   @r2, r1
    add     #1, r1
    mov.l   r1, @r2
    shlr2   r3
    shlr2   r3
    shlr    r3
    mov     #3, r1
    and     r1, r3
    shll2   r3
    mova    .Lhandlers, r0
    mov.l   @(r0, r3), r1
    mov.l   .Lsaved, r0
    jmp     @r1
    nop
    .align 2
.Lintevt:     .long 0xff000028
.Lsave_slot:  .long .Lsaved
.Lcount_slot: .long .Lcount
.Lsaved:      .long 0
    .global int_entry_count
int_entry_count:
.Lcount:      .long 0
    .global int_handlers
int_handlers:
.Lhandlers:
    .long   int_handler0, int_handler1, int_handler2, int_handler3

    .section .note.GNU-stack, "", @progbits
