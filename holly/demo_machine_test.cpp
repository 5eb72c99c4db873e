// The demo title on the machine: its translated units and the interpreter run it against the
// console's memory map with the System installed. There the timer counts, so the title sets
// VBR, opens the interrupt mask and takes timer channel 0's underflow interrupts through its
// translated interrupt entry at 0x8C000600, whose handler ends in RTE; its graphics section
// takes the PowerVR core's interrupts through the same entry. Every mode must take them all and
// leave the same state as every other mode; apart from the interrupts and the graphics, what
// the title computes is what its run on the bare runtime computes. The AICA is there too: the
// title's sound program reports to it through Holly interrupt 33.
#include "games/demo/demo_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "games/demo/sound.h"
#include "tools/sh4recomp/tests/differential.h"

namespace vesta {
namespace {

struct Mode {
    const char* name;
    bool interpreted;
    bool interpret_handlers;
};

constexpr Mode kModes[] = {{"translated", false, false},
                           {"translated, interpret_handlers", false, true},
                           {"interpreted", true, false},
                           {"interpreted, interpret_handlers", true, true}};

// The report lines but those of the interrupt, graphics and sound sections, which run only
// where the timer counts, the PowerVR core and the sound chip are.
std::string without_machine_lines(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line))
        if (line.rfind("timer irqs", 0) != 0 && line.rfind("irq entries", 0) != 0 &&
            line.rfind("gfx ", 0) != 0 && line.rfind("sound ", 0) != 0)
            out += line + "\n";
    return out;
}

TEST(DemoOnMachine, TakesTheTimerInterruptsThroughItsEntryInEveryMode) {
    std::vector<std::unique_ptr<demo::MachineRun>> runs;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto run = std::make_unique<demo::MachineRun>(VESTA_DEMO_BIN, mode.interpreted,
                                                      mode.interpret_handlers);
        run->run();
        const System& sys = run->sys;
        EXPECT_EQ(run->error, "");
        EXPECT_EQ(sys.ctx.r[0], demo::kWords);
        EXPECT_EQ(sys.ctx.vbr, DEMO_VBR);  // set by the title
        // Every underflow the title waited for was delivered by the machine, ran the entry at
        // VBR + 0x600 (its own count in its literal pool) and the handler (the title's count);
        // so did every interrupt of the graphics section and each report of the sound program.
        EXPECT_GT(run->word(demo::kWordGfxIrqs), 0u);
        EXPECT_EQ(sys.interrupts_delivered,
                  DEMO_TIMER_IRQS + run->word(demo::kWordGfxIrqs) + SND_REPORTS);
        EXPECT_EQ(run->word(demo::kWordSound), SND_REPORTS);
        EXPECT_EQ(run->word(demo::kWordSound + 1), SND_REPORTS * SND_REPORT_EVERY);
        EXPECT_EQ(run->word(demo::kWordSound + 2), SND_TIMER_LEVEL);
        EXPECT_EQ(run->word(demo::kWordSound + 3), 1u);
        EXPECT_EQ(run->aica.arm.fiqs_by_level[SND_TIMER_LEVEL], run->aica.arm.fiqs);
        EXPECT_EQ(run->aica.mixer.key_ons, 2u);
        EXPECT_EQ(run->word(demo::kWordTimerIrqs), DEMO_TIMER_IRQS);
        EXPECT_EQ(run->word(demo::kWordIrqEntries), DEMO_TIMER_IRQS);
        EXPECT_EQ(sys.traps, 0u);
        EXPECT_EQ(sys.task_switches, 0u);
        EXPECT_EQ(sys.nesting, 0u);
        EXPECT_EQ(sys.max_nesting, 1u);
        EXPECT_TRUE(sys.spc_stack.empty());
        EXPECT_EQ(sys.ctx.sr & 0xF0, 0xF0u);  // the mask is closed again
        EXPECT_EQ(sys.memory.faults.total, 0u) << sys.memory.faults.format();
        EXPECT_NE(run->serial.text.find("done\n"), std::string::npos) << run->serial.text;
        if (!mode.interpreted && !mode.interpret_handlers) {
            // The entry, the handler and the title all ran translated.
            EXPECT_EQ(sys.untranslated.total, 0u) << sys.untranslated.format();
            EXPECT_EQ(sys.interpreted.instructions, 0u);
        }
        if (mode.interpreted) {
            EXPECT_GT(sys.interpreted.instructions, 0u);
        }
        runs.push_back(std::move(run));
    }
    // When each interrupt comes does not change what the title leaves: all modes agree on the
    // whole context but pc and deadline, all of RAM, the cycle count and the printed text.
    const demo::MachineRun& first = *runs[0];
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(kModes[i].name);
        const demo::MachineRun& other = *runs[i];
        EXPECT_EQ(recomp::test::compare_state(first.sys.ctx, first.sys.memory.main_ram,
                                              other.sys.ctx, other.sys.memory.main_ram),
                  "");
        EXPECT_EQ(other.serial.text, first.serial.text);
    }
}

// Every line a run skipped, with its reason.
std::vector<std::string> skipped_lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.find("skipped: ") != std::string::npos) out.push_back(line);
    return out;
}

// Without a BIOS only the BIOS section is skipped (demo_disc_test boots the title with one).
TEST(DemoOnMachine, ComputesWhatTheBareRunComputesAndSkipsOnlyTheBiosSection) {
    demo::GuestRun bare = demo::prepare(VESTA_DEMO_BIN, 0, 1);
    demo::run_translated(bare);
    ASSERT_EQ(bare.error, "");
    demo::MachineRun run(VESTA_DEMO_BIN, false, false);
    run.run();
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.sys.ctx.r[0], bare.ctx.r[0]);
    for (u32 w = 0; w < demo::kWords; ++w) {
        if (w == demo::kWordTimerIrqs || w == demo::kWordIrqEntries || w >= demo::kWordSound)
            continue;
        if (w >= demo::kWordGfx && w < demo::kWordGfx + demo::kGfxWords) continue;
        u32 expected;
        std::memcpy(&expected, bare.mem->ram + (demo::kOut & 0xFFFFFF) + 4 * w, 4);
        EXPECT_EQ(run.word(w), expected) << "word " << w;
    }
    EXPECT_EQ(without_machine_lines(run.serial.text), without_machine_lines(bare.mem->serial));
    const std::vector<std::string> skipped = skipped_lines(run.serial.text);
    EXPECT_FALSE(skipped.empty());
    for (const std::string& line : skipped) EXPECT_EQ(line.substr(16), "skipped: no BIOS") << line;
    EXPECT_NE(bare.mem->serial.find("timer irqs      skipped"), std::string::npos);
    EXPECT_NE(bare.mem->serial.find("gfx renders     skipped: no PowerVR core\n"),
              std::string::npos);
    EXPECT_NE(bare.mem->serial.find("sound reports   skipped: no sound chip"), std::string::npos);
    // The interrupt, graphics and sound sections cost cycles only where they run.
    EXPECT_GT(run.sys.ctx.cycles, bare.ctx.cycles);
}

}  // namespace
}  // namespace vesta
