/* Countdown delay loops in the forms gcc and hand-written code use (DT + BF, DT + BF/S with a
 * NOP, NOPs around the DT, a second register counted by ADD #imm in the slot or the body), one
 * whose slot reads T, counts of 1 and 2 and long ones. A timer that interrupts them changes r6
 * and the output; each loop's end stores r4, T, r6 and r7. r4 = output, r15 = stack, pr =
 * return address. */
/* r4, T, r6 and r7 to the output. Inline: the interpreter polls after a return where translated
 * code polls at the callee's entry, so a timer that changes state must not meet a call. */
.macro  store
    mov.l   r4, @r14
    movt    r0
    mov.l   r0, @(4, r14)
    mov.l   r6, @(8, r14)
    mov.l   r7, @(12, r14)
    add     #16, r14
.endm

    .section .text.start, "ax"
    .global _start
_start:
    mov     r4, r14
    mov     #0, r6
    mov     #0, r7

    mov.l   long_count, r4
1:  dt      r4
    bf      1b
    store

    mov.l   mid_count, r4
2:  dt      r4
    bf/s    2b
    nop
    store

    mov.l   mid_count, r5
3:  nop
    dt      r5
    nop
    bf      3b
    mov     r5, r4
    store

    mov     #1, r4
4:  dt      r4
    bf      4b
    store

    mov     #2, r4
5:  dt      r4
    bf/s    5b
    nop
    store

    mov.l   mid_count, r4
6:  dt      r4
    bf/s    6b
    add     #3, r6              /* work in the slot: every turn counts */
    store

    /* gcc -O1: a second counter in the slot, up and down. */
    mov.l   mid_count, r1
    mov     #0, r7
9:  dt      r1
    bf/s    9b
    add     #-1, r7
    mov     r1, r4
    store
    mov.l   mid_count, r4
10: dt      r4
    bf/s    10b
    add     #1, r7
    store

    /* Two counters in the body, one of them twice. */
    mov.l   mid_count, r4
    mov     #0, r2
11: add     #4, r7
    add     #-128, r2
    dt      r4
    add     #4, r7
    bf      11b
    add     r2, r7
    store

    /* A slot that reads T: not a countdown of its own kind. */
    mov.l   mid_count, r4
12: dt      r4
    bf/s    12b
    movt    r7
    store

    /* Short loops, many times: most run out before the timer comes. */
    mov     #100, r8
7:  mov     #9, r4
8:  dt      r4
    bf      8b
    dt      r8
    bf      7b
    store

    mov     r14, r0
    mov.l   out_start, r1
    sub     r1, r0
    rts
    shlr2   r0

    .align 2
long_count:     .long   200000
mid_count:      .long   30001
out_start:      .long   0x8C800000

    .section .note.GNU-stack, "", @progbits
