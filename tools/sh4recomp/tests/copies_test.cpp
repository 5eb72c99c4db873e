// A leaf called in a loop runs as a copy in its caller's host frame once the lookup cache holds
// it, and as its own function before that: seen from the polls at its entry, whose host stack
// shows which of the two ran. (What either computes is the differential test's business.)
#include <execinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

constexpr u32 kSum = 0x0C01008E;  // the leaf with a loop of its own

class Stacks : public sh4::Hooks {
  public:
    Stacks() { sh4::set_hooks(this); }
    ~Stacks() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override {
        ctx.deadline = 0;  // every poll is due
        if (ctx.pc != kSum) return;
        void* frames[8];
        const int n = backtrace(frames, 8);
        char** names = backtrace_symbols(frames, n);
        std::string stack;
        for (int i = 0; names && i < n; ++i) stack += std::string(names[i]) + "\n";
        std::free(names);
        at_sum.push_back(stack);
    }
    void on_trapa(sh4::Ctx&, Memory&, u32) override {}
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
    std::vector<std::string> at_sum;
};

TEST(Copies, ALeafInALoopRunsInItsCallersFrameOnceTheCacheHoldsIt) {
    Stacks hooks;
    Outcome o;
    prepare(o, VESTA_DIFF_IMAGE, 1);
    o.ctx.deadline = 0;
    run_translated(o);
    ASSERT_EQ(o.error, "");
    // Two calls a turn on the 151 turns that do not call the other function (the first and
    // the odd ones).
    ASSERT_EQ(hooks.at_sum.size(), 302u);
    const auto own = [](const std::string& stack) {
        return stack.find("fn_0c01008e") != std::string::npos;
    };
    // The first call fills the cache; every later one runs the copy.
    EXPECT_TRUE(own(hooks.at_sum[0])) << hooks.at_sum[0];
    for (size_t i = 1; i < hooks.at_sum.size(); ++i) {
        EXPECT_FALSE(own(hooks.at_sum[i])) << i << "\n" << hooks.at_sum[i];
        EXPECT_NE(hooks.at_sum[i].find("fn_0c010000"), std::string::npos)  // either entry
            << i << "\n"
            << hooks.at_sum[i];
    }
}

}  // namespace
}  // namespace vesta::recomp::test
