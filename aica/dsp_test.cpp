// The effect DSP: program decoding, its floating ring-buffer format, the work-register window,
// and a delay line from a voice's send to the output.
#include <gtest/gtest.h>

#include <cmath>

#include "aica/mixer.h"
#include "aica/mixer_test_util.h"

namespace vesta::aica {
namespace {

using test::MixerRig;
using test::VoiceSetup;

// Program word fields.
constexpr u32 kXsel = 1u << 15, kIwt = 1u << 6;
constexpr u32 kMwt = 1u << 14, kMrd = 1u << 13, kEwt = 1u << 12, kZero = 1u << 1;
u32 ysel(u32 v) {
    return v << 13;
}
u32 ira(u32 v) {
    return v << 7;
}
u32 masa(u32 v) {
    return v << 9;
}

void step(MixerRig& rig, u32 i, u32 w0, u32 w1, u32 w2, u32 w3) {
    rig.set16(Mixer::kMpro + 16 * i, w0);
    rig.set16(Mixer::kMpro + 16 * i + 4, w1);
    rig.set16(Mixer::kMpro + 16 * i + 8, w2);
    rig.set16(Mixer::kMpro + 16 * i + 12, w3);
    rig.mixer->dsp_program_written();
}

TEST(DspFormat, PackAndUnpack) {
    EXPECT_EQ(Mixer::pack(0), 0x6000);
    EXPECT_EQ(Mixer::pack(0x7FFFFF), 0x07FF);
    EXPECT_EQ(Mixer::unpack(0x07FF), 0x7FF800);
    EXPECT_EQ(Mixer::unpack(0x6000), 0);
    EXPECT_EQ(Mixer::pack(-1), 0xE7FF);  // exponent 12, sign set, mantissa all ones
    EXPECT_EQ(Mixer::unpack(0xE7FF), -1);
    EXPECT_EQ(Mixer::unpack(Mixer::pack(-0x800000)), -0x800000);
    // Every 24-bit value comes back within the mantissa's 11 bits (plus the hidden one).
    for (i32 v = -0x800000; v <= 0x7FFFFF; v += 997) {
        const i32 back = Mixer::unpack(Mixer::pack(v));
        const i32 mag = std::abs(v);
        const i32 tolerance = std::max(1, mag >> 11);
        ASSERT_LE(std::abs(back - v), tolerance) << v << " -> " << back;
    }
}

TEST(DspProgram, AllZeroIsStoppedAndCostsNothing) {
    MixerRig rig;
    rig.set16(Mixer::kEfreg, 0x1000);
    rig.set16(Mixer::kEffectOut, 0x0F00);
    const u32 ct = rig.mixer->mdec_ct;
    EXPECT_EQ(rig.sample(), (std::pair<i16, i16>{0, 0}));
    EXPECT_EQ(rig.mixer->dsp_stopped, 1);
    EXPECT_EQ(rig.mixer->mdec_ct, ct);
}

TEST(DspProgram, LastStepDecidesHowManyRun) {
    MixerRig rig;
    step(rig, 127, 0, 0, kZero, 0);
    rig.sample();
    EXPECT_EQ(rig.mixer->dsp_stopped, 0);
    EXPECT_EQ(rig.mixer->dsp_steps, 128);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(rig.mixer->program[i].flags, Mixer::kEmpty) << i;
    EXPECT_EQ(rig.mixer->program[127].flags, Mixer::kZero);
    const u32 ct = rig.mixer->mdec_ct;
    rig.sample();
    EXPECT_EQ(rig.mixer->mdec_ct, ct - 1);
    // Back to all zero: stopped at the next sample.
    step(rig, 127, 0, 0, 0, 0);
    rig.sample();
    EXPECT_EQ(rig.mixer->dsp_stopped, 1);
}

TEST(DspProgram, MemoryReadsAreSeenTwoStepsLater) {
    for (u32 read_step : {1u, 2u}) {
        SCOPED_TRACE(read_step);
        MixerRig rig;
        // A known word in the ring at MADRS[0] + mdec_ct.
        rig.set16(Mixer::kMadrs, 0x10);
        const u32 addr = (0x10 + rig.mixer->mdec_ct) & rig.mixer->ring_mask;
        const u16 w = Mixer::pack(0x123400);
        std::memcpy(rig.aram.data() + 2 * addr, &w, 2);
        step(rig, read_step, 0, 0, kMrd | kZero, masa(0));
        step(rig, read_step + 2, 0, kIwt | (5u << 1), kZero, 0);  // MEMS[5] = MEMVAL
        rig.sample();
        EXPECT_EQ(rig.mixer->mems[5], read_step == 1 ? Mixer::unpack(w) : 0);
    }
}

TEST(DspRing, SizeAndBase) {
    MixerRig rig;
    rig.set16(Mixer::kRingReg, (3u << 13) | 1);
    rig.mixer->ring_buffer_written();
    EXPECT_EQ(rig.mixer->ring_mask, 0xFFFFu);
    EXPECT_EQ(rig.mixer->ring_base, 0x800u);
    rig.set16(Mixer::kRingReg, 0x3FF);
    rig.mixer->ring_buffer_written();
    EXPECT_EQ(rig.mixer->ring_mask, 0x1FFFu);
    EXPECT_EQ(rig.mixer->ring_base, 0x1FF800u);
}

TEST(DspState, WorkRegisterWindow) {
    MixerRig rig;
    Mixer& m = *rig.mixer;
    m.dsp_state_write(0x4004, 0x1234, 2);  // TEMP[0] high: bits 8-23, sign-extended
    m.dsp_state_write(0x4000, 0xAB, 4);    // low: bits 0-7
    EXPECT_EQ(m.temp[0], 0x1234AB);
    EXPECT_EQ(m.dsp_state_read(0x4004, 2), 0x1234u);
    EXPECT_EQ(m.dsp_state_read(0x4005, 1), 0x12u);
    EXPECT_EQ(m.dsp_state_read(0x4004, 1), 0x34u);
    EXPECT_EQ(m.dsp_state_read(0x4000, 4), 0xABu);
    m.dsp_state_write(0x4005, 0xFF, 1);  // odd high byte: everything above bit 15
    EXPECT_EQ(static_cast<u32>(m.temp[0]), 0xFFFF34ABu);
    m.dsp_state_write(0x4001, 0x55, 1);  // odd low byte: ignored
    EXPECT_EQ(static_cast<u32>(m.temp[0]), 0xFFFF34ABu);
    m.dsp_state_write(0x4004, 0x7F, 1);  // even high byte: bits 8-15
    EXPECT_EQ(static_cast<u32>(m.temp[0]), 0xFFFF7FABu);
    m.dsp_state_write(0x4404 + 8 * 31, 0x8000, 2);  // MEMS[31]
    EXPECT_EQ(m.mems[31], -0x800000);
    EXPECT_EQ(m.dsp_state_read(0x4404 + 8 * 31, 2), 0x8000u);
    m.dsp_state_write(0x4404 + 8 * 31, 0x81, 1);  // even high byte: bits 8-15, all of it
    EXPECT_EQ(static_cast<u32>(m.mems[31]), 0xFF808100u);
    m.dsp_state_write(0x4504 + 8 * 15, 0xFFFF, 2);  // MIXS[15] high: bits 4-19
    m.dsp_state_write(0x4500 + 8 * 15, 0xF7, 2);    // low: bits 0-3
    EXPECT_EQ(m.mixs[15], -16 + 7);
    EXPECT_EQ(m.dsp_state_read(0x4504 + 8 * 15, 2), 0xFFFFu);
    EXPECT_EQ(m.dsp_state_read(0x4500 + 8 * 15, 2), 0x7u);
    EXPECT_EQ(m.dsp_state_writes, 9u);
}

TEST(DspDelay, VoiceSendThroughTheRingComesOutLater) {
    // Step 0 takes MIXS[0] x COEF[0] (4095/4096); step 1 writes it to the ring at
    // MADRS[0] + MDEC_CT; step 3 reads MADRS[1] + MDEC_CT, 100 words further on; step 5 moves
    // the value into MEMS[0]; step 6 multiplies it by COEF[6]; step 7 writes EFREG[0]. The dry
    // voice is muted: the output is the voice's sound 100 samples late.
    MixerRig rig;
    std::vector<i16> pcm(4000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<i16>(12000 * std::sin(2 * M_PI * 300 * double(i) / 44100));
    rig.put16(0x10000, pcm);
    rig.set16(Mixer::kRingReg, (1u << 13) | 0x40);  // 16K words at 0x20000
    rig.mixer->ring_buffer_written();
    // Zero in the ring's floating format is 0x6000 (a zero word reads as half scale).
    for (u32 i = 0; i < 0x4000; ++i) rig.set16_aram(0x20000 + 2 * i, Mixer::pack(0));
    rig.set16(Mixer::kMadrs, 0);
    rig.set16(Mixer::kMadrs + 4, 100);
    rig.set16(Mixer::kCoef, 4095u << 3);
    rig.set16(Mixer::kCoef + 4 * 6, 4095u << 3);
    rig.set16(Mixer::kEffectOut, 0x0F00);  // EFREG[0]: full level, centred
    step(rig, 0, 0, kXsel | ysel(1) | ira(32), kZero, 0);
    step(rig, 1, 0, 0, kMwt | kZero, masa(0));
    step(rig, 3, 0, 0, kMrd | kZero, masa(1));
    step(rig, 5, 0, kIwt, kZero, 0);
    step(rig, 6, 0, kXsel | ysel(1) | ira(0), kZero, 0);
    step(rig, 7, 0, 0, kEwt | kZero, 0);

    VoiceSetup v;
    v.loop = false;
    v.lea = 4000;
    v.disdl = 0;  // dry muted
    v.imxl = 15;  // full send to MIXS[0]
    v.start(rig, 0);
    std::vector<i16> out;
    for (int i = 0; i < 1000; ++i) out.push_back(rig.sample().first);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0) << i;
    for (int i = 120; i < 1000; ++i) {
        // Two 4095/4096 gains and the ring's 12-bit mantissa.
        const double want = pcm[i - 100] * (4095.0 / 4096) * (4095.0 / 4096);
        ASSERT_NEAR(out[i], want, 8 + std::abs(want) / 1024) << i;
    }
}

}  // namespace
}  // namespace vesta::aica
