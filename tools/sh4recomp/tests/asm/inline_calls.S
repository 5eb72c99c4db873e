/* Calls of small leaves in a loop, which the translation writes into the caller as copies: two
 * calls of one leaf through a register loaded before the loop, a BSR, a leaf with a loop of its
 * own, a leaf whose accesses miss RAM, turns on which the register holds a function that no
 * literal names, and a leaf that returns elsewhere on some turns: past the TST and BT after its
 * call, or to its other call's return. Run with the poll hooks, the deadline falls inside the
 * loop. r0 returns a sum of everything. */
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
    mov.l   sum_at, r10
    mov.l   miss_at, r12
    mov.l   back_at, r13
    mov     #0, r11
    mov.w   turns, r9
1:  mov     r9, r4
    jsr     @r10            /* sum(r4, r5), or other(r4, r5) on the turns after odd ones */
    mov     r11, r5
    add     r0, r11
    mov     r9, r4
    jsr     @r10            /* the same again */
    mov     r11, r5
    xor     r0, r11
    bsr     twist
    mov     r11, r4
    add     r0, r11
    jsr     @r12            /* miss(r4) */
    mov     r11, r4
    add     r0, r11
    mov     r9, r4
    jsr     @r13            /* back(r4, 0): may return to skip, or to ret_b2 */
    mov     #0, r5
ret_b1:
    tst     r0, r0
    bt      skip
    add     #5, r11
skip:
    add     r0, r11
    mov     r9, r4
    jsr     @r13            /* back(r4, 1): returns where it was called from */
    mov     #1, r5
ret_b2:
    add     r0, r11
    mov.l   sum_at, r10
    mov     r9, r0
    tst     #1, r0
    bt      2f
    mova    other, r0
    mov     r0, r10
2:  dt      r9
    bf      1b

    bsr     other
    mov     r11, r4
    add     r0, r11
    mov     r11, r0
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
sum_at:     .long sum
miss_at:    .long miss
back_at:    .long back
turns:      .word 300
    .align 2

    /* r0 = 3 * r4 + r5. */
other:
    mov     r4, r0
    add     r0, r0
    add     r4, r0
    rts
    add     r5, r0

    /* r0 = r5 + r4 * i summed for i below r4 & 15. */
sum:
    mov     r4, r0
    and     #15, r0
    mov     r0, r1
    mov     r5, r0
    tst     r1, r1
    bt      2f
    mov     #0, r2
1:  mov     r4, r3
    mul.l   r2, r3
    sts     macl, r3
    add     r3, r0
    add     #1, r2
    cmp/hs  r1, r2
    bf      1b
2:  rts
    nop

    /* r0 = (r4 << 3) ^ (r4 >> 5). */
twist:
    mov     r4, r0
    shll2   r0
    shll    r0
    mov     r4, r1
    shlr2   r1
    shlr2   r1
    shlr    r1
    rts
    xor     r1, r0

    /* Stores r4 where RAM is not and loads the word after it (0), with a frame. */
miss:
    mov.l   r8, @-r15
    mov.l   dev_at, r1
    mov.l   r4, @r1
    mov.l   @(4,r1), r0
    mov     r4, r8
    add     r8, r0
    rts
    mov.l   @r15+, r8
    .align 2
dev_at:     .long 0x00800000

    /* r0 = 9. Called with r5 = 0, it returns to skip where r4 & 3 is 1 and to ret_b2 where
     * r4 & 3 is 2: at their distances from where it was called to return (no literal names
     * them, which would make them functions of their own). */
back:
    mov     #1, r0
    cmp/eq  r5, r0
    bt      9f
    mov     r4, r0
    and     #3, r0
    cmp/eq  #1, r0
    bt/s    1f
    mov     #(skip - ret_b1), r2
    cmp/eq  #2, r0
    bf      9f
    mov     #(ret_b2 - ret_b1), r2
1:  sts     pr, r1
    add     r2, r1
    lds     r1, pr
9:  rts
    mov     #9, r0

    .section .note.GNU-stack, "", @progbits
