// g++ makes no promise of tail calls: translated units are compiled at -O2, where it makes
// them. A long chain of jumps between translated functions must leave the host stack where
// it was.
#include <gtest/gtest.h>

#include <cstdint>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

std::uintptr_t g_frames[2];
int g_probes = 0;

// Stands in for guest code at 0x0C0F0000: notes where the host stack is.
void probe(sh4::Ctx&, Memory&) {
    g_frames[g_probes++ & 1] = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

TEST(TailCalls, LongJumpChainKeepsTheHostStackFlat) {
    const sh4::FunctionEntry hook{0x0C0F0000, &probe, nullptr, 0, 0, nullptr};
    sh4::register_functions(&hook, 1);
    static Outcome tr;
    prepare(tr, VESTA_DIFF_IMAGE, 1);
    run_translated(tr);
    ASSERT_EQ(tr.error, "");
    ASSERT_EQ(g_probes, 2);
    EXPECT_EQ(tr.ctx.r[4], 0u);
    EXPECT_EQ(tr.ctx.r[5], 1u + 99'999u * 6u);  // r5 enters as the scale, 1
    const std::intptr_t growth = static_cast<std::intptr_t>(g_frames[0] - g_frames[1]);
    // A few frames of difference between the two probes, not 300,000 calls' worth.
    EXPECT_LT(growth < 0 ? -growth : growth, 4096) << "host stack moved by " << growth << " bytes";
}

}  // namespace
}  // namespace vesta::recomp::test
