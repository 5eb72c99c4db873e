/* What the host's test programs share: serial output through the FIFO serial port, which the
 * host captures, and a loop that never ends. */
#ifndef VESTA_HOST_TESTPROG_SERIAL_H
#define VESTA_HOST_TESTPROG_SERIAL_H

typedef unsigned int u32;

#define SCFTDR2 (*(volatile unsigned char*)0xFFE8000C)
#define SCFSR2 (*(volatile unsigned short*)0xFFE80010)
#define SCFSR2_TDFE 0x20

volatile u32 spin_count;

static void put(char c) {
    while (!(SCFSR2 & SCFSR2_TDFE)) {
    }
    SCFTDR2 = (unsigned char)c;
}

static void put_text(const char* s) {
    while (*s) put(*s++);
}

static void spin(void) {
    for (;;) ++spin_count;
}

#endif
