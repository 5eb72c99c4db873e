// A run of step divisions that a BRA carries into the block it jumps to is written as one, but
// the slow accessor of a store still sees the cycle count the blocks give it: its own block's
// start, which for the block jumped to includes the length the BRA adds before its slot.
#include <gtest/gtest.h>

#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

// Notes the cycle count at each slow 32-bit store.
class Clocked : public devinterp::TestMemory {
  public:
    const sh4::Ctx* ctx = nullptr;
    std::vector<u64> at;
    void write32_slow(u32 a, u32 v) override {
        at.push_back(ctx->cycles);
        TestMemory::write32_slow(a, v);
    }
};

TEST(RunCycles, EachSlowStoreSeesItsBlocksCount) {
    Clocked mem;
    mem.load_image(VESTA_DIFF_IMAGE, kEntry);
    sh4::Ctx ctx = devinterp::ProgramCall::context(1);
    ctx.pc = kEntry;
    ctx.cycles = 1000;
    ctx.deadline = sched::kNever;
    mem.ctx = &ctx;
    sh4::write_fpscr(ctx, ctx.fpscr);
    sh4::run_guest(ctx, mem, kEntry);
    fenv::reset_host();
    // The first block is nine instructions with the BRA's slot, the second eight.
    EXPECT_EQ(mem.at, (std::vector<u64>{1000, 1009, 1009}));
    EXPECT_EQ(ctx.cycles, 1017u);
}

}  // namespace
}  // namespace vesta::recomp::test
