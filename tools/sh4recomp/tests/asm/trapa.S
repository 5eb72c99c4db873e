/* TRAPA in the bare runtime: both ways must fail the same way, with the same state. */
    .section .text.start, "ax"
    .global _start
_start:
    mov     #5,r1
    add     r1,r1
    mov.l   r1,@-r15
    trapa   #3
    rts
    nop

    .section .note.GNU-stack, "", @progbits
