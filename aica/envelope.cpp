// The voices' amplitude envelope, filter envelope, resonant low-pass filter and LFO. Rates and
// the resonance are resolved into table values when the registers are written.
#include <algorithm>

#include "aica/mixer.h"
#include "aica/tables.h"

namespace vesta::aica {

namespace {

constexpr u32 kLpslnk = 1u << 14;
constexpr u32 kLpoff = 1u << 5;
constexpr u32 kLfore = 1u << 15;
constexpr u32 kNoiseWave = 3;

// LFO waveforms, 0-255 for phase p.
inline u32 wave(i32 kind, u32 p) {
    switch (kind) {
        case 0: return p;                                 // sawtooth
        case 1: return p < 128 ? 0 : 255;                 // square
        case 2: return p < 128 ? 2 * p : 2 * (255 - p);   // triangle
        default: return (109 * p + 57) & 0xFF;            // noise
    }
}

}  // namespace

u32 Mixer::Channel::rate(u32 r) const {
    u32 out = 2 * r;
    const u32 krs = (reg(0x14) >> 10) & 15;
    if (krs != 15) {
        const u32 pitch = reg(0x18);
        const u32 oct = ((pitch >> 11) & 15) ^ 8;  // the signed octave as 0-15
        out += ((pitch >> 9) & 1) + std::max(2 * (oct + krs), 16u) - 16;
    }
    return std::min(out, 63u);
}

void Mixer::Channel::update_aeg() {
    const u32 rates = reg(0x10);
    const u32 link = reg(0x14);
    aeg_attack = kAegAttackSps[rate(rates & 0x1F)];
    aeg_decay1 = kAegDsrSps[rate((rates >> 6) & 0x1F)];
    aeg_decay2 = kAegDsrSps[rate((rates >> 11) & 0x1F)];
    aeg_decay_level = ((link >> 5) & 0x1F) * 32;
    aeg_release = kAegDsrSps[rate(link & 0x1F)];
}

void Mixer::Channel::update_feg() {
    const u32 r28 = reg(0x28);
    if (r28 & kLpoff) {
        filter_on = 0;
        return;
    }
    const u32 q = r28 & 0x1F;
    bool open = q == 4;
    for (u32 i = 0; i < 5 && open; ++i) open = (reg(0x2C + 4 * i) & 0x1FF8) == 0x1FF8;
    if (open) {
        filter_on = 0;
        return;
    }
    filter_on = 1;
    filter_q = kQTable[q];
    const u32 r40 = reg(0x40), r44 = reg(0x44);
    feg_attack = kAegDsrSps[rate((r40 >> 8) & 0x1F)];
    feg_decay1 = kAegDsrSps[rate(r40 & 0x1F)];
    feg_decay2 = kAegDsrSps[rate((r44 >> 8) & 0x1F)];
    feg_release = kAegDsrSps[rate(r44 & 0x1F)];
}

void Mixer::Channel::aeg_step() {
    switch (aeg_state) {
        case kAttack: {
            if (aeg_attack == 0) return;
            const u64 level = static_cast<u32>(aeg_level);
            const i32 next = static_cast<i32>(level - ((level << 16) / aeg_attack) - 1);
            if (next < 0x10000) {
                aeg_level = 0;
                if (!(reg(0x14) & kLpslnk)) aeg_state = kDecay1;
            } else {
                aeg_level = next;
            }
            return;
        }
        case kDecay1:
            aeg_level += static_cast<i32>(aeg_decay1);
            if (static_cast<u32>(aeg_level >> 16) >= aeg_decay_level) aeg_state = kDecay2;
            return;
        case kDecay2:
            aeg_level += static_cast<i32>(aeg_decay2);
            if (aeg_level > 0x3FEFFFF) {
                aeg_level = kAegSilent;
                aeg_state = kRelease;
                clear_keyonb();
            }
            return;
        default:
            aeg_level += static_cast<i32>(aeg_release);
            if (aeg_level > 0x3FEFFFF) {
                active = 0;
                aeg_level = kAegSilent;
                position = 0;
                clear_keyonb();
            }
            return;
    }
}

void Mixer::Channel::feg_step() {
    static constexpr u32 kTargetReg[4] = {0x30, 0x34, 0x38, 0x3C};  // FLV1-FLV4
    const u32 target = (reg(kTargetReg[feg_state & 3]) & 0x1FFF) << 16;
    u32 inc;
    switch (feg_state) {
        case 0: inc = feg_attack; break;
        case 1: inc = feg_decay1; break;
        case 2: inc = feg_decay2; break;
        default: inc = feg_release; break;
    }
    if (feg_value < target) {
        feg_value += std::min(target - feg_value, inc);
    } else if (feg_value > target) {
        feg_value -= std::min(feg_value - target, inc);
    } else if (feg_state <= 1) {
        ++feg_state;
    }
}

i32 Mixer::Channel::filter(i32 x) {
    const u32 f = feg_value;
    const u32 e = f >> 25;
    const u64 m = (f >> 16) & 0x1FF;
    const u64 mm = 0x200 | m;
    const u64 d = ((mm << (2 * e)) * ((m + 511) >> 3)) >> 17;
    const i64 c0 = static_cast<i64>(mm << (e + 5));
    const i64 c = c0 + (c0 * filter_q) / 4096;
    const i64 a = (i64{1} << 31) - static_cast<i64>(d) - c;
    const i64 b = c - (i64{1} << 30);
    const i64 residue = f >= 0x2000000 ? filter_residue : 0;
    const i64 acc = a * filter_y1 + b * filter_y2 - static_cast<i64>(d) * x - residue;
    filter_residue = -static_cast<i32>(acc & 0x3FFFFFFF);
    filter_y2 = filter_y1;
    const i32 y = static_cast<i32>(std::clamp<i64>(acc >> 30, -0x80000, 0x7FFFF));
    filter_y1 = y;
    return y;
}

void Mixer::Channel::update_lfo(bool keep_phase) {
    const u32 r = reg(0x1C);
    lfo.alfo_wave = static_cast<i32>((r >> 3) & 3);
    lfo.plfo_wave = static_cast<i32>((r >> 8) & 3);
    if (lfo.alfo_wave == kNoiseWave && lfo.plfo_wave == kNoiseWave) {
        lfo.period = 1;
        lfo.countdown = 1;
    } else {
        const u32 lfof = (r >> 10) & 0x1F;
        lfo.period = static_cast<i32>((8 - (lfof & 3)) << (7 - (lfof >> 2))) - 4;
        if (!keep_phase) lfo.countdown = lfo.period;
    }
    lfo.alfo_shift = static_cast<u8>(8 - (r & 7));
    lfo.plfo_row = kPlfoScales[(r >> 5) & 7];
    if (!keep_phase && (r & kLfore)) {
        lfo.phase = 0;
        lfo.countdown = lfo.period;
        lfo.alfo = static_cast<u8>((lfo.alfo_wave == kNoiseWave ? 0x39 : 0) >> lfo.alfo_shift);
        lfo.plfo = lfo.plfo_row[lfo.plfo_wave == kNoiseWave ? 0x39 : 0];
    } else {
        lfo.refresh();
    }
}

void Mixer::Channel::Lfo::refresh() {
    alfo = static_cast<u8>(wave(alfo_wave, phase) >> alfo_shift);
    plfo = plfo_row[wave(plfo_wave, phase)];
}

void Mixer::Channel::Lfo::step_lfo() {
    if (--countdown != 0) return;
    ++phase;
    countdown = period;
    refresh();
}

}  // namespace vesta::aica
