/* Entry of the test programs, at the link address. The caller sets r4 to the output buffer,
 * r5 to the scale, r15 to the stack top and pr to where control returns; prog_run's result
 * (the number of words written) comes back in r0. The jump leaves pr alone, so prog_run
 * returns straight to the caller. */
    .section .text.start, "ax"
    .global _start
_start:
    mov.l   1f, r0
    jmp     @r0
    nop
    .align 2
1:  .long   prog_run

    .section .note.GNU-stack, "", @progbits
