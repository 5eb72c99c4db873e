// The voices' output stage in its two forms, the vector one (AVX2) and the scalar one, run side
// by side on the same randomised programs: every output sample, DSP input and DSP output must
// agree, and so must every voice's filter history at the end. The recorded digests of the exact
// test pin down whichever form the host runs; this pins the other one to it.
#include <gtest/gtest.h>

#include <memory>

#include "aica/mixer_scenario.h"

namespace vesta::aica {
namespace {

struct Case {
    u64 seed;
    u32 samples, voices;
    bool dsp, sparse;
};

// One sample's state of a run, for the comparison.
struct Frame {
    i16 left = 0, right = 0;
    i32 mixs[16] = {};
    u16 efreg[16] = {};
};

class Lockstep {
  public:
    Lockstep(const test::Scenario& s, bool vector) : scenario_(s) {
        std::memcpy(chip_->memory.aram, s.ram.data(), s.ram.size());
        Aica& aica = *chip_->aica;
        in_use_ = aica.mixer.use_vector_unit(vector);
        aica.sample_sink = [this, &aica](i16 l, i16 r) {
            frame_.left = l;
            frame_.right = r;
            for (u32 i = 0; i < 16; ++i) {
                frame_.mixs[i] = aica.mixer.mixs[i];
                frame_.efreg[i] = static_cast<u16>(aica.get16(Mixer::kEfreg + 4 * i));
            }
        };
    }
    bool in_use() const { return in_use_; }
    const Frame& step(u32 t) {
        for (; k_ < scenario_.events.size() && scenario_.events[k_].sample == t; ++k_) {
            const test::ScenarioEvent& e = scenario_.events[k_];
            if (e.kind == test::ScenarioEvent::kRegister)
                chip_->aica->write(Aica::kBase + e.addr, e.value, e.size);
            else
                chip_->memory.aram[e.addr & 0x1FFFFF] = static_cast<u8>(e.value);
        }
        chip_->sched.advance_to(chip_->sched.now + Aica::kTickCycles);
        return frame_;
    }
    const Mixer::Lanes& lanes() const { return *chip_->aica->mixer.lanes; }

  private:
    const test::Scenario& scenario_;
    std::unique_ptr<test::ScenarioChip> chip_ = std::make_unique<test::ScenarioChip>();
    std::size_t k_ = 0;
    Frame frame_;
    bool in_use_ = false;
};

class MixerLanes : public testing::TestWithParam<Case> {};

TEST_P(MixerLanes, VectorAndScalarAgree) {
    if (!Mixer::vector_unit_present()) GTEST_SKIP() << "the host has no AVX2";
    const Case c = GetParam();
    const test::Scenario s = test::ScenarioMaker(c.seed).make(c.samples, c.voices, c.dsp, c.sparse);
    Lockstep vector(s, true), scalar(s, false);
    ASSERT_TRUE(vector.in_use());
    ASSERT_FALSE(scalar.in_use());
    for (u32 t = 0; t < s.samples; ++t) {
        const Frame v = vector.step(t), w = scalar.step(t);
        ASSERT_EQ(v.left, w.left) << "left, sample " << t;
        ASSERT_EQ(v.right, w.right) << "right, sample " << t;
        for (u32 i = 0; i < 16; ++i) {
            ASSERT_EQ(v.mixs[i], w.mixs[i]) << "MIXS " << i << ", sample " << t;
            ASSERT_EQ(v.efreg[i], w.efreg[i]) << "EFREG " << i << ", sample " << t;
        }
    }
    const Mixer::Lanes &a = vector.lanes(), &b = scalar.lanes();
    for (u32 i = 0; i < Mixer::kChannels; ++i) {
        EXPECT_EQ(a.y1[i], b.y1[i]) << "voice " << i;
        EXPECT_EQ(a.y2[i], b.y2[i]) << "voice " << i;
        EXPECT_EQ(a.residue[i], b.residue[i]) << "voice " << i;
    }
}

// Up to all 64 voices (every group of eight with live and idle ones), with and without the DSP.
const Case kCases[] = {
    {201, 2000, 64, true, false},  {202, 2000, 64, false, false}, {203, 2000, 48, true, true},
    {204, 2000, 33, true, false},  {205, 2000, 17, false, false}, {206, 2000, 9, true, false},
    {207, 2000, 5, false, false},  {208, 2000, 64, true, true},   {209, 3000, 40, true, false},
    {210, 3000, 24, false, false}, {211, 3000, 64, true, false},  {212, 3000, 12, true, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, MixerLanes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace vesta::aica
