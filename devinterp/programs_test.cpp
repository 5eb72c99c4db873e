// The shared C test programs, compiled for SH-4 at -O0 and -O2 and run in the interpreter,
// against the same C compiled for the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devinterp/test_memory.h"
#include "testdata/sh4/prog.h"

extern "C" {
uint32_t prog_run_intmath(uint32_t* out, uint32_t scale);
uint32_t prog_run_control(uint32_t* out, uint32_t scale);
uint32_t prog_run_fpmath(uint32_t* out, uint32_t scale);
}

namespace vesta::devinterp {
namespace {

struct Program {
    const char* name;
    uint32_t (*host)(uint32_t*, uint32_t);
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const Program kPrograms[] = {
    {"intmath", prog_run_intmath},
    {"control", prog_run_control},
    {"fpmath", prog_run_fpmath},
};

class CProgram : public testing::TestWithParam<std::tuple<Program, std::string>> {};

TEST_P(CProgram, MatchesHost) {
    const auto& [prog, opt] = GetParam();
    std::vector<uint32_t> expected(PROG_MAX_OUT);
    const uint32_t count = prog.host(expected.data(), 1);
    ASSERT_GT(count, 0u);
    ASSERT_LE(count, PROG_MAX_OUT);
    fenv::reset_host();

    TestMemory mem;
    mem.load_image(std::string(VESTA_SH4_PROG_DIR) + "/sh4prog_" + prog.name + "_" + opt + ".bin",
                   ProgramCall::kLinkAddress);
    sh4::Ctx ctx = ProgramCall::context(1);
    Stats stats;
    // A budget far above what the programs need turns a runaway loop into a failure.
    const u8 result = run(ctx, mem, ProgramCall::kReturn, Options{.budget = 50'000'000}, &stats);
    fenv::reset_host();

    ASSERT_EQ(result, kReachedStop);
    EXPECT_TRUE(mem.log.empty()) << mem.log.size() << " accesses missed main RAM, the first at 0x" << std::hex
                                 << mem.log.front().addr;
    EXPECT_GT(stats.instructions, 1000u);
    ASSERT_EQ(ctx.r[0], count);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(mem.get32(ProgramCall::kOut + 4 * i), expected[i])
            << "word " << i << " of " << prog.name << " -" << opt;
}

INSTANTIATE_TEST_SUITE_P(Sh4Programs, CProgram,
                         testing::Combine(testing::ValuesIn(kPrograms), testing::Values(std::string("O0"), std::string("O2"))),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + ("_" + std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vesta::devinterp
