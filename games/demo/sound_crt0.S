/* Start-up code and exception vectors of the demo's sound program, at sound-RAM address 0:
 * reset runs _start, which gives the FIQ and supervisor modes their stacks below __stack_top,
 * clears .bss and calls main in supervisor mode with interrupts masked. The FIQ entry calls
 * sound_fiq with r0-r3, r12 and lr saved (r8-r12 are FIQ's own); the other vectors hold. */
    .arm
    .section .text.vectors, "ax"
    .global _start
vectors:
    b       _start          @ 0x00 reset
    b       .               @ 0x04 undefined instruction
    b       .               @ 0x08 software interrupt
    b       .               @ 0x0C prefetch abort
    b       .               @ 0x10 data abort
    b       .               @ 0x14
    b       .               @ 0x18 IRQ (never raised)
fiq_entry:                  @ 0x1C
    sub     lr, lr, #4
    stmfd   sp!, {r0-r3, r12, lr}
    bl      sound_fiq
    ldmfd   sp!, {r0-r3, r12, pc}^

    .section .text.start, "ax"
_start:
    ldr     r0, =__stack_top
    msr     cpsr_c, #0xD1   @ FIQ mode, I and F set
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

    .section .note.GNU-stack, "", %progbits
