/* Calls one function directly (a BSR) and then three times through a register loaded in an
 * earlier block, which translated code reaches only through the runtime's lookup: its cache
 * holds the function after the first of them. r0 counts what the calls add. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr, @-r15
    mov.l   r8, @-r15
    mov.l   r9, @-r15
    mov     #0, r0
    bsr     callee
    mov     #3, r9
    mov.l   callee_at, r8
1:  jsr     @r8
    nop
    dt      r9
    bf      1b
    mov.l   @r15+, r9
    mov.l   @r15+, r8
    lds.l   @r15+, pr
    rts
    nop
    .align 2
callee_at:
    .long   callee

    .org 0x40
callee:
    rts
    add     #16, r0

    .section .note.GNU-stack, "", @progbits
