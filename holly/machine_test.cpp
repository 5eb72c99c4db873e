// The machine driven by guest code: an SH-4 program (testprog/) that sets VBR, takes timer
// interrupts through its interrupt entry at 0x8C000600, traps and switches tasks by TRAPA and
// RTE, and waits for the end interrupts of a G2 DMA into sound RAM and a channel-2 DMA. Each
// scenario runs in every available mode (interpreted, translated when the build has the
// recompiler, each with and without interpret_handlers); every mode must reach the expected
// outcome, and all modes must agree with each other.
#include "machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "holly/g2dma.h"
#include "holly/pvrdma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "holly/testing/machine_program.h"
#include "mem/test_handlers.h"
#include "sh4/dmac.h"

namespace vesta {
namespace {

constexpr u64 kCycleLimit = 50'000'000;  // far beyond what any scenario needs

using holly::testing::Mode;
using holly::testing::modes;

const bool g_exit_registered = holly::testing::register_exit_hook<MP_EXIT>();

// What a run leaves behind that every mode must agree on.
struct Outcome {
    mp_results results{};
    std::vector<u8> sound;                 // the G2 DMA's destination in sound RAM
    std::vector<std::vector<u32>> bursts;  // what channel 2 handed the PowerVR core
    std::vector<u32> burst_addrs;
    u64 interrupts = 0, traps = 0, task_switches = 0;
    u32 nesting = 0, max_nesting = 0;
    std::size_t task_switch_log = 0;
    u64 g2_transfers = 0, g2_sound_bytes = 0, ch2_transfers = 0, ch2_ta_bytes = 0;
    u64 untranslated_total = 0;
};

// The console as the host builds it, with a recording stand-in for the PowerVR core.
struct Rig {
    System sys;
    sh4::Dmac dmac{sys.memory, &sys.sh4_intc};
    mem::test::Recorder core;
    holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
    holly::PvrDma pvrdma{dmac, sys.holly_intc, sys.memory};
    holly::G2Dma g2dma{sys.scheduler, sys.holly_intc, sys.memory};

    Rig(const Mode& mode, u32 scenarios, u32 timer_irqs) {
        sys.memory.map_p4(0xFFA00000, 0xFFA00044, &dmac);
        sys.memory.map_mmio(0x005F6800, 0x005F6900, &sysblock);
        sys.memory.map_mmio(0x005F7C00, 0x005F7D00, &pvrdma);
        sys.memory.map_mmio(0x005F7800, 0x005F7900, &g2dma);
        holly::testing::start(sys, {VESTA_MACHINE_IMAGE, MP_LINK, MP_STACK_A, MP_EXIT},
                              mode.translated, kCycleLimit);
        sys.interpret_handlers = mode.interpret_handlers;
        sys.ctx.r[4] = scenarios;
        sys.ctx.r[5] = timer_irqs;
    }
    ~Rig() { holly::testing::finish(); }

    Outcome run() {
        EXPECT_TRUE(g_exit_registered);
        sh4::run_guest(sys.ctx, sys.memory, MP_LINK);
        Outcome o;
        o.results = holly::testing::read_main<mp_results>(sys, MP_RESULTS);
        o.sound.assign(sys.memory.aram + MP_SOUND_OFFSET,
                       sys.memory.aram + MP_SOUND_OFFSET + MP_G2_BYTES);
        o.bursts = core.bursts;
        for (const auto& a : core.log) o.burst_addrs.push_back(a.addr);
        o.interrupts = sys.interrupts_delivered;
        o.traps = sys.traps;
        o.task_switches = sys.task_switches;
        o.nesting = sys.nesting;
        o.max_nesting = sys.max_nesting;
        o.task_switch_log = sys.task_switch_log.size();
        o.g2_transfers = g2dma.transfers;
        o.g2_sound_bytes = g2dma.sound_bytes;
        o.ch2_transfers = sysblock.ch2_transfers;
        o.ch2_ta_bytes = sysblock.ch2_ta_bytes;
        o.untranslated_total = sys.untranslated.total;
        return o;
    }
};

// One line per field that differs, a against b.
std::string compare(const Outcome& a, const Outcome& b) {
    std::ostringstream out;
    auto field = [&](const char* name, u64 x, u64 y) {
        if (x != y)
            out << "  " << name << ": " << x << " vs " << y << " (0x" << std::hex << x << " vs 0x"
                << y << std::dec << ")\n";
    };
    const u32* ra = reinterpret_cast<const u32*>(&a.results);
    const u32* rb = reinterpret_cast<const u32*>(&b.results);
    for (std::size_t i = 0; i < sizeof(mp_results) / 4; ++i) {
        const std::string name = "results word " + std::to_string(i);
        field(name.c_str(), ra[i], rb[i]);
    }
    if (a.sound != b.sound) out << "  sound RAM differs\n";
    if (a.bursts != b.bursts || a.burst_addrs != b.burst_addrs)
        out << "  channel-2 bursts differ\n";
    field("interrupts_delivered", a.interrupts, b.interrupts);
    field("traps", a.traps, b.traps);
    field("task_switches", a.task_switches, b.task_switches);
    field("nesting", a.nesting, b.nesting);
    field("max_nesting", a.max_nesting, b.max_nesting);
    field("task_switch_log", a.task_switch_log, b.task_switch_log);
    field("g2 transfers", a.g2_transfers, b.g2_transfers);
    field("g2 sound_bytes", a.g2_sound_bytes, b.g2_sound_bytes);
    field("ch2 transfers", a.ch2_transfers, b.ch2_transfers);
    field("ch2 TA bytes", a.ch2_ta_bytes, b.ch2_ta_bytes);
    return out.str();
}

// Runs the scenarios in every mode, checks each with `expect` and compares them all.
template <class Expect>
void run_everywhere(u32 scenarios, u32 timer_irqs, Expect expect) {
    std::vector<std::pair<const char*, Outcome>> outcomes;
    for (const Mode& mode : modes(true)) {
        SCOPED_TRACE(mode.name);
        Rig rig(mode, scenarios, timer_irqs);
        Outcome o;
        ASSERT_NO_THROW(o = rig.run());
        EXPECT_EQ(o.results.done, scenarios);
        EXPECT_EQ(o.results.irq_unknown, 0u);
        EXPECT_EQ(o.results.irq_total, o.interrupts);
        EXPECT_EQ(o.nesting, 0u);
        EXPECT_EQ(rig.sys.spc_stack.size(), 0u);
        EXPECT_EQ(o.max_nesting, o.interrupts + o.traps ? 1u : 0u);
        // The program's code runs translated exactly in the translated modes.
        if (mode.translated && !mode.interpret_handlers) {
            EXPECT_EQ(o.untranslated_total, 0u);
        }
        if (!mode.translated) {
            EXPECT_GT(o.untranslated_total, 0u);
        }
        expect(o);
        outcomes.emplace_back(mode.name, o);
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const std::string diff = compare(outcomes[0].second, outcomes[i].second);
        EXPECT_TRUE(diff.empty()) << outcomes[0].first << " vs " << outcomes[i].first << ":\n"
                                  << diff;
    }
}

TEST(MachineProgram, TimerInterruptsThroughTheInterruptEntry) {
    for (u32 n : {1u, 7u}) {
        SCOPED_TRACE(n);
        run_everywhere(MP_TMU, n, [n](const Outcome& o) {
            EXPECT_EQ(o.results.tmu_count, n);
            EXPECT_EQ(o.results.irq_total, n);
            EXPECT_EQ(o.interrupts, n);
            EXPECT_EQ(o.traps, 0u);
        });
    }
}

TEST(MachineProgram, TrapHandlerAndTaskSwitchesByRte) {
    run_everywhere(MP_TRAP, 0, [](const Outcome& o) {
        EXPECT_EQ(o.results.trap_count, 1u);
        EXPECT_EQ(o.results.trap_tra, 0x80u);
        EXPECT_EQ(o.results.trap_expevt, 0x160u);
        EXPECT_EQ(o.results.after_trap, 1u);
        // Each task continues after its own TRAPA, on its own stack.
        const std::vector<u32> order = {0xA0, 0xB0, 0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3, 0xAF};
        ASSERT_EQ(o.results.log_len, order.size());
        EXPECT_EQ(std::vector<u32>(o.results.log, o.results.log + order.size()), order);
        EXPECT_EQ(o.results.switches, 8u);
        EXPECT_EQ(o.traps, 9u);
        EXPECT_EQ(o.task_switches, 8u);
        EXPECT_EQ(o.task_switch_log, 8u);
        EXPECT_EQ(o.interrupts, 0u);
    });
}

TEST(MachineProgram, DmaEndInterruptsReachTheirHandlers) {
    run_everywhere(MP_DMA, 0, [](const Outcome& o) {
        EXPECT_EQ(o.results.g2_busy, 1u);  // more than 128 bytes: the end is late
        EXPECT_EQ(o.results.g2_end, 1u);
        EXPECT_EQ(o.results.ch2_end, 1u);
        EXPECT_EQ(o.results.dmte2, 1u);
        EXPECT_EQ(o.results.ch2_len_after, 0u);
        EXPECT_EQ(o.interrupts, 3u);
        for (u32 i = 0; i < MP_G2_BYTES / 4; ++i) {
            u32 word;
            std::memcpy(&word, o.sound.data() + 4 * i, 4);
            ASSERT_EQ(word, 0x52000000u + i * 0x01010101u) << "sound RAM word " << i;
        }
        EXPECT_EQ(o.g2_transfers, 1u);
        EXPECT_EQ(o.g2_sound_bytes, MP_G2_BYTES);
        ASSERT_EQ(o.bursts.size(), MP_CH2_BYTES / 32);
        for (u32 k = 0; k < o.bursts.size(); ++k) {
            EXPECT_EQ(o.burst_addrs[k], 0x10000000u);
            for (u32 i = 0; i < 8; ++i) EXPECT_EQ(o.bursts[k][i], 0xC2000000u + 8 * k + i);
        }
        EXPECT_EQ(o.ch2_transfers, 1u);
        EXPECT_EQ(o.ch2_ta_bytes, MP_CH2_BYTES);
    });
}

TEST(MachineProgram, AllScenariosInOneRun) {
    run_everywhere(MP_TMU | MP_TRAP | MP_DMA, 5, [](const Outcome& o) {
        EXPECT_EQ(o.results.tmu_count, 5u);
        EXPECT_EQ(o.interrupts, 5u + 3u);
        EXPECT_EQ(o.traps, 9u);
        EXPECT_EQ(o.task_switches, 8u);
        EXPECT_EQ(o.results.log_len, 9u);
        EXPECT_EQ(o.results.g2_end + o.results.ch2_end + o.results.dmte2, 3u);
    });
}

}  // namespace
}  // namespace vesta
