/* Calls a function that the configuration excludes (at 0x0C010040, by a BSR the analysis
 * would follow) and one it translates (at 0x0C010080). The excluded one must be reached
 * through the runtime's lookup, which finds whatever the host registered there. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr, @-r15
    bsr     excluded
    mov     #0, r0
    bsr     kept
    nop
    lds.l   @r15+, pr
    rts
    nop

    .org 0x40
excluded:
    add     #3, r0
    rts
    add     #4, r0

    .org 0x80
kept:
    add     #16, r0
    rts
    nop

    .section .note.GNU-stack, "", @progbits
