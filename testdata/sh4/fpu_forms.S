/* Floating-point forms gcc never emits: FIPR, FTRV, FSCA, FSRRA, FRCHG, paired FMOV under SZ
 * (register pairs, XD registers, loads and stores in every addressing mode) and FABS/FNEG on
 * an odd register with PR = 1. Same convention as the C programs: r4 = output, r0 = words
 * written. The inputs are the tables at the end; the test knows them too. */
    .macro OUTF reg
    fmov.s  \reg, @r4
    add     #4, r4
    .endm

    .section .text.start, "ax"
    .global _start
_start:
    mov     r4, r9              /* output start */
    sts     fpscr, r10          /* restored at the end */
    mov     #0, r1
    lds     r1, fpscr           /* PR = 0, SZ = 0, FR = 0 */

    /* FIPR FV4,FV0: FR3 = FV0 . FV4 */
    mov.l   .Lvecs, r1
    fmov.s  @r1+, fr0
    fmov.s  @r1+, fr1
    fmov.s  @r1+, fr2
    fmov.s  @r1+, fr3
    fmov.s  @r1+, fr4
    fmov.s  @r1+, fr5
    fmov.s  @r1+, fr6
    fmov.s  @r1+, fr7
    fipr    fv4, fv0
    OUTF    fr3
    /* FIPR FV0,FV8 with the operands the other way round and one cancellation */
    fmov.s  @r1+, fr8
    fmov.s  @r1+, fr9
    fmov.s  @r1+, fr10
    fmov.s  @r1+, fr11
    fipr    fv0, fv8
    OUTF    fr11

    /* FTRV XMTRX,FV12: the matrix goes into the back bank by FRCHG */
    mov.l   .Lmatrix, r1
    fmov.s  @r1+, fr0
    fmov.s  @r1+, fr1
    fmov.s  @r1+, fr2
    fmov.s  @r1+, fr3
    fmov.s  @r1+, fr4
    fmov.s  @r1+, fr5
    fmov.s  @r1+, fr6
    fmov.s  @r1+, fr7
    fmov.s  @r1+, fr8
    fmov.s  @r1+, fr9
    fmov.s  @r1+, fr10
    fmov.s  @r1+, fr11
    fmov.s  @r1+, fr12
    fmov.s  @r1+, fr13
    fmov.s  @r1+, fr14
    fmov.s  @r1+, fr15
    frchg
    fmov.s  @r1+, fr12
    fmov.s  @r1+, fr13
    fmov.s  @r1+, fr14
    fmov.s  @r1+, fr15
    ftrv    xmtrx, fv12
    OUTF    fr12
    OUTF    fr13
    OUTF    fr14
    OUTF    fr15
    frchg                       /* the matrix is the front bank again: report one entry */
    OUTF    fr6

    /* FSCA for each angle of the table */
    mov.l   .Langles, r1
    mov     #6, r2
1:  mov.l   @r1+, r3
    lds     r3, fpul
    fsca    fpul, dr2
    OUTF    fr2
    OUTF    fr3
    dt      r2
    bf      1b

    /* FSRRA of each input */
    mov.l   .Lroots, r1
    mov     #3, r2
2:  fmov.s  @r1+, fr5
    fsrra   fr5
    OUTF    fr5
    dt      r2
    bf      2b

    /* Paired moves: SZ = 1 */
    fschg
    mov.l   .Lpairs, r1
    fmov    @r1+, dr2           /* fr2 = w0, fr3 = w1 */
    fmov    @r1, xd4            /* xf4 = w2, xf5 = w3 */
    fmov    xd4, dr6            /* fr6 = w2, fr7 = w3 */
    fmov    dr2, xd8            /* xf8 = w0, xf9 = w1 */
    fmov    xd8, dr10           /* fr10 = w0, fr11 = w1 */
    mov     #8, r0
    mov.l   .Lpairs, r1
    fmov    @(r0, r1), dr12     /* fr12 = w2, fr13 = w3 */
    mov.l   .Lscratch, r5
    add     #16, r5
    fmov    dr6, @-r5           /* scratch[2..3] = w2, w3 */
    fmov    xd8, @-r5           /* scratch[0..1] = w0, w1 */
    mov     #16, r0
    fmov    dr12, @(r0, r5)     /* scratch[4..5] = w2, w3 */
    mov.l   .Lscratch, r5
    add     #24, r5
    fmov    dr2, @r5            /* scratch[6..7] = w0, w1 */
    fschg
    OUTF    fr2
    OUTF    fr3
    OUTF    fr6
    OUTF    fr7
    OUTF    fr10
    OUTF    fr11
    mov.l   .Lscratch, r1
    mov     #8, r2
3:  mov.l   @r1+, r3
    mov.l   r3, @r4
    add     #4, r4
    dt      r2
    bf      3b

    /* FABS and FNEG with PR = 1 touch bit 31 of the named register only */
    mov.l   .Lpr, r1
    lds     r1, fpscr
    mov.l   .Lpairs, r1
    mov     #8, r0
    fschg
    fmov    @(r0, r1), dr4      /* fr4 = w2, fr5 = w3 */
    fschg
    fabs    fr5
    fneg    fr4
    mov.l   .Lscratch, r1
    fmov.s  fr4, @r1            /* single stores are 32-bit whatever PR holds */
    mov.l   @r1, r3
    mov.l   r3, @r4
    add     #4, r4
    fmov.s  fr5, @r1
    mov.l   @r1, r3
    mov.l   r3, @r4
    add     #4, r4

    lds     r10, fpscr
    mov     r4, r0
    sub     r9, r0
    rts
    shlr2   r0

    .align 2
.Lvecs:     .long   vecs
.Lmatrix:   .long   matrix
.Langles:   .long   angles
.Lroots:    .long   roots
.Lpairs:    .long   pairs
.Lscratch:  .long   scratch
.Lpr:       .long   0x00080000

    .section .rodata
    .align 2
vecs:       .float  16777216.0, 1.0, -16777216.0, 0.5
            .float  1.0, 1.0, 1.0, 3.0
            .float  0.1, 0.2, 0.3, 0.4
matrix:     .float  1.0, 2.0, 3.0, 4.0, 0.5, -1.0, 0.0, 2.0
            .float  -3.0, 0.25, 8.0, 1.0, 16777216.0, 1.0, -16777216.0, 0.125
            .float  1.0, 1.0, 1.0, 0.5   /* the vector */
angles:     .long   0x0000, 0x1234, 0x2000, 0x4000, 0x9ABC, 0x1FFFF
roots:      .float  4.0, 2.0, 0.3
pairs:      .long   0x11111111, 0x22222222, 0x80000003, 0xC0000004

    .section .bss
    .align 3
scratch:    .space  32

    .section .note.GNU-stack, "", @progbits
