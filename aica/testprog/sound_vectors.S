/* Start-up code and the interrupt entry of the sound machine test's SH-4 program, at
 * VBR + 0x600. */
#include "machine_entries.inc"

    machine_start sp_main, 0x0C0FFF00
    machine_irq_entry sp_irq

    .section .note.GNU-stack, "", @progbits
