/* The Maple test program's layout, shared by the SH-4 program and the host test that runs it.
 * Linked at 0x0C000000, the program sets VBR to 0x8C000000: its interrupt entry is at
 * 0x8C000600. It finds the devices on all four ports, reads the port A controller, drives the
 * vibration pack, reads a memory-card block, writes it and reads it back, and times one
 * get-condition transfer with timer channel 0. What it sees goes to the results block. */
#ifndef VESTA_MAPLE_TESTPROG_MAPLE_PROG_H
#define VESTA_MAPLE_TESTPROG_MAPLE_PROG_H
#include <stdint.h>

#define MX_LINK 0x0C000000u
#define MX_VBR 0x8C000000u
#define MX_RESULTS 0x0C0C0000u /* struct mx_results */
#define MX_STACK 0x0C0F0000u   /* top of the stack, given in r15 */
#define MX_EXIT 0x0C0FFF00u    /* host hook: the run ends when the program jumps here */

#define MX_CARD_BLOCK 200u       /* the block the program reads, rewrites and reads back */
#define MX_VIBRATION 0x10FF7700u /* its set-condition word (r5 chooses the seed of the block) */
#define MX_NO_REPLY 0xFFFFFFFFu

/* Word i of the block the program writes with seed s. */
#define MX_BLOCK_WORD(s, i) ((s)*0x01000193u ^ (uint32_t)(i)*0x9E3779B1u)

struct mx_results {
    uint32_t done;
    uint32_t transfers;    /* Maple DMA end interrupts taken */
    uint32_t irq_unknown;  /* INTEVT codes the handler does not know */
    uint32_t header[4][6]; /* reply header to device info: main device, slots 0-4 */
    uint32_t functions[4][6];
    char product[3][32];       /* port A: main device, slot 0, slot 1 (30 bytes and NULs) */
    uint32_t pad_header;       /* get condition to port A's controller */
    uint32_t pad[3];           /* its three data words */
    uint32_t ticks;            /* timer counts from the MDST write to the end interrupt */
    uint32_t vib_ack;          /* the set-condition reply header */
    uint32_t vib_condition[3]; /* get condition: header, function, condition */
    uint32_t media[8];         /* get media info: header, function, 24 bytes */
    uint32_t read_header;      /* block read before the write */
    uint32_t before[4];        /* the block's first words before the write */
    uint32_t write_ack[4];     /* the four phase writes' reply headers */
    uint32_t after_header;
    uint32_t mismatches; /* words of the read-back that differ from what was written */
};

#endif
