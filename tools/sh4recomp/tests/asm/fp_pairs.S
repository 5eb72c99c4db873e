/* DR pairs through stretches of double-precision work in -m4's shape (PR set at entry, SZ
 * clear): pairs loaded and stored as two single halves, copied with two single FMOVs (with
 * integer work between them), kept across a loop and its exit, read and written as single
 * halves in the middle (with PR switched by the idiom, and without), signs changed, compared,
 * converted, passed to a call and moved with SZ set. The accesses between them see the pairs
 * in the context (the differential test observes every access), and the stores see their bit
 * patterns: signalling NaNs, denormals, infinities, signed zeros and results that round
 * differently toward zero. Each data set runs in the mode the function was written for, with DN and RZ, with
 * the other bank, and in modes it was not written for; then the loop is entered in the
 * middle. r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    sts.l   fpscr,@-r15
    mov.l   r14,@-r15
    mov.l   r13,@-r15
    mov.l   r12,@-r15
    mov     r4,r14
    mova    modes,r0
    mov     r0,r12
    mov     #7,r13
next_mode:
    mov.l   @r12+,r5
    mov.l   sets_addr,r6
    bsr     run_sets
    nop
    dt      r13
    bf      next_mode
    /* Into the loop of pairs with PR set and with it clear: the address is made at run time,
     * so that it is no function start. */
    mov.l   mode_pr,r5
    bsr     enter_loop
    nop
    mov.l   mode_0,r5
    bsr     enter_loop
    nop
    mov.l   @r15+,r12
    mov.l   @r15+,r13
    mov.l   @r15+,r14
    lds.l   @r15+,fpscr
    lds.l   @r15+,pr
    rts
    mov     #0,r0

/* pairs once for each of the four data sets at r6, in FPSCR = r5. */
    .align 2
run_sets:
    sts.l   pr,@-r15
    mov.l   r11,@-r15
    mov     #4,r11
1:  lds     r5,fpscr
    bsr     pairs
    nop
    add     #24,r6
    dt      r11
    bf      1b
    mov.l   @r15+,r11
    lds.l   @r15+,pr
    rts
    nop

/* r6 = three doubles a, b, c (low word first); 124 bytes of output at r14. */
    .align 2
pairs:
    sts.l   pr,@-r15
    mov.l   r6,@-r15
    mov     r14,r7
    add     #124,r7
    fmov    @r6+,fr1
    fmov    @r6+,fr0
    fmov    @r6+,fr3
    fmov    @r6+,fr2
    fmov    @r6+,fr5
    fmov    @r6+,fr4
    /* DR12 from two paths: in its halves on one, changed as a double on the other. */
    mov     r6,r0
    tst     #16,r0
    fmov    fr2,fr12
    fmov    fr3,fr13
    bt      2f
    fadd    fr0,fr12
2:  fcmp/gt fr2,fr12
    movt    r0
    fcnvds  dr12,fpul
    sts     fpul,r2
    fadd    fr2,fr0
    fmul    fr4,fr2
    fmov    fr0,fr8
    mov     #3,r3
    add     #1,r3
    fmov    fr1,fr9
    fdiv    fr4,fr8
    fsub    fr0,fr2
    fmov    fr9,fr11
    fmov    fr8,fr10
    fneg    fr10
    fabs    fr2
    fneg    fr4
    fcmp/gt fr8,fr10
    movt    r1
    add     r0,r1
    add     r2,r1
    mov.l   r1,@-r7
pairs_loop:
    fadd    fr0,fr10
    fmul    fr2,fr8
    dt      r3
    bf      pairs_loop
    fmov    fr10,@-r7
    fmov    fr11,@-r7
    fmov    fr8,@-r7
    fmov    fr9,@-r7
    /* A single write to one half of a pair in use as a double, then the double. */
    fmov    fr5,fr3
    fadd    fr2,fr0
    ftrc    fr0,fpul
    sts.l   fpul,@-r7
    fcnvds  dr8,fpul
    sts.l   fpul,@-r7
    float   fpul,fr6
    fsqrt   fr6
    fcnvsd  fpul,dr12
    fcmp/eq fr6,fr12
    movt    r1
    mov.l   r1,@-r7
    /* Single-precision work on halves between two switches of PR. */
    sts     fpscr,r1
    mov.l   pr_bit,r2
    xor     r2,r1
    lds     r1,fpscr
    fadd    fr12,fr13
    fmov    fr0,fr14
    fmov    fr1,fr15
    fmul    fr4,fr15
    xor     r2,r1
    lds     r1,fpscr
    fmul    fr12,fr14
    mov.l   callee_addr,r0
    jsr     @r0
    nop
    fadd    fr0,fr14
    /* 64-bit moves between pairs, through XD0, and a 64-bit store. */
    fschg
    fmov    dr14,dr6
    fmov    dr4,xd0
    fmov    xd0,dr12
    fmov    dr2,@-r7
    fschg
    fadd    fr12,fr6
    fmov    fr0,@-r7
    fmov    fr1,@-r7
    fmov    fr4,@-r7
    fmov    fr5,@-r7
    fmov    fr6,@-r7
    fmov    fr7,@-r7
    fmov    fr12,@-r7
    fmov    fr13,@-r7
    fmov    fr14,@-r7
    fmov    fr15,@-r7
    /* Bit patterns that arithmetic would change, through the forms that keep them: a
     * signalling NaN and a negative denormal made double locals by comparisons, their signs
     * changed there, copied, seen by an access and a call, converted, moved with SZ set and
     * stored. (Arithmetic with two NaN operands is left out: which payload the host returns
     * depends on the order the host compiler puts the operands in.) */
    mov.l   nan_addr,r6
    fmov    @r6+,fr5
    fmov    @r6+,fr4
    fmov    @r6+,fr7
    fmov    @r6+,fr6
    fcmp/eq fr4,fr4
    movt    r1
    fcmp/gt fr6,fr6
    fneg    fr4
    fabs    fr6
    fmov    fr4,fr8
    mov     #1,r2
    fmov    fr5,fr9
    mov.l   r1,@-r7
    ftrc    fr8,fpul
    sts.l   fpul,@-r7
    fcnvds  dr6,fpul
    sts.l   fpul,@-r7
    bsr     callee
    nop
    fschg
    fmov    dr8,xd2
    fmov    dr6,@-r7
    fschg
    fmov    fr4,@-r7
    fmov    fr5,@-r7
    fmov    fr6,@-r7
    fmov    fr7,@-r7
    fmov    fr8,@-r7
    fmov    fr9,@-r7
    add     #124,r14
    mov.l   @r15+,r6
    lds.l   @r15+,pr
    rts
    nop

/* Changes DR0 and reads DR2 and DR4, in the mode of its caller. */
    .align 2
callee:
    fmov    fr2,fr0
    fmov    fr3,fr1
    fadd    fr4,fr0
    rts
    nop

/* Into the loop of pairs with DR0, DR2, DR8 and DR10 from the first data set, in FPSCR = r5,
 * with the frame pairs makes (its end returns to the caller), writing what the rest of pairs
 * writes into the same 124 bytes at r14. The address is made at run time and goes through memory, so
 * that it is no function start. */
    .align 2
enter_loop:
    sts.l   pr,@-r15
    mov.l   r6,@-r15
    mov.l   sets_addr,r6
    lds     r5,fpscr
    fmov    @r6+,fr1
    fmov    @r6+,fr0
    fmov    @r6+,fr3
    fmov    @r6+,fr2
    fmov    @r6+,fr5
    fmov    @r6+,fr4
    fmov    fr4,fr8
    fmov    fr5,fr9
    fmov    fr2,fr10
    fmov    fr3,fr11
    mov     r14,r7
    add     #120,r7
    mov     #2,r3
    mov.l   pairs_at,r1
    add     #(pairs_loop - pairs),r1
    mov.l   r1,@-r15
    mov.l   @r15+,r1
    jmp     @r1
    nop

    .align 2
modes:
mode_pr:    .long 0x00080000
            .long 0x000C0001
            .long 0x00080001
            .long 0x002C0001
mode_0:     .long 0x00000000
            .long 0x00040001
            .long 0x00180000
pr_bit:     .long 0x00080000
sets_addr:  .long sets
callee_addr: .long callee
pairs_at:   .long pairs
nan_addr:   .long nans

    .align 3
/* a, b, c: plain values whose quotients round differently toward zero; tiny values whose
 * products are denormal (DN flushes them, and the smallest denormal divides into infinity);
 * huge ones that overflow (to infinity, or the largest finite value toward zero); zeros of
 * both signs. */
sets:
    .long 0x55555555, 0x3FD55555, 0x00000000, 0x40040000, 0x00000000, 0x40080000
    .long 0xC2F8F359, 0x01A56E1F, 0xD9D7BDBB, 0x3DDB7CDF, 0x00000001, 0x00000000
    .long 0x7A4C4C1D, 0x7E37E43C, 0x7A4C4C1D, 0x7E37E43C, 0xD9D7BDBB, 0x3DDB7CDF
    .long 0x00000000, 0x80000000, 0x00000000, 0x00000000, 0x00000000, 0x401C0000
/* A signalling NaN with payload bits in both words, a negative denormal. */
nans:
    .long 0x00000001, 0x7FF40000, 0xFFFFFFFF, 0x800FFFFF

    .section .note.GNU-stack, "", @progbits
