#pragma once
// The per-sample steps of a voice's envelopes, filter and LFO, inline for the mixer's loop.
// Their set-up from the registers lives in envelope.cpp.
#include <algorithm>

#include "aica/mixer.h"

namespace vesta::aica {

namespace envelope {
constexpr u32 kLpslnk = 1u << 14;
// LFO waveforms, 0-255 for phase p.
inline u32 lfo_wave(i32 kind, u32 p) {
    switch (kind) {
        case 0:
            return p;  // sawtooth
        case 1:
            return p < 128 ? 0 : 255;  // square
        case 2:
            return p < 128 ? 2 * p : 2 * (255 - p);  // triangle
        default:
            return (109 * p + 57) & 0xFF;  // noise
    }
}

}  // namespace envelope

inline void Mixer::Channel::aeg_step() {
    i32& aeg = aeg_level();
    switch (aeg_state) {
        case kAttack: {
            if (aeg_attack == 0) return;
            const u64 level = static_cast<u32>(aeg);
            const i32 next = static_cast<i32>(level - ((level << 16) / aeg_attack) - 1);
            if (next < 0x10000) {
                aeg = 0;
                if (!(reg(0x14) & envelope::kLpslnk)) aeg_state = kDecay1;
            } else {
                aeg = next;
            }
            return;
        }
        case kDecay1:
            aeg += static_cast<i32>(aeg_decay1);
            if (static_cast<u32>(aeg >> 16) >= aeg_decay_level) aeg_state = kDecay2;
            return;
        case kDecay2:
            aeg += static_cast<i32>(aeg_decay2);
            if (aeg > 0x3FEFFFF) {
                aeg = kAegSilent;
                aeg_state = kRelease;
                clear_keyonb();
            }
            return;
        default:
            aeg += static_cast<i32>(aeg_release);
            if (aeg > 0x3FEFFFF) {
                set_active(false);
                aeg = kAegSilent;
                position = 0;
                clear_keyonb();
            }
            return;
    }
}

namespace envelope {

struct FilterCoefficients {
    i64 a, b, d;
};

// The filter's coefficients for cutoff `f` (16.16, integer part up to 0x1FFF) and resonance `q`.
constexpr FilterCoefficients filter_coefficients_of(u32 f, i32 q) {
    const u32 e = f >> 25;
    const u64 m = (f >> 16) & 0x1FF;
    const u64 mm = 0x200 | m;
    const u64 d = ((mm << (2 * e)) * ((m + 511) >> 3)) >> 17;
    const i64 c0 = static_cast<i64>(mm << (e + 5));
    const i64 c = c0 + (c0 * q) / 4096;
    return {(i64{1} << 31) - static_cast<i64>(d) - c, c - (i64{1} << 30), static_cast<i64>(d)};
}

// The output stage holds the coefficients in 32 bits: true for every cutoff, at both ends of
// the resonance's range (the coefficients move monotonically with it in between).
constexpr bool filter_coefficients_fit() {
    for (u32 i = 0; i <= 0x1FFF; ++i)
        for (i32 q : {-4095, 2048}) {
            const FilterCoefficients k = filter_coefficients_of(i << 16, q);
            for (i64 v : {k.a, k.b, k.d})
                if (v < INT32_MIN || v > INT32_MAX) return false;
        }
    return true;
}
static_assert(filter_coefficients_fit());

}  // namespace envelope

inline void Mixer::Channel::filter_coefficients() {
    const envelope::FilterCoefficients k = envelope::filter_coefficients_of(feg_value, filter_q);
    lanes->a[col] = static_cast<i32>(k.a);
    lanes->b[col] = static_cast<i32>(k.b);
    lanes->d[col] = static_cast<i32>(k.d);
    lanes->residue_mask[col] = feg_value >= 0x2000000 ? ~0 : 0;
}

inline void Mixer::Channel::filter_clear() {
    lanes->y1[col] = lanes->y2[col] = lanes->residue[col] = 0;
}

inline void Mixer::Channel::feg_step() {
    // The coefficients depend on the cutoff's integer part only (its exponent, mantissa and
    // the residue's rule): slow envelopes move it every few samples.
    const u32 was = feg_value;
    if (feg_value < feg_target) {
        feg_value += std::min(feg_target - feg_value, feg_inc);
        if ((feg_value ^ was) >> 16) filter_coefficients();
    } else if (feg_value > feg_target) {
        feg_value -= std::min(feg_value - feg_target, feg_inc);
        if ((feg_value ^ was) >> 16) filter_coefficients();
    } else if (feg_state <= 1) {
        ++feg_state;
        feg_refresh();
    }
}

inline void Mixer::Channel::Lfo::refresh() {
    alfo = static_cast<u8>(envelope::lfo_wave(alfo_wave, phase) >> alfo_shift);
    plfo = plfo_row[envelope::lfo_wave(plfo_wave, phase)];
}

inline bool Mixer::Channel::Lfo::step_lfo() {
    if (--countdown != 0) return false;
    ++phase;
    countdown = period;
    refresh();
    return true;
}

}  // namespace vesta::aica
