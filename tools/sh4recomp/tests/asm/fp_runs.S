/* Stretches of mode-dependent floating-point forms, each run under all four PR/SZ modes: one
 * function that loads FPSCR from its argument and flips SZ in the middle of a stretch, and one
 * that takes the mode from its caller. Translated code picks the forms of a whole stretch at
 * once, and must pick what the mode at each instruction selects: paired and XD moves in every
 * addressing mode, double and single arithmetic, conversions and comparisons, and the
 * registers that the 64-bit moves step. r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    sts.l   fpscr,@-r15
    mov.l   r14,@-r15
    mov     r4,r14
    mov.l   mode_0,r5
    bsr     set_mode
    nop
    mov.l   mode_pr,r5
    bsr     set_mode
    nop
    mov.l   mode_sz,r5
    bsr     set_mode
    nop
    mov.l   mode_both,r5
    bsr     set_mode
    nop
    mov.l   mode_0,r5
    lds     r5,fpscr
    bsr     keep_mode
    nop
    mov.l   mode_pr,r5
    lds     r5,fpscr
    bsr     keep_mode
    nop
    mov.l   mode_sz,r5
    lds     r5,fpscr
    bsr     keep_mode
    nop
    mov.l   mode_both,r5
    lds     r5,fpscr
    bsr     keep_mode
    nop
    mov.l   @r15+,r14
    lds.l   @r15+,fpscr
    lds.l   @r15+,pr
    rts
    mov     #0,r0

    .align 2
mode_0:    .long 0x00000000
mode_pr:   .long 0x00080000
mode_sz:   .long 0x00100000
mode_both: .long 0x00180000

/* FPSCR = r5; one block of forms with an FSCHG among them; 64 bytes of output at r14. */
    .align 2
set_mode:
    lds     r5,fpscr
    mova    fp_data,r0
    mov     r0,r6
    mov     r14,r7
    add     #64,r7
    fmov    @r6+,fr0
    fmov    @r6+,fr2
    fmov    @r6+,fr4
    fadd    fr2,fr0
    fmul    fr4,fr2
    fmov    fr1,@-r7
    fschg
    fmov    @r6+,fr6
    fsub    fr6,fr4
    fmov    fr0,@-r7
    fmov    fr2,@-r7
    fmov    fr3,@-r7
    fmov    fr4,fr8
    fmov    fr9,fr11
    mov     #8,r0
    fmov    @(r0,r6),fr10
    fmov    @(r0,r6),fr13
    fdiv    fr2,fr10
    fcmp/gt fr0,fr10
    movt    r1
    mov.l   r1,@-r7
    fcmp/eq fr8,fr4
    movt    r1
    mov.l   r1,@-r7
    ftrc    fr10,fpul
    sts     fpul,r2
    mov.l   r2,@-r7
    lds     r2,fpul
    float   fpul,fr12
    fsqrt   fr12
    fmov    fr12,@(r0,r7)
    fmov    fr11,@(r0,r7)
    fmov    fr13,@r7
    fschg
    fmov    fr8,@r7
    add     #64,r14
    rts
    nop

/* The caller's mode all through: 64 bytes of output at r14. */
    .align 2
keep_mode:
    mova    fp_data,r0
    mov     r0,r6
    mov     r14,r7
    add     #64,r7
    fmov    @r6+,fr0
    fmov    @r6+,fr2
    fmov    @r6+,fr5
    fmul    fr2,fr0
    fadd    fr0,fr2
    fmov    fr5,fr7
    fmov    fr0,@-r7
    fmov    fr2,@-r7
    fmov    fr7,@-r7
    ftrc    fr2,fpul
    sts.l   fpul,@-r7
    add     #64,r14
    rts
    nop

    .align 3
fp_data:
    .double 3.25, -0.125, 1.5e10, 7.0
    .double -2.5, 0.3125, 1024.0, -6.75

    .section .note.GNU-stack, "", @progbits
