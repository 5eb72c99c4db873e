/* Calls in loops, in the shapes gcc gives them: a loop entered in its middle, with the callee's
 * address and two constants set before it that only the callee reads (from the context), a
 * call whose result the loop reads and one whose clobbered registers it writes before reading
 * again, memory accesses between the calls, and an outer loop that sets a register read in an
 * inner loop's callee. Run with the poll hooks, the deadline falls inside the loops. r0 returns
 * a sum of everything, r1-r7 what the last call left. The words after the first branch are
 * the offsets of the blocks after the calls, where a test resumes, and of the two callees (as
 * offsets, which no discovery takes for functions). */
    .section .text.start, "ax"
    .global _start
_start:
    bra     0f
    nop
    .align 2
    .long   after_mix - _start, after_clobber - _start, after_inner - _start
    .long   mix - _start, clobber - _start
0:  sts.l   pr, @-r15
    mov.l   r8, @-r15
    mov.l   r9, @-r15
    mov.l   r10, @-r15
    mov.l   r11, @-r15
    mov.l   r12, @-r15
    mov.l   r13, @-r15
    mov.l   r14, @-r15
    mov.l   mix_at, r10
    mov     #0x35, r12
    mov.l   k_mul, r13
    mov.l   clobber_at, r14
    mov     #0, r11
    mov.w   turns, r9
    bra     2f
    mov     #1, r8
    /* The loop: the block above jumps into its middle. */
1:  mov.l   r11, @r4
    add     r0, r11
    add     #1, r8
2:  mov     r8, r4
    jsr     @r10            /* mix(r8): reads r12, r13; its result is read */
    mov     r11, r5
after_mix:
    jsr     @r14            /* clobber: r1-r7, T, MACH, MACL change; r6 is read after it */
    add     r0, r11
after_clobber:
    mov     #3, r1
    mov     r6, r2
    xor     r1, r2
    add     r2, r11
    mov     r11, r5         /* r5 written before it is read */
    dt      r9
    bf/s    1b
    mov.l   out_at, r4

    /* Outer loop: r13 changes each turn; the inner loop's callee reads it. */
    mov     #4, r9
3:  mov     r9, r13
    shll2   r13
    mov     #5, r8
4:  mov     r8, r4
    jsr     @r10
    mov     r11, r5
after_inner:
    add     r0, r11
    dt      r8
    bf      4b
    dt      r9
    bf      3b

    mov     r11, r0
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
mix_at:     .long mix
clobber_at: .long clobber
k_mul:      .long 0x9e3779b1
out_at:     .long 0x0c0f0000
turns:      .word 3000
    .align 2

    /* r0 = (r4 * r13 + r5) ^ r12, with a frame on the stack. */
mix:
    mov.l   r8, @-r15
    mul.l   r4, r13
    sts     macl, r0
    add     r5, r0
    mov     r12, r8
    xor     r8, r0
    rts
    mov.l   @r15+, r8

    /* Changes every register a caller may not keep across a call. */
clobber:
    mov     r0, r1
    not     r1, r2
    mov     r2, r3
    shll    r3              /* T */
    add     #7, r3
    mov     r3, r4
    mov     r4, r5
    mov     r5, r6
    shlr2   r6
    mov     r6, r7
    dmulu.l r6, r7          /* MACH, MACL */
    rts
    sett

    .section .note.GNU-stack, "", @progbits
