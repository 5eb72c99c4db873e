// Calls in loops, translated and interpreted (program_diff_test's two runs), and resumes into
// the blocks after the calls: a resume finds every register in the context, including those a
// call there would not take back, and the loop's entry stores lie behind it.
#include <gtest/gtest.h>

#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

class Quiet : public sh4::Hooks {
  public:
    Quiet() { sh4::set_hooks(this); }
    ~Quiet() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override { ctx.deadline = sched::kNever; }
    void on_trapa(sh4::Ctx&, Memory&, u32) override {}
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
};

// The words after the program's first branch: the blocks after its calls, then its callees.
u32 word(const Outcome& o, int i) {
    return kEntry + o.mem.get32(kEntry + 4 + 4 * i);
}

// A state in the middle of the loops: the saved registers and the return address on the
// stack, as the function's start leaves them, the callees in r10 and r14 as it sets them, and
// the rest of the registers of the test's own choosing.
void mid_loop(Outcome& o, u32 pc, u32 seed) {
    prepare(o, VESTA_DIFF_IMAGE, 1);
    u32 x = seed;
    for (int i = 0; i < 16; ++i) {
        x = x * 1664525u + 1013904223u;
        o.ctx.r[i] = x;
    }
    o.ctx.r[8] = 2 + (seed & 1);  // the inner loop's turns left
    o.ctx.r[9] = 3 + (seed & 3);  // the first and the outer loop's
    o.ctx.r[10] = word(o, 3);
    o.ctx.r[14] = word(o, 4);
    o.ctx.r[15] = 0x0C7FFF00;
    for (u32 i = 0; i < 7; ++i) o.mem.put32(o.ctx.r[15] + 4 * i, 0x1000u * (i + 1));
    o.mem.put32(o.ctx.r[15] + 28, devinterp::ProgramCall::kReturn);
    o.ctx.t = seed & 1;
    o.ctx.macl = x ^ 0x5555;
    o.ctx.pc = pc;
}

TEST(CallState, AResumeAfterACallFindsTheContextAsItIs) {
    Quiet hooks;
    Outcome probe;
    prepare(probe, VESTA_DIFF_IMAGE, 1);
    for (int k = 0; k < 3; ++k) {
        const u32 pc = word(probe, k);
        for (const u32 seed : {1u, 2u, 7u}) {
            static Outcome tr, in;
            mid_loop(tr, pc, seed);
            mid_loop(in, pc, seed);
            sh4::write_fpscr(tr.ctx, tr.ctx.fpscr);
            try {
                sh4::resume_at(tr.ctx, tr.mem, pc);
            } catch (const std::exception& e) {
                tr.error = e.what();
            } catch (const sh4::NonLocalReturn& r) {
                tr.error = "non-local return to " + std::to_string(r.target);
            }
            fenv::reset_host();
            try {
                run_interpreted(in);
            } catch (const sh4::NonLocalReturn& r) {
                in.error = "interp non-local return to " + std::to_string(r.target);
            }
            EXPECT_EQ(tr.error, "") << std::hex << pc;
            EXPECT_EQ(compare(tr, in), "") << std::hex << pc << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace vesta::recomp::test
