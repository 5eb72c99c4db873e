/* What the machine test programs share on the guest side: register access, the registers more
 * than one of them drives, and the status and vector base registers. */
#ifndef VESTA_TESTDATA_SH4_MACHINE_GUEST_H
#define VESTA_TESTDATA_SH4_MACHINE_GUEST_H
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define INTEVT 0xFF000028u
/* Timer unit, channel 0. */
#define TSTR 0xFFD80004u
#define TCOR0 0xFFD80008u
#define TCNT0 0xFFD8000Cu
#define TCR0 0xFFD80010u
/* DMA controller, channel 2, and Holly's side of its transfers. */
#define SAR2 0xFFA00020u
#define DMATCR2 0xFFA00028u
#define CHCR2 0xFFA0002Cu
#define DMAOR 0xFFA00040u
#define C2DSTAT 0xA05F6800u
#define C2DLEN 0xA05F6804u
#define C2DST 0xA05F6808u
/* Holly's normal interrupts and their level-6 mask; the first G2 DMA channel. */
#define ISTNRM 0xA05F6900u
#define IML6NRM 0xA05F6930u
#define G2_CH0 0xA05F7800u

static inline uint32_t get_sr(void) {
    uint32_t v;
    __asm__ volatile("stc sr, %0" : "=r"(v));
    return v;
}
static inline void set_sr(uint32_t v) {
    __asm__ volatile("ldc %0, sr" : : "r"(v) : "memory");
}
static inline void set_vbr(uint32_t v) {
    __asm__ volatile("ldc %0, vbr" : : "r"(v));
}

#endif
