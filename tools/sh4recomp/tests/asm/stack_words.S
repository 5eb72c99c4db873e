/* Words that a function stores on its stack and loads back, run translated and interpreted:
 * pushes on two paths that meet before the pops, stores at @(disp,R15) read back, bytes and
 * halfwords stored into a pushed word, stores that may reach a pushed word through another
 * register or R0 + R15, R15 moved by ADD #imm or lost to a MOV, a call that overwrites its
 * caller's word, a loop around the loads, paths that meet with R15 at different places, a
 * jump into a function past its push; then the same functions with the stack where its
 * words are slow (area 4) or partly slow (below area 3). Every register the functions leave
 * is written out. r4 = output, r15 = stack, pr = return address. */
    .macro  save
    mov.l   r0,@r11
    mov.l   r1,@(4,r11)
    mov.l   r2,@(8,r11)
    mov.l   r3,@(12,r11)
    mov.l   r4,@(16,r11)
    mov.l   r5,@(20,r11)
    mov.l   r6,@(24,r11)
    add     #28,r11
    .endm

    .macro  cases calls=1
    mov     #5,r4
    mov     #3,r5
    bsr     paths
    mov     #0,r0
    save
    mov     #9,r4
    mov     #-6,r5
    bsr     paths
    mov     #0,r0
    save
    bsr     parts
    nop
    save
    bsr     aliases
    nop
    save
    .if \calls
    bsr     overwrite
    nop
    save
    .endif
    bsr     loop
    mov     #0,r3
    save
    bsr     lost
    nop
    save
    mov     #1,r5
    bsr     depths
    mov     r15,r6
    save
    mov     #-1,r5
    bsr     depths
    mov     r15,r6
    save
    .endm

    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr,@-r15
    mov.l   r8,@-r15
    mov.l   r9,@-r15
    mov.l   r10,@-r15
    mov.l   r11,@-r15
    mov     r4,r11
    mov.l   word8,r8
    mov.l   word9,r9

    cases
    /* The stack in area 4, where every access takes the slow accessors (and the test's
     * memory keeps nothing: a word that stays in a local shows). No calls: PR stays there. */
    mov     r15,r10
    mov.l   stack_area4,r15
    cases   0
    /* ... and ending just above area 3, so that the deeper words are slow, the others not. */
    mov.l   stack_edge,r15
    cases   0
    mov     r10,r15

    /* A resume inside a function past its push: the word there is another function's. */
    mov     #1,r5
    bsr     popper
    mov     #0,r4
    save
    mov     #1,r5
    bsr     jump_in
    mov     #0,r4
    save

    mov.l   @r15+,r11
    mov.l   @r15+,r10
    mov.l   @r15+,r9
    mov.l   @r15+,r8
    lds.l   @r15+,pr
    rts
    nop

/* Pushes on two paths (of different registers) that meet, a frame below them written at a
 * displacement and read back, then the pushed words popped after their registers changed. */
paths:
    mov.l   r4,@-r15
    cmp/pz  r5
    bt      .Lpositive
    mov.l   r5,@-r15
    neg     r5,r5
    bra     .Ljoin
    mov     #1,r1
.Lpositive:
    mov     r5,r2
    add     #7,r2
    mov.l   r2,@-r15
    mov     #2,r1
.Ljoin:
    add     #-8,r15
    mov.l   r1,@(4,r15)
    mov     r1,r0
    mov.b   r0,@(1,r15)
    mov.l   @(4,r15),r3
    add     #8,r15
    shll    r4
    add     r3,r5
    mov.l   @r15+,r6
    rts
    mov.l   @r15+,r4

/* Bytes and halfwords into a pushed word, by every form that reaches it, then the word. */
parts:
    mov.l   r8,@-r15
    mov     #0x55,r0
    mov.b   r0,@(0,r15)
    mov     #0x66,r0
    mov.b   r0,@(3,r15)
    mov.l   @r15,r1
    mov.w   r0,@(2,r15)
    mov.l   @(0,r15),r2
    mov     #0x77,r3
    mov.b   r3,@r15
    mov.w   r3,@-r15
    add     #2,r15
    mov.l   @r15,r3
    mov.b   r0,@-r15
    add     #1,r15
    mov.l   @r15,r5
    mov.l   r9,@-r15
    mov.w   r9,@r15
    mov.l   @r15+,r6
    rts
    mov.l   @r15+,r4

/* Stores that reach the pushed word through a copy of R15 or R0 + R15. */
aliases:
    mov.l   r8,@-r15
    mov     r15,r1
    mov.l   r9,@r1
    mov.l   @r15+,r2
    mov.l   r8,@-r15
    mov     #0,r0
    mov.l   r9,@(r0,r15)
    mov.l   @r15+,r3
    mov.l   r8,@-r15
    mov     r15,r5
    add     #-1,r5
    mov.b   r9,@-r5
    add     #2,r5
    mov.b   r9,@(r0,r5)
    mov.l   @r15+,r4
    mov.l   r9,@-r15
    mov     #2,r0
    mov.w   r0,@(r0,r15)
    mov.l   @r15+,r5
    rts
    mov     r5,r6

/* A call that overwrites the word its caller pushed last. */
overwrite:
    sts.l   pr,@-r15
    mov.l   r8,@-r15
    bsr     clobber
    nop
    mov.l   @r15+,r2
    lds.l   @r15+,pr
    rts
    nop
clobber:
    rts
    mov.l   r9,@r15

/* A loop that loads the word pushed before it at every turn. */
loop:
    mov.l   r8,@-r15
    mov     #4,r1
.Lturn:
    mov.l   @r15,r2
    add     r2,r3
    dt      r1
    bf      .Lturn
    rts
    mov.l   @r15+,r4

/* R15 moved by something other than a known amount, then loads of the words pushed. */
lost:
    mov.l   r8,@-r15
    mov.l   r9,@-r15
    mov     r15,r6
    add     #4,r6
    mov     r6,r15
    mov.l   @r15,r2
    mov     #-4,r0
    mov.l   r8,@(r0,r15)
    mov.l   @(0,r6),r5
    add     #-4,r15
    mov.l   @r15+,r3
    rts
    mov.l   @r15+,r4

/* Paths that leave R15 at different places meet before a load of the top word
 * (r6 = R15 at entry). */
depths:
    mov.l   r8,@-r15
    cmp/pz  r5
    bt      .Lshallow
    mov.l   r8,@-r15
    mov.l   r9,@-r15
    bra     .Lmeet
    nop
.Lshallow:
    mov.l   r9,@-r15
.Lmeet:
    mov.l   @r15,r2
    mov.l   @(4,r15),r3
    rts
    mov     r6,r15

/* Pushes r8, and pops it in a later block, which a jump from jump_in enters. */
popper:
    mov.l   r8,@-r15
    cmp/pz  r5
    bt      popper_pop
    add     #1,r2
popper_pop:
    mov.l   @r15+,r4
    rts
    nop

/* Pushes r9 and goes on inside popper, past its push: popper's pop takes r9. */
jump_in:
    mov.l   r9,@-r15
    mov.l   popper_at,r0
    add     #popper_pop - popper,r0
    mov.l   r0,@-r15
    mov.l   @r15+,r1
    jmp     @r1
    nop

    .align 2
popper_at:
    .long   popper
word8:
    .long   0x11223344
word9:
    .long   0xA5C3E187
stack_area4:
    .long   0x90000100
stack_edge:
    .long   0x8C000008

    .section .note.GNU-stack, "", @progbits
