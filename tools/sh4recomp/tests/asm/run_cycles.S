/* A run of step divisions that a BRA continues into a block further on, with a store before the
 * BRA, one among the steps of the block it jumps to and one after them. The stack lies in area
 * 4, so every store reaches the slow accessor, which sees the cycle count: the count at its
 * block's start, so the BRA's block length for the block it jumps to. r0 returns the steps'
 * partial quotient. */
    .section .text.start, "ax"
    .global _start
_start:
    mov.l   stack, r15
    mov     #0, r0
    mov.l   divisor, r5
    div0u
    mov.l   r5, @-r15       /* before the BRA: the first block's count */
    div1    r5, r0
    div1    r5, r0
    bra     1f
    div1    r5, r0
    .align 2
stack:
    .long   0x10000100
divisor:
    .long   0x12340000
1:  div1    r5, r0
    mov.l   r0, @-r15       /* among the steps: the first block's length added */
    div1    r5, r0
    div1    r5, r0
    div1    r5, r0
    mov.l   r1, @-r15       /* after them */
    rts
    nop
    .section .note.GNU-stack, "", @progbits
