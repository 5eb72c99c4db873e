/* A long chain of jumps between functions: a BRA to another function's start (a direct tail
 * call), a JMP (a tail call through the runtime's lookup) and code that runs on into the next
 * function, 100,000 times round. A host hook at 0x0C0F0000 is called before the chain and at
 * its end, so the test can compare the host stack at both points. */
    .section .text.start, "ax"
    .global _start
_start:
    sts.l   pr, @-r15
    mov.l   hook, r1
    jsr     @r1
    nop
    mov.l   count, r4
    mov.l   table, r2           /* keeps the pointer table (and names the functions) */
    mov.l   f0_addr, r1
    jsr     @r1
    nop
    lds.l   @r15+, pr
    rts
    nop
    .align 2
hook:    .long 0x0c0f0000
count:   .long 100000
f0_addr: .long f0
table:   .long functions

    .text
    .align 2
f0: dt      r4
    bt      done
    bra     f1
    nop
done:
    mov.l   hook0, r1
    jmp     @r1
    nop
    .align 2
hook0:   .long 0x0c0f0000

f1: mov.l   f2_addr, r0
    jmp     @r0
    add     #1, r5
    .align 2
f2_addr: .long f2

f2: add     #2, r5
f3: bra     f0
    add     #3, r5

    .section .rodata
    .align 2
functions: .long f0, f1, f2, f3

    .section .note.GNU-stack, "", @progbits
