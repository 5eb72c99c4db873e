// The voices: pitch, formats, loops, key-on and key-off, the output mix and the monitor
// registers; samples made by sox and output measured by sox where that is the truth.
#include "aica/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "aica/mixer_test_util.h"

namespace vesta::aica {
namespace {

using test::MixerRig;
using test::VoiceSetup;

std::vector<i16> ramp(u32 n, i32 first, i32 step) {
    std::vector<i16> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = static_cast<i16>(first + step * static_cast<i32>(i));
    return v;
}

// A Yamaha ADPCM encoder of the test's own (below).
std::vector<u8> adpcm_encode(const std::vector<i16>& pcm);

// ---- pitch ----------------------------------------------------------------------------------

TEST(MixerPitch, OctaveAndFraction) {
    struct Case {
        u32 oct, fns, step;
    };
    const Case cases[] = {{0, 0, 0x400},     {8, 0, 4},      {7, 0x3FF, 0x3FF80},
                          {1, 0x200, 0xC00}, {15, 0, 0x200}, {0xC, 0x3FF, 0x7F},
                          {3, 0, 0x2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "OCT " << c.oct << " FNS " << c.fns);
        MixerRig rig;
        rig.ch(5, 0x18, (c.oct << 11) | c.fns);
        EXPECT_EQ(rig.voice(5).step, c.step);
    }
}

TEST(MixerPitch, HalfSpeedInterpolates) {
    MixerRig rig;
    rig.put16(0x10000, ramp(64, 0, 1000));
    VoiceSetup v;
    v.oct = 15;  // -1: half a source sample per output sample
    v.start(rig, 0);
    rig.sample();  // the attack's first sample is quiet
    std::vector<i16> got = rig.left(6);
    // Positions 0.5, 1, 1.5, 2, ...
    EXPECT_EQ(got, (std::vector<i16>{500, 1000, 1500, 2000, 2500, 3000}));
}

// ---- loops and ends -------------------------------------------------------------------------

TEST(MixerLoop, LoopingVoiceWrapsAndInterpolatesTowardsTheLoopStart) {
    MixerRig rig;
    rig.put16(0x10000, {100, 200, 300, 400, 999});
    VoiceSetup v;
    v.lsa = 0;
    v.lea = 4;
    v.oct = 15;  // half speed: the sample between position 3 and the loop start is heard
    v.start(rig, 0);
    rig.sample();
    std::vector<u32> positions;
    std::vector<i16> out;
    for (int i = 0; i < 10; ++i) {
        positions.push_back(rig.voice(0).position);
        out.push_back(rig.sample().first);
    }
    EXPECT_EQ(positions, (std::vector<u32>{0, 1, 1, 2, 2, 3, 3, 0, 0, 1}));
    EXPECT_EQ(out, (std::vector<i16>{150, 200, 250, 300, 350, 400, 250, 100, 150, 200}));
    EXPECT_EQ(rig.voice(0).loop_passed, 1);
    EXPECT_EQ(rig.voice(0).active, 1);
}

TEST(MixerLoop, OneShotEndsAfterItsLastSample) {
    MixerRig rig;
    rig.put16(0x10000, {100, 200, 300, 400, 999});
    VoiceSetup v;
    v.loop = false;
    v.lea = 4;
    v.start(rig, 0);
    std::vector<i16> out = rig.left(6);
    EXPECT_EQ(out[1], 200);
    EXPECT_EQ(out[3], 400);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(rig.voice(0).active, 0);
    EXPECT_EQ(rig.reg(0x00) & 0x4000, 0u) << "KYONB reads 0 once the voice ended";
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kRelease);
    EXPECT_EQ(rig.voice(0).loop_passed, 1);
}

TEST(MixerLoop, LoopStartBeyondLoopEndPlaysOnToTheLoopStart) {
    MixerRig rig;
    rig.put16(0x10000, ramp(16, 10, 10));
    VoiceSetup v;
    v.lsa = 10;
    v.lea = 4;
    v.start(rig, 0);
    std::vector<i16> out = rig.left(12);
    EXPECT_EQ(out[9], 100);  // position 9, past LEA
    EXPECT_EQ(rig.voice(0).active, 0);
    EXPECT_EQ(out[10], 0);
}

TEST(MixerLoop, LpslnkWrittenWhileTheVoicePlays) {
    // The attack is frozen (AR 0); LPSLNK set through +0x14 after key-on still ends it at the
    // loop start.
    MixerRig rig;
    rig.put16(0x10000, ramp(64, 1000, 0));
    VoiceSetup v;
    v.ar = 0;
    v.lsa = 8;
    v.start(rig, 0);
    rig.left(2);
    rig.ch(0, 0x14, (1u << 14) | (15u << 10));
    rig.left(5);
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kAttack);
    rig.left(1);
    EXPECT_EQ(rig.voice(0).position, 8u);
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kDecay1);
}

TEST(MixerLoop, LpslnkHoldsTheAttackUntilTheLoopStart) {
    MixerRig rig;
    rig.put16(0x10000, ramp(64, 1000, 0));
    VoiceSetup v;
    v.lpslnk = true;
    v.lsa = 8;
    v.lea = 64;
    v.start(rig, 0);
    for (int i = 0; i < 7; ++i) {
        rig.sample();
        EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kAttack) << i;
        EXPECT_EQ(rig.voice(0).aeg_level(), 0) << "full level once the attack completes";
    }
    rig.sample();
    EXPECT_EQ(rig.voice(0).position, 8u);
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kDecay1);
}

TEST(MixerKey, KeyOnRestartsAVoiceAsIfNew) {
    // A looping ADPCM voice played past its loop start, keyed off (it releases, silently slow)
    // and on again after its data changed: it plays exactly what a new voice on the new data
    // plays, with the decoder and its loop-start state started afresh.
    std::vector<i16> pcm(120);
    u32 seed = 5;
    for (auto& s : pcm) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<i16>(static_cast<i32>(seed) >> 17);
    }
    const std::vector<u8> before = adpcm_encode(pcm);
    for (auto& s : pcm) s = static_cast<i16>(-s / 2);
    const std::vector<u8> after = adpcm_encode(pcm);
    VoiceSetup v;
    v.format = Mixer::ADPCM;
    v.sa = 0x20000;
    v.lsa = 20;
    v.lea = 120;
    auto fresh = [&] {
        MixerRig rig;
        rig.put8(0x20000, after);
        v.start(rig, 0);
        return rig.left(300);
    };
    MixerRig rig;
    rig.put8(0x20000, before);
    v.start(rig, 0);
    rig.left(150);
    rig.ch(0, 0x00, v.reg0() | 0x8000);  // key-off: releasing at rate 0, still active
    rig.left(10);
    ASSERT_EQ(rig.voice(0).active, 1);
    rig.put8(0x20000, after);
    rig.ch(0, 0x00, v.reg0() | 0xC000);
    EXPECT_EQ(rig.mixer->key_ons, 2u);
    EXPECT_EQ(rig.left(300), fresh());
}

TEST(MixerKey, KeyOnAndKeyOffActOnlyOnTheRightStates) {
    MixerRig rig;
    rig.put16(0x10000, ramp(64, 1000, 10));
    VoiceSetup v;
    v.start(rig, 0);
    EXPECT_EQ(rig.mixer->key_ons, 1u);
    rig.left(5);
    ASSERT_EQ(rig.voice(0).position, 5u);
    rig.ch(0, 0x00, v.reg0() | 0xC000);  // KYONEX again, KYONB still set: no restart
    EXPECT_EQ(rig.voice(0).position, 5u);
    EXPECT_EQ(rig.mixer->key_ons, 1u);
    EXPECT_EQ(rig.reg(0x00) & 0x8000, 0u) << "KYONEX is not kept";
    rig.ch(0, 0x00, v.reg0() | 0x8000);  // KYONB clear: key-off
    EXPECT_EQ(rig.mixer->key_offs, 1u);
    EXPECT_EQ(rig.voice(0).aeg_state, Mixer::kRelease);
    EXPECT_EQ(rig.voice(0).feg_state, 3);
    rig.ch(0, 0x00, v.reg0() | 0x8000);  // already releasing: nothing
    EXPECT_EQ(rig.mixer->key_offs, 1u);
    // KYONEX on one channel keys every channel whose KYONB is set.
    VoiceSetup w;
    w.write(rig, 1);
    w.write(rig, 2);
    rig.ch(1, 0x00, w.reg0() | 0x4000);
    rig.ch(2, 0x00, w.reg0() | 0x4000);
    EXPECT_EQ(rig.voice(1).active, 0);
    rig.ch8(3, 0x01, 0x80);  // a byte write to channel 3's KYONEX
    EXPECT_EQ(rig.voice(1).active, 1);
    EXPECT_EQ(rig.voice(2).active, 1);
    EXPECT_EQ(rig.voice(3).active, 0);
    EXPECT_EQ(rig.mixer->key_ons, 3u);
}

// ---- formats --------------------------------------------------------------------------------

TEST(MixerFormat, Pcm8IsShiftedToSixteenBits) {
    MixerRig rig;
    rig.put8(0x10001, {0x10, 0x80, 0x7F, 0xFF});
    VoiceSetup v;
    v.format = Mixer::PCM8;
    v.sa = 0x10001;  // byte samples may start anywhere
    v.start(rig, 0);
    std::vector<i16> out = rig.left(4);
    EXPECT_EQ(std::vector<i16>(out.begin() + 1, out.end()),
              (std::vector<i16>{-0x8000, 0x7F00, -0x100}));
}

TEST(MixerFormat, Pcm16StartIsEven) {
    MixerRig rig;
    VoiceSetup v;
    v.sa = 0x10001;
    v.write(rig, 0);
    EXPECT_EQ(rig.voice(0).start, 0x10000u);
    v.format = Mixer::PCM8;
    v.write(rig, 0);
    EXPECT_EQ(rig.voice(0).start, 0x10001u);
}

TEST(MixerFormat, NoiseWithSsctl) {
    MixerRig rig;
    VoiceSetup v;
    v.noise = true;  // PCMS stays 0
    v.start(rig, 0);
    std::vector<i16> out = rig.left(200);
    std::sort(out.begin(), out.end());
    const auto distinct = std::unique(out.begin(), out.end()) - out.begin();
    EXPECT_GT(distinct, 150);
    EXPECT_LT(out.front(), -10000);
    EXPECT_GT(out.back(), 10000);
}

// A Yamaha ADPCM encoder of the test's own: picks each nibble from the decoder's state.
std::vector<u8> adpcm_encode(const std::vector<i16>& pcm) {
    static const i32 kQs[8] = {230, 230, 230, 230, 307, 409, 512, 614};
    std::vector<u8> out((pcm.size() + 1) / 2, 0);
    i32 value = 0, step = 127;
    for (std::size_t k = 0; k < pcm.size(); ++k) {
        const i32 delta = pcm[k] - value;
        u32 nibble = delta < 0 ? 8 : 0;
        const i32 mag = std::abs(delta);
        nibble |= static_cast<u32>(std::min(7, (mag * 4) / step));
        const i32 m = static_cast<i32>(nibble & 7);
        const i32 d = std::min(((2 * m + 1) * step) >> 3, 0x7FFF);
        value = std::clamp((nibble & 8) ? value - d : value + d, -0x8000, 0x7FFF);
        step = std::clamp((kQs[m] * step) >> 8, 127, 0x6000);
        out[k / 2] |= static_cast<u8>(nibble << (4 * (k & 1)));
    }
    return out;
}

double rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

TEST(MixerFormat, AdpcmOfASoxToneDecodesBackToTheTone) {
    const std::vector<i16> tone = test::sox_samples("synth 2000s sine 441 vol 0.6");
    ASSERT_EQ(tone.size(), 2000u);
    for (u32 format : {Mixer::ADPCM, Mixer::ADPCM_STREAM}) {
        SCOPED_TRACE(format);
        MixerRig rig;
        rig.put8(0x20000, adpcm_encode(tone));
        VoiceSetup v;
        v.format = format;
        v.sa = 0x20000;
        v.loop = false;
        v.lea = 2000;
        v.start(rig, 0);
        rig.sample();
        std::vector<double> err, sig;
        for (u32 k = 1; k < 1990; ++k) {
            const i16 got = rig.sample().first;
            err.push_back(got - tone[k]);
            sig.push_back(tone[k]);
        }
        EXPECT_LT(rms(err), 0.05 * rms(sig)) << "error " << rms(err) << " signal " << rms(sig);
    }
}

TEST(MixerFormat, LoopingAdpcmRepeatsItsPassesExactly) {
    // 100 samples of noise: the decoder state at the loop start differs from pass to pass
    // unless the state saved on the first pass is used.
    std::vector<i16> pcm(100);
    u32 seed = 7;
    for (auto& s : pcm) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<i16>(static_cast<i32>(seed) >> 17);
    }
    const std::vector<u8> data = adpcm_encode(pcm);
    auto passes = [&](u32 format) {
        MixerRig rig;
        rig.put8(0x20000, data);
        VoiceSetup v;
        v.format = format;
        v.sa = 0x20000;
        v.lsa = 20;
        v.lea = 100;
        v.start(rig, 0);
        rig.left(20);  // to the loop start
        std::vector<std::vector<i16>> out(3);
        for (auto& pass : out) pass = rig.left(80);
        return out;
    };
    const auto adpcm = passes(Mixer::ADPCM);
    EXPECT_EQ(adpcm[1], adpcm[2]);
    EXPECT_EQ(adpcm[0], adpcm[1]);
    const auto stream = passes(Mixer::ADPCM_STREAM);
    EXPECT_NE(stream[1], stream[2]) << "the stream form keeps no state at the loop start";
}

TEST(MixerFormat, AdpcmAddressesWrapInsideSoundRam) {
    // A start address near the top of the 23-bit range reads the 2 MB sound RAM modulo its
    // size, like every other sample fetch: the same sound as the wrapped address.
    const std::vector<i16> tone = test::sox_samples("synth 256s sine 800 vol 0.5");
    const std::vector<u8> data = adpcm_encode(tone);
    auto play = [&](u32 sa) {
        MixerRig rig;
        // 64 bytes at the top of sound RAM, the rest from its first byte.
        for (std::size_t i = 0; i < data.size(); ++i) rig.aram[(0x1FFFC0 + i) & 0x1FFFFF] = data[i];
        VoiceSetup v;
        v.format = Mixer::ADPCM;
        v.sa = sa;
        v.loop = false;
        v.lea = 250;
        v.start(rig, 0);
        return rig.left(240);
    };
    const std::vector<i16> wrapped = play(0x1FFFC0);
    EXPECT_EQ(play(0x7FFFC0), wrapped);
    EXPECT_NE(std::count(wrapped.begin(), wrapped.end(), 0), 240);
}

TEST(MixerFormat, AdpcmDecodesWhatSoundRamHoldsWhenTheSampleIsReached) {
    // A sound program refills a stream behind the play position: a byte written just before
    // its first nibble is played must be decoded as written, like a byte written long before.
    // At pitch 0 the output is each decoded sample in turn, so both runs must agree throughout.
    std::vector<i16> pcm(400);
    u32 seed = 99;
    for (auto& s : pcm) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<i16>(static_cast<i32>(seed) >> 18);
    }
    std::vector<u8> data = adpcm_encode(pcm);
    std::vector<u8> changed = data;
    changed[50] ^= 0x77;  // nibbles 100 and 101
    for (u32 format : {Mixer::ADPCM, Mixer::ADPCM_STREAM}) {
        SCOPED_TRACE(format);
        auto play = [&](const std::vector<u8>& first, bool rewrite) {
            MixerRig rig;
            rig.put8(0x20000, first);
            VoiceSetup v;
            v.format = format;
            v.sa = 0x20000;
            v.loop = false;
            v.lea = 400;
            v.start(rig, 0);
            std::vector<i16> out;
            for (int i = 0; i < 300; ++i) {
                if (rewrite && rig.voice(0).position == 99) rig.aram[0x20000 + 50] = changed[50];
                out.push_back(rig.sample().first);
            }
            return out;
        };
        EXPECT_EQ(play(data, true), play(changed, false));
    }
}

// ---- the output mix -------------------------------------------------------------------------

TEST(MixerOutput, LoudVoicesClampInsteadOfWrapping) {
    // Three full-scale voices sum to about 98,000: scaled by the master volume that no longer
    // fits 32 bits, and the output must clamp to 32,767, not change sign.
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 32767));
    rig.put16(0x11000, std::vector<i16>(64, -32768));
    VoiceSetup v;
    for (u32 c = 0; c < 3; ++c) v.start(rig, c);
    rig.sample();
    for (int i = 0; i < 4; ++i) {
        const auto [l, r] = rig.sample();
        EXPECT_EQ(l, 32767);
        EXPECT_EQ(r, 32767);
    }
    VoiceSetup n;
    n.sa = 0x11000;
    for (u32 c = 3; c < 8; ++c) n.start(rig, c);
    rig.sample();
    const auto [l, r] = rig.sample();  // 3 x 32767 - 5 x 32768
    EXPECT_EQ(l, -32768);
    EXPECT_EQ(r, -32768);
}

TEST(MixerOutput, MasterVolumeMonoAndDac18) {
    MixerRig rig;
    rig.put16(0x10000, std::vector<i16>(64, 4000));
    VoiceSetup v;
    v.dipan = 0x0F;  // fully right: the left side takes the pan's attenuation (mute)
    v.start(rig, 0);
    rig.sample();
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{0, 4000}));
    rig.common(Mixer::kMasterReg, 0x8000 | 15);  // MONO
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{2000, 2000}));
    rig.common(Mixer::kMasterReg, 0x8000 | 0x100 | 15);  // and DAC18B
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{500, 500}));
    rig.common(Mixer::kMasterReg, 13);  // 16384/32768
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{0, 2000}));
    rig.common(Mixer::kMasterReg, 0);
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{0, 0}));
    EXPECT_EQ(rig.mixer->samples, 6u);
    EXPECT_EQ(rig.mixer->nonzero_samples, 5u);  // the attack's first sample is 3 on the right
}

TEST(MixerOutput, PanAndSendLevels) {
    struct Case {
        u32 disdl, dipan, tl;
        i16 left, right;
    };
    // kTlLut[8] = 23170: 3 dB; DISDL 14 is 8 steps down, TL counts 0.375 dB steps.
    const Case cases[] = {
        {15, 0x00, 0, 8000, 8000}, {14, 0x00, 0, 5656, 5656},  {15, 0x01, 0, 5656, 8000},
        {15, 0x11, 0, 8000, 5656}, {15, 0x0F, 0, 0, 8000},     {15, 0x1F, 0, 8000, 0},
        {0, 0x00, 0, 0, 0},        {15, 0x00, 16, 4000, 4000}, {15, 0x00, 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "DISDL " << c.disdl << " DIPAN " << c.dipan << " TL " << c.tl);
        MixerRig rig;
        rig.put16(0x10000, std::vector<i16>(64, 8000));
        VoiceSetup v;
        v.disdl = c.disdl;
        v.dipan = c.dipan;
        v.tl = c.tl;
        v.start(rig, 0);
        rig.sample();
        EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{c.left, c.right}));
    }
}

TEST(MixerOutput, SoftClipRoundsPeaksOff) {
    struct Case {
        i32 in, out;
    };
    const Case cases[] = {{30000, 29325},  {-30000, -29325},    {24576, 24576},
                          {24577, 24577},  {-24576, -24576},    {0, 0},
                          {100000, 32767}, {-2'000'000, -32767}};
    for (const Case& c : cases) EXPECT_EQ(soft_clip_value(c.in), c.out) << c.in;

    MixerRig rig;
    const bool on = true;
    rig.mixer->soft_clip = &on;
    rig.put16(0x10000, std::vector<i16>(64, 30000));
    VoiceSetup v;
    v.start(rig, 0);
    rig.sample();
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{29325, 29325}));
    const bool off = false;
    rig.mixer->soft_clip = &off;
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{30000, 30000}));
}

TEST(MixerOutput, SoxToneLoopPlaysAt68908HzInGuestTime) {
    // A 64-sample loop at pitch 0 repeats every 64 output samples: 44,101.4 / 64 = 689.08 Hz
    // in guest time. sox makes the loop and measures the recording.
    const std::vector<i16> loop = test::sox_samples("synth 64s sine 689.0625 vol 0.5");
    ASSERT_EQ(loop.size(), 64u);
    MixerRig rig;
    rig.put16(0x10000, loop);
    VoiceSetup v;
    v.start(rig, 0);
    rig.sample();
    std::vector<i16> stereo;
    std::vector<i16> left;
    for (int i = 0; i < 44100; ++i) {
        const auto [l, r] = rig.sample();
        stereo.push_back(l);
        stereo.push_back(r);
        left.push_back(l);
    }
    for (std::size_t i = 64; i < left.size(); ++i) ASSERT_EQ(left[i], left[i - 64]) << i;
    // Rising zero crossings over the second: one per period.
    int rising = 0;
    for (std::size_t i = 1; i < left.size(); ++i) rising += left[i - 1] < 0 && left[i] >= 0;
    const double guest_seconds = 44100 / (200e6 / 4535);
    EXPECT_NEAR(rising / guest_seconds, 689.08, 689.08 * 0.002);

    test::TempDir dir;
    const std::string wav = dir.path + "/tone.wav";
    test::write_wav(wav, stereo, 2);
    const test::SoxStat st = test::sox_stat(wav);
    EXPECT_NEAR(st.max, 0.5, 0.01);
    EXPECT_NEAR(st.min, -0.5, 0.01);
    EXPECT_NEAR(st.rms, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(st.freq, 689.06, 689.06 * 0.01);        // zero crossings
    EXPECT_NEAR(st.peak_freq, 689.06, 689.06 * 0.001);  // the spectrum's strongest bin
}

// ---- monitor registers ----------------------------------------------------------------------

TEST(MixerMonitor, LoopPassedEnvelopeAndPosition) {
    MixerRig rig;
    rig.put16(0x10000, ramp(8, 100, 100));
    VoiceSetup v;
    v.lea = 8;
    v.start(rig, 9);
    rig.common(0x280C, 9u << 8);  // MSLC: channel 9
    rig.left(10);                 // wrapped once
    ASSERT_EQ(rig.voice(9).loop_passed, 1);
    rig.mixer->common_reg_read(0x2810, true);  // a byte read of 0x2810 leaves LP set
    EXPECT_EQ(rig.reg(0x2810) >> 15, 1u);
    EXPECT_EQ(rig.voice(9).loop_passed, 1);
    EXPECT_EQ((rig.reg(0x2810) >> 13) & 3, static_cast<u32>(Mixer::kDecay2));
    EXPECT_EQ(rig.reg(0x2810) & 0x1FFF, 0u);
    rig.mixer->common_reg_read(0x2811, true);  // 0x2811 clears it
    EXPECT_EQ(rig.voice(9).loop_passed, 0);
    rig.left(8);
    rig.mixer->common_reg_read(0x2810, false);  // so does a 16-bit read
    EXPECT_EQ(rig.reg(0x2810) >> 15, 1u);
    EXPECT_EQ(rig.voice(9).loop_passed, 0);

    rig.mixer->common_reg_read(0x2814, false);
    EXPECT_EQ(rig.reg(0x2814), std::min(rig.voice(9).position, 8u - 3));
    rig.mixer->common_reg_read(0x2808, false);
    EXPECT_EQ((rig.reg(0x2808) >> 8) & 0x1F, 0x09u);
    // EG is the attenuation up to 0x3BF, and 0x1FFF above.
    rig.voice(9).aeg_level() = 0x3BF << 16;
    rig.mixer->common_reg_read(0x2810, false);
    EXPECT_EQ(rig.reg(0x2810) & 0x1FFF, 0x3BFu);
    rig.voice(9).aeg_level() = 0x3C0 << 16;
    rig.mixer->common_reg_read(0x2810, false);
    EXPECT_EQ(rig.reg(0x2810) & 0x1FFF, 0x1FFFu);
    // CA is the position itself when the loop start lies beyond the loop end.
    rig.voice(9).position = 30;
    rig.voice(9).loop_start = 40;
    rig.mixer->common_reg_read(0x2814, false);
    EXPECT_EQ(rig.reg(0x2814), 30u);
    rig.voice(9).loop_start = 0;
    rig.mixer->common_reg_read(0x2814, false);
    EXPECT_EQ(rig.reg(0x2814), 5u);
    // An ended voice reads full attenuation as 0x1FFF.
    rig.common(0x280C, 10u << 8);
    rig.mixer->common_reg_read(0x2810, false);
    EXPECT_EQ(rig.reg(0x2810) & 0x1FFF, 0x1FFFu);
    EXPECT_EQ((rig.reg(0x2810) >> 13) & 3, 3u);
}

TEST(MixerMixer, ActiveChannelsAndCounters) {
    MixerRig rig;
    rig.put16(0x10000, ramp(64, 1, 1));
    VoiceSetup v;
    for (u32 c : {0u, 17u, 63u}) v.start(rig, c);
    EXPECT_EQ(rig.mixer->active_channels(), 3u);
    rig.left(3);
    EXPECT_EQ(rig.mixer->samples, 3u);
    rig.mixer->reset();
    EXPECT_EQ(rig.reg(17 * 0x80) & 0x4000, 0u) << "KYONB reads 0 after a reset";
    EXPECT_EQ(rig.mixer->samples, 0u);
    EXPECT_EQ(rig.mixer->key_ons, 0u);
    EXPECT_EQ(rig.mixer->active_channels(), 0u);
}

}  // namespace
}  // namespace vesta::aica
