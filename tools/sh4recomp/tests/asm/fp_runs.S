/* Stretches of mode-dependent floating-point forms, each run under all four PR/SZ modes: one
 * function that loads FPSCR from its argument and flips SZ in the middle of a stretch, and one
 * that takes the mode from its caller. Translated code picks the forms of a whole stretch at
 * once, and must pick what the mode at each instruction selects: paired and XD moves in every
 * addressing mode, double and single arithmetic, conversions and comparisons, and the
 * registers that the 64-bit moves step. Then -m4's shape, a function that switches PR with
 * STS/XOR/LDS around single-precision work and puts the mode back (written for PR set at
 * entry), entered in every mode, called by a function that relies on the mode it keeps, and
 * entered in the middle, where nothing tells the code the mode; and one that restores FPSCR
 * from the stack, after which the mode is not known. r4 = output, r15 = stack, pr = return
 * address. */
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
    mov.l   mode_0,r5
    lds     r5,fpscr
    bsr     switch_pr
    nop
    mov.l   mode_pr,r5
    lds     r5,fpscr
    bsr     switch_pr
    nop
    mov.l   mode_sz,r5
    lds     r5,fpscr
    bsr     switch_pr
    nop
    mov.l   mode_both,r5
    lds     r5,fpscr
    bsr     switch_pr
    nop
    mov.l   mode_pr,r5
    lds     r5,fpscr
    bsr     keeps_across
    nop
    mov.l   mode_0,r5
    lds     r5,fpscr
    bsr     keeps_across
    nop
    mov.l   mode_pr,r5
    lds     r5,fpscr
    bsr     restores
    nop
    mov.l   mode_both,r5
    lds     r5,fpscr
    bsr     restores
    nop
    /* The switch with FR, DN and RM set around it, and switches of FR and DN themselves. */
    mov.l   mode_fr_dn,r5
    lds     r5,fpscr
    bsr     switch_pr
    nop
    mov.l   mode_pr,r5
    lds     r5,fpscr
    bsr     switch_banks
    nop
    mov.l   mode_fr_dn,r5
    lds     r5,fpscr
    bsr     switch_banks
    nop
    /* Into switch_pr's loop with PR clear, and past it with PR and SZ set: the addresses are
     * made at run time, so that they are no function starts. */
    mov.l   mode_0,r5
    lds     r5,fpscr
    mov.l   switch_at,r1
    bsr     enter_inside
    add     #(switch_pr_loop - switch_pr),r1
    mov.l   mode_both,r5
    lds     r5,fpscr
    mov.l   switch_at,r1
    bsr     enter_inside
    add     #(switch_pr_after - switch_pr),r1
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
switch_at: .long switch_pr
mode_fr_dn: .long 0x002C0001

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

/* Calls r1 with what switch_pr has set up by then: 64 bytes of output at r14. */
    .align 2
enter_inside:
    sts.l   pr,@-r15
    mov.l   fp_addr,r6
    mov     r14,r7
    add     #64,r7
    mov.l   pr_bit,r2
    mov     #2,r3
    fmov    @r6+,fr1
    fmov    @r6+,fr5
    fldi1   fr7
    jsr     @r1
    nop
    lds.l   @r15+,pr
    rts
    nop

/* Double arithmetic around a call of switch_pr, which changes PR and puts it back: 16 bytes
 * of output at r14 after switch_pr's. */
    .align 2
keeps_across:
    sts.l   pr,@-r15
    mov.l   fp_addr,r0
    fmov    @r0+,fr9
    fmov    @r0+,fr8
    fmov    @r0+,fr11
    fmov    @r0+,fr10
    fadd    fr10,fr8
    bsr     switch_pr
    fmov    fr8,fr12
    fmul    fr10,fr8
    fcmp/gt fr10,fr8
    movt    r1
    mov.l   r1,@r14
    mov     r14,r7
    add     #16,r7
    fmov    fr8,@-r7
    fmov    fr9,@-r7
    fmov    fr12,@-r7
    add     #16,r14
    lds.l   @r15+,pr
    rts
    nop

/* -m4's switch to single precision and back, with a loop in the single-precision part: 64
 * bytes of output at r14. */
    .align 2
switch_pr:
    mov.l   fp_addr,r6
    mov     r14,r7
    add     #64,r7
    fmov    @r6+,fr0
    fmov    @r6+,fr1
    fmov    @r6+,fr2
    fmov    @r6+,fr3
    fadd    fr2,fr0
    fcnvds  dr0,fpul
    sts     fpscr,r1
    mov.l   pr_bit,r2
    mov     #3,r3
    xor     r2,r1
    lds     r1,fpscr
    fmov    @r6+,fr5
    fmul    fr5,fr1
    fsub    fr3,fr5
    float   fpul,fr7
switch_pr_loop:
    fadd    fr5,fr1
    fmul    fr1,fr7
    dt      r3
    bf      switch_pr_loop
switch_pr_after:
    fmov    fr1,@-r7
    fmov    fr7,@-r7
    ftrc    fr7,fpul
    sts     fpscr,r1
    xor     r2,r1
    lds     r1,fpscr
    fmul    fr2,fr0
    fcmp/eq fr0,fr2
    movt    r1
    mov.l   r1,@-r7
    fsqrt   fr0
    sts.l   fpul,@-r7
    fmov    fr0,@-r7
    fmov    fr1,@-r7
    add     #64,r14
    rts
    nop

/* Switches PR with the idiom, then takes FPSCR back from the stack: from there the code
 * knows nothing of the mode. 32 bytes of output at r14. */
    .align 2
restores:
    sts.l   fpscr,@-r15
    mov.l   fp_addr,r6
    mov     r14,r7
    add     #32,r7
    fmov    @r6+,fr0
    fmov    @r6+,fr1
    fmov    @r6+,fr2
    fmov    @r6+,fr3
    sts     fpscr,r1
    mov.l   pr_bit,r2
    xor     r2,r1
    lds     r1,fpscr
    fadd    fr3,fr1
    fmov    fr1,@-r7
    lds.l   @r15+,fpscr
    fmul    fr2,fr0
    fdiv    fr2,fr0
    ftrc    fr0,fpul
    sts.l   fpul,@-r7
    fmov    fr0,@-r7
    add     #32,r14
    rts
    nop

/* The idiom's shape with other bits: PR and FR switched together (the banks swap), then DN
 * (the host mode follows), each put back. 32 bytes of output at r14. */
    .align 2
switch_banks:
    mov.l   fp_addr,r6
    mov     r14,r7
    add     #32,r7
    fmov    @r6+,fr0
    fmov    @r6+,fr1
    sts     fpscr,r1
    mov.l   pr_fr_bits,r2
    xor     r2,r1
    lds     r1,fpscr
    fmov    @r6+,fr0
    fmov    @r6+,fr1
    fmul    fr1,fr0
    fmov    fr0,@-r7
    xor     r2,r1
    lds     r1,fpscr
    mov.l   dn_bit,r2
    xor     r2,r1
    lds     r1,fpscr
    mov.l   tiny_addr,r3
    fmov    @r3+,fr2
    fmov    @r3+,fr4
    fmul    fr4,fr2
    fmov    fr2,@-r7
    xor     r2,r1
    lds     r1,fpscr
    fmul    fr1,fr0
    fmov    fr0,@-r7
    add     #32,r14
    rts
    nop

    .align 2
pr_bit:    .long 0x00080000
pr_fr_bits: .long 0x00280000
dn_bit:    .long 0x00040000
fp_addr:   .long fp_data
tiny_addr: .long tiny
/* Single and double denormals (as seen with SZ clear), with 1.5 to multiply them by. */
tiny:      .long 0x00012345, 0x3FC00000, 0x00000001, 0x00080000


    .section .note.GNU-stack, "", @progbits
