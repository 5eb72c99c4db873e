// Functions the configuration excludes are never translated, even where a direct call leads
// the analysis to them: calls reach them through the runtime's lookup.
#include <gtest/gtest.h>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

constexpr u32 kExcluded = 0x0C010040;
constexpr u32 kKept = 0x0C010080;

int g_calls = 0;

// Stands in for the excluded function, with a result of its own.
void stand_in(sh4::Ctx& c, Memory&) {
    ++g_calls;
    c.r[0] += 100;
}

TEST(Exclude, ExcludedFunctionIsCalledThroughTheLookup) {
    EXPECT_EQ(sh4::find_function(kExcluded, nullptr), nullptr);
    EXPECT_NE(sh4::find_function(kKept, nullptr), nullptr);
    const sh4::FunctionEntry entry{kExcluded, &stand_in, nullptr, 0, 0, nullptr};
    sh4::register_functions(&entry, 1);
    static Outcome tr;
    prepare(tr, VESTA_DIFF_IMAGE, 1);
    run_translated(tr);
    ASSERT_EQ(tr.error, "");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(tr.ctx.r[0], 100u + 16u);  // the stand-in's, then the translated function's
}

}  // namespace
}  // namespace vesta::recomp::test
