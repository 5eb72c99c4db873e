/* The host test program: one small behaviour per entry, chosen by the entry's number. */
#include "serial.h"

#define RELOC_DEST 0x8C200000u
#define THROWING_HOOK 0x8C001100u /* a host function that throws something odd */
#define UNMAPPED 0xA8000000u      /* area 2: nothing answers there */

int missed(void);
extern const u32 reloc_src[16];

volatile u32 fp_quotient; /* set by the entry at 0x1c0 */

static void put_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(v >> shift) & 15]);
}

int prog_main(int mode) {
    switch (mode) {
        case 0: /* returns, after some serial output with a NUL in it */
        case 6: /* the same from an entry the translation left out */
            put_text("hello from the host test program\n");
            put(0);
            put_text("after a NUL\n");
            return 7;
        case 1:
            put_text("spinning\n");
            spin();
            return 0;
        case 2: { /* calls code that was not translated, in place and in a copy */
            /* Through a pointer the translation cannot follow, so that nothing leads it there. */
            int (*volatile call_missed)(void) = missed;
            volatile u32* dest = (volatile u32*)RELOC_DEST;
            int r = call_missed();
            for (int i = 0; i < 16; ++i) dest[i] = reloc_src[i];
            r += ((int (*)(void))RELOC_DEST)();
            put_text(r == 133 + 34 ? "untranslated code ran\n"
                                   : "untranslated code: wrong result\n");
            return r;
        }
        case 3: /* an instruction the SH-4 does not have */
            __asm__ volatile(".word 0xfffd");
            return 0;
        case 4: /* nine reads that reach nothing, each at an address of its own, then waits */
            for (u32 i = 0; i < 9; ++i) (void)*(volatile u32*)(UNMAPPED + 4 * i);
            spin();
            return 0;
        case 5:
            ((void (*)(void))THROWING_HOOK)();
            return 0;
        case 7: /* the quotient the entry computed in the boot's FPU mode */
            put_text("fp ");
            put_hex(fp_quotient);
            put('\n');
            return 0;
    }
    return -1;
}
