/* A branch in a delay slot cannot run: both ways stop at the slot with the branch counted. */
    .section .text.start, "ax"
    .global _start
_start:
    mov     #1,r1
    bra     1f
    bra     1f
    nop
1:  rts
    nop

    .section .note.GNU-stack, "", @progbits
