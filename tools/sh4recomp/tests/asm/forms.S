/* Forms gcc never emits, run translated and interpreted: MAC.L and MAC.W with and without
 * saturation, register banks and LDC SR, RTE back into the caller, FSCHG with paired FMOV,
 * FRCHG, FIPR, FTRV, FSCA, FSRRA, FMAC, double precision and the rounding modes, GBR forms,
 * and the integer forms with odd corners. r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    mov.l   r14,@-r15
    mov.l   r13,@-r15
    mov     r4,r14

    /* MAC.L and MAC.W: plain, then with S set (48-bit and 32-bit saturation). */
    mova    mac_data,r0
    mov     r0,r1
    mov     r0,r2
    clrmac
    mac.l   @r1+,@r2+
    mac.l   @r1+,@r2+
    sts.l   mach,@-r15
    sts.l   macl,@-r15
    sets
    mov     r0,r1
    mov     r0,r2
    add     #8,r1
    add     #8,r2
    mac.l   @r1+,@r2+
    mac.l   @r1+,@r2+
    mac.l   @r4+,@r4+
    clrs
    mova    mac_data,r0
    mov     r0,r1
    mac.w   @r1+,@r1+
    sets
    mac.w   @r1+,@r1+
    mac.w   @r1+,@r1+
    clrs
    sts     mach,r3
    sts     macl,r5

    /* Register banks: set RB, write both banks through STC/LDC Rn_BANK, clear RB. */
    mov     #17,r0
    mov     #34,r1
    mov.l   rb_bit,r2
    stc     sr,r3
    or      r2,r3
    ldc     r3,sr
    mov     #51,r0
    mov     #68,r1
    stc     r0_bank,r6
    stc     r1_bank,r7
    ldc     r7,r2_bank
    stc.l   r2_bank,@-r15
    ldc.l   @r15+,r3_bank
    mov.l   rb_clear,r2
    stc     sr,r3
    and     r2,r3
    ldc     r3,sr
    /* LDC SR that lowers IMASK zeroes the deadline; the loop below polls. */
    stc     sr,r8
    mov.l   imask_clear,r2
    and     r8,r2
    ldc     r2,sr
    mov     #3,r9
1:  dt      r9
    bf      1b
    ldc     r8,sr
    stc.l   sr,@-r15
    ldc.l   @r15+,sr

    /* RTE: SSR = SR, SPC = the call's return address; the exception-return function does
     * some work and returns through RTE, non-locally for translated code. */
    mov.l   spc_value,r0
    ldc     r0,spc
    stc     sr,r0
    ldc     r0,ssr
    mov.l   rte_fn_addr,r1
    jsr     @r1
    nop
after_rte:
    mov     r11,r0
    mov.l   r0,@r14
    add     #4,r14

    /* Integer corners. */
    mov.l   big,r0
    mov     r0,r1
    addv    r0,r1
    movt    r2
    mov     #-1,r3
    mov     #1,r5
    clrt
    addc    r3,r5
    subc    r3,r5
    movt    r6
    mov.l   big,r7
    neg     r7,r7
    subv    r0,r7
    mov     #0,r8
    sett
    negc    r8,r9
    mov.l   r9,@-r15
    mov     #-5,r10
    mov.l   big,r12
    shad    r10,r12
    mov     #-32,r10
    mov.l   big,r13
    shad    r10,r13
    mov     #-1,r10
    shld    r10,r13
    rotcl   r12
    rotcr   r13
    rotl    r12
    rotr    r13
    xtrct   r12,r13
    swap.b  r13,r1
    swap.w  r13,r2
    cmp/str r1,r2
    movt    r3
    mov.l   r3,@-r15
    /* Unsigned 64/32 division step sequence: DIV0U and 32 DIV1. */
    mov.l   big,r1
    mov     #0,r2
    mov     #7,r3
    div0u
    .rept   32
    rotcl   r1
    div1    r3,r2
    .endr
    rotcl   r1
    mov.l   r1,@-r15
    mov     #-9,r1
    mov     #3,r2
    div0s   r2,r1
    movt    r3
    mov.l   r3,@-r15
    dmuls.l r1,r2
    sts     mach,r3
    sts     macl,r5
    dmulu.l r1,r2
    muls.w  r1,r2
    mulu.w  r1,r2
    mul.l   r1,r2

    /* GBR forms and byte read-modify-write. */
    mova    gbr_area,r0
    ldc     r0,gbr
    mov     #0x5a,r0
    mov.b   r0,@(1,gbr)
    mov.w   r0,@(2,gbr)
    mov.l   r0,@(4,gbr)
    mov.b   @(1,gbr),r0
    mov.w   @(2,gbr),r0
    mov.l   @(4,gbr),r0
    mov     #1,r0
    or.b    #0x81,@(r0,gbr)
    and.b   #0x0f,@(r0,gbr)
    xor.b   #0xf0,@(r0,gbr)
    tst.b   #0x01,@(r0,gbr)
    movt    r1
    stc     gbr,r2
    tas.b   @r2
    movt    r3
    tas.b   @r2
    movt    r5
    mov.b   @r2,r6
    /* Accesses that miss RAM take the slow path: a device register, the store queues. */
    mov.l   intevt,r1
    mov.l   @r1,r2
    mov.l   sq_addr,r1
    mov.l   r2,@r1
    pref    @r1
    movca.l r0,@r2
    ocbwb   @r2

    /* Floating point: single precision with SZ = 0, then paired moves with SZ = 1. */
    sts.l   fpscr,@-r15
    mov     #0,r0
    lds     r0,fpscr
    mova    fp_data,r0
    mov     r0,r1
    fmov.s  @r1+,fr0
    fmov.s  @r1+,fr1
    fmov.s  @r1+,fr2
    fmov.s  @r1+,fr3
    fmov.s  @r1+,fr4
    fmov.s  @r1+,fr5
    fmov.s  @r1+,fr6
    fmov.s  @r1+,fr7
    fipr    fv0,fv4
    fschg
    fmov    @r1+,dr8
    fmov    @r1+,dr10
    fmov    dr8,xd0
    fmov    dr10,xd2
    fmov    xd0,dr12
    fmov    dr12,@-r15
    fmov    @r15+,dr14
    fmov    xd2,@-r15
    fmov    @r15+,xd4
    mov     #8,r0
    fmov    dr8,@(r0,r15)
    fmov    @(r0,r15),xd6
    fschg
    /* A matrix in the other bank, then FTRV. */
    frchg
    fldi1   fr0
    fldi0   fr1
    fldi1   fr5
    fmov    fr0,fr10
    fmov    fr0,fr15
    fldi1   fr3
    frchg
    ftrv    xmtrx,fv4
    ftrv    xmtrx,fv0
    mov.l   angle,r2
    lds     r2,fpul
    fsca    fpul,dr2
    fsrra   fr3
    fmac    fr0,fr1,fr2
    fadd    fr1,fr2
    fsub    fr3,fr4
    fmul    fr4,fr5
    fdiv    fr6,fr5
    fsqrt   fr6
    fabs    fr5
    fneg    fr4
    fcmp/gt fr1,fr2
    movt    r3
    fcmp/eq fr2,fr2
    mov     #-7,r2
    lds     r2,fpul
    float   fpul,fr9
    ftrc    fr9,fpul
    flds    fr5,fpul
    fsts    fpul,fr11
    sts     fpul,r5
    /* Round toward zero with denormals flushed. */
    mov.l   fpscr_rz_dn,r0
    lds     r0,fpscr
    fdiv    fr7,fr1
    fmul    fr1,fr1
    /* Double precision. */
    mov.l   fpscr_double,r0
    lds     r0,fpscr
    fadd    dr0,dr2
    fmul    dr2,dr4
    fdiv    dr4,dr6
    fsqrt   dr6
    fcnvds  dr6,fpul
    fcnvsd  fpul,dr8
    ftrc    dr8,fpul
    float   fpul,dr10
    fcmp/gt dr10,dr8
    movt    r3
    fsub    dr8,dr10
    fneg    dr10
    fabs    dr8
    /* Store every FP register, then FRCHG and store again. */
    sts     fpscr,r3
    mov.l   r3,@-r15
    mov     #0,r0
    lds     r0,fpscr
    fmov.s  fr0,@r14
    add     #4,r14
    fmov.s  fr15,@-r14
    fschg
    fmov    dr2,@(r0,r14)
    fmov    xd2,@-r14
    fschg
    frchg
    fmov.s  fr3,@(r0,r14)
    lds.l   @r15+,fpul
    lds.l   @r15+,fpscr

    add     #12,r15
    add     #12,r15
    mov.l   @r15+,r13
    mov.l   @r15+,r14
    lds.l   @r15+,pr
    rts
    mov     #42,r0

    .align 2
rb_bit:       .long 0x20000000
rb_clear:     .long 0xdfffffff
imask_clear:  .long 0xffffff0f
spc_value:    .long after_rte
rte_fn_addr:  .long rte_fn
big:          .long 0x7ffffff0
intevt:       .long 0xff000028
sq_addr:      .long 0xe0000020
angle:        .long 0x00002345
fpscr_rz_dn:  .long 0x00040001
fpscr_double: .long 0x00080000
    .align 2
mac_data:
    .long 0x7fffffff, 0x7fffffff, 0x40000000, 0x7fffffff
    .long 0x12345678, 0x80000000, 0x7fff7fff, 0x80008000
fp_data:
    .float 16777216.0, 1.0, -16777216.0, 0.0
    .float 1.0, 1.0, 1.0, 0.0
    .double 3.25, -0.125
gbr_area:
    .long 0, 0, 0, 0

/* Returns from exception after a little work: for translated code a non-local return to SPC. */
    .text
    .align 2
rte_fn:
    mov     #7,r11
    add     r11,r11
    rte
    add     #1,r11

    .section .note.GNU-stack, "", @progbits
