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

    .section .note.GNU-stack,"",@progbits
