// The demo title end to end: translated and interpreted from the same start leave the same
// state and print the same text; its kernels compute what the host build of the same C
// computes; and which overlay's translation runs follows the code in RAM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "games/demo/demo_runs.h"
#include "games/demo/kernels.h"
#include "tools/sh4recomp/tests/differential.h"

namespace vesta::gen {
// The two overlays' functions at their shared start, as the units name them.
void fn_0c500020_8c500000(sh4::Ctx& c, Memory& m);
void fn_0c500020_8c500000_2(sh4::Ctx& c, Memory& m);
}  // namespace vesta::gen

namespace vesta::demo {
namespace {

TEST(DemoTitle, TranslatedMatchesInterpreted) {
    GuestRun tr = prepare(VESTA_DEMO_BIN, 0, 1);
    GuestRun in = prepare(VESTA_DEMO_BIN, 0, 1);
    run_translated(tr);
    run_interpreted(in);
    EXPECT_EQ(tr.error, "");
    EXPECT_EQ(in.error, "");
    EXPECT_EQ(recomp::test::compare_state(tr.ctx, tr.mem->ram, in.ctx, in.mem->ram), "");
    EXPECT_EQ(tr.mem->serial, in.mem->serial);
    EXPECT_EQ(tr.mem->other, in.mem->other);
    EXPECT_NE(tr.mem->serial.find("overlay b"), std::string::npos) << tr.mem->serial;
    EXPECT_EQ(tr.ctx.r[0], kWords);
}

// On the bare runtime the timer's registers are plain memory and no interrupt ever comes: the
// title finds that the timer does not count, skips the wait and never opens the mask.
TEST(DemoTitle, SkipsTheInterruptSectionWhereTheTimerDoesNotCount) {
    for (bool translated : {true, false}) {
        SCOPED_TRACE(translated ? "translated" : "interpreted");
        GuestRun run = prepare(VESTA_DEMO_BIN, 0, 1);
        if (translated)
            run_translated(run);
        else
            run_interpreted(run);
        ASSERT_EQ(run.error, "");
        const std::string& text = run.mem->serial;
        EXPECT_NE(text.find("timer irqs      skipped: the timer does not count\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("irq entries     skipped: the timer does not count\n"),
                  std::string::npos);
        for (u32 w : {kWordTimerIrqs, kWordIrqEntries}) {
            u32 word;
            std::memcpy(&word, run.mem->ram + (kOut & 0xFFFFFF) + 4 * w, 4);
            EXPECT_EQ(word, 0u) << "word " << w;
        }
        EXPECT_EQ(run.ctx.vbr, DEMO_VBR);
        EXPECT_EQ(run.ctx.sr & 0xF0, 0xF0u);
        // It did look: channel 0 was started and stopped again.
        EXPECT_EQ(run.mem->other.at(0xFFD80004), 0u);
        EXPECT_EQ(run.mem->other.count(0xFFD00004), 0u);  // no priority was ever given
    }
}

TEST(DemoTitle, KernelsMatchTheHostBuild) {
    for (u32 k = 1; k <= K_ALL; ++k) {
        GuestRun tr = prepare(VESTA_DEMO_BIN, k, 1);
        run_translated(tr);
        ASSERT_EQ(tr.error, "") << k_kernels[k - 1].name;
        EXPECT_EQ(tr.ctx.r[0], k_kernels[k - 1].run(1)) << k_kernels[k - 1].name;
        fenv::reset_host();
    }
}

// The demo's own result words for its kernels are the host's too.
TEST(DemoTitle, ReportedKernelResultsMatchTheHostBuild) {
    GuestRun tr = prepare(VESTA_DEMO_BIN, 0, 1);
    run_translated(tr);
    for (u32 k = 0; k < K_COUNT; ++k) {
        u32 word;
        std::memcpy(&word, tr.mem->ram + (kOut & 0xFFFFFF) + 4 * k, 4);
        EXPECT_EQ(word, k_kernels[k].run(1)) << k_kernels[k].name;
    }
}

// Each kernel by itself, translated and interpreted from the same start: the whole context,
// all of RAM, the accesses that miss RAM and the cycles agree; and again with every access
// through the slow accessors, each checked against the guest registers the context holds.
class KernelRun : public testing::TestWithParam<u32> {
  protected:
    struct Run : recomp::test::Outcome {
        Run(u32 kernel, bool observed) {
            mem.load_image(VESTA_DEMO_BIN, kLoadAddress);
            set_entry(ctx, kernel, 1);
            ctx.deadline = sched::kNever;
            sh4::write_fpscr(ctx, 0x00040001);
            if (observed) mem.observe(ctx);
        }
    };
    static void translate(Run& run) {
        try {
            sh4::run_guest(run.ctx, run.mem, DEMO_ENTRY);
        } catch (const std::exception& e) {
            run.error = e.what();
        }
        fenv::reset_host();
    }
    static void interpret(Run& run) {
        try {
            if (devinterp::run(run.ctx, run.mem, kReturn, devinterp::Options{}, nullptr) !=
                devinterp::kReachedStop)
                run.error = "the interpreter stopped early";
        } catch (const std::exception& e) {
            run.error = e.what();
        }
        fenv::reset_host();
    }
};

TEST_P(KernelRun, TranslatedMatchesInterpreted) {
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "every access observed" : "main RAM on the fast paths");
        auto tr = std::make_unique<Run>(GetParam(), observed);
        auto in = std::make_unique<Run>(GetParam(), observed);
        translate(*tr);
        interpret(*in);
        EXPECT_EQ(tr->error, "");
        EXPECT_GT(in->ctx.cycles, 0u);
        EXPECT_EQ(recomp::test::compare(*tr, *in), "");
        EXPECT_EQ(tr->ctx.r[0], k_kernels[GetParam() - 1].run(1));
        fenv::reset_host();
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, KernelRun, testing::Range(1u, K_ALL + 1),
                         [](const testing::TestParamInfo<u32>& info) {
                             return std::string(k_kernels[info.param - 1].name);
                         });

TEST(DemoTitle, OverlaySwapSwitchesTheTranslationBySignature) {
    GuestRun run = prepare(VESTA_DEMO_BIN, 0, 1);
    PlainMemory& mem = *run.mem;
    const auto load_overlay = [&](u32 lma) {
        std::memcpy(mem.ram + (DEMO_OVERLAY & 0xFFFFFF), mem.ram + (lma & 0xFFFFFF), 0x4000);
    };
    load_overlay(0x0C0E2000);  // overlay A, as demo.ld places it
    EXPECT_EQ(sh4::find_function(DEMO_OVERLAY_RUN, &mem), &gen::fn_0c500020_8c500000);
    EXPECT_EQ(sh4::find_function(0x8C500020, &mem), &gen::fn_0c500020_8c500000);
    load_overlay(0x0C0E6000);  // overlay B
    EXPECT_EQ(sh4::find_function(DEMO_OVERLAY_RUN, &mem), &gen::fn_0c500020_8c500000_2);
    // Without guest memory, and with neither overlay loaded, no overlay row is taken.
    EXPECT_EQ(sh4::find_function(DEMO_OVERLAY_RUN, nullptr), nullptr);
    std::memset(mem.ram + (DEMO_OVERLAY & 0xFFFFFF), 0, 0x4000);
    EXPECT_EQ(sh4::find_function(DEMO_OVERLAY_RUN, &mem), nullptr);
}

}  // namespace
}  // namespace vesta::demo
