/* Guest functions for the replay checker's tests, one every 0x40 bytes from the link address.
 * The tests register hand-written translations of them (some deliberately wrong) and compare
 * each with the interpreter's run of the code here. */
    .section .text.start, "ax"
    .global _start
_start:

/* 0x00 sum: r0 = r4 + r5, stored at @r6. */
    .org 0x00
    mov     r4, r0
    add     r5, r0
    rts
    mov.l   r0, @r6

/* 0x40 the same code; its translation also clobbers r3. */
    .org 0x40
    mov     r4, r0
    add     r5, r0
    rts
    mov.l   r0, @r6

/* 0x80 one byte to the serial port's transmit register. */
    .org 0x80
    mov.l   1f, r1
    mov     #120, r0
    rts
    mov.b   r0, @r1
    .align 2
1:  .long   0xFFE8000C

/* 0xC0 five words at @r6; its translation stores only the first three. */
    .org 0xC0
    mov.l   r4, @r6
    mov.l   r4, @(4,r6)
    mov.l   r4, @(8,r6)
    mov.l   r4, @(12,r6)
    rts
    mov.l   r4, @(16,r6)

/* 0x100 calls sum, then adds 1. */
    .org 0x100
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    add     #1, r0
    lds.l   @r15+, pr
    rts
    nop
    .align 2
1:  .long   0x8C010000

/* 0x140 an instruction the interpreter refuses; its translation skips it. */
    .org 0x140
    mov     #5, r0
    .word   0xfffd
    rts
    nop

/* 0x180 r4 words of r5 from @r6 on: a leaf loop with as many stores as asked for. */
    .org 0x180
1:  mov.l   r5, @r6
    dt      r4
    bf/s    1b
    add     #4, r6
    rts
    nop

/* 0x1C0 reads the serial port's status; its translation answers without asking it. */
    .org 0x1C0
    mov.l   1f, r1
    mov.w   @r1, r0
    rts
    nop
    .align 2
1:  .long   0xFFE80010

/* 0x240 calls the host function registered at 0x8C0F0000. */
    .org 0x240
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    nop
    .align 2
1:  .long   0x8C0F0000

/* 0x280 r4 levels deep: each level stores r4 at @r6 and calls itself, from the one call site,
 * with r4 - 1; level 0 returns at once. */
    .org 0x280
rec:
    tst     r4, r4
    bt      2f
    sts.l   pr, @-r15
    mov.l   r4, @r6
    add     #4, r6
    add     #-1, r4
    bsr     rec
    nop
    lds.l   @r15+, pr
2:  rts
    nop

/* 0x2C0 QACR0 += 4: reads a CPU control register and writes it back. */
    .org 0x2C0
    mov.l   1f, r1
    mov.l   @r1, r0
    add     #4, r0
    rts
    mov.l   r0, @r1
    .align 2
1:  .long   0xFF000038

/* 0x300 calls the function at 0x340. */
    .org 0x300
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    nop
    .align 2
1:  .long   0x8C010340

/* 0x340 calls the function at 0x380, which has no translation. */
    .org 0x340
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    nop
    .align 2
1:  .long   0x8C010380

/* 0x380 r0 = 7. */
    .org 0x380
    rts
    mov     #7, r0

/* 0x3C0 a TRAPA; its translation leaves it out. */
    .org 0x3C0
    trapa   #0x21
    rts
    nop

/* 0x400 counts r4 down to 0 without a store: twice r4 instructions. */
    .org 0x400
1:  dt      r4
    bf      1b
    rts
    nop

/* 0x440 fr0 = fr0 / fr1 in the floating-point mode of the entry, then FPSCR = r4. */
    .org 0x440
    fdiv    fr1, fr0
    rts
    lds     r4, fpscr

/* 0x480 sum again: its translation is compiled for FPSCR.PR clear. */
    .org 0x480
    mov     r4, r0
    add     r5, r0
    rts
    mov.l   r0, @r6

/* 0x4C0 an RTE; its translation leaves it out. */
    .org 0x4C0
    rte
    nop

/* 0x500 calls the host function registered at 0x8C0F0100. */
    .org 0x500
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    nop
    .align 2
1:  .long   0x8C0F0100

    .section .note.GNU-stack,"",@progbits
