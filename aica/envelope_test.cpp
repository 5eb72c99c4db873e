// The voices' amplitude envelope, filter envelope, resonant filter and LFO.
#include <gtest/gtest.h>

#include <cmath>

#include "aica/mixer.h"
#include "aica/mixer_test_util.h"
#include "aica/tables.h"

namespace vesta::aica {
namespace {

using test::MixerRig;
using test::VoiceSetup;

// ---- rates ----------------------------------------------------------------------------------

TEST(EnvelopeRate, KeyScaling) {
    struct Case {
        u32 krs, oct, fns, r, rate;
    };
    // The rows expect 2R + 2 x ((OCT xor 8) + KRS) - 16 + FNS bit 9, apart from KRS 15, which
    // switches the scaling off. KRS 14, OCT 7, FNS 0x3FF and R 31 would give 62 + 58 - 16 + 1 =
    // 105, so the last limit, 63, applies.
    const Case cases[] = {
        {15, 7, 0x3FF, 5, 10},  // KRS 15: 2R whatever the pitch
        {0, 0, 0x200, 0, 1},    // FNS bit 9 adds one
        {0, 0, 0x200, 1, 3},    {0, 0, 0, 0, 0},
        {0, 8, 0, 3, 6},         // octave -8: the scaling term bottoms out at 16
        {3, 7, 0, 4, 28},        // 8 + 2 x (15 + 3) - 16 = 28
        {14, 7, 0x3FF, 31, 63},  // saturates
        {1, 2, 0x100, 2, 10},    // 4 + 2 x (10 + 1) - 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "KRS " << c.krs << " OCT " << c.oct << " FNS " << c.fns << " R " << c.r);
        MixerRig rig;
        // KRS sits at bit 10 of register 0x14, while OCT and FNS share register 0x18. Both are
        // written before rate() is asked, and no voice has to be keyed on for it.
        rig.ch(0, 0x14, c.krs << 10);
        rig.ch(0, 0x18, (c.oct << 11) | c.fns);
        EXPECT_EQ(rig.voice(0).rate(c.r), c.rate);
    }
}

// ---- amplitude envelope ---------------------------------------------------------------------

TEST(EnvelopeAeg, InstantAndFrozenAttacks) {
    MixerRig rig;
    VoiceSetup v;
    v.ar = 31;
    v.start(rig, 0);
    // Key-on by itself only loads the starting attenuation; the first sample is what runs the
    // envelope, here all the way to 0 and into decay 1.
    EXPECT_EQ(rig.voice(0).aeg_level(), Mixer::kAegKeyOn);
    rig.sample();
    EXPECT_EQ(rig.voice(0).aeg_level(), 0);
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kDecay1);

    v.ar = 0;  // no key scaling: rate 0 never moves
    v.start(rig, 1);
    for (int i = 0; i < 2000; ++i) rig.sample();
    EXPECT_EQ(rig.voice(1).aeg_level(), Mixer::kAegKeyOn);
    EXPECT_EQ(rig.voice(1).aeg_state, Mixer::kAttack);
}

// The attack shrinks the attenuation in proportion to itself, so its length is logarithmic:
// falling from 640 to 1 takes ln 640, about 6.46, time constants. The table entry, divided by
// 65536, is that time constant in samples.
TEST(EnvelopeAeg, AttackTakesLn640TimesItsDivisor) {
    for (u32 ar : {12u, 15u, 20u}) {
        SCOPED_TRACE(ar);
        MixerRig rig;
        VoiceSetup v;
        v.ar = ar;
        v.start(rig, 0);
        int n = 0;
        // The bound on n turns an attack that never finishes into a failed comparison instead of a
        // hang.
        while (rig.voice(0).aeg_state == Mixer::kAttack && n < 100000) {
            rig.sample();
            ++n;
        }
        const double expect = std::log(640.0) * kAegAttackSps[2 * ar] / 65536.0;
        // Two percent plus two samples leaves room for the whole-number steps of the real envelope
        // against the continuous formula.
        EXPECT_NEAR(n, expect, expect * 0.02 + 2);
    }
}

// Both decays add a constant to the attenuation on each sample, so their lengths follow from a
// division. The level is held with 16 fraction bits, which is why attenuation 128 appears as 128
// << 16.
TEST(EnvelopeAeg, DecaysAreLinearInAttenuation) {
    MixerRig rig;
    VoiceSetup v;
    v.d1r = 20;  // rate 40: 8951 per sample
    v.dl = 4;    // to attenuation 128
    v.d2r = 24;  // rate 48: 35389 per sample
    v.start(rig, 0);
    rig.sample();  // the attack
    int decay1 = 0;
    while (rig.voice(0).aeg_state == Mixer::kDecay1) {
        rig.sample();
        ++decay1;
    }
    // 8388608 / 8951 is 937.2, so step 937 is still short of the decay level and step 938 passes
    // it.
    EXPECT_EQ(decay1, static_cast<int>((128u << 16) / 8951 + 1));
    int decay2 = 0;
    while (rig.voice(0).aeg_state == Mixer::kDecay2) {
        rig.sample();
        ++decay2;
    }
    // Decay 2 starts from where decay 1 really stopped, 8951 x 938 = 8396038, a little past the
    // decay level, not from the level itself.
    const i32 from = 8951 * decay1;
    // Decay 2 ends at the first step beyond 0x3FEFFFF, that is at attenuation 0x3FF: (67043327 -
    // 8396038) / 35389 is 1657.2, so 1658 steps.
    EXPECT_EQ(decay2, (0x3FEFFFF - from) / 35389 + 1);
    // Full attenuation in decay 2: release, KYONB reads 0, still active for one more step.
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kRelease);
    EXPECT_EQ(rig.voice(0).aeg_level(), Mixer::kAegSilent);
    EXPECT_EQ(rig.reg(0x00) & 0x4000, 0u);
    EXPECT_EQ(rig.voice(0).active, 1);
    rig.sample();  // RR is 0, but full attenuation ends it at once
    EXPECT_EQ(rig.voice(0).active, 0);
}

// With D1R 0 the level cannot move, yet decay 1 still ends: its target is already met at
// attenuation 0. The state changes once a sample, so decay 1 is visible between the two.
TEST(EnvelopeAeg, ZeroDecayLevelGoesStraightToDecay2) {
    MixerRig rig;
    VoiceSetup v;
    v.dl = 0;
    v.d1r = 0;
    v.start(rig, 0);
    rig.sample();
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kDecay1);
    rig.sample();
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kDecay2);
}

TEST(EnvelopeAeg, ReleaseAfterKeyOffEndsTheVoice) {
    MixerRig rig;
    // A constant waveform makes the output follow the envelope alone, so the checks below need not
    // allow for the shape of the sound.
    rig.put16(0x10000, std::vector<i16>(64, 10000));
    VoiceSetup v;
    v.rr = 28;  // rate 56: 138340 per sample
    v.start(rig, 0);
    rig.sample();
    rig.ch(0, 0x00, v.reg0() | 0x8000);  // KYONB clear
    int n = 0;
    i16 last = 10000;
    while (rig.voice(0).active && n < 1000) {
        const i16 l = rig.sample().first;
        // Attenuation only grows during release, so no sample may be louder than the one before
        // it.
        EXPECT_LE(l, last);
        last = l;
        ++n;
    }
    // 67043327 / 138340 is 484.6, so the voice is dropped on step 485.
    EXPECT_EQ(n, (0x3FEFFFF / 138340) + 1);
    EXPECT_EQ(rig.voice(0).position, 0u);
    EXPECT_EQ(rig.sample().first, 0);
}

TEST(EnvelopeAeg, AttenuationStepsAreThreeEighthsOfADecibel) {
    // Attenuation 0x40 (>> 2: 16 steps of 0.375 dB = 6 dB) halves the level.
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 16000));
    VoiceSetup v;
    v.start(rig, 0);
    // The first sample still plays at the key-on attenuation, because output is computed before
    // the envelope steps; full level is heard from the second one.
    rig.sample();
    EXPECT_EQ(rig.sample().first, 16000);
    // Setting the level directly works for the very next sample, again because the output stage
    // reads it before the envelope moves. Decay 2 is set with it so that the attack does not act
    // on the new value.
    rig.voice(0).aeg_level() = 0x40 << 16;
    rig.voice(0).aeg_state = Mixer::kDecay2;
    EXPECT_EQ(rig.sample().first, 8000);
}

// ---- filter ---------------------------------------------------------------------------------

TEST(EnvelopeFilter, OnAndOff) {
    struct Case {
        bool lpoff;
        u32 flv, q;
        bool on;
    };
    // The bypass needs either LPOFF or both a neutral Q of 4 and cutoff levels of at least 0x1FF8.
    // The rows step just across each limit: Q 5 or level 0x1FF0 is enough to switch the filter on.
    const Case cases[] = {{true, 0x0100, 10, false}, {false, 0x1FF8, 4, false},
                          {false, 0x1FFF, 4, false}, {false, 0x1FF8, 5, true},
                          {false, 0x1FF0, 4, true},  {false, 0x0800, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "LPOFF " << c.lpoff << " FLV " << c.flv << " Q " << c.q);
        MixerRig rig;
        VoiceSetup v;
        v.lpoff = c.lpoff;
        for (u32& f : v.flv) f = c.flv;
        v.q = c.q;
        v.write(rig, 0);
        EXPECT_EQ(rig.voice(0).filter_on, c.on ? 1 : 0);
        if (c.on) {
            EXPECT_EQ(rig.voice(0).filter_q, kQTable[c.q]);
        }
    }
    // All five levels count: FLV4 below the top keeps the filter on.
    MixerRig rig;
    VoiceSetup v;
    v.lpoff = false;
    v.flv[4] = 0x1000;
    v.write(rig, 0);
    EXPECT_EQ(rig.voice(0).filter_on, 1);
}

// The filter subtracts its input, so a steady signal comes out with its sign turned. All five
// levels are equal to keep the cutoff still, and 4000 samples let the recursion settle.
TEST(EnvelopeFilter, AtRestTheOutputIsTheInputInverted) {
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 6000));
    VoiceSetup v;
    v.lpoff = false;
    for (u32& f : v.flv) f = 0x1A00;
    v.start(rig, 0);
    i16 l = 0;
    for (int i = 0; i < 4000; ++i) l = rig.sample().first;
    EXPECT_NEAR(l, -6000, 2);
}

// Root mean square of the samples from index `from` on, in raw 16-bit units. `from` must be below
// the size, since the difference of the two is the divisor.
double rms_of(const std::vector<i16>& v, std::size_t from) {
    double s = 0;
    for (std::size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

TEST(EnvelopeFilter, LowPassOnSoxTones) {
    // Cutoff exponent 10 (FLV 0x1400): a 100 Hz tone passes, an 8 kHz tone is cut by far more
    // than 20 dB; with the filter open both pass. sox makes the tones and measures the output.
    struct Case {
        const char* tone;
        u32 flv;
        double min_ratio, max_ratio;  // output RMS over input RMS
    };
    // 441 samples at 44100 Hz hold exactly one period of 100 Hz and 80 periods of 8 kHz, so the
    // tone can loop without a click that would add other frequencies. A ratio of 0.1 is 20 dB
    // down.
    const Case cases[] = {{"synth 441s sine 100", 0x1400, 0.8, 1.25},
                          {"synth 441s sine 8000", 0x1400, 0.0, 0.1},
                          {"synth 441s sine 8000", 0x1F00, 0.5, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tone << " FLV " << c.flv);
        const std::vector<i16> tone = test::sox_samples(std::string(c.tone) + " vol 0.4");
        MixerRig rig;
        rig.put16(0x10000, tone);
        VoiceSetup v;
        // The loop end is the tone's length, so 44100 output samples are 100 passes over it.
        v.lea = static_cast<u32>(tone.size());
        v.lpoff = false;
        for (u32& f : v.flv) f = c.flv;
        v.start(rig, 0);
        std::vector<i16> out, stereo;
        for (int i = 0; i < 44100; ++i) {
            const auto [l, r] = rig.sample();
            out.push_back(l);
            stereo.push_back(l);
            stereo.push_back(r);
        }
        test::TempDir dir;
        test::write_wav(dir.path + "/f.wav", stereo, 2);
        // sox reports RMS relative to full scale, hence the division of our own figure by 32768.
        const double ratio = test::sox_stat(dir.path + "/f.wav").rms / (rms_of(tone, 0) / 32768);
        EXPECT_GE(ratio, c.min_ratio);
        EXPECT_LE(ratio, c.max_ratio);
        // Our figure skips the first 4410 samples, where the filter is still settling; sox
        // measures all of them. The two must still agree within 0.01 of full scale.
        EXPECT_NEAR(rms_of(out, 4410) / 32768, test::sox_stat(dir.path + "/f.wav").rms, 0.01);
    }
}

TEST(EnvelopeFilter, EnvelopeMovesThroughItsLevels) {
    MixerRig rig;
    VoiceSetup v;
    v.lpoff = false;
    v.flv[0] = 0x1000;
    v.flv[1] = 0x1000;  // equal to FLV0: state 1 at the first step
    v.flv[2] = 0x0800;
    v.flv[3] = 0x0800;
    v.flv[4] = 0x1800;
    v.fd1r = 31;  // rate 62: 422706 per sample
    v.frr = 31;
    v.start(rig, 0);
    EXPECT_EQ(rig.voice(0).feg_value, 0x1000u << 16);
    rig.sample();
    EXPECT_EQ(rig.voice(0).feg_state, 1);
    int n = 0;
    // The comparison is for equality, which can only be met if the last step is cut short to land
    // exactly on the level.
    while (rig.voice(0).feg_value != (0x0800u << 16) && n < 10000) {
        rig.sample();
        ++n;
    }
    // Rounded up division: 134217728 / 422706 is 317.5, so 318 steps.
    EXPECT_EQ(n, static_cast<int>(((0x800u << 16) + 422705) / 422706));
    // Arriving at a level and leaving its state are separate steps: the value reached FLV2 in the
    // loop, and this sample notices it.
    rig.sample();
    EXPECT_EQ(rig.voice(0).feg_state, 2);
    rig.sample();
    EXPECT_EQ(rig.voice(0).feg_state, 2) << "states 2 and 3 hold";
    rig.ch(0, 0x00, v.reg0() | 0x8000);  // key-off: towards FLV4 at the release rate
    // The state changes with the register write itself, before any sample runs.
    EXPECT_EQ(rig.voice(0).feg_state, 3);
    rig.sample();
    EXPECT_EQ(rig.voice(0).feg_value, (0x0800u << 16) + 422706);
}

// ---- LFO ------------------------------------------------------------------------------------

u32 lfo_reg(bool lfore, u32 lfof, u32 plfows, u32 plfos, u32 alfows, u32 alfos) {
    return (lfore ? 1u << 15 : 0) | (lfof << 10) | (plfows << 8) | (plfos << 5) | (alfows << 3) |
           alfos;
}

TEST(EnvelopeLfo, Periods) {
    struct Case {
        u32 lfof;
        i32 period;
    };
    // The periods follow (8 - (LFOF & 3)) x (128 >> (LFOF >> 2)) - 4. LFOF 17 gives 7 x 8 - 4 =
    // 52, and LFOF 31 gives 5 x 1 - 4 = 1, the shortest.
    const Case cases[] = {{0, 1020}, {1, 892}, {3, 636}, {4, 508}, {30, 2}, {31, 1}, {17, 52}};
    for (const Case& c : cases) {
        MixerRig rig;
        rig.ch(0, 0x1C, lfo_reg(true, c.lfof, 0, 0, 0, 0));
        EXPECT_EQ(rig.voice(0).lfo.period, c.period) << c.lfof;
        EXPECT_EQ(rig.voice(0).lfo.countdown, c.period);
    }
}

TEST(EnvelopeLfo, NoiseStepsEverySampleAndPhaseSurvivesAWrite) {
    MixerRig rig;
    VoiceSetup v;
    v.lfo = lfo_reg(true, 0, 3, 0, 3, 0);  // both noise: every sample whatever LFOF says
    v.start(rig, 0);
    EXPECT_EQ(rig.voice(0).lfo.period, 1);
    for (int i = 0; i < 10; ++i) rig.sample();
    EXPECT_EQ(rig.voice(0).lfo.phase, 10);
    // LFORE clear: the phase stays, the countdown restarts.
    rig.ch(0, 0x1C, lfo_reg(false, 5, 0, 0, 0, 0));
    EXPECT_EQ(rig.voice(0).lfo.phase, 10);
    EXPECT_EQ(rig.voice(0).lfo.countdown, rig.voice(0).lfo.period);
    // LFOF 5 is low bits 1 and upper bits 1: 7 x 64 - 4 = 444 samples a phase step.
    EXPECT_EQ(rig.voice(0).lfo.period, (8 - 1) * 64 - 4);
    // LFORE set: back to phase 0.
    rig.ch(0, 0x1C, lfo_reg(true, 5, 0, 0, 0, 0));
    EXPECT_EQ(rig.voice(0).lfo.phase, 0);
    // Key-on does not reset it.
    for (int i = 0; i < 3 * 444; ++i) rig.sample();
    const u8 phase = rig.voice(0).lfo.phase;
    // The countdown restarted at 444 with the register write, so 3 x 444 samples are exactly three
    // phase steps.
    EXPECT_EQ(phase, 3);
    // Key-off has to come first: KYONEX starts a voice only when its envelope is in release.
    rig.ch(0, 0x00, v.reg0() | 0x8000);
    rig.ch(0, 0x00, v.reg0() | 0xC000);
    EXPECT_EQ(rig.voice(0).lfo.phase, phase);
}

TEST(EnvelopeLfo, SquarePitchLfoAlternatesTheStep) {
    MixerRig rig;
    VoiceSetup v;
    // The highest loop end keeps the position from wrapping during the 512 samples, so it can be
    // compared with a running sum.
    v.lea = 0xFFFF;
    v.lfo = lfo_reg(true, 31, 1, 7, 0, 0);  // a phase step a sample, square, depth 7
    v.start(rig, 0);
    EXPECT_EQ(rig.voice(0).lfo.plfo, 896);
    // Phase 0-127: 896/1024 of the step; 128-255: 1168/1024.
    u32 fixed = 0;  // the position in 1/1024 samples
    for (int i = 0; i < 512; ++i) {
        // The phase is read before the sample because a voice moves with the pitch LFO value left
        // by the previous sample and steps the LFO afterwards.
        const u32 phase_before = rig.voice(0).lfo.phase;
        rig.sample();
        fixed += phase_before < 128 ? 896 : 1168;
        ASSERT_EQ(rig.voice(0).position * 1024 + rig.voice(0).phase(), fixed) << i;
    }
}

TEST(EnvelopeLfo, AmplitudeLfoAttenuates) {
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 16000));
    VoiceSetup v;
    v.lfo = lfo_reg(true, 31, 0, 0, 1, 7);  // square amplitude LFO, shift 1: 0 or 127
    v.start(rig, 0);
    // The first sample is spent on the attack, so the recorded ones start at full level and differ
    // only by the LFO.
    rig.sample();
    std::vector<i16> out = rig.left(300);
    EXPECT_EQ(out[10], 16000);
    // Index 200 falls in the second half of the 256-step phase, where the square adds 127 to the
    // table index. The expected value repeats the output stage's arithmetic: the sample widened by
    // 16, multiplied by the gain, shifted down by 19.
    EXPECT_EQ(out[200], static_cast<i16>((i64{kTlLut[127]} * 16000 * 16) >> 19));
}

}  // namespace
}  // namespace vesta::aica
