// The sound chip on the machine, driven by guest code: an SH-4 program (testprog/sound_sh4.c)
// writes a tone into sound RAM, copies a sound program of our own there by G2 DMA, releases the
// ARM7 and waits for the sound program's reports through Holly interrupt 33. The sound program
// plays the tone on a voice, counts timer FIQs and answers the SH-4's software interrupt. The
// run must end the same way interpreted and, when the build has the recompiler, translated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "holly/g2dma.h"
#include "holly/system.h"
#include "holly/testing/machine_program.h"
#include "sound_shared.h"

namespace vesta {
namespace {

constexpr u64 kCycleLimit = 100'000'000;

using holly::testing::Mode;
using holly::testing::modes;

const bool g_exit_registered = holly::testing::register_exit_hook<SP_EXIT>();

struct Outcome {
    sp_results results{};
    snd_mailbox mailbox{};
    std::vector<i16> left, right;
    u64 fiqs = 0, fiqs_level_timer = 0, fiqs_level_soft = 0, sh4_irqs = 0;
    u64 arm_irq_requests = 0, sh4_irq_requests = 0, key_ons = 0, samples = 0;
};

struct Rig {
    System sys;
    holly::G2Dma g2dma{sys.scheduler, sys.holly_intc, sys.memory};
    aica::Aica chip{sys.scheduler, sys.holly_intc, sys.memory};
    std::vector<i16> left, right;

    explicit Rig(bool translated) {
        sys.memory.map_mmio(0x005F7800, 0x005F7900, &g2dma);
        sys.memory.map_mmio(aica::Aica::kBase, aica::Aica::kEnd, &chip);
        chip.sample_sink = [this](i16 l, i16 r) {
            left.push_back(l);
            right.push_back(r);
        };
        holly::testing::start(sys, {VESTA_MACHINE_IMAGE, SP_LINK, SP_STACK, SP_EXIT}, translated,
                              kCycleLimit);
    }
    ~Rig() { holly::testing::finish(); }

    Outcome run() {
        EXPECT_TRUE(g_exit_registered);
        sh4::run_guest(sys.ctx, sys.memory, SP_LINK);
        // The chip plays on after the SH-4 program is done.
        sys.scheduler.advance_to(sys.scheduler.now + 1000 * aica::Aica::kTickCycles);
        Outcome o;
        o.results = holly::testing::read_main<sp_results>(sys, SP_RESULTS);
        std::memcpy(&o.mailbox, sys.memory.aram + SND_MAILBOX, sizeof o.mailbox);
        o.left = left;
        o.right = right;
        o.fiqs = chip.arm.fiqs;
        o.fiqs_level_timer = chip.arm.fiqs_by_level[SND_LEVEL_TIMER];
        o.fiqs_level_soft = chip.arm.fiqs_by_level[SND_LEVEL_SOFT];
        o.sh4_irqs = chip.sh4_irqs;
        o.arm_irq_requests = chip.arm_irq_requests;
        o.sh4_irq_requests = chip.sh4_irq_requests;
        o.key_ons = chip.mixer.key_ons;
        o.samples = chip.samples;
        return o;
    }
};

void check(const Outcome& o) {
    const sp_results& r = o.results;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.irq_unknown, 0u);
    EXPECT_EQ(r.aica_irqs, 2u);
    EXPECT_EQ(r.irq_total, 2u);
    EXPECT_EQ(r.istext & 2, 2u);
    EXPECT_EQ(r.mcipd, 0x20u);
    EXPECT_EQ(r.g2_left, 0u);
    EXPECT_EQ(r.timer_fiqs_seen, SND_REPORT_AFTER);
    EXPECT_EQ(r.soft_fiqs_seen, 1u);
    EXPECT_LT(r.ca, SND_TONE_SAMPLES);
    EXPECT_EQ((r.sgc_eg >> 13) & 3, 2u);  // decay 2, holding
    EXPECT_EQ(r.sgc_eg & 0x1FFF, 0u);     // at full level

    const snd_mailbox& m = o.mailbox;
    EXPECT_EQ(m.started, 1u);
    EXPECT_EQ(m.unknown, 0u);
    EXPECT_EQ(m.reports, 2u);
    EXPECT_EQ(m.level_timer, SND_LEVEL_TIMER);
    EXPECT_EQ(m.level_soft, SND_LEVEL_SOFT);
    EXPECT_EQ(m.soft_fiqs, 1u);
    EXPECT_GE(m.timer_fiqs, SND_REPORT_AFTER);
    EXPECT_GT(m.idle, 0u);
    EXPECT_EQ(m.fiqs, m.timer_fiqs + m.soft_fiqs);

    // The chip's own counts agree with what the programs saw.
    EXPECT_EQ(o.fiqs, m.fiqs);
    EXPECT_EQ(o.fiqs_level_timer, m.timer_fiqs);
    EXPECT_EQ(o.fiqs_level_soft, 1u);
    EXPECT_EQ(o.sh4_irqs, 2u);
    EXPECT_EQ(o.sh4_irq_requests, 2u);
    EXPECT_EQ(o.arm_irq_requests, 1u);
    EXPECT_EQ(o.key_ons, 1u);
    EXPECT_EQ(o.samples, o.left.size());

    // The tone: once it plays, every output sample repeats 64 samples later, and the voice at
    // full level reproduces the table's peak.
    std::size_t first = 0;
    while (first < o.left.size() && o.left[first] == 0) ++first;
    ASSERT_LT(first + 3 * SND_TONE_SAMPLES, o.left.size()) << "the tone never played";
    const std::size_t from = first + 2;
    for (std::size_t i = from + SND_TONE_SAMPLES; i < o.left.size(); ++i) {
        ASSERT_EQ(o.left[i], o.left[i - SND_TONE_SAMPLES]) << i;
        ASSERT_EQ(o.right[i], o.left[i]) << i;
    }
    EXPECT_EQ(*std::max_element(o.left.begin() + from, o.left.end()), 16000);
    EXPECT_EQ(*std::min_element(o.left.begin() + from, o.left.end()), -16000);
}

TEST(SoundMachine, Sh4LoadsAndReleasesTheArm7AndHearsFromIt) {
    std::vector<std::pair<const char*, Outcome>> outcomes;
    for (const Mode& mode : modes(false)) {
        SCOPED_TRACE(mode.name);
        Rig rig(mode.translated);
        Outcome o;
        ASSERT_NO_THROW(o = rig.run());
        check(o);
        outcomes.emplace_back(mode.name, o);
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const Outcome& a = outcomes[0].second;
        const Outcome& b = outcomes[i].second;
        EXPECT_EQ(std::memcmp(&a.mailbox, &b.mailbox, sizeof a.mailbox), 0) << outcomes[i].first;
        EXPECT_EQ(std::memcmp(&a.results, &b.results, sizeof a.results), 0) << outcomes[i].first;
    }
}

}  // namespace
}  // namespace vesta
