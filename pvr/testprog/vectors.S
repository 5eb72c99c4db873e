/* Start-up code and the interrupt entry of the graphics test program, at VBR + 0x600. */
#include "machine_entries.inc"

    machine_start gp_main, 0x0C0FFF00   /* gp_main() */
    machine_irq_entry gp_irq

    .section .note.GNU-stack, "", @progbits
