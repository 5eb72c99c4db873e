#pragma once
// The SH-4 step division (DIV1) one step at a time, and runs of steps in closed form.
//
// A run of DIV1 Rm,Rn steps is non-restoring division of a 33-bit partial remainder by the
// divisor. With M = SR bit 9 and Q = SR bit 8, take
//   E = Rm when M = 0, 2^32 - Rm when M = 1   (the divisor's magnitude, 1 ... 2^32)
//   R = Rn - Q * 2^32                          (Q is the remainder's sign)
// While -E <= R < E the hardware step is exactly R' = 2R + T -/+ E (subtract when R >= 0) with
// Q' = [R' < 0] and T' = [R' >= 0] XOR M, and R' stays in that range. In restoring terms
// (r = R, or R + E when R < 0, so 0 <= r < E) each step is r' = 2r + b - qE with the quotient
// bit q = [2r + b >= E], so k steps divide a (32 + k)-bit number by E in one go:
//   - ROTCL Rq + DIV1 pairs feed the top bits of Rq as b and shift the quotient bits (as T)
//     into Rq: N = r * 2^k + (top k bits of Rq), quotient N / E, remainder N % E.
//   - DIV1 alone feeds each step its predecessor's T. With w = 2r + (the next step's b) the
//     steps are restoring division of N = w * 2^k + M * (2^k - 1) by 2E - 1 + 2M (w is at
//     most that divisor; when equal, with M = 0, every quotient bit is 1 and w stays).
// Outside the range (a state no division set-up leaves, or a divisor of 0 with M = 0) the
// closed forms fall back to the single steps, so every state gives what the steps give.
#include "sh4/types.h"

namespace vesta::sh4 {

// One DIV1 step on SR (Q bit 8, M bit 9) and T: returns the new Rn. Without branches: the
// quotient bits a division produces are random, and a mispredicted branch per step would cost
// more than the step.
inline u32 div1_step(u32& sr, u32& t, u32 rn, u32 rm) {
    const u32 m = (sr >> 9) & 1;
    const u64 sub = u64{((sr >> 8) ^ m) & 1} - 1;  // all ones when Q = M: subtract, else add
    // (Rn << 1 | T) -/+ Rm in 64 bits: bit 32 is the carry of an add or the borrow of a
    // subtract, and the new T is the old top bit of Rn XOR that, inverted.
    const u64 sum = u64{(rn << 1) | t} + ((u64{rm} ^ sub) - sub);
    const u32 nt = ((rn >> 31) ^ static_cast<u32>(sum >> 32) ^ 1u) & 1u;
    sr = (sr & ~0x100u) | ((nt ^ m ^ 1u) << 8);  // Q = T XOR M, inverted
    t = nt;
    return static_cast<u32>(sum);
}

namespace detail {

// The restoring remainder r and the magnitude E of a state inside the range; false outside.
// Without branches on Q and the last quotient bit: both are as random as the quotient. M is a
// constant in each copy of the closed forms (one test chooses the copy: M rarely changes).
template <u32 M>
[[gnu::always_inline]] inline bool div1_remainder(u32 sr, u32 rn, u32 rm, u64& e, u64& r) {
    const u32 q = (sr >> 8) & 1;
    e = u64{rm ^ (0u - M)} + M;  // Rm, or 2^32 - Rm
    // R = Rn, or Rn - 2^32 when Q = 1, and r = R + E then: below 0 (a huge u64) or below E
    // exactly when the state is inside the range.
    r = u64{rn} + ((e - (u64{1} << 32)) & (0 - u64{q}));
    return r < e;
}

// The state after the last step, from its quotient bit and restoring remainder.
template <u32 M>
[[gnu::always_inline]] inline u32 div1_finish(u32& sr, u32& t, u64 e, u64 r, u32 qbit) {
    sr = (sr & ~0x100u) | ((qbit ^ 1u) << 8);
    t = qbit ^ M;
    return static_cast<u32>(r - (e & (u64{qbit} - 1)));  // r, or r - E when the bit is 0
}

// The closed forms themselves: false (nothing changed) for a state outside the range.
template <u32 M>
[[gnu::always_inline]] inline bool div1_run_closed(u32& sr, u32& t, u32& rn, u32 rm,
                                                   unsigned k) {  // k <= 31
    u64 e, r;
    if (!div1_remainder<M>(sr, rn, rm, e, r)) return false;
    const u64 m = M;
    const u64 d = 2 * e - 1 + 2 * m;
    const u64 w = 2 * r + t;
    u64 quo = ~u64{0}, rem = d;  // with M = 0, w = 2E - 1 stays so: every quotient bit 1
    if (w < d) [[likely]] {
        const u64 n = (w << k) + (m << k) - m;
        quo = n / d;
        rem = n % d;
    }
    const u32 qbit = static_cast<u32>(quo & 1);
    rn = div1_finish<M>(sr, t, e, (rem - (qbit ^ m)) / 2, qbit);
    return true;
}

template <u32 M>
[[gnu::always_inline]] inline bool div1_rotcl_run_closed(u32& sr, u32& t, u32& rn, u32 rm, u32& rq,
                                                         unsigned k) {
    u64 e, r;
    if (!div1_remainder<M>(sr, rn, rm, e, r)) return false;
    const u64 n = (r << k) | (u64{rq} >> (32 - k));
    const u64 quo = n / e, rem = n % e;
    // Rq takes the T before the run, then the T of every step but the last.
    const u64 low = u64{1} << (k - 1);
    const u64 ts = (u64{t} << (k - 1)) | ((quo >> 1) ^ (M ? low - 1 : 0));
    rq = static_cast<u32>((u64{rq} << k) | ts);
    rn = div1_finish<M>(sr, t, e, rem, static_cast<u32>(quo & 1));
    return true;
}

// DIV1 + ROTCL pairs: the first step takes the T before the run, each later one the top bit of
// Rq that the ROTCL before it shifts out, and Rq takes the T of every step.
template <u32 M>
[[gnu::always_inline]] inline bool div1_then_rotcl_run_closed(u32& sr, u32& t, u32& rn, u32 rm,
                                                              u32& rq, unsigned k) {  // k <= 32
    u64 e, r;
    if (!div1_remainder<M>(sr, rn, rm, e, r)) return false;
    const u64 n = (r << k) | (u64{t} << (k - 1)) | (u64{rq} >> (33 - k));
    const u64 quo = n / e, rem = n % e;
    const u64 all = (u64{1} << k) - 1;
    const u32 out = (rq >> (32 - k)) & 1;  // what the last ROTCL shifts out
    rq = static_cast<u32>((u64{rq} << k) | ((quo & all) ^ (M ? all : 0)));
    rn = div1_finish<M>(sr, t, e, rem, static_cast<u32>(quo & 1));
    t = out;
    return true;
}

[[gnu::always_inline]] inline bool div1_run_closed(u32& sr, u32& t, u32& rn, u32 rm, unsigned k) {
    if (sr & 0x200u) [[unlikely]]
        return div1_run_closed<1>(sr, t, rn, rm, k);
    return div1_run_closed<0>(sr, t, rn, rm, k);
}

[[gnu::always_inline]] inline bool div1_rotcl_run_closed(u32& sr, u32& t, u32& rn, u32 rm, u32& rq,
                                                         unsigned k) {
    if (sr & 0x200u) [[unlikely]]
        return div1_rotcl_run_closed<1>(sr, t, rn, rm, rq, k);
    return div1_rotcl_run_closed<0>(sr, t, rn, rm, rq, k);
}

[[gnu::always_inline]] inline bool div1_then_rotcl_run_closed(u32& sr, u32& t, u32& rn, u32 rm,
                                                              u32& rq, unsigned k) {
    if (sr & 0x200u) [[unlikely]]
        return div1_then_rotcl_run_closed<1>(sr, t, rn, rm, rq, k);
    return div1_then_rotcl_run_closed<0>(sr, t, rn, rm, rq, k);
}

}  // namespace detail

// The single steps, out of line: for states outside the range, and for the slow half of an
// access that translated code writes ahead of steps that come before it. The out-of-line part
// takes and returns the state by value: a reference to a local would keep that local in
// memory all through the function that calls it.
struct Div1State {
    u32 rn, sr, t, rq;
};

namespace detail {

enum class Div1Shape { kSteps, kRotclSteps, kStepsRotcl };

[[gnu::noinline, gnu::cold]] inline Div1State div1_steps_of(Div1State s, u32 rm, unsigned k,
                                                            Div1Shape shape) {
    for (unsigned i = 0; i < k; ++i) {
        if (shape == Div1Shape::kRotclSteps) {
            const u32 out = s.rq >> 31;
            s.rq = (s.rq << 1) | s.t;
            s.t = out;
        }
        s.rn = div1_step(s.sr, s.t, s.rn, rm);
        if (shape == Div1Shape::kStepsRotcl) {
            const u32 out = s.rq >> 31;
            s.rq = (s.rq << 1) | s.t;
            s.t = out;
        }
    }
    return s;
}

}  // namespace detail

[[gnu::always_inline]] inline u32 div1_steps(u32& sr, u32& t, u32 rn, u32 rm, unsigned k) {
    const Div1State s = detail::div1_steps_of({rn, sr, t, 0}, rm, k, detail::Div1Shape::kSteps);
    sr = s.sr;
    t = s.t;
    return s.rn;
}

namespace detail {
[[gnu::always_inline]] inline u32 div1_pair_steps(u32& sr, u32& t, u32 rn, u32 rm, u32& rq,
                                                  unsigned k, Div1Shape shape) {
    const Div1State s = div1_steps_of({rn, sr, t, rq}, rm, k, shape);
    sr = s.sr;
    t = s.t;
    rq = s.rq;
    return s.rn;
}
}  // namespace detail

[[gnu::always_inline]] inline u32 div1_rotcl_steps(u32& sr, u32& t, u32 rn, u32 rm, u32& rq,
                                                   unsigned k) {
    return detail::div1_pair_steps(sr, t, rn, rm, rq, k, detail::Div1Shape::kRotclSteps);
}

[[gnu::always_inline]] inline u32 div1_then_rotcl_steps(u32& sr, u32& t, u32 rn, u32 rm, u32& rq,
                                                        unsigned k) {
    return detail::div1_pair_steps(sr, t, rn, rm, rq, k, detail::Div1Shape::kStepsRotcl);
}

// k (1 to 32) DIV1 Rm,Rn steps in a row, Rn and Rm different registers: returns the new Rn.
// Inline, so that the registers stay host registers and k a constant.
[[gnu::always_inline]] inline u32 div1_run(u32& sr, u32& t, u32 rn, u32 rm, unsigned k) {
    if (k > 31) {  // w * 2^k must fit in 64 bits
        rn = div1_step(sr, t, rn, rm);
        --k;
    }
    if (detail::div1_run_closed(sr, t, rn, rm, k)) [[likely]]
        return rn;
    return div1_steps(sr, t, rn, rm, k);
}

// k (1 to 32) pairs of ROTCL Rq + DIV1 Rm,Rn, three different registers: returns the new Rn and
// leaves the new Rq in rq.
[[gnu::always_inline]] inline u32 div1_rotcl_run(u32& sr, u32& t, u32 rn, u32 rm, u32& rq,
                                                 unsigned k) {
    if (detail::div1_rotcl_run_closed(sr, t, rn, rm, rq, k)) [[likely]]
        return rn;
    return div1_rotcl_steps(sr, t, rn, rm, rq, k);
}

// k (1 to 32) pairs of DIV1 Rm,Rn + ROTCL Rq, three different registers: returns the new Rn and
// leaves the new Rq in rq.
[[gnu::always_inline]] inline u32 div1_then_rotcl_run(u32& sr, u32& t, u32 rn, u32 rm, u32& rq,
                                                      unsigned k) {
    if (detail::div1_then_rotcl_run_closed(sr, t, rn, rm, rq, k)) [[likely]]
        return rn;
    return div1_then_rotcl_steps(sr, t, rn, rm, rq, k);
}

}  // namespace vesta::sh4
