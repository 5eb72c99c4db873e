// One SH-4 program, translated by sh4recomp (its units are linked into this test) and run by
// the interpreter from the same start: both must leave the same state. A C program must also
// produce what the same C compiled for the host produces.
//
// Built once per program with:
//   VESTA_DIFF_SUITE     the test suite name (the program's)
//   VESTA_DIFF_IMAGE     the program's raw image
//   VESTA_DIFF_HOST_REF  (C programs) the host build's prog_run
//   VESTA_DIFF_EXPECT    (programs that end in an error) a header defining VESTA_DIFF_ERROR,
//                        the text both must fail with
//   VESTA_DIFF_HOOKS     run with a test machine: TRAPA #imm returns imm + 0x1000 in r0, a
//                        poll disarms the deadline, and the first deadline is at 50,000
//                        cycles (what SLEEP waits for)
//   VESTA_DIFF_NO_CYCLES accepted divergence: a block that ends at an undecodable word adds
//                        no cycles when translated, while the interpreter counts each
//                        instruction it ran before reaching the word
#include <gtest/gtest.h>

#include <vector>

#include "testdata/sh4/prog.h"
#include "tools/sh4recomp/tests/differential.h"

#ifdef VESTA_DIFF_EXPECT
#include VESTA_DIFF_EXPECT
#endif

#ifdef VESTA_DIFF_HOST_REF
extern "C" uint32_t VESTA_DIFF_HOST_REF(uint32_t* out, uint32_t scale);
#endif

namespace vesta::recomp::test {
namespace {

#ifdef VESTA_DIFF_NO_CYCLES
constexpr bool kCompareCycles = false;
#else
constexpr bool kCompareCycles = true;
#endif

#ifdef VESTA_DIFF_HOOKS
class TestMachine : public sh4::Hooks {
  public:
    TestMachine() { sh4::set_hooks(this); }
    ~TestMachine() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override { ctx.deadline = sched::kNever; }
    void on_trapa(sh4::Ctx& ctx, Memory&, u32 imm) override { ctx.r[0] = imm + 0x1000; }
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
};
#endif

// Every access through the slow accessors, each recorded with the guest registers that the
// context held when it ran: the translation keeps the context current at every access.
TEST(VESTA_DIFF_SUITE, EveryAccessSeesTheSameGuestState) {
#ifdef VESTA_DIFF_HOOKS
    TestMachine machine;
#endif
    static Outcome tr, in;
    prepare(tr, VESTA_DIFF_IMAGE, 1);
    prepare(in, VESTA_DIFF_IMAGE, 1);
#ifdef VESTA_DIFF_HOOKS
    tr.ctx.deadline = in.ctx.deadline = 50'000;
#endif
    tr.mem.observe(tr.ctx);
    in.mem.observe(in.ctx);
    run_translated(tr);
    run_interpreted(in);
    EXPECT_EQ(compare(tr, in, kCompareCycles), "");
    if (in.mem.log.empty()) GTEST_SKIP() << "the program makes no memory access";
}

TEST(VESTA_DIFF_SUITE, TranslatedMatchesInterpreted) {
#ifdef VESTA_DIFF_HOOKS
    TestMachine machine;
#endif
    static Outcome tr, in;
    prepare(tr, VESTA_DIFF_IMAGE, 1);
    prepare(in, VESTA_DIFF_IMAGE, 1);
#ifdef VESTA_DIFF_HOOKS
    tr.ctx.deadline = in.ctx.deadline = 50'000;
#endif
    run_translated(tr);
    run_interpreted(in);
#ifdef VESTA_DIFF_ERROR
    EXPECT_EQ(tr.error, VESTA_DIFF_ERROR);
#else
    EXPECT_EQ(tr.error, "");
#endif
    EXPECT_GT(in.ctx.cycles, 0u);
    EXPECT_EQ(compare(tr, in, kCompareCycles), "");
#ifdef VESTA_DIFF_HOST_REF
    std::vector<uint32_t> expected(PROG_MAX_OUT);
    const uint32_t count = VESTA_DIFF_HOST_REF(expected.data(), 1);
    fenv::reset_host();
    ASSERT_EQ(tr.ctx.r[0], count);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(tr.mem.get32(devinterp::ProgramCall::kOut + 4 * i), expected[i]) << "word " << i;
#endif
}

}  // namespace
}  // namespace vesta::recomp::test
