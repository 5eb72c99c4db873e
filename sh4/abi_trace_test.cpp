// The VESTA_TRACE_NONLOCAL lines (this program runs with the switch set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sh4/abi_test_program.h"
#include "sh4/test_memory.h"

namespace vesta::sh4 {
namespace {

TEST(TraceNonLocal, NonLocalReturnResumeAndContinuationLines) {
    ASSERT_TRUE(gen::kRegistered);
    testing::TestMemory memory;
    Ctx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.deadline = sched::kNever;
    ctx.pr = 0x0c0fff00;
    ctx.pc = 0x0c0fe000;
    ctx.r[15] = 0x8c0f0000;
    ctx.r[6] = 0x0c100016;
    memory.put32(0x8c0f0000, 0x0c100016);
    memory.put32(0x8c0f0004, 0x0c0fff00);
    ::testing::internal::CaptureStderr();
    run_guest(ctx, memory, 0x0c100020);
    resume_at(ctx, memory, 0x8c100000);  // a start, reached with its P1 form
    EXPECT_THROW(resume_at(ctx, memory, 0x0c0f0000), std::runtime_error);  // nothing there
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "nonlocal: rts from pc 0x0c0fe000 to 0x0c100016 (r15 0x8c0f0000)\n"
              "resume: 0x0c100016 -> inside 0x0c100010 (pr 0x0c100016 r15 0x8c0f0000)\n"
              "run_guest: resumed code returned (pc 0x0c100016), continuing at pr 0x0c100016\n"
              "resume: 0x0c100016 -> inside 0x0c100010 (pr 0x0c100016 r15 0x8c0f0004)\n"
              "resume: 0x8c100000 -> entry 0x0c100000 (pr 0x0c0fff00 r15 0x8c0f0008)\n"
              "resume: 0x0c0f0000 -> untranslated 0x00000000 (pr 0x0c0fff00 r15 0x8c0f0008)\n");

    // The switch was read once, on the first traced event: clearing it now changes nothing.
    ASSERT_EQ(unsetenv("VESTA_TRACE_NONLOCAL"), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(nonlocal_return(ctx, memory, 0x0c123450), NonLocalReturn);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "nonlocal: rts from pc 0x0c0f0000 to 0x0c123450 (r15 0x8c0f0008)\n");
}

}  // namespace
}  // namespace vesta::sh4
