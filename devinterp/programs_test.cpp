// The shared C test programs, compiled for SH-4 at -O0 and -O2 and run in the interpreter,
// against the same C compiled for the host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "devinterp/test_memory.h"
#include "testdata/sh4/host_refs.h"

namespace vesta::devinterp {
namespace {

struct Program {
    const char* name;
    uint32_t (*host)(uint32_t*, uint32_t);
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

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
    EXPECT_TRUE(mem.log.empty()) << mem.log.size() << " accesses missed main RAM, the first at 0x"
                                 << std::hex << mem.log.front().addr;
    EXPECT_GT(stats.instructions, 1000u);
    ASSERT_EQ(ctx.r[0], count);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(mem.get32(ProgramCall::kOut + 4 * i), expected[i])
            << "word " << i << " of " << prog.name << " -" << opt;
}

INSTANTIATE_TEST_SUITE_P(Sh4Programs, CProgram,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::Values(std::string("O0"), std::string("O2"))),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + ("_" + std::get<1>(info.param));
                         });

// ---- hand-written programs for the forms gcc never emits -----------------------------------

// Loads and runs an assembly program; returns the words it wrote.
std::vector<u32> run_asm(const char* name, TestMemory& mem, sh4::Ctx& ctx) {
    mem.load_image(std::string(VESTA_SH4_PROG_DIR) + "/sh4prog_" + name + ".bin",
                   ProgramCall::kLinkAddress);
    const u8 result = run(ctx, mem, ProgramCall::kReturn, Options{.budget = 1'000'000}, nullptr);
    fenv::reset_host();
    EXPECT_EQ(result, kReachedStop);
    std::vector<u32> out;
    for (u32 i = 0; i < ctx.r[0] && i < PROG_MAX_OUT; ++i)
        out.push_back(mem.get32(ProgramCall::kOut + 4 * i));
    return out;
}

u32 fb(float f) {
    return std::bit_cast<u32>(f);
}

// The single rounding of a double-precision sum of float products, in order.
float dot(const float* a, const float* b, int stride_a = 1) {
    double sum = static_cast<double>(a[0]) * b[0];
    for (int i = 1; i < 4; ++i) sum += static_cast<double>(a[i * stride_a]) * b[i];
    return static_cast<float>(sum);
}

TEST(AsmPrograms, FpuForms) {
    TestMemory mem;
    sh4::Ctx ctx = ProgramCall::context(1);
    const std::vector<u32> out = run_asm("fpu_forms", mem, ctx);

    std::vector<u32> want;
    float fv0[4] = {16777216.0f, 1.0f, -16777216.0f, 0.5f};
    const float fv4[4] = {1.0f, 1.0f, 1.0f, 3.0f};
    fv0[3] = dot(fv4, fv0);  // FIPR FV4,FV0 writes FR3
    want.push_back(fb(fv0[3]));
    const float fv8[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    want.push_back(fb(dot(fv0, fv8)));
    const float matrix[16] = {1.0f,  2.0f,  3.0f, 4.0f, 0.5f,        -1.0f, 0.0f,         2.0f,
                              -3.0f, 0.25f, 8.0f, 1.0f, 16777216.0f, 1.0f,  -16777216.0f, 0.125f};
    const float v[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    for (int i = 0; i < 4; ++i)
        want.push_back(fb(dot(matrix + i, v, 4)));  // XF(i + 4j) * FR(12 + j)
    want.push_back(fb(matrix[6]));
    for (u32 angle : {0x0000u, 0x1234u, 0x2000u, 0x4000u, 0x9ABCu, 0x1FFFFu}) {
        const sh4::detail::SinCos& e = sh4::detail::fsca_table()[angle & 0xFFFF];
        want.push_back(fb(e.sin));
        want.push_back(fb(e.cos));
    }
    for (float x : {4.0f, 2.0f, 0.3f}) want.push_back(fb(1.0f / std::sqrt(x)));
    const u32 w0 = 0x11111111, w1 = 0x22222222, w2 = 0x80000003, w3 = 0xC0000004;
    for (u32 x : {w0, w1, w2, w3, w0, w1}) want.push_back(x);          // DR2, DR6, DR10
    for (u32 x : {w0, w1, w2, w3, w2, w3, w0, w1}) want.push_back(x);  // the stored pairs
    want.push_back(w2 ^ 0x80000000u);                                  // FNEG FR4
    want.push_back(w3 & 0x7FFFFFFFu);                                  // FABS FR5
    EXPECT_EQ(out, want);
}

// A machine for the system program: TRAPA answers imm + 0x1000 in r0, polls record the time.
class AsmHooks : public sh4::Hooks {
  public:
    AsmHooks() { sh4::set_hooks(this); }
    ~AsmHooks() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override {
        poll_cycles.push_back(ctx.cycles);
        ctx.deadline = sched::kNever;
    }
    void on_trapa(sh4::Ctx& ctx, Memory&, u32 imm) override { ctx.r[0] = imm + 0x1000; }
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
    std::vector<u64> poll_cycles;
};

TEST(AsmPrograms, SystemForms) {
    AsmHooks hooks;
    TestMemory mem;
    sh4::Ctx ctx = ProgramCall::context(1);
    ctx.deadline = 50'000;  // what SLEEP waits for
    const std::vector<u32> out = run_asm("system_forms", mem, ctx);

    const u64 rm_rn = static_cast<u64>(i64{0x12345} * 0x6789A);
    const std::vector<u32> want = {
        // MAC.L: 3*7 - 5*9 + 2^60; saturation at 2^47 - 1 and -2^47; @R1+,@R1+ and its step of 8
        0x0FFFFFFF,
        0xFFFFFFE8,
        0x00007FFF,
        0xFFFFFFFF,
        0xFFFF8000,
        0x00000000,
        static_cast<u32>(rm_rn >> 32),
        static_cast<u32>(rm_rn),
        8,
        // MAC.W: 0x7FFF^2 - 6; saturated MACL with MACH bit 0 set
        0x00000000,
        0x3FFEFFFB,
        0x12340001,
        0x7FFFFFFF,
        // STC.L SR with T, T back through LDC.L
        0x400000F1,
        1,
        // banked registers, then SR
        55,
        33,
        33,
        66,
        0x400000F1,
        // TST.B, the word, MOV.B @(disp,GBR) sign-extended, TAS.B twice, the word, GBR
        0,
        0x0FCF0000,
        0xFFFFFFCF,
        1,
        0,
        0x0FCF8000,
        0,
        // TRAPA #0x42
        0x1042,
    };
    EXPECT_EQ(out, want);
    ASSERT_EQ(hooks.poll_cycles.size(), 1u);
    EXPECT_EQ(hooks.poll_cycles[0], 50'000u);  // SLEEP jumped to the deadline
    const std::vector<TestMemory::Access> accesses = {{'w', 0xE0000020, 0xA5A55A5A, 4},
                                                      {'f', 0xE0000020, 0, 0}};
    EXPECT_EQ(mem.log, accesses);
}

}  // namespace
}  // namespace vesta::devinterp
