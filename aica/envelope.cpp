// The voices' amplitude envelope, filter envelope, resonant low-pass filter and LFO. Rates and
// the resonance are resolved into table values when the registers are written.
#include <algorithm>

#include "aica/envelope_step.h"
#include "aica/mixer.h"
#include "aica/tables.h"

namespace vesta::aica {

namespace {

constexpr u32 kLpoff = 1u << 5;
constexpr u32 kLfore = 1u << 15;
constexpr u32 kNoiseWave = 3;

}  // namespace

// Doubles the 5-bit rate, then adds key scaling unless the KRS field is 15. The max() stops a low
// octave from slowing the rate: with r = 10, krs = 2 and octave +1, oct is 9 and the result is 20
// + 22 - 16 = 26, plus pitch bit 9.
u32 Mixer::Channel::rate(u32 r) const {
    u32 out = 2 * r;
    const u32 krs = (reg(0x14) >> 10) & 15;
    if (krs != 15) {
        const u32 pitch = reg(0x18);
        const u32 oct = ((pitch >> 11) & 15) ^ 8;  // the signed octave as 0-15
        out += ((pitch >> 9) & 1) + std::max(2 * (oct + krs), 16u) - 16;
    }
    // Scaling can push the sum past 63, so it is capped there before it is used as a table index.
    return std::min(out, 63u);
}

void Mixer::Channel::update_aeg() {
    const u32 rates = reg(0x10);
    const u32 link = reg(0x14);
    // aeg_step divides by the attack value and holds the level when it is 0, while the decay and
    // release values are added each step.
    aeg_attack = kAegAttackSps[rate(rates & 0x1F)];
    aeg_decay1 = kAegDsrSps[rate((rates >> 6) & 0x1F)];
    aeg_decay2 = kAegDsrSps[rate((rates >> 11) & 0x1F)];
    // In units of the level's integer part, which aeg_step compares after shifting right by 16;
    // the highest setting gives 31 * 32 = 992.
    aeg_decay_level = ((link >> 5) & 0x1F) * 32;
    aeg_release = kAegDsrSps[rate(link & 0x1F)];
}

void Mixer::Channel::update_feg() {
    const u32 r28 = reg(0x28);
    i32& on = lanes->filtered[col];
    if (r28 & kLpoff) {
        filter_on = 0;
        on = 0;
        return;
    }
    const u32 q = r28 & 0x1F;
    bool open = q == 4;
    // The filter is bypassed only if q is 4 and all five cutoffs are at least 0x1FF8; the low
    // three bits are ignored.
    for (u32 i = 0; i < 5 && open; ++i) open = (reg(0x2C + 4 * i) & 0x1FF8) == 0x1FF8;
    if (open) {
        filter_on = 0;
        on = 0;
        return;
    }
    filter_on = 1;
    on = ~0;
    filter_q = kQTable[q];
    const u32 r40 = reg(0x40), r44 = reg(0x44);
    feg_attack = kAegDsrSps[rate((r40 >> 8) & 0x1F)];
    feg_decay1 = kAegDsrSps[rate(r40 & 0x1F)];
    feg_decay2 = kAegDsrSps[rate((r44 >> 8) & 0x1F)];
    feg_release = kAegDsrSps[rate(r44 & 0x1F)];
    // Must follow the rate loads above, since it copies the current state's rate into feg_inc.
    feg_refresh();
    filter_coefficients();
}

void Mixer::Channel::feg_refresh() {
    static constexpr u32 kTargetReg[4] = {0x30, 0x34, 0x38, 0x3C};  // FLV1-FLV4
    // 16.16 like feg_value, so feg_step can compare them directly.
    feg_target = (reg(kTargetReg[feg_state & 3]) & 0x1FFF) << 16;
    switch (feg_state) {
        case 0:
            feg_inc = feg_attack;
            break;
        case 1:
            feg_inc = feg_decay1;
            break;
        case 2:
            feg_inc = feg_decay2;
            break;
        default:
            feg_inc = feg_release;
            break;
    }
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
        // Ranges from (8 << 7) - 4 = 1020 down to 5 - 4 = 1, so step_lfo's countdown never starts
        // at 0.
        lfo.period = static_cast<i32>((8 - (lfof & 3)) << (7 - (lfof >> 2))) - 4;
        if (!keep_phase) lfo.countdown = lfo.period;
    }
    lfo.alfo_shift = static_cast<u8>(8 - (r & 7));
    lfo.plfo_row = kPlfoScales[(r >> 5) & 7];
    if (!keep_phase && (r & kLfore)) {
        lfo.phase = 0;
        lfo.countdown = lfo.period;
        // 0x39 is the noise wave at phase 0; the other waves start at 0.
        lfo.alfo = static_cast<u8>((lfo.alfo_wave == kNoiseWave ? 0x39 : 0) >> lfo.alfo_shift);
        lfo.plfo = lfo.plfo_row[lfo.plfo_wave == kNoiseWave ? 0x39 : 0];
    } else {
        lfo.refresh();
    }
    lfo_out();
}

}  // namespace vesta::aica
