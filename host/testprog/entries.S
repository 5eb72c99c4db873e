/* The host test program's entries (entries.inc). Then two pieces of code the translation is
 * told to leave out: one that is called in place and one that the program copies elsewhere and
 * calls there. */
#include "entries.inc"

    .section .text.start, "ax"
    .global _start

_start:
    entry 0
    entry 1
    entry 2
    entry 3
    entry 4
    entry 5
    entry 6

/* Called in place; never translated. */
    .org 0x100
    .global missed
missed:
    mov     #42, r0
    add     #1, r0
    add     #2, r0
    add     #3, r0
    add     #4, r0
    add     #5, r0
    add     #6, r0
    add     #7, r0
    add     #8, r0
    add     #9, r0
    add     #10, r0
    add     #11, r0
    add     #12, r0
    add     #13, r0
    rts
    nop

/* Copied to 0x8C200000 and called there: 64 bytes, position independent. */
    .org 0x140
    .global reloc_src
reloc_src:
    mov     #5, r0
    .rept 29
    add     #1, r0
    .endr
    rts
    nop
/* Not part of the copy: ends the agreement of the copy with the image after 64 bytes. */
    .long   0x12345678

/* Divides 1 by 3 in the FPU mode the boot left (single precision, round toward zero) before
 * anything sets FPSCR, keeps the quotient's bits, then goes on as entry 7 does. */
    .org 0x1c0
    .global fp_entry
fp_entry:
    mov.l   3f, r1
    lds     r1, fpul
    fsts    fpul, fr0
    mov.l   4f, r1
    lds     r1, fpul
    fsts    fpul, fr1
    fdiv    fr1, fr0
    flds    fr0, fpul
    sts     fpul, r0
    mov.l   5f, r1
    mov.l   r0, @r1
    mov.l   1f, r0
    lds     r0, fpscr
    mov     #7, r4
    mov.l   2f, r0
    jmp     @r0
    nop
    .align 2
1:  .long   0x00080000
2:  .long   prog_main
3:  .long   0x3f800000 /* 1.0f */
4:  .long   0x40400000 /* 3.0f */
5:  .long   fp_quotient

    .section .note.GNU-stack,"",@progbits
