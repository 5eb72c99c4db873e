// Calls through a register go through the runtime's lookup, whose cache translated code probes
// inline: a call that hit the cache before must still honour an interpret range or list set
// since, and reach the translated function again once they are gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

constexpr u32 kCallee = 0x0C010040;

// Stands in for the machine: a call it is handed adds 100 instead of the callee's 16.
class StandIn : public sh4::Hooks {
  public:
    std::vector<u32> targets;
    void on_poll(sh4::Ctx& c, Memory&) override { c.deadline = sched::kNever; }
    void on_trapa(sh4::Ctx&, Memory&, u32) override {}
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx& c, Memory&, u32 target) override {
        targets.push_back(target);
        c.r[0] += 100;
    }
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
};

u32 run_once(const char* what) {
    Outcome o;
    prepare(o, VESTA_DIFF_IMAGE, 1);
    run_translated(o);
    EXPECT_EQ(o.error, "") << what;
    return o.ctx.r[0];
}

TEST(IndirectCalls, FollowTheInterpretSwitchesAfterTheCacheHeldTheTarget) {
    StandIn machine;
    sh4::set_hooks(&machine);
    EXPECT_EQ(run_once("translated"), 4u * 16u);  // the BSR and three calls through r8
    EXPECT_TRUE(machine.targets.empty());

    // The BSR is a direct call and stays translated; the calls through r8 go to the machine.
    sh4::set_interpret_range(kCallee, kCallee + 4);
    EXPECT_EQ(run_once("interpret range"), 16u + 3u * 100u);
    sh4::set_interpret_range(0, 0);
    EXPECT_EQ(run_once("range cleared"), 4u * 16u);

    sh4::set_interpret_functions({{kCallee, kCallee + 4}});
    EXPECT_EQ(run_once("interpret list"), 16u + 3u * 100u);
    sh4::set_interpret_functions({});
    EXPECT_EQ(run_once("list cleared"), 4u * 16u);
    sh4::set_hooks(nullptr);

    EXPECT_EQ(machine.targets, std::vector<u32>(6, kCallee));
}

}  // namespace
}  // namespace vesta::recomp::test
