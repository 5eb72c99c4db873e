// Out-of-line helpers for SH-4 instructions too long to emit inline; translated code and the
// interpreter share them.
#include <cstring>

#include "sh4/abi.h"

namespace vesta::sh4 {

namespace {
constexpr u32 kSrRb = 1u << 29;
constexpr u32 kSrBlImask = 0x100000F0u;
constexpr u32 kSrWritable = 0x700083F3u;
constexpr u32 kSrS = 1u << 1;
constexpr u32 kFpscrFr = 1u << 21;
constexpr u32 kFpscrMask = 0x3FFFFFu;
}  // namespace

// The word at the lower address becomes the high half, and it is read first.
u64 read_pair(Memory& memory, u32 addr) {
    const u64 hi = memory.read32(addr);
    return (hi << 32) | memory.read32(addr + 4);
}

void write_pair(Memory& memory, u32 addr, u64 value) {
    memory.write32(addr, static_cast<u32>(value >> 32));
    memory.write32(addr + 4, static_cast<u32>(value));
}

// Computes 0 - rm - T and leaves the borrow in T. A borrow occurs unless rm and T are both 0: rm 1
// with T 0 gives 0xFFFFFFFF and T 1. The result must be taken before T is overwritten.
u32 negc(Ctx& ctx, u32 rm) {
    const u32 result = 0u - rm - ctx.t;
    ctx.t = (rm != 0 || ctx.t != 0) ? 1 : 0;
    return result;
}

// The old SR is compared with the new value before it is replaced, since both the bank swap and
// the deadline reset depend on which bits change. T also lives in ctx.t, which has to be refreshed
// here because helpers such as negc update that copy alone.
void write_sr(Ctx& ctx, u32 value) {
    const u32 changed = ctx.sr ^ value;
    if (changed & kSrRb) {
        u32 tmp[8];
        std::memcpy(tmp, ctx.r, sizeof tmp);
        std::memcpy(ctx.r, ctx.r_bank, sizeof tmp);
        std::memcpy(ctx.r_bank, tmp, sizeof tmp);
    }
    // A lower mask or a cleared BL may have made an interrupt deliverable: poll at the next check.
    if (changed & kSrBlImask) ctx.deadline = 0;
    ctx.sr = value & kSrWritable;
    ctx.t = value & 1;
}

// With S clear the sum wraps at 64 bits, in unsigned arithmetic because signed overflow is
// undefined. With S set it is clamped to 48 signed bits.
void mac_l(Ctx& ctx, i32 a, i32 b) {
    const i64 p = static_cast<i64>(a) * b;
    const u64 mac = (static_cast<u64>(ctx.mach) << 32) | ctx.macl;
    u64 result;
    if (!(ctx.sr & kSrS)) {
        result = mac + static_cast<u64>(p);
    } else {
        constexpr i64 kMax = (i64{1} << 47) - 1;
        constexpr i64 kMin = -(i64{1} << 47);
        // Bits above 47 of the old accumulator are dropped: 0x00008000:00000000 becomes -2^47,
        // stored back as MACH 0xFFFF8000. The sum below cannot overflow, as the product is at most
        // 2^62 in magnitude.
        const i64 acc = static_cast<i64>(mac << 16) >> 16;  // sign-extended from bit 47
        i64 s = acc + p;
        if (s > kMax) s = kMax;
        if (s < kMin) s = kMin;
        result = static_cast<u64>(s);
    }
    ctx.mach = static_cast<u32>(result >> 32);
    ctx.macl = static_cast<u32>(result);
}

// With S set, MACL alone is the accumulator and MACH takes no carry. Saturation sets bit 0 of
// MACH, which stays set on later calls that are in range. For example, 0x7FFFFFFF + 1 leaves MACL
// at 0x7FFFFFFF and sets the bit.
void mac_w(Ctx& ctx, i16 a, i16 b) {
    const i32 p = static_cast<i32>(a) * b;
    if (!(ctx.sr & kSrS)) {
        const u64 mac = (static_cast<u64>(ctx.mach) << 32) | ctx.macl;
        const u64 result = mac + static_cast<u64>(static_cast<i64>(p));
        ctx.mach = static_cast<u32>(result >> 32);
        ctx.macl = static_cast<u32>(result);
        return;
    }
    const i64 s = static_cast<i64>(static_cast<i32>(ctx.macl)) + p;
    if (s > INT32_MAX) {
        ctx.macl = 0x7FFFFFFFu;
        ctx.mach |= 1;
    } else if (s < INT32_MIN) {
        ctx.macl = 0x80000000u;
        ctx.mach |= 1;
    } else {
        ctx.macl = static_cast<u32>(s);
    }
}

// The swap and the FR toggle go together, so fr is the bank FR selects. Rounding and flush bits
// keep their values, so the host mode needs no update.
void frchg(Ctx& ctx) {
    u32 tmp[16];
    std::memcpy(tmp, ctx.fr, sizeof tmp);
    std::memcpy(ctx.fr, ctx.xf, sizeof tmp);
    std::memcpy(ctx.xf, tmp, sizeof tmp);
    ctx.fpscr ^= kFpscrFr;
}

void write_fpscr(Ctx& ctx, u32 value) {
    // Swapping on a change of FR, not on its value, keeps a repeated write from undoing the swap.
    if ((ctx.fpscr ^ value) & kFpscrFr) {
        u32 tmp[16];
        std::memcpy(tmp, ctx.fr, sizeof tmp);
        std::memcpy(ctx.fr, ctx.xf, sizeof tmp);
        std::memcpy(ctx.xf, tmp, sizeof tmp);
    }
    ctx.fpscr = value & kFpscrMask;
    // RM 1 and the reserved RM values 2 and 3 all round toward zero; DN (bit 18) flushes.
    fenv::apply(forms::fpscr_mode(value));
}

namespace forms {

// Moves the two words as raw bits, with no floating-point conversion. Register 3, for instance,
// means xf[2] and xf[3].
void fmov_pair(Ctx& c, Memory& m, PairMove how, u32 n, u32 reg) {
    // An even number names DRn in fr, an odd one the XD pair in xf; the high word is the one at
    // the lower address.
    u32* pair = (n & 1) ? &c.xf[n & 14] : &c.fr[n & 14];
    const Fast f = fast_of(m);
    switch (how) {
        case PairMove::Load:
        case PairMove::LoadPostInc:
        case PairMove::LoadIndexed: {
            const u32 a = how == PairMove::LoadIndexed ? c.r[0] + c.r[reg] : c.r[reg];
            u32 hi, lo;
            rd64(m, f, a, hi, lo);
            pair[0] = hi;
            pair[1] = lo;
            // The base register steps only after the read has used its old value.
            if (how == PairMove::LoadPostInc) c.r[reg] += 8u;
            break;
        }
        case PairMove::Store:
        case PairMove::StorePreDec:
        case PairMove::StoreIndexed: {
            // The decrement comes first, so a base of 0x8C000010 stores at 0x8C000008.
            if (how == PairMove::StorePreDec) c.r[reg] -= 8u;
            const u32 a = how == PairMove::StoreIndexed ? c.r[0] + c.r[reg] : c.r[reg];
            wr64(m, f, a, pair[0], pair[1]);
            break;
        }
    }
}

// Both operands are read before any result is written, so n and m may name the same pair. Forms
// that yield a double go through set, while compares write T and Ftrc writes FPUL, leaving fr
// alone.
void fp_double(Ctx& c, DoubleForm form, u32 n, u32 m) {
    float hi, lo;
    const auto set = [&](double d) {
        dset(hi, lo, d);
        c.fr[n & 14] = bits(hi);
        c.fr[(n & 14) + 1] = bits(lo);
    };
    const double dn = dget(f32(c.fr[n & 14]), f32(c.fr[(n & 14) + 1]));
    const double dm = dget(f32(c.fr[m & 14]), f32(c.fr[(m & 14) + 1]));
    switch (form) {
        case DoubleForm::Add:
            set(fp_add(dn, dm));
            break;
        case DoubleForm::Sub:
            set(dn - dm);
            break;
        case DoubleForm::Mul:
            set(fp_mul(dn, dm));
            break;
        case DoubleForm::Div:
            set(dn / dm);
            break;
        case DoubleForm::CmpEq:
            c.t = dn == dm ? 1u : 0u;
            break;
        // A NaN operand makes either comparison false, so T becomes 0.
        case DoubleForm::CmpGt:
            c.t = dn > dm ? 1u : 0u;
            break;
        // Every 32-bit integer fits a double exactly, so the rounding mode has no effect here.
        case DoubleForm::Float:
            set(double(i32(c.fpul)));
            break;
        case DoubleForm::Ftrc:
            c.fpul = ftrc(dn);
            break;
        case DoubleForm::Sqrt:
            set(__builtin_sqrt(dn));
            break;
    }
}

}  // namespace forms
}  // namespace vesta::sh4
