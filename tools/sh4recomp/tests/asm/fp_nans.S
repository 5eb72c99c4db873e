/* Adds and multiplies of two NaNs, single and double, with the operands in both orders and
 * with signalling, quiet and negative NaNs: the result must be FRn's NaN, quieted, however the
 * host compiler ordered the operands of these commutative operations. One NaN and infinity
 * minus infinity go with them. r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    sts.l   fpscr,@-r15
    mova    singles,r0
    mov     r0,r6
    mov     #0,r1
    lds     r1,fpscr
    fmov    @r6+,fr0        /* quiet NaN */
    fmov    @r6+,fr1        /* signalling NaN */
    fmov    @r6+,fr2        /* negative quiet NaN */
    fmov    @r6+,fr3        /* infinity */
    fmov    fr0,fr4
    fadd    fr1,fr4
    fmov    fr1,fr5
    fadd    fr0,fr5
    fmov    fr2,fr6
    fmul    fr0,fr6
    fmov    fr0,fr7
    fmul    fr2,fr7
    fmov    fr1,fr8
    fmul    fr1,fr8
    fmov    fr2,fr9
    fadd    fr3,fr9
    fmov    fr3,fr10
    fneg    fr10
    fadd    fr3,fr10
    fmov    fr3,fr11
    fadd    fr2,fr11
    fadd    fr1,fr2
    fmul    fr4,fr0
    fmov    fr0,@r4
    add     #4,r4
    fmov    fr2,@r4
    add     #4,r4
    fmov    fr4,@r4
    add     #4,r4
    fmov    fr5,@r4
    add     #4,r4
    fmov    fr6,@r4
    add     #4,r4
    fmov    fr7,@r4
    add     #4,r4
    fmov    fr8,@r4
    add     #4,r4
    fmov    fr9,@r4
    add     #4,r4
    fmov    fr10,@r4
    add     #4,r4
    fmov    fr11,@r4
    add     #4,r4
    mov.l   pr_bit,r1
    lds     r1,fpscr
    bsr     doubles
    nop
    lds.l   @r15+,fpscr
    lds.l   @r15+,pr
    rts
    mov     #0,r0

/* The same in double precision (PR set at entry, as -m4 code calls such a function). */
    .align 2
doubles:
    mova    pairs,r0
    mov     r0,r6
    fmov    @r6+,fr0        /* DR0: quiet NaN */
    fmov    @r6+,fr1
    fmov    @r6+,fr2        /* DR2: signalling NaN */
    fmov    @r6+,fr3
    fmov    @r6+,fr12       /* DR12: negative quiet NaN */
    fmov    @r6+,fr13
    fmov    @r6+,fr14       /* DR14: infinity */
    fmov    @r6+,fr15
    fmov    fr0,fr4
    fmov    fr1,fr5
    fadd    dr2,dr4
    fmov    fr2,fr6
    fmov    fr3,fr7
    fadd    dr0,dr6
    fmov    fr12,fr8
    fmov    fr13,fr9
    fmul    dr0,dr8
    fmov    fr0,fr10
    fmov    fr1,fr11
    fmul    dr12,dr10
    fadd    dr12,dr2
    fmul    dr4,dr0
    fadd    dr14,dr12
    fmov    fr14,fr4
    fmov    fr15,fr5
    fneg    dr4
    fadd    dr14,dr4
    fmov    fr0,@r4
    add     #4,r4
    fmov    fr1,@r4
    add     #4,r4
    fmov    fr2,@r4
    add     #4,r4
    fmov    fr3,@r4
    add     #4,r4
    fmov    fr4,@r4
    add     #4,r4
    fmov    fr5,@r4
    add     #4,r4
    fmov    fr6,@r4
    add     #4,r4
    fmov    fr7,@r4
    add     #4,r4
    fmov    fr8,@r4
    add     #4,r4
    fmov    fr9,@r4
    add     #4,r4
    fmov    fr10,@r4
    add     #4,r4
    fmov    fr11,@r4
    add     #4,r4
    fmov    fr12,@r4
    add     #4,r4
    fmov    fr13,@r4
    rts
    add     #4,r4

    .align 2
pr_bit:     .long 0x00080000
singles:
    .long 0x7FC00001, 0x7F800002, 0xFFC00003, 0x7F800000
/* high word first */
pairs:
    .long 0x7FF80000, 0x00000001, 0x7FF00000, 0x00000002
    .long 0xFFF80000, 0x00000003, 0x7FF00000, 0x00000000

    .section .note.GNU-stack, "", @progbits
