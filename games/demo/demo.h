/* Addresses and conventions shared by the demo title's guest code and its host side. */
#ifndef VESTA_DEMO_H
#define VESTA_DEMO_H

/* Code runs at its masked addresses (0x0C... for 0x8C...): the return addresses that the
 * interpreter computes from its pc are then the masked ones that translated code stores. */
#define DEMO_BOOT 0x0C010000u     /* the boot entry: the BIOS's registers, no arguments */
#define DEMO_ENTRY 0x0C010100u    /* r4 = output, r5 = kernel (0: the whole demo), r6 = scale */
#define DEMO_LOW_RTE0 0x0C000000u /* two functions that return from exception */
#define DEMO_LOW_RTE1 0x0C000004u
#define DEMO_LOW_TIMER 0x0C000020u   /* the timer's interrupt handler, ending in RTE */
#define DEMO_LOW_SOUND 0x0C000040u   /* the sound chip's interrupt handler, likewise */
#define DEMO_INT_ENTRY 0x0C000600u   /* the interrupt entry: reads INTEVT and dispatches */
#define DEMO_INT_ENTRY2 0x0C00060Cu  /* ... and its second start, 12 bytes in */
#define DEMO_OVERLAY 0x0C500000u     /* where the overlays are copied */
#define DEMO_OVERLAY_RUN 0x0C500020u /* the start both overlays share */
#define DEMO_PLUGIN 0x0C600000u      /* the unit at 0x8C600000 */
#define DEMO_INTEVT 0xFF000028u
#define DEMO_SERIAL_OUT 0xFFE8000Cu /* a byte written here is printed */

/* Real interrupts: the title points VBR at low RAM, so that the interrupt entry at VBR + 0x600
 * is the unit at 0x8C000600, and takes this many underflows of timer channel 0 there. */
#define DEMO_VBR 0x8C000000u
#define DEMO_TIMER_IRQS 8u

/* Booted by the BIOS, the title writes its report words here and keeps its stack here (no
 * suffixes: the boot entry's assembly uses them too). */
#define DEMO_BOOT_OUT 0x8C800000
#define DEMO_BOOT_STACK 0x8CFFFF00

/* The disc section's buffers, which the host side compares with the disc image's files. */
#define DEMO_SECTOR_BUF 0x8C700000u /* one sector of directory or descriptor */
#define DEMO_READ3_BUF 0x8C710000u  /* the timed reads: 3 sectors from DEMO_READ3_LBA ... */
#define DEMO_READ12_BUF 0x8C720000u /* ... and 12 from DEMO_READ12_LBA */
#define DEMO_READ3_LBA 45000u       /* IP.BIN's first sectors */
#define DEMO_READ12_LBA 45003u      /* and the next twelve */
#define DEMO_DATA_BUF 0x8C740000u   /* DATA.BIN */
#define DEMO_DATA_MAX 0x10000u
#define DEMO_TOC_BUF 0x8C760000u    /* the high-density area's table of contents, 102 words ... */
#define DEMO_TOC_SD_BUF 0x8C760200u /* ... and the single-density area's */

/* The HUD frames (hud.c), a way in of their own: demo_entry's kernel DEMO_HUD_KERNEL draws
 * `scale` frames. DEMO_ASPECT holds the view's aspect as a float, left there by the port's
 * aspect hook (0: none, 4:3). */
#define DEMO_HUD_KERNEL 0x100u
#define DEMO_ASPECT 0x8C780000u

#endif
