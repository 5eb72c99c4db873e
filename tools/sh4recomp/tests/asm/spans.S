/* Blocks whose accesses sit at small known offsets from one register, run translated and
 * interpreted: a frame pushed and popped through r15, a structure read and written through
 * @(disp,Rn) after ADD #imm and MOV copies of its base, and the same shapes where the span
 * leaves one RAM mirror for the next (0x8CFFFFF8 up: the last words and the first of the
 * mirror above), leaves area 3 for area 4 (0x8FFFFFF8 up: two RAM words, then the slow
 * accessors) and starts below area 3 (0x8BFFFFF8 up: slow, then RAM), and RAM reached
 * through P3. Every value loaded is written out. r4 = output, r15 = stack, pr = return address. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    mov.l   r8,@-r15
    mov.l   r9,@-r15
    mov.l   r10,@-r15
    mov.l   r11,@-r15
    mov     r4,r11
    mov     #7,r8
    mov     #9,r9
    mov     #11,r10

    /* A frame: pushes, loads back at displacements, a store through a copy of r15. */
    add     #-16,r15
    mov.l   r8,@(0,r15)
    mov.l   r9,@(4,r15)
    mov     r15,r1
    add     #8,r1
    mov.l   r10,@r1
    mov     r9,r0
    mov.w   r0,@(4,r1)
    mov     r8,r0
    mov.b   r0,@(7,r1)
    mov.l   @(12,r15),r2
    mov.l   @(0,r15),r3
    mov.w   @(12,r15),r0
    mov.l   r2,@r11
    mov.l   r3,@(4,r11)
    mov.l   r0,@(8,r11)
    mov.l   @r15+,r5
    mov.l   @r15+,r6
    mov.l   @r15+,r7
    mov.l   @r15+,r0
    mov.l   r5,@(12,r11)
    mov.l   r6,@(16,r11)
    mov.l   r7,@(20,r11)
    mov.l   r0,@(24,r11)
    add     #28,r11

    /* The same block at bases where the span is not all in one RAM mirror of area 3. */
    mov.l   base_mirror,r4
    bsr     fields
    nop
    mov.l   base_area4,r4
    bsr     fields
    nop
    mov.l   base_below,r4
    bsr     fields
    nop
    /* RAM through P3, outside the fast halves' window but served by the memory as RAM. */
    mov.l   base_p3,r4
    bsr     fields
    nop
    /* ... and at a plain RAM base, as a reference. */
    mov.l   base_ram,r4
    bsr     fields
    nop

    mov.l   @r15+,r11
    mov.l   @r15+,r10
    mov.l   @r15+,r9
    mov.l   @r15+,r8
    lds.l   @r15+,pr
    rts
    nop

/* r4 = base: stores at +0, +4 and +8 (the last one past the base's mirror or area at the
 * bases above), reads them back, then walks them with @Rm+ and @-Rn; results to @r11+. */
fields:
    mov     #0x21,r1
    mov     #0x43,r2
    mov     #0x65,r3
    mov.l   r1,@r4
    mov.l   r2,@(4,r4)
    mov.l   r3,@(8,r4)
    mov     r4,r5
    add     #4,r5
    mov.l   @(0,r4),r6
    mov.l   @r5,r7
    mov.l   @(4,r5),r0
    mov.l   r6,@r11
    mov.l   r7,@(4,r11)
    mov.l   r0,@(8,r11)
    mov     r4,r5
    mov.l   @r5+,r6
    mov.w   @r5+,r7
    mov.b   @r5+,r0
    mov.l   r6,@(12,r11)
    mov.l   r7,@(16,r11)
    mov.l   r0,@(20,r11)
    mov     r4,r5
    add     #12,r5
    mov.l   r1,@-r5
    mov.w   r2,@-r5
    mov.b   r3,@-r5
    mov.l   @(8,r4),r6
    mov.l   r6,@(24,r11)
    mov.l   r5,@(28,r11)
    /* A pop into its own base register: the access after it goes through the loaded value
     * (the base itself here), not through the base moved on by the pop. */
    mov     r4,r5
    mov.l   r4,@r4
    mov.l   @r5+,r5
    mov.l   @(4,r5),r6
    mov.l   r6,@(32,r11)
    rts
    add     #36,r11

    .align 2
base_mirror:
    .long   0x8CFFFFF8
base_area4:
    .long   0x8FFFFFF8
base_below:
    .long   0x8BFFFFF8
base_ram:
    .long   0x8C400000
base_p3:
    .long   0xCC400100

    .section .note.GNU-stack, "", @progbits
