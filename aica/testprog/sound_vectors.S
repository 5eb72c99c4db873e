/* Start-up code and the interrupt entry of the sound machine test's SH-4 program, at fixed
 * offsets from the link address (VBR): 0x600 for interrupts. */
    .section .text.start, "ax"
    .global _start
_start:
    mov.l   .Lmain, r0
    jsr     @r0
    nop
    mov.l   .Lexit, r0
    jmp     @r0             ! the host ends the run here
    nop
    .align 2
.Lmain: .long   sp_main
.Lexit: .long   0x0C0FFF00

    .org    0x600
irq_entry:
    sts.l   pr, @-r15
    sts.l   mach, @-r15
    sts.l   macl, @-r15
    mov.l   .Lirq_c, r0
    jsr     @r0
    nop
    lds.l   @r15+, macl
    lds.l   @r15+, mach
    lds.l   @r15+, pr
    rte
    nop
    .align 2
.Lirq_c:    .long   sp_irq

    .section .note.GNU-stack, "", @progbits
