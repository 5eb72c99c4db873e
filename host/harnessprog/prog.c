/* The harness test program: one behaviour per entry, chosen by the entry's number. */
#include "serial.h"

#define COPY_DEST 0x8C00C000u

int sum2(int a, int b);
int sum3(int a, int b, int c);
void putc_dev(int c);
int jump_to_indirect(void);
int poke_outer(void);
int deep(int levels);
extern const u32 copied[16];

volatile u32 stored[16];

int prog_main(int mode) {
    switch (mode) {
        case 0: { /* calls for the replay checker: three compared, two that reach a device */
            /* Through a pointer the translation cannot follow: sum3 keeps the host's wrong
             * translation. */
            int (*volatile three)(int, int, int) = sum3;
            int s = sum2(40, 2);
            s = sum2(s, 1);
            s += three(1, 2, 3);
            putc_dev('!');
            putc_dev('\n');
            put_text(s == 49 ? "replay entry done\n" : "replay entry: wrong sum\n");
            return s;
        }
        case 1: { /* code the translation missed: a computed jump, and a copy run elsewhere */
            int r = jump_to_indirect();
            volatile u32* dest = (volatile u32*)COPY_DEST;
            for (int i = 0; i < 16; ++i) dest[i] = copied[i];
            r += ((int (*)(void))COPY_DEST)();
            put_text(r == 77 + 34 ? "suggest entry done\n" : "suggest entry: wrong result\n");
            return r;
        }
        case 2: /* a store that reaches nothing, two translated calls deep; then waits */
            poke_outer();
            spin();
            return 0;
        case 3:
            spin();
            return 0;
        case 4: /* sixteen words into the program's data, each from a call */
            for (int i = 0; i < 16; ++i) stored[i] = (u32)sum2(i, 1);
            return 0;
        case 6: /* the store that reaches nothing, fifteen translated calls deep */
            deep(14);
            spin();
            return 0;
    }
    return -1;
}
