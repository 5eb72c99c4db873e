/* Start-up code and the interrupt entry of the Maple test program, at VBR + 0x600. */
#include "machine_entries.inc"

    machine_start mx_main, 0x0C0FFF00   /* mx_main(r4 = seed) */
    machine_irq_entry mx_irq

    .section .note.GNU-stack, "", @progbits
