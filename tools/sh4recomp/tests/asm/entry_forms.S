/* Small functions for the form of translated functions: entry polls, resume points, guest
 * time, returns elsewhere and the floating-point variant's choice. Called one by one. */
    .section .text.start, "ax"
    .global _start
_start:                         /* 0x0C010000: a loop block of three ending in BF */
    mov     #3, r1
1:  add     #1, r2
    dt      r1
    bf      1b
    rts
    nop
    .align 2
ret_elsewhere:                  /* 0x0C01000C: changes pr, then returns */
    mov.l   2f, r0
    lds     r0, pr
    rts
    nop
    .align 2
2:  .long   0x0c0f0000
call_then:                      /* 0x0C010018: a call, then a resume point after it */
    sts.l   pr, @-r15
    bsr     _start
    nop
    add     #7, r2              /* 0x0C01001E: a resume point */
    lds.l   @r15+, pr
    rts
    nop
fp_fn:                          /* 0x0C010026: single precision in the variant */
    fadd    fr1, fr2
    rts
    nop
    .align 2
switch_fn:                      /* 0x0C01002C: -m4's switch to single precision and back */
    sts     fpscr, r1
    mov.l   3f, r2
    xor     r2, r1
    lds     r1, fpscr
    fadd    fr3, fr5
    xor     r2, r1
    lds     r1, fpscr
    rts
    nop
    .align 2
3:  .long   0x00080000
table:  .long _start, ret_elsewhere, call_then, fp_fn, switch_fn

    .section .note.GNU-stack, "", @progbits
