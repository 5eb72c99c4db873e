/* The demo title's entry at 0x8C010000 (linked at its masked address). The caller sets r4 to
 * the output buffer, r5 to the kernel to run (0: the whole demo), r6 to the scale, r15 to the
 * stack and pr to where control returns; the jump keeps pr, so demo_entry returns there. */
    .section .text.start, "ax"
    .global _start
_start:
    mov.l   4f, r0              /* PR = 1 at function boundaries, as -m4 code assumes */
    lds     r0, fpscr
    mov.l   1f, r0
    jmp     @r0
    nop
    .align 2
1:  .long   demo_entry
4:  .long   0x00080000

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
