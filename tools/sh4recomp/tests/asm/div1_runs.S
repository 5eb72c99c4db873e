/* Runs of the step division in the shapes gcc, libgcc and hand-written code use, from many
 * states: every pair of a table of remainders and divisors (zero, 0x80000000, negative and
 * small divisors, remainders next to the divisor and its complement) with all eight Q, M, T
 * combinations, then pseudo-random states. Each shape stores Rn, Rq, T and SR after it.
 * r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr, @-r15
    mov.l   r8, @-r15
    mov.l   r9, @-r15
    mov.l   r10, @-r15
    mov.l   r11, @-r15
    mov.l   r12, @-r15
    mov.l   r13, @-r15
    mov.l   r14, @-r15
    mov     r4, r14

    /* Table states: r8 walks the divisors, r9 the remainders, r10 counts Q, M, T down. */
    mov.l   divisors_at, r8
1:  mov.l   @r8+, r12
    mov.l   remainders_at, r9
2:  mov.l   @r9+, r11
    mov     #7, r10
3:  mov     r11, r13
    xor     r12, r13
    swap.w  r13, r13            /* rq: a mix of both */
    bsr     shapes
    nop
    dt      r10
    bf      3b
    mov     #0, r10             /* ... and the eighth combination, 0 */
    bsr     shapes
    nop
    mov.l   remainders_end, r0
    cmp/eq  r0, r9
    bf      2b
    mov.l   divisors_end, r0
    cmp/eq  r0, r8
    bf      1b

    /* Random states: a linear congruential sequence in r13, shifted down so that many
     * remainders fall below their divisors. */
    mov.l   seed, r13
    mov.w   random_count, r8
4:  bsr     next
    nop
    mov     r0, r12
    bsr     next
    nop
    mov     r0, r11
    shlr8   r11
    shlr2   r11
    bsr     next
    nop
    mov     r0, r10
    shlr8   r10                 /* Q, M, T from bits 8-10 */
    bsr     next
    nop
    mov     r0, r1
    shlr16  r1                  /* a shift of the divisor by 0 to 15 */
    mov     #15, r0
    and     r0, r1
    neg     r1, r1
    shld    r1, r12
    bsr     shapes
    nop
    dt      r8
    bf      4b

    mov     r14, r0
    mov.l   @r15+, r14
    mov.l   @r15+, r13
    mov.l   @r15+, r12
    mov.l   @r15+, r11
    mov.l   @r15+, r10
    mov.l   @r15+, r9
    mov.l   @r15+, r8
    lds.l   @r15+, pr
    rts
    nop

    .align 2
divisors_at:    .long   divisors
remainders_at:  .long   remainders
remainders_end: .long   remainders + 4 * 15
divisors_end:   .long   divisors + 4 * 16
seed:           .long   0x2545F491
random_count:   .word   3000
    .align 2
divisors:
    .long   0, 1, 3, 0x80, 0xFFFF, 0x10000, 0x12345678, 0x7FFFFFFF
    .long   0x80000000, 0x80000001, 0xFFFFFFF9, 0xFFFF0000, 0xFFFFFFFF, 0x00ABCD00, 7, 0xFFFFFFFE
remainders:
    .long   0, 1, 2, 0x7F, 0x80, 0xFFFE, 0x12345677, 0x7FFFFFFF
    .long   0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xEDCBA988, 0x00010001, 0x40000000, 0x00ABCCFF

/* r13 = r13 * 1103515245 + 12345; r0 = the new r13. Changes macl. */
next:
    mov.l   lcg_mul, r0
    mul.l   r0, r13
    sts     macl, r13
    mov.l   lcg_add, r0
    add     r0, r13
    rts
    mov     r13, r0
    .align 2
lcg_mul:        .long   1103515245
lcg_add:        .long   12345

/* SR with Q, M and T of the state (kept on the stack by shapes), r1 = r11 (Rn), r3 = r12
 * (Rm), r2 = r13 (Rq); the other registers a shape uses are set from those. */
.macro  setup
    mov.l   @r15, r0
    mov     r11, r1
    mov     r12, r3
    mov     r13, r2
    mov     r13, r5
    mov     r12, r6
    ldc     r0, sr
.endm

.macro  record
    mov.l   r1, @r14
    mov.l   r2, @(4, r14)
    movt    r0
    mov.l   r0, @(8, r14)
    stc     sr, r0
    mov.l   r0, @(12, r14)
    mov.l   r5, @(16, r14)
    add     #20, r14
.endm

.macro  pairs n
    .rept   \n
    rotcl   r2
    div1    r3, r1
    .endr
.endm

.macro  steps n
    .rept   \n
    div1    r3, r1
    .endr
.endm

/* Every shape from the state r10 (bit 0 Q, bit 1 M, bit 2 T), r11, r12, r13. */
shapes:
    mov     r10, r0
    and     #3, r0
    shll8   r0
    mov     r10, r1
    shlr2   r1
    or      r1, r0
    mov     r0, r7
    stc     sr, r0
    mov.l   sr_clear, r1
    and     r1, r0
    or      r7, r0
    bra     6f
    mov.l   r0, @-r15
    .align 2
sr_clear:       .long   0xFFFFFCFE
6:
    /* Unsigned 32/32 after DIV0U: 32 pairs and the quotient's last bit. */
    setup
    div0u
    pairs   32
    rotcl   r2
    record
    /* The same pairs from whatever state the table gives, no DIV0. */
    setup
    pairs   32
    record
    /* gcc's signed set-up: DIV0S, then the pairs. */
    setup
    div0s   r3, r1
    pairs   32
    rotcl   r2
    record
    /* DIV1 alone: 16 steps, 32 steps (more than fit one 64-bit division), 8 after a shifted
     * divisor as libgcc has them. */
    setup
    steps   16
    record
    setup
    steps   32
    record
    setup
    shll16  r3
    div0u
    steps   8
    record
    /* Register-only instructions that touch nothing of the run among its steps, a store of
     * a register of the run, and an instruction that changes the divisor, which end runs. */
    setup
    steps   3
    mov     #5, r5
    steps   2
    add     r6, r5
    shll8   r6
    steps   4
    mov.l   r1, @-r15
    steps   7
    add     #1, r3
    steps   7
    xtrct   r6, r5
    mov.l   @r15+, r0
    record
    /* A step before the pairs and pairs after a step of another shape: D (RD)^8 R. */
    setup
    div1    r3, r1
    pairs   8
    rotcl   r2
    pairs   7
    record
    /* Stores and loads of other registers among the steps, as libgcc saves registers and
     * loads constants mid-run: the slow half of each sees the state of the steps before it. */
    setup
    div1    r3, r1
    mov.l   r6, @-r15
    steps   2
    mov.l   r5, @-r15
    mov.l   @(4, r15), r7
    steps   5
    mov.l   @r15+, r5
    steps   1
    mov.l   @r15+, r6
    record
    /* ... in a run longer than one closed form takes, an access on either side of the cut. */
    setup
    steps   20
    mov.l   r6, @-r15
    steps   20
    mov.l   r5, @-r15
    steps   4
    mov.l   @r15+, r5
    mov.l   @r15+, r6
    record
    /* ... among pairs, one between the ROTCL and the DIV1 of a pair. */
    setup
    div0u
    pairs   3
    rotcl   r2
    mov.l   r6, @-r15
    div1    r3, r1
    pairs   4
    mov.l   @r15+, r6
    pairs   2
    record
    /* The divisor read among the steps, which only read it, then Rn and Rq read, which
     * the steps change. */
    setup
    div1    r3, r1
    mov     r3, r5
    rotcl   r2
    div1    r3, r1
    rotcl   r2
    div1    r3, r1
    rotcl   r2
    add     r1, r5
    div1    r3, r1
    rotcl   r2
    div1    r3, r1
    rotcl   r2
    xor     r2, r5
    div1    r3, r1
    rotcl   r2
    mov.l   r7, @-r15
    div1    r3, r1
    rotcl   r2
    div1    r3, r1
    rotcl   r2
    mov.l   @r15+, r7
    record
    /* Registers shared within a run: Rq = Rn, Rm = Rn, Rq = Rm. */
    setup
    .rept   8
    rotcl   r1
    div1    r3, r1
    .endr
    record
    setup
    .rept   8
    div1    r1, r1
    .endr
    record
    setup
    .rept   8
    rotcl   r3
    div1    r3, r1
    .endr
    record
    /* A run split by a branch: the steps before it, with the one in its slot, and the steps
     * after it are two runs; an access among the first. */
    setup
    steps   6
    bra     5f
    div1    r3, r1
5:  steps   3
    mov.l   r6, @-r15
    steps   2
    bra     7f
    div1    r3, r1
7:  mov.l   @r15+, r6
    record
    /* A BRA with a step in its slot into a block that another path also enters, whose steps
     * continue the run: on the BRA's path one run from the steps before it, on the other the
     * block's own run (T chooses the path and is then the steps' T). */
    setup
    mov     r5, r0
    tst     #1, r0
    bt      8f
    steps   4
    mov.l   r6, @-r15
    bra     9f
    div1    r3, r1
8:  mov.l   r6, @-r15
    steps   2
9:  steps   5
    mov.l   r6, @-r15
    steps   3
    add     #8, r15
    record
    /* ... and a block whose steps are of other registers, which stays a run of its own. */
    setup
    steps   3
    bra     10f
    div1    r3, r1
10: .rept   4
    div1    r6, r1
    .endr
    record
    /* libgcc's last steps: the divisor copied among the pairs, Rm given another value from
     * the stack before the last step, which divides by the copy; the run ends after it, the
     * last ROTCL apart. */
    setup
    mov.l   r5, @-r15
    div1    r3, r1
    mov     r3, r6
    rotcl   r2
    .rept   5
    div1    r3, r1
    rotcl   r2
    .endr
    mov.l   @r15+, r3
    div1    r6, r1
    movt    r7
    rotcl   r2
    record
    /* ... the copy made before the first step, and the last pair across a branch. */
    setup
    mov.l   r5, @-r15
    mov     r3, r6
    .rept   7
    rotcl   r2
    div1    r3, r1
    .endr
    mov.l   @r15+, r3
    rotcl   r2
    bra     11f
    div1    r6, r1
11: record
    /* A step by Rm after Rm changed, and a copy that changes among the steps: new runs. */
    setup
    mov.l   r5, @-r15
    mov     r3, r6
    steps   4
    mov.l   @r15+, r3
    steps   4
    record
    setup
    mov     r3, r6
    steps   3
    add     #3, r6
    .rept   3
    div1    r6, r1
    .endr
    record
    rts
    add     #4, r15

    .section .note.GNU-stack, "", @progbits
