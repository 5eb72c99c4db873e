/* Start-up code and exception vectors of our sound programs. The vectors sit at sound-RAM
 * address 0; reset runs _start, which gives the FIQ, undefined and supervisor modes their
 * stacks below __stack_top, clears .bss and calls main in supervisor mode with interrupts
 * masked. The FIQ, SWI and undefined-instruction entries call the C functions arm_fiq,
 * arm_swi (with the comment field and the saved r0-r3) and arm_undef (with the instruction's
 * address); their defaults do nothing. */
    .arm
    .section .text.vectors, "ax"
    .global _start
vectors:
    b       _start          @ 0x00 reset
    b       undef_entry     @ 0x04 undefined instruction
    b       swi_entry       @ 0x08 software interrupt
    b       .               @ 0x0C prefetch abort
    b       .               @ 0x10 data abort
    b       .               @ 0x14
    b       .               @ 0x18 IRQ (never raised)
fiq_entry:                  @ 0x1C FIQ: r8-r12 are banked, the rest is saved
    sub     lr, lr, #4
    stmfd   sp!, {r0-r3, r12, lr}
    bl      arm_fiq
    ldmfd   sp!, {r0-r3, r12, pc}^

undef_entry:
    stmfd   sp!, {r0-r3, r12, lr}
    sub     r0, lr, #4
    bl      arm_undef
    ldmfd   sp!, {r0-r3, r12, pc}^

swi_entry:
    stmfd   sp!, {r0-r3, r12, lr}
    ldr     r0, [lr, #-4]
    bic     r0, r0, #0xFF000000
    mov     r1, sp
    bl      arm_swi
    ldmfd   sp!, {r0-r3, r12, pc}^

    .section .text.start, "ax"
_start:
    ldr     r0, =__stack_top
    msr     cpsr_c, #0xD1   @ FIQ mode, I and F set
    mov     sp, r0
    sub     r0, r0, #0x400
    msr     cpsr_c, #0xDB   @ undefined mode
    mov     sp, r0
    sub     r0, r0, #0x400
    msr     cpsr_c, #0xD3   @ supervisor mode
    mov     sp, r0
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
1:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     1b
    bl      main
2:  b       2b

    .weak   arm_fiq, arm_swi, arm_undef
arm_fiq:
arm_swi:
arm_undef:
    mov     pc, lr

    .section .note.GNU-stack, "", %progbits
