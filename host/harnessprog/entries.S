/* The harness test program's entries (entries.inc). Then small functions at fixed addresses
 * that the tests name: checked by the replay checker, reached only by a computed jump, copied
 * and run elsewhere, or storing where nothing answers. */
#include "entries.inc"

    .section .text.start, "ax"
    .global _start

_start:
    entry 0
    entry 1
    entry 2
    entry 3
    entry 4

/* 0xA0 marks r10 and clears T, then waits: what the CPU sampler finds. */
    .org 0xA0
    mov.l   1f, r10
    clrt
2:  bra     2b
    nop
    .align 2
1:  .long   0x5A5A1010

    entry 6

/* 0x200 r0 = r4 + r5 + r6. Not translated: the test program's host side registers a wrong
 * translation of it. */
    .org 0x200
    .global sum3
sum3:
    mov     r4, r0
    add     r5, r0
    rts
    add     r6, r0

/* 0x240 r0 = r4 + r5. */
    .org 0x240
    .global sum2
sum2:
    mov     r4, r0
    rts
    add     r5, r0

/* 0x280 r4's low byte to the serial port's transmit register. */
    .org 0x280
    .global putc_dev
putc_dev:
    mov.l   1f, r1
    rts
    mov.b   r4, @r1
    .align 2
1:  .long   0xFFE8000C

/* 0x2C0 jumps to indirect_only through an address it computes, which no analysis follows. */
    .org 0x2C0
    .global jump_to_indirect
jump_to_indirect:
    mov.l   1f, r1
    mov.l   2f, r2
    xor     r2, r1
    jmp     @r1
    nop
    .align 2
1:  .long   0x8C010300 ^ 0x5A5A5A5A
2:  .long   0x5A5A5A5A

/* 0x300 reached only by that jump. */
    .org 0x300
indirect_only:
    rts
    mov     #77, r0

/* 0x340 copied to 0x8C00C000 and called there: 64 bytes, position independent. */
    .org 0x340
    .global copied
copied:
    mov     #5, r0
    .rept 29
    add     #1, r0
    .endr
    rts
    nop
/* Not part of the copy: ends its agreement with the image after 64 bytes. */
    .long   0x12345678

/* 0x3C0 a store to area 2, where nothing answers. */
    .org 0x3C0
poke_unmapped:
    mov.l   1f, r1
    mov     #1, r0
    mov.l   r0, @r1
    rts
    nop
    .align 2
1:  .long   0xA8000000

/* 0x400 calls poke_unmapped, so that two translated frames are on the host stack. */
    .org 0x400
    .global poke_outer
poke_outer:
    sts.l   pr, @-r15
    mov.l   1f, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    mov     #0, r0
    .align 2
1:  .long   0x8C0103C0

/* 0x440 r4 levels of itself, then poke_unmapped: a long chain of translated frames. */
    .org 0x440
    .global deep
deep:
    sts.l   pr, @-r15
    tst     r4, r4
    bt      1f
    bsr     deep
    add     #-1, r4
    bra     2f
    nop
1:  mov.l   3f, r1
    jsr     @r1
    nop
2:  lds.l   @r15+, pr
    rts
    mov     #0, r0
    .align 2
3:  .long   0x8C0103C0

    .section .note.GNU-stack,"",@progbits
