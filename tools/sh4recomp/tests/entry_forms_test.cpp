// The form of translated functions, seen from outside: entry polls and the pc they store,
// resume points and their exact (masked) dispatch, guest time per block, a return to
// somewhere else, and the floating-point variant's choice by FPSCR.
#include <execinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

class Recorder : public sh4::Hooks {
  public:
    Recorder() { sh4::set_hooks(this); }
    ~Recorder() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override {
        polls.push_back(ctx.pc);
        if (want_stack) {
            void* frames[16];
            const int n = backtrace(frames, 16);
            char** names = backtrace_symbols(frames, n);
            for (int i = 0; names && i < n; ++i) stack += std::string(names[i]) + "\n";
            std::free(names);
        }
        ctx.deadline = rearm ? 0 : sched::kNever;
        if (poll_pr != 0) ctx.pr = poll_pr;
    }
    void on_trapa(sh4::Ctx&, Memory&, u32) override {}
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32 pc) override { resumes.push_back(pc); }
    bool in_exception_frame() const override { return false; }
    std::vector<u32> polls, resumes;
    bool rearm = false;
    u32 poll_pr = 0;  // what a poll leaves in pr, as an interrupt's handler could; 0: pr as is
    bool want_stack = false;
    std::string stack;
};

class EntryForms : public testing::Test {
  protected:
    EntryForms() {
        prepare(o, VESTA_DIFF_IMAGE, 1);
        o.ctx.r[1] = o.ctx.r[2] = 0;
    }
    void call(u32 addr) { fn(addr)(o.ctx, o.mem); }
    sh4::EntryFn fn(u32 addr) {
        const sh4::EntryFn f = sh4::find_function(addr, nullptr);
        EXPECT_NE(f, nullptr) << std::hex << addr;
        return f;
    }
    Recorder hooks;
    Outcome o;
};

TEST_F(EntryForms, AnEntryPollStoresTheStart) {
    o.ctx.deadline = 0;
    call(0x0C010000);
    ASSERT_FALSE(hooks.polls.empty());
    EXPECT_EQ(hooks.polls.front(), 0x0C010000u);
}

// The host application's report of the guest call chain finds translated functions in the
// host stack by their plain entries' names.
TEST_F(EntryForms, PlainEntriesKeepTheirNamesInTheHostStack) {
    o.ctx.deadline = 0;
    hooks.want_stack = true;
    call(0x0C010018);
    EXPECT_NE(hooks.stack.find("fn_0c010018"), std::string::npos) << hooks.stack;
}

TEST_F(EntryForms, GuestTimeIsCountedPerBlockAndPerTakenBranch) {
    // mov #3: 1; three turns of (add, dt, bf): 4 + 4 + 3; rts + nop: 2.
    call(0x0C010000);
    EXPECT_EQ(o.ctx.cycles, 1u + 4 + 4 + 3 + 2);
    EXPECT_EQ(o.ctx.r[2], 3u);
}

TEST_F(EntryForms, BackwardBranchesPollWithTheTargetInPc) {
    o.ctx.deadline = 0;
    hooks.rearm = true;
    call(0x0C010000);
    // The entry poll, then one per taken turn of the loop.
    EXPECT_EQ(hooks.polls, (std::vector<u32>{0x0C010000, 0x0C010002, 0x0C010002}));
}

TEST_F(EntryForms, AResumeEntersAtItsPointAndTheP1FormMisses) {
    o.ctx.pr = 0x0C0F0000;
    sh4::resume_at(o.ctx, o.mem, 0x0C01001E);
    EXPECT_EQ(o.ctx.r[2], 7u) << "entered after the call, not at the start";
    EXPECT_TRUE(hooks.resumes.empty());
    o.ctx.deadline = 0;
    sh4::resume_at(o.ctx, o.mem, 0x8C01001E);
    EXPECT_EQ(hooks.polls, (std::vector<u32>{0x8C01001E}));
    EXPECT_EQ(hooks.resumes, (std::vector<u32>{0x8C01001E}));
}

// A call reaches the ADD after the BSR with r2 reloaded after the call, so its entry needs no
// r2; a resume there must take r2 from the context as it finds it.
TEST_F(EntryForms, AResumeTakesTheRegistersACallDoesNotLoadAtEntry) {
    for (const u32 r2 : {0x100u, 0xFFFFFFF9u}) {
        o.ctx.pr = 0x0C0F0000;
        o.ctx.r[2] = r2;
        sh4::resume_at(o.ctx, o.mem, 0x0C01001E);
        EXPECT_EQ(o.ctx.r[2], r2 + 7u) << std::hex << r2;
    }
}

TEST_F(EntryForms, AReturnToAChangedPrIsNonLocal) {
    o.ctx.pr = 0x0C0E0000;
    try {
        call(0x0C01000C);
        FAIL() << "returned to its host caller";
    } catch (const sh4::NonLocalReturn& r) {
        EXPECT_EQ(r.target, 0x0C0F0000u);
    }
}

// The entry poll runs after entry_pr is taken: where it leaves another pr, the function goes
// on with that pr (call_then saves it, calls and restores it), so its RTS finds a pr other
// than entry_pr and returns non-locally to it.
TEST_F(EntryForms, AnEntryPollThatChangesPrLeavesTheFunctionThePollsPr) {
    o.ctx.pr = 0x0C0E0000;
    o.ctx.deadline = 0;
    hooks.poll_pr = 0x0C0D0000;
    try {
        call(0x0C010018);
        FAIL() << "returned to its host caller";
    } catch (const sh4::NonLocalReturn& r) {
        EXPECT_EQ(r.target, 0x0C0D0000u);
    }
    EXPECT_EQ(hooks.polls, (std::vector<u32>{0x0C010018}));
}

// fp_fn has a floating-point variant (it calls nothing): its plain entry takes the variant
// with PR and SZ clear and the resume twin otherwise; either way FADD follows PR.
TEST_F(EntryForms, FaddFollowsPrThroughEitherEntry) {
    o.ctx.fr[1] = 0x3F800000;  // 1.0f
    o.ctx.fr[2] = 0x40000000;  // 2.0f
    sh4::write_fpscr(o.ctx, 0x00040001);
    call(0x0C010026);
    EXPECT_EQ(o.ctx.fr[2], 0x40400000u) << "single precision: 3.0f";
    // With PR set the twin runs and adds DR0 to DR2 in double precision.
    sh4::write_fpscr(o.ctx, 0x00080000);
    o.ctx.fr[0] = 0x3FF00000;  // DR0 = 1.0
    o.ctx.fr[1] = 0;
    o.ctx.fr[2] = 0x40000000;  // DR2 = 2.0
    o.ctx.fr[3] = 0;
    call(0x0C010026);
    EXPECT_EQ(o.ctx.fr[2], 0x40080000u) << "double precision: 3.0";
    fenv::reset_host();
}

// switch_fn switches to single precision with gcc's idiom and back: its variant is written for
// PR set at entry, and every other mode runs the twin (which body runs is the analysis test's
// to show; the compiler may fold the variant into the plain entry). Entered with PR set, FADD
// FR3,FR5 is single precision either way, and FPSCR comes back as it was.
TEST_F(EntryForms, AFunctionThatSwitchesPrPutsTheModeBack) {
    for (const u32 fpscr : {0x00080000u, 0x00040000u, 0x00180000u, 0x000C0001u}) {
        SCOPED_TRACE(fpscr);
        o.ctx.fr[3] = 0x3F800000;  // 1.0f
        o.ctx.fr[5] = 0x40000000;  // 2.0f
        sh4::write_fpscr(o.ctx, fpscr);
        o.ctx.deadline = 0;
        hooks.polls.clear();
        call(0x0C01002C);
        EXPECT_EQ(fenv::current(), sh4::forms::fpscr_mode(fpscr));
        fenv::reset_host();
        EXPECT_EQ(hooks.polls, (std::vector<u32>{0x0C01002C}));
        EXPECT_EQ(o.ctx.fpscr, fpscr);
        if (fpscr & 0x00080000) {
            EXPECT_EQ(o.ctx.fr[5], 0x40400000u) << "3.0f";
        }
    }
}

}  // namespace
}  // namespace vesta::recomp::test
