/*
 * Turns the voices' registers and sound RAM into one stereo 16-bit sample per call. Register
 * writes arrive after their bytes are stored and refresh derived values, some kept in the Channel
 * and some in the Lanes record that all voices share, one column each. For each sample an active
 * voice computes its interpolated input and attenuation, then the filter and output stage, and
 * last its envelopes, sample stream and LFO, so what is heard is the state before the step. Voice
 * sends collect in mixs before the DSP runs, and the effect returns, master volume and clipping
 * come after it.
 */
#include "aica/mixer.h"

#include <algorithm>
#include <cstring>

#include "aica/envelope_step.h"
#include "aica/mixer_lanes.h"
#include "aica/probe.h"
#include "aica/tables.h"

namespace vesta::aica {

namespace {

// Channel register bits.
constexpr u32 kKyonex = 1u << 15;
// Selects noise whatever the format bits say.
constexpr u32 kSsctl = 1u << 10;
constexpr u32 kLpctl = 1u << 9;
// Lives in register 0x14, not 0x00, which is why a write to either register has to choose the
// routines again.
constexpr u32 kLpslnk = 1u << 14;
// Lives in register 0x28. While set, the level and the envelope count as no attenuation; the send
// levels and the pan still apply.
constexpr u32 kVoff = 1u << 6;

using StepFn = Mixer::Channel::StepFn;
using C = Mixer::Channel;

// One routine per combination of loop mode (row) and LPSLNK (column), so that the per-sample code
// has no test for either. choose_routines treats the four as a flat run, 2 x loop + link, and
// depends on this order.
template <Mixer::PcmsType F>
constexpr StepFn kStreamSteps[2][2] = {
    {&C::stream_step_of<F, false, false>, &C::stream_step_of<F, false, true>},
    {&C::stream_step_of<F, true, false>, &C::stream_step_of<F, true, true>},
};

// By format, loop mode and LPSLNK.
const StepFn* const kStreamStepTable[5] = {
    &kStreamSteps<Mixer::PCM16>[0][0], &kStreamSteps<Mixer::PCM8>[0][0],
    &kStreamSteps<Mixer::ADPCM>[0][0], &kStreamSteps<Mixer::ADPCM_STREAM>[0][0],
    &kStreamSteps<Mixer::NOISE>[0][0]};

// Indexed by format(), like the table above, so both must stay in the order of the PcmsType
// values.
const StepFn kInitialTable[5] = {
    &C::step_decode_initial_of<Mixer::PCM16>, &C::step_decode_initial_of<Mixer::PCM8>,
    &C::step_decode_initial_of<Mixer::ADPCM>, &C::step_decode_initial_of<Mixer::ADPCM_STREAM>,
    &C::step_decode_initial_of<Mixer::NOISE>};

// The mask wraps the address inside sound RAM and drops bit 0, so the two bytes read are always a
// whole halfword within it. The copy takes them in the host's byte order.
inline i16 aram16(const u8* aram, u32 byte) {
    i16 v;
    std::memcpy(&v, aram + (byte & (Mixer::kRamMask & ~1u)), 2);
    return v;
}

inline i32 clamp16(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, -32768, 32767));
}

// One voice of the output stage: the vector path computes exactly this, eight voices at once.
inline void output_lane(Mixer::Lanes& v, u32 i, int& left, int& right, int& send) {
    i32 x = v.x[i];
    if (v.filtered[i]) {
        const i64 residue = v.residue[i] & v.residue_mask[i];
        // A second-order recursion on the last two outputs, with coefficients of 30 fraction bits.
        // The input is subtracted, which is why a filtered voice comes out inverted.
        const i64 acc = i64{v.a[i]} * v.y1[i] + i64{v.b[i]} * v.y2[i] - i64{v.d[i]} * x - residue;
        // Keeps the fraction that the shift by 30 throws away, negated; subtracting it in the next
        // sample adds it back, so rounding does not pile up in one direction. The mask decides
        // whether a voice carries it over.
        v.residue[i] = static_cast<i32>(-(acc & 0x3FFFFFFF));
        // y1 must move to y2 before it is overwritten by the new output, which is held to signed
        // 20 bits.
        v.y2[i] = v.y1[i];
        x = static_cast<i32>(std::clamp<i64>(acc >> 30, -0x80000, 0x7FFFF));
        v.y1[i] = x;
    }
    // The envelope's and the level's attenuations add up to the table's last entry, 0.
    const i32* const gain = lanes::kGain.v + v.e[i];
    // A gain near 32768 times a 20-bit input needs about 35 bits, more than an int holds.
    const i64 wide = x;
    left = static_cast<int>((gain[v.att_left[i]] * wide) >> 19);
    right = static_cast<int>((gain[v.att_right[i]] * wide) >> 19);
    // Shifted 4 bits less than the dry outputs, so the send keeps the 20-bit scale.
    send = static_cast<int>((gain[v.att_send[i]] * wide) >> 15);
}

}  // namespace

namespace lanes {

// Twice the length of the level table, with the upper half filled from its last entry. Envelope
// and level are each at most 255, so their sum, at most 510, is a valid index without a check: 200
// + 100 reads entry 300, silence.
const WideGain kGain = [] {
    WideGain g{};
    for (u32 i = 0; i < 256; ++i) g.v[i] = kTlLut[i];
    for (u32 i = 256; i < 512; ++i) g.v[i] = kTlLut[255];
    return g;
}();

}  // namespace lanes

// Leaves magnitudes up to 24576 alone and squeezes the rest into 24576 to 32767. The table holds,
// for each output step, the smallest excess that reaches it; the search finds the last entry not
// above d. Its first entry must not exceed 1, the smallest d, or k would wrap below zero.
i32 soft_clip_value(i32 v) {
    // Negated as unsigned, so that INT32_MIN has a magnitude too.
    const u32 mag = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
    if (mag <= 24576) return v;
    const u32 d = mag - 24576;
    const u32 k =
        static_cast<u32>(std::upper_bound(kSoftClipFrom, kSoftClipFrom + 8192, d) - kSoftClipFrom) -
        1;
    const i32 out = static_cast<i32>(24576 + k);
    return v < 0 ? -out : out;
}

// ---- channels ----------------------------------------------------------------------------

u32 Mixer::Channel::format() const {
    // The SSCTL bit outranks the two format bits, which then have no effect on the routines.
    const u32 r0 = reg(0x00);
    return (r0 & kSsctl) ? NOISE : (r0 >> 7) & 3;
}

void Mixer::Channel::choose_routines() {
    const u32 f = format();
    const u32 loop = (reg(0x00) & kLpctl) ? 1 : 0;
    const u32 link = (reg(0x14) & kLpslnk) ? 1 : 0;
    stream_step_fn = kStreamStepTable[f][2 * loop + link];
    initial_fn = kInitialTable[f];
}

void Mixer::Channel::update_start() {
    // A 23-bit byte address: seven upper bits from register 0x00, sixteen from 0x04. For 16-bit
    // samples bit 0 is dropped so that every fetch is aligned.
    start = ((reg(0x00) & 0x7F) << 16) | reg(0x04);
    if (((reg(0x00) >> 7) & 3) == PCM16) start &= ~1u;
}

void Mixer::Channel::update_step() {
    const u32 r = reg(0x18);
    const u32 oct = (r >> 11) & 15;
    const u32 f = 0x400 | (r & 0x3FF);
    // OCT is a signed 4-bit octave and the step has 10 fraction bits. With FNS 0, OCT 0 gives
    // 0x400, one sample per output sample; OCT 1 gives 0x800, and OCT 15, octave -1, gives 0x200.
    step = oct < 8 ? f << oct : f >> (16 - oct);
}

void Mixer::Channel::update_attenuation() {
    const bool voff = reg(0x28) & kVoff;
    lanes->voff[col] = voff ? 1 : 0;
    const u32 tl = voff ? 0 : reg(0x28) >> 8;
    const u32 disdl = (reg(0x24) >> 8) & 15;
    const u32 dipan = reg(0x24) & 0x1F;
    const u32 base = kSendLevel[disdl] + tl;
    // The pan's low four bits are an extra attenuation for one side. Pan 0 reads the same entry as
    // a full send level of 15, pan 15 the same as a send level of 0.
    const u32 panned = base + kSendLevel[15 - (dipan & 15)];
    // An attenuation of 255 or more reaches the gain table's last entry, 0, whatever the
    // envelope adds: held at 255, the per-sample path indexes with one bound.
    const u32 near = std::min(base, 255u), far = std::min(panned, 255u);
    // Bit 4 chooses the side that is turned down: set, it is the right one.
    if (dipan & 0x10) {
        att_left = near;
        att_right = far;
    } else {
        att_left = far;
        att_right = near;
    }
    // The send to the DSP has its own level in register 0x20 and ignores DISDL and the pan, but
    // shares the total level.
    att_send = std::min(kSendLevel[(reg(0x20) >> 4) & 15] + tl, 255u);
    // The output stage reads the copies in the lanes, so they must change together with the
    // channel's own fields.
    lanes->att_left[col] = static_cast<i32>(att_left);
    lanes->att_right[col] = static_cast<i32>(att_right);
    lanes->att_send[col] = static_cast<i32>(att_send);
}

void Mixer::Channel::reg_write(u32 offset, u32 size) {
    if (offset & 2) return;  // upper halves of the 32-bit slots hold nothing
    switch (offset & 0x7C) {
        case 0x00:
            choose_routines();
            if (offset == 0 || size == 2) update_start();
            if ((offset == 1 || size == 2) && (reg(0x00) & kKyonex)) {
                // KYONEX is a trigger, not a state: it is cleared before the voices are scanned,
                // so it reads back as 0 and a later write to the low byte cannot fire it again.
                regs[1] &= static_cast<u8>(~(kKyonex >> 8));
                owner->key_on_off();
            }
            break;
        case 0x04:
            update_start();
            break;
        case 0x08:
        case 0x0C:
            loop_start = reg(0x08);
            loop_end = reg(0x0C);
            break;
        case 0x10:
            update_aeg();
            break;
        case 0x14:
            choose_routines();
            update_aeg();
            break;
        case 0x18:
            update_step();
            // The envelope rates are scaled by pitch, so a new OCT or FNS changes them as well.
            update_aeg();
            break;
        case 0x1C:
            update_lfo(false);
            break;
        case 0x20:
            if (offset == 0x20) {
                send_to = reg(0x20) & 15;
                update_attenuation();
            }
            break;
        case 0x24:
            update_attenuation();
            break;
        case 0x28:
            // A byte write to 0x29 touches only the total level, so the filter's derived values
            // are left as they are.
            if (offset == 0x28 || size == 2) update_feg();
            update_attenuation();
            break;
        case 0x2C:
        case 0x30:
        case 0x34:
        case 0x38:
        case 0x3C:
        case 0x40:
        case 0x44:
            update_feg();
            break;
        default:
            break;
    }
}

void Mixer::Channel::key_on() {
    set_active(true);
    aeg_level() = kAegKeyOn;
    aeg_state = kAttack;
    feg_state = 0;
    // FLV0 is a 13-bit level, held with 16 fraction bits like the amplitude envelope. It has to be
    // in place before the refresh and the coefficients that follow.
    feg_value = (reg(0x2C) & 0x1FFF) << 16;
    feg_refresh();
    filter_coefficients();
    filter_clear();
    position = 0;
    phase() = 0;
    loop_passed = 0;
    // The ADPCM decoder starts from its smallest step size and a value of 0. Both, and the cleared
    // loop_saved, must be set before initial_fn, which already decodes the first two samples from
    // them.
    adpcm_step = 127;
    s0() = 0;
    loop_adpcm_step = loop_adpcm_value = 0;
    loop_saved = 0;
    initial_fn(*this);
    ++owner->key_ons;
}

void Mixer::Channel::key_off() {
    // The voice stays active and keeps sounding until the envelope has run out. Release is also
    // the state that lets the next KYONEX start it again.
    aeg_state = kRelease;
    feg_state = 3;
    feg_refresh();
    clear_keyonb();
    ++owner->key_offs;
}

void Mixer::Channel::end_voice() {
    position = 0;
    // Reports the end through the same flag as a passed loop end, for the status register to show.
    loop_passed = 1;
    set_active(false);
    aeg_state = kRelease;
    aeg_level() = kAegSilent;
    // Without this the next KYONEX, written for any voice, would find KYONB set on a voice in
    // release and start it again.
    clear_keyonb();
}

[[gnu::always_inline]] inline u32 Mixer::Channel::partner(u32 p, u32 end) const {
    // The second sample for interpolation. At the last sample before the end it is the loop start:
    // with a loop from 0 to 64, position 63 pairs with 0. If the end is not above the loop start
    // there is nothing to wrap to and p + 1 is used.
    return (p + 1 >= end && end > loop_start) ? loop_start : p + 1;
}

// Both samples read before either is stored: a store into the lanes could otherwise be taken
// to change `start` or the loop points, and have them read again.
template <Mixer::PcmsType F>
[[gnu::always_inline]] inline void Mixer::Channel::fetch_pcm(u32 p, u32 end, i32& a, i32& b) const {
    if constexpr (F == PCM16) {
        a = aram16(ram, start + 2 * p);
        b = aram16(ram, start + 2 * partner(p, end));
    } else {
        // Scaled by 256 so that 8-bit samples cover the same range as 16-bit ones: -128 becomes
        // -32768.
        a = static_cast<i8>(ram[(start + p) & kRamMask]) * 256;
        b = static_cast<i8>(ram[(start + partner(p, end)) & kRamMask]) * 256;
    }
}

template <Mixer::PcmsType F>
[[gnu::always_inline]] inline void Mixer::Channel::fetch_pcm(u32 p, u32 end) {
    i32 a, b;
    fetch_pcm<F>(p, end, a, b);
    s0() = a;
    s1() = b;
}

[[gnu::always_inline]] inline void Mixer::Channel::draw_noise() {
    // A linear congruential generator modulo 2^32, stepped twice for two independent interpolation
    // points. The upper half is used because the low bits of such a generator repeat after short
    // cycles.
    noise = noise * 1103515245u + 12345u;
    s0() = static_cast<i32>(noise) >> 16;
    noise = noise * 1103515245u + 12345u;
    s1() = static_cast<i32>(noise) >> 16;
}

namespace {

// Nibble `k` of the sample at `start` in sound RAM `ram`, decoded onto the state.
[[gnu::always_inline]] inline void adpcm_nibble(const u8* ram, u32 start, u32 k, i32& step_size,
                                                i32& value) {
    // The byte address wraps inside sound RAM like every other sample fetch.
    const u8 byte = ram[(start + k / 2) & Mixer::kRamMask];
    const u32 nibble = (byte >> ((k & 1) * 4)) & 15;  // low nibble first
    const u32 m = nibble & 7;
    // The low three bits give the size of the change and bit 3 its sign. The change uses the step
    // size from before this nibble; the step is adapted only afterwards, so the two lines cannot
    // trade places.
    const i32 d = std::min((kAdpcmScale[m] * step_size) >> 3, 0x7FFF);
    value = std::clamp((nibble & 8) ? value - d : value + d, -0x8000, 0x7FFF);
    step_size = std::clamp((kAdpcmQs[m] * step_size) >> 8, 127, 0x6000);
}

}  // namespace

// Inlined with its state in registers: up to three nibbles a sample at high pitch.
template <Mixer::PcmsType F>
[[gnu::always_inline]] inline void Mixer::Channel::adpcm_decode(u32 k, i32& step_size, i32& value) {
    if constexpr (F == ADPCM) {
        // The decoder state on first reaching the loop start is kept and put back on each return,
        // so every pass decodes to the same samples. The streaming format skips this and carries
        // its state through the loop.
        if (k == loop_start) {
            if (loop_saved) {
                step_size = loop_adpcm_step;
                value = loop_adpcm_value;
            } else {
                loop_adpcm_step = step_size;
                loop_adpcm_value = value;
                loop_saved = 1;
            }
        }
    }
    adpcm_nibble(ram, start, k, step_size, value);
}

template <Mixer::PcmsType F, bool Partner>
[[gnu::always_inline]] inline void Mixer::Channel::step_decode_sample(u32 p) {
    // Both nibbles come from sound RAM as it is now: the partner decoded at the last step may
    // have been rewritten since (a stream refilled just behind the play position).
    i32 s = adpcm_step;
    i32 value = s0();
    adpcm_decode<F>(p, s, value);
    s0() = value;
    // The state is stored after sample p only. The partner is decoded on the local copies, since
    // the next step decodes that nibble again and would otherwise apply it twice.
    adpcm_step = s;
    if constexpr (Partner) {
        // Streams end on a multiple of four samples: a loop end of 61 becomes 64.
        const u32 end = F == ADPCM_STREAM ? (loop_end + 3) & ~3u : loop_end;
        adpcm_decode<F>(partner(p, end), s, value);
        s1() = value;
    }
}

template <Mixer::PcmsType F>
void Mixer::Channel::step_decode_initial() {
    if constexpr (F == PCM16) {
        fetch_pcm<PCM16>(0, loop_end);
    } else if constexpr (F == PCM8) {
        fetch_pcm<PCM8>(0, loop_end);
    } else if constexpr (F == ADPCM) {
        step_decode_sample<ADPCM, true>(0);
    } else if constexpr (F == ADPCM_STREAM) {
        // The first byte's two nibbles, without the loop-start bookkeeping.
        i32 s = adpcm_step;
        i32 value = s0();
        adpcm_decode<ADPCM_STREAM>(0, s, value);
        s0() = value;
        // Stored between the two nibbles, as the second one is only a look-ahead.
        adpcm_step = s;
        adpcm_decode<ADPCM_STREAM>(1, s, value);
        s1() = value;
    } else {
        draw_noise();
    }
}

template <Mixer::PcmsType F, bool Loop, bool Lpslnk>
void Mixer::Channel::stream_step() {
    // plfo scales the step in 1/1024, and the sum keeps 10 fraction bits. From phase 0x300 a step
    // of 0x600 at plfo 1024 gives 0x900: the voice moves 2 samples and the phase becomes 0x100.
    const u32 next = phase() + ((static_cast<u32>(lfo.plfo) * step) >> 10);
    phase() = next & 0x3FF;
    const u32 count = next >> 10;
    const u32 end = F == ADPCM_STREAM ? (loop_end + 3) & ~3u : loop_end;
    const u32 target = position + count;
    if (target < end) {
        // Short of the loop end, as almost every step is: no loop to run, and for PCM no
        // branch on whether the voice moved at all (at most pitches that is a coin toss).
        if constexpr (Lpslnk) {
            // With LPSLNK the attack is cut off when the voice reaches the loop start, however far
            // the level has come.
            if (count != 0 && aeg_state == kAttack && target >= loop_start) aeg_state = kDecay1;
        }
        if constexpr (F == PCM16 || F == PCM8) {
            i32 a, b;
            fetch_pcm<F>(target, end, a, b);
            // Samples are latched as the voice reaches them: sound RAM rewritten under a voice
            // that stands still is not heard until it moves on.
            i32 &was0 = s0(), &was1 = s1();
            was0 = count != 0 ? a : was0;
            was1 = count != 0 ? b : was1;
            position = target;
        } else {
            // A voice that has not moved must leave the decoder alone: decoding the same nibble
            // again would advance its state.
            if (count == 0) return;
            if constexpr (F == ADPCM || F == ADPCM_STREAM) {
                // The decoder must see every nibble, also those skipped over at high pitch.
                // The nibbles skipped over with the decoder's state and the sample's address in
                // locals: stored back every nibble, the state would lengthen the chain from one
                // nibble to the next by a store and its reload. Only the loop start does more.
                if (position + 1 < target) {
                    const u8* const aram = ram;
                    const u32 base = start, ls = loop_start;
                    i32 step_size = adpcm_step, value = s0();
                    for (u32 p = position + 1; p < target; ++p) {
                        if (F == ADPCM && p == ls)
                            adpcm_decode<F>(p, step_size, value);
                        else
                            adpcm_nibble(aram, base, p, step_size, value);
                    }
                    // Written back before step_decode_sample, which takes its starting state from
                    // these fields.
                    adpcm_step = step_size;
                    s0() = value;
                }
                position = target;
                step_decode_sample<F, true>(target);
            } else {
                position = target;
                draw_noise();
            }
        }
        return;
    }
    if (count == 0) return;
    // Near the end the voice moves one sample at a time, because one step at high pitch can pass a
    // short loop's end several times.
    for (u32 n = count; n > 0; --n) {
        ++position;
        if constexpr (Lpslnk) {
            if (aeg_state == kAttack && position >= loop_start) aeg_state = kDecay1;
        }
        if (position >= end) {
            if (loop_start <= end) {
                if constexpr (Loop) {
                    loop_passed = 1;
                    position = loop_start;
                } else {
                    end_voice();
                    return;
                }
            } else if (position >= loop_start) {
                // With the loop start beyond the end, the voice plays on past the end and stops at
                // the loop start, even in loop mode.
                end_voice();
                return;
            }
        }
        if constexpr (F == ADPCM || F == ADPCM_STREAM) {
            // Nibbles passed over still have to go through the decoder. The last one is left to
            // step_decode_sample below, which also finds its partner.
            if (n > 1) {
                adpcm_decode<F>(position, adpcm_step, s0());
                s1() = 0;
            }
        }
    }
    if constexpr (F == PCM16) {
        fetch_pcm<PCM16>(position, end);
    } else if constexpr (F == PCM8) {
        fetch_pcm<PCM8>(position, end);
    } else if constexpr (F == ADPCM || F == ADPCM_STREAM) {
        step_decode_sample<F, true>(position);
    } else {
        draw_noise();
    }
}

[[gnu::always_inline]] inline void Mixer::Channel::step_input() const {
    const i32 ph = static_cast<i32>(phase() & 0x3FF);
    // Linear interpolation by the 10-bit phase: at phase 0x200 both samples count half.
    const i32 x = (((0x400 - ph) * s0()) >> 10) + ((s1() * ph) >> 10);
    lanes->x[col] = x * 16;  // 20 bits from here on
    // The level has 16 fraction bits and ten whole ones; dropping 18 leaves the 8-bit table index,
    // so attenuation 0x40 is index 16. The sum with the LFO is capped to keep within the gain
    // table.
    const u32 e = std::min<u32>(255, lfo.alfo + (static_cast<u32>(aeg_level()) >> 18));
    lanes->e[col] = static_cast<i32>(voff() ? 0 : e);
}

[[gnu::always_inline]] inline void Mixer::Channel::step_envelopes() {
    aeg_step();
    // `active` is tested after the amplitude envelope, which may just have ended the voice.
    if (active && filter_on) feg_step();
}

[[gnu::always_inline]] inline void Mixer::Channel::step_stream() {
    // The stream moves with the LFO value of the previous sample; the LFO steps afterwards and
    // sets the value for the next one.
    stream_step_fn(*this);
    if (lfo.step_lfo()) lfo_out();
}

inline void Mixer::Channel::step_channel(int& left, int& right, int& send) {
    step_input();
    output_lane(*lanes, col, left, right, send);
    step_envelopes();
    if (active) step_stream();
}

void Mixer::Channel::step_mix(int& left, int& right) {
    int l = 0, r = 0, send = 0;
    // sample() has already counted this sample, so its index is one less than the counter.
    if (owner->probe_ && owner->probe_->covers(owner->samples - 1)) {
        const Probe::VoiceBefore before{position,          s0(),     s1(), phase() & 0x3FF,
                                        aeg_level() >> 16, aeg_state};
        step_channel(l, r, send);
        owner->probe_->voice_line(*this, before, l, r, send);
    } else {
        step_channel(l, r, send);
    }
    left += l;
    right += r;
    owner->mixs[send_to] += send;
}

// ---- the mixer ---------------------------------------------------------------------------

Mixer::Mixer(u8* regs, u8* aram)
    : regs(regs),
      aram(aram),
      channels(new Channel[kChannels]),
      lanes(new Lanes{}),
      vector_(vector_unit_present()),
      probe_(Probe::get()) {
    dsp_reset();
    // The registers are replayed here, so the memory behind `regs` must hold valid contents before
    // a Mixer is built on it.
    reset();
}

bool Mixer::vector_unit_present() {
    return __builtin_cpu_supports("avx2");
}

// Returns what is really in force: asking for the vector path on a processor without AVX2 gives
// false and the scalar path.
bool Mixer::use_vector_unit(bool on) {
    vector_ = on && vector_unit_present();
    return vector_;
}

Mixer::~Mixer() = default;

void Mixer::channels_free() {
    // channels_init fills the existing array and does not allocate one, so no sampling, reset or
    // register write may follow this.
    channels.reset();
}

void Mixer::channels_init() {
    // Every record is in place before any register is replayed: a replayed KYONEX reaches all
    // 64 voices.
    *lanes = Lanes{};
    for (u32 i = 0; i < kChannels; ++i) {
        Channel& ch = channels[i];
        ch = Channel{};
        // The LFO needs a valid row before the replay below reaches register 0x1C.
        ch.lfo.plfo_row = kPlfoScales[0];
        ch.owner = this;
        ch.lanes = lanes.get();
        ch.col = static_cast<u16>(i);
        ch.ram = aram;
        ch.regs = regs + i * kChannelStride;
        ch.index = i;
        ch.choose_routines();
    }
    for (u32 i = 0; i < kChannels; ++i) {
        Channel& ch = channels[i];
        for (u32 off = 0; off < kChannelStride; off += 2) ch.reg_write(off, 2);
        // A replayed KYONEX may have started voices, so each one is silenced after its own replay.
        // With KYONB cleared here, a KYONEX replayed for a later voice cannot start it again.
        ch.set_active(false);
        ch.aeg_state = kRelease;
        ch.aeg_level() = kAegSilent;
        ch.position = 0;
        ch.clear_keyonb();
    }
}

void Mixer::reset() {
    dsp_reset();
    channels_init();
    // Cleared last, since the replay can count key-ons of its own.
    key_ons = key_offs = samples = nonzero_samples = 0;
}

void Mixer::key_on_off() {
    // Every voice's KYONB is sampled now: a voice keys on or off only at a KYONEX write.
    for (u32 i = 0; i < kChannels; ++i) {
        Channel& ch = channels[i];
        const bool keyonb = ch.regs[1] & 0x40;
        // KYONB on a voice that is already sounding does not restart it, and key-off does nothing
        // to one already in release.
        if (keyonb && ch.aeg_state == kRelease)
            ch.key_on();
        else if (!keyonb && ch.aeg_state != kRelease)
            ch.key_off();
    }
}

void Mixer::channel_reg_written(u32 channel, u32 offset, u32 size) {
    // The register bytes must be stored before this call: the handlers take their values from the
    // register memory, not from an argument.
    channel %= kChannels;
    if (probe_ && probe_->covers(samples))
        probe_->write_line(channel, offset & 0x7F, size,
                           reg(channel * kChannelStride + (offset & 0x7E)), samples);
    channels[channel].reg_write(offset & 0x7F, size);
}

// Brings a status register up to date just before it is read. Bits 8-13 of register 0x280C choose
// the voice that 0x2810 and 0x2814 report.
void Mixer::common_reg_read(u32 offset, bool byte) {
    switch (offset) {
        case 0x2808:
        case 0x2809:
            set_reg16(0x2808, (reg(0x2808) & ~0x1F00u) | 0x0900);
            break;
        case 0x2810:
        case 0x2811: {
            Channel& ch = channels[(reg(0x280C) >> 8) & 0x3F];
            const u32 att = static_cast<u32>(ch.aeg_level()) >> 16;
            // Attenuations from 0x3C0 up read as 0x1FFF, lower ones as they are.
            const u32 eg = att > 0x3BF ? 0x1FFF : att;
            set_reg16(0x2810, (u32{ch.loop_passed} << 15) |
                                  ((static_cast<u32>(ch.aeg_state) & 3) << 13) | eg);
            // Reading the loop flag clears it. A byte read at 0x2810 does not return bit 15, so it
            // must not use the flag up.
            if (!(byte && offset == 0x2810)) ch.loop_passed = 0;
            break;
        }
        case 0x2814:
        case 0x2815: {
            const Channel& ch = channels[(reg(0x280C) >> 8) & 0x3F];
            u32 ca = ch.position;
            // The reported position stops three short of the loop end: with an end of 64, position
            // 63 reads as 61. The test on 3 keeps the subtraction from going below 1.
            if (ch.loop_end > ch.loop_start && ch.loop_end > 3)
                ca = std::min(ch.position, ch.loop_end - 3);
            set_reg16(0x2814, ca & 0xFFFF);
            break;
        }
        default:
            break;
    }
}

void Mixer::mix_lanes_scalar(int& left, int& right) {
    Lanes& v = *lanes;
    for (u32 i = 0; i < kChannels; ++i) {
        // Idle lanes are skipped and keep an old send value, which does no harm because sample()
        // adds up the sends of active voices only.
        if (!v.live[i]) continue;
        int l, r;
        output_lane(v, i, l, r, v.send[i]);
        left += l;
        right += r;
    }
}

u32 Mixer::active_channels() const {
    u32 n = 0;
    for (u32 i = 0; i < kChannels; ++i) n += channels[i].active;
    return n;
}

void Mixer::sample(i16& out_left, i16& out_right) {
    ++samples;
    const u64 index = samples - 1;
    const bool probed = probe_ && probe_->covers(index);
    if (probed) probe_->changes(regs);

    int left = 0, right = 0;
    std::memset(mixs, 0, sizeof mixs);
    if (probed) {
        // While probing, each voice runs all its stages in turn, so that its state before and
        // after can be written as one line.
        for (u32 i = 0; i < kChannels; ++i)
            if (channels[i].active) channels[i].step_mix(left, right);
    } else {
        // Every voice's filter input, then the output stage over all of them, then every voice's
        // envelopes and sample stream. A voice's steps keep their order; voices are independent.
        Channel* const voices = channels.get();
        Lanes& v = *lanes;
        if (vector_) {
            // The vector routine also computes the inputs, which is why step_input is called only
            // on the scalar side.
            lanes::mix_avx2(v, left, right);
        } else {
            for (u32 i = 0; i < kChannels; ++i)
                if (voices[i].active) voices[i].step_input();
            mix_lanes_scalar(left, right);
        }
        for (u32 i = 0; i < kChannels; ++i) {
            Channel& ch = voices[i];
            if (!ch.active) continue;
            // Taken before the envelope step, so a voice that ends in this sample still
            // contributes its last output to the DSP.
            mixs[ch.send_to] += v.send[i];
            ch.step_envelopes();
            if (ch.active) ch.step_stream();
        }
    }
    const int dry_left = left, dry_right = right;

    std::memset(regs + kExts, 0, 8);
    dsp_step();
    if (!dsp_stopped) {
        for (u32 i = 0; i < 16; ++i) {
            const u32 w = reg(kEffectOut + 4 * i);
            // The effect outputs are signed 16-bit values, and the register read has to be
            // sign-extended.
            const i32 efreg = static_cast<i16>(reg(kEfreg + 4 * i));
            const i32 g = (efreg * kVolumeLut[(w >> 8) & 15]) >> 15;
            const i32 h = (g * kVolumeLut[15 - (w & 15)]) >> 15;
            // As for the voices, bit 4 leaves the left side at the send level and turns the right
            // one down by the pan.
            if (w & 0x10) {
                left += g;
                right += h;
            } else {
                left += h;
                right += g;
            }
        }
    }
    if (probed) probe_->sample_line(index, dry_left, dry_right, left - dry_left, right - dry_right);

    // The sum of loud voices exceeds 32 bits once scaled: the master step works in 64.
    const u32 master = reg(kMasterReg);
    i64 l = left, r = right;
    // Bit 15 makes the output mono, with the average of both sides on each.
    if (master & 0x8000) l = r = (l + r) >> 1;
    const i64 volume = kVolumeLut[master & 15];
    l = (volume * l) >> 15;
    r = (volume * r) >> 15;
    // Bit 8 lowers the output to a quarter, about 12 dB.
    if (master & 0x100) {
        l >>= 2;
        r >>= 2;
    }
    // Narrowed by clamping, because the conversions to 32 bits below would otherwise wrap a very
    // loud sum to the wrong sign.
    l = std::clamp<i64>(l, INT32_MIN, INT32_MAX);
    r = std::clamp<i64>(r, INT32_MIN, INT32_MAX);
    // The setting is read through the pointer on each sample, so a change takes effect at once.
    // With no pointer, or false behind it, loud output meets the hard limit below instead.
    if (soft_clip && *soft_clip) {
        l = soft_clip_value(static_cast<i32>(l));
        r = soft_clip_value(static_cast<i32>(r));
    }
    const i32 ol = clamp16(l), orr = clamp16(r);
    if (ol || orr) ++nonzero_samples;
    out_left = static_cast<i16>(ol);
    out_right = static_cast<i16>(orr);
}

}  // namespace vesta::aica
