/* An undecodable word after a call: the call's block counts, the word's block does not
 * (translated code adds no cycles for a block that ends at an instruction it cannot run). */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    bsr     leaf
    mov     #9,r2
    add     r2,r3
    mov.l   r3,@-r15
    .word   0xffff
    rts
    nop
leaf:
    rts
    mov     #4,r3

    .section .note.GNU-stack, "", @progbits
