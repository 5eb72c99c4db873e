#pragma once
// The SH-4 register context shared by translated code, the runtime and the interpreter.
// Translated code is compiled against this exact layout and addresses fields by position:
// never reorder, resize or add fields.
#include <cstddef>

#include "sh4/types.h"

namespace vesta::sh4 {

struct Ctx {
    u32 r[16];      // r0-r15 of the current bank
    u32 r_bank[8];  // the other bank of r0-r7 (swapped with r[0..7] when SR.RB changes)
    u32 pc;         // stored by translated code before polls, calls, RTE; exact in the interpreter
    u32 pr;
    u32 gbr;
    u32 vbr;
    u32 sr;  // SR & 0x700083F3; bit 0 is stale, the live T bit is `t`
    u32 ssr;
    u32 spc;
    u32 sgr;
    u32 dbr;
    u32 mach;
    u32 macl;
    u32 fpul;
    u32 fpscr;     // FPSCR & 0x3FFFFF
    u32 t;         // always 0 or 1
    u32 fr[16];    // current FP bank bit patterns; DRn = FRn (high) : FR(n+1) (low)
    u32 xf[16];    // the other FP bank
    u64 cycles;    // SH-4 cycles at 200 MHz
    u64 deadline;  // poll when cycles >= deadline; 0 forces one, kNever means none due
};

static_assert(offsetof(Ctx, r) == 0);
static_assert(offsetof(Ctx, r_bank) == 64);
static_assert(offsetof(Ctx, pc) == 96);
static_assert(offsetof(Ctx, pr) == 100);
static_assert(offsetof(Ctx, gbr) == 104);
static_assert(offsetof(Ctx, vbr) == 108);
static_assert(offsetof(Ctx, sr) == 112);
static_assert(offsetof(Ctx, ssr) == 116);
static_assert(offsetof(Ctx, spc) == 120);
static_assert(offsetof(Ctx, sgr) == 124);
static_assert(offsetof(Ctx, dbr) == 128);
static_assert(offsetof(Ctx, mach) == 132);
static_assert(offsetof(Ctx, macl) == 136);
static_assert(offsetof(Ctx, fpul) == 140);
static_assert(offsetof(Ctx, fpscr) == 144);
static_assert(offsetof(Ctx, t) == 148);
static_assert(offsetof(Ctx, fr) == 152);
static_assert(offsetof(Ctx, xf) == 216);
static_assert(offsetof(Ctx, cycles) == 280);
static_assert(offsetof(Ctx, deadline) == 288);
static_assert(sizeof(Ctx) == 296);

// SR as the guest sees it: bits 31-1 from `sr`, bit 0 from `t`.
inline u32 sr_with_t(const Ctx& c) {
    return (c.sr & ~1u) | (c.t & 1u);
}

}  // namespace vesta::sh4
