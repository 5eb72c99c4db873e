/* Integer and system forms gcc never emits: MAC.L and MAC.W with and without saturation (and
 * with Rm = Rn), banked registers through LDC/STC Rn_BANK and SR.RB, LDC/STC of SR with the T
 * bit, GBR-relative byte operations, TAS.B, TRAPA, SLEEP and PREF. The output pointer lives in
 * r9 (r0-r7 are banked); r0 = words written. TRAPA and SLEEP need the test's machine hooks:
 * its TRAPA handler returns imm + 0x1000 in r0, and SLEEP waits for the deadline it set. */
    .macro OUT reg
    mov.l   \reg, @r9
    add     #4, r9
    .endm
    .macro OUTMAC
    sts     mach, r10
    OUT     r10
    sts     macl, r10
    OUT     r10
    .endm

    .section .text.start, "ax"
    .global _start
_start:
    mov     r4, r8              /* output start */
    mov     r4, r9
    stc     sr, r13             /* restored at the end */

    /* MAC.L, no saturation: 3*7 + (-5)*9 + 2^30*2^30 */
    clrs
    clrmac
    mov.l   .Lmac_a, r1
    mov.l   .Lmac_b, r2
    mac.l   @r1+, @r2+
    mac.l   @r1+, @r2+
    mac.l   @r1+, @r2+
    OUTMAC
    /* MAC.L with S: 0x00007FFF:FFFFFF00 + 2^32 saturates at 2^47 - 1 */
    sets
    mov.l   .Lhi_pos, r3
    lds     r3, mach
    mov     #-1, r3
    shll8   r3
    lds     r3, macl
    mac.l   @r1+, @r2+
    OUTMAC
    /* ... and -2^47 + 256 - 2^32 saturates at -2^47 */
    mov.l   .Lhi_neg, r3
    lds     r3, mach
    mov.l   .Llo_256, r3
    lds     r3, macl
    mac.l   @r1+, @r2+
    OUTMAC
    /* MAC.L @R1+,@R1+: two consecutive words, R1 up by 8 */
    clrs
    clrmac
    mov     r1, r3
    mac.l   @r1+, @r1+
    OUTMAC
    sub     r3, r1
    OUT     r1
    /* MAC.W, no saturation */
    clrmac
    mov.l   .Lmacw_a, r1
    mov.l   .Lmacw_b, r2
    mac.w   @r1+, @r2+
    mac.w   @r1+, @r2+
    OUTMAC
    /* MAC.W with S: MACL saturates, MACH gets bit 0 */
    sets
    mov.l   .Lmach_w, r3
    lds     r3, mach
    mov.l   .Lmacl_w, r3
    lds     r3, macl
    mac.w   @r1+, @r2+
    OUTMAC
    clrs

    /* SR and T through STC.L / LDC.L */
    sett
    stc.l   sr, @-r15
    clrt
    mov.l   @r15, r10
    OUT     r10
    ldc.l   @r15+, sr
    movt    r10
    OUT     r10

    /* Banked registers: bank A is current at the start */
    mov.l   .Lrb, r12
    mov     #33, r3             /* A.r3 */
    mov     #55, r1
    ldc     r1, r3_bank         /* B.r3 = 55 */
    stc     sr, r10
    xor     r12, r10
    ldc     r10, sr             /* RB flips: B is current */
    mov     r3, r10
    OUT     r10                 /* 55 */
    stc     r3_bank, r10
    OUT     r10                 /* A.r3 = 33 */
    mov     #66, r3             /* B.r3 = 66 */
    stc.l   r3_bank, @-r15      /* push A.r3 */
    ldc.l   @r15+, r2_bank      /* A.r2 = 33 */
    stc     sr, r10
    xor     r12, r10
    ldc     r10, sr             /* back to A */
    mov     r2, r10
    OUT     r10                 /* 33 */
    stc     r3_bank, r10
    OUT     r10                 /* 66 */
    stc     sr, r10
    OUT     r10

    /* GBR-relative byte operations and TAS.B on a scratch word */
    mov.l   .Lscratch, r1
    ldc     r1, gbr
    mov     #2, r0
    or.b    #0xF0, @(r0, gbr)
    and.b   #0x3C, @(r0, gbr)
    xor.b   #0xFF, @(r0, gbr)
    tst.b   #0x3C, @(r0, gbr)
    movt    r10
    OUT     r10
    mov.l   @(0, gbr), r0
    OUT     r0
    mov.b   @(2, gbr), r0       /* sign-extended */
    OUT     r0
    mov     r1, r3
    add     #1, r3
    tas.b   @r3
    movt    r10
    OUT     r10
    tas.b   @r3
    movt    r10
    OUT     r10
    mov.l   @r1, r10
    OUT     r10
    stc     gbr, r10
    sub     r1, r10
    OUT     r10

    /* TRAPA: the test's handler answers in r0 */
    mov     #0, r0
    trapa   #0x42
    mov     r0, r10
    OUT     r10

    /* SLEEP until the test's deadline */
    sleep

    /* A store-queue word, its flush, and a PREF of RAM that does nothing */
    mov.l   .Lsq, r1
    mov.l   .Lsq_value, r2
    mov.l   r2, @r1
    pref    @r1
    mov.l   .Lscratch, r1
    pref    @r1

    ldc     r13, sr
    mov     r9, r0
    sub     r8, r0
    rts
    shlr2   r0

    .align 2
.Lmac_a:    .long   mac_a
.Lmac_b:    .long   mac_b
.Lmacw_a:   .long   macw_a
.Lmacw_b:   .long   macw_b
.Lhi_pos:   .long   0x00007FFF
.Lhi_neg:   .long   0xFFFF8000
.Llo_256:   .long   0x00000100
.Lmach_w:   .long   0x12340000
.Lmacl_w:   .long   0x7FFFFFF0
.Lrb:       .long   0x20000000
.Lscratch:  .long   scratch
.Lsq:       .long   0xE0000020
.Lsq_value: .long   0xA5A55A5A

    .section .rodata
    .align 2
mac_a:      .long   3, -5, 0x40000000, 0x10000, -0x10000, 0x12345, 0x6789A
mac_b:      .long   7, 9, 0x40000000, 0x10000, 0x10000
macw_a:     .short  0x7FFF, -2, 0x7FFF
macw_b:     .short  0x7FFF, 3, 0x7FFF

    .section .data
    .align 2
scratch:    .long   0x0F000000

    .section .note.GNU-stack, "", @progbits
