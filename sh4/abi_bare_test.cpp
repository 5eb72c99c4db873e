// Calls, resumes, non-local returns and the exception entries, driven through the hand-written
// translated program of abi_test_program.h against a plain memory and a recording Hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "sh4/abi_test_program.h"
#include "sh4/interpret_list.h"
#include "sh4/runtime_internal.h"
#include "sh4/test_memory.h"

namespace vesta::sh4 {
namespace {

using Blocks = std::vector<std::pair<u32, u32>>;
using gen::g_blocks;

std::string hex(u32 x) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", x);
    return b;
}

class RecordingHooks : public Hooks {
  public:
    mutable std::vector<std::string> calls;
    bool exception_frame = false;

    void on_poll(Ctx& ctx, Memory&) override {
        calls.push_back("poll " + hex(ctx.pc));
        ctx.deadline = sched::kNever;
    }
    void on_trapa(Ctx& ctx, Memory&, u32 imm) override {
        calls.push_back("trapa " + std::to_string(imm) + " " + hex(ctx.pc));
    }
    void on_rte(Ctx& ctx, Memory&) override { calls.push_back("rte " + hex(ctx.pc)); }
    void on_untranslated(Ctx&, Memory&, u32 target) override {
        calls.push_back("untranslated " + hex(target));
    }
    void on_resume(Ctx&, Memory&, u32 pc) override { calls.push_back("resume " + hex(pc)); }
    bool in_exception_frame() const override {
        calls.push_back("in_exception_frame");
        return exception_frame;
    }
};

constexpr u32 kEntryPr = 0x0c0fff00;  // the return address run_guest sees on entry
constexpr u32 kStack = 0x8c0f0000;

// 0c101000: a function translated without a resume twin.
void no_twin(Ctx& ctx, Memory&) {
    g_blocks.emplace_back(0x0c101000, ctx.pc);
}
// 0c101020: a resume twin that notes whether it runs inside a catch handler, then returns as
// if it had popped the entry pr.
bool g_twin_in_handler = false;
void probe(Ctx&, Memory&) {}
void probe_twin(Ctx& ctx, Memory&, u32 pc) {
    g_blocks.emplace_back(0x0c101020, pc);
    g_twin_in_handler = std::current_exception() != nullptr;
    ctx.pr = kEntryPr;
}
const FunctionEntry kLocalTable[] = {
    {0x0c101000, no_twin, nullptr, 0, 0x0c101010, nullptr},
    {0x0c101020, probe, nullptr, 0, 0x0c101030, probe_twin},
};
void register_local_table() {
    static const bool registered = (register_functions(kLocalTable, std::size(kLocalTable)), true);
    ASSERT_TRUE(registered);
}

class AbiBare : public ::testing::Test {
  protected:
    testing::TestMemory memory;
    Ctx ctx;
    RecordingHooks recorder;

    void SetUp() override {
        ASSERT_TRUE(gen::kRegistered);
        std::memset(&ctx, 0, sizeof ctx);
        ctx.deadline = sched::kNever;
        ctx.pr = kEntryPr;
        ctx.r[15] = kStack;
        g_blocks.clear();
        gen::g_cleanup_ran = gen::g_caught = false;
        gen::g_depth_inside = -1;
        set_hooks(nullptr);
    }
    void TearDown() override {
        set_hooks(nullptr);
        EXPECT_EQ(g_fast_jump, nullptr);
        EXPECT_EQ(g_fast_block_depth, 0);
    }
    // Guest stack words that the program's lds.l @r15+,pr pops, first popped first.
    void push(std::initializer_list<u32> words) {
        u32 a = ctx.r[15];
        for (u32 w : words) {
            memory.put32(a, w);
            a += 4;
        }
    }
    template <class F>
    std::string error_of(F&& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }
};

// The calls of translated code: call_indirect itself, and the form units write, which probes
// the lookup cache inline first. Both must give the same result in every case.
struct CallForm {
    const char* name;
    void (*fn)(Ctx&, Memory&, u32);
};
const CallForm kCallForms[] = {
    {"call_indirect", call_indirect},
    {"call_cached", [](Ctx& c, Memory& m, u32 t) { forms::call_cached(c, m, t); }},
};

class AbiCall : public AbiBare, public ::testing::WithParamInterface<CallForm> {
  protected:
    void call(Ctx& c, Memory& m, u32 target) { GetParam().fn(c, m, target); }
};

TEST_P(AbiCall, CallIndirectRunsTheFunctionAtTheTarget) {
    ctx.r[4] = 5;
    ctx.r[5] = 7;
    ctx.pc = 0x1234;
    call(ctx, memory, 0x8c100000);
    EXPECT_EQ(ctx.r[0], 12u);
    EXPECT_EQ(ctx.pc, 0x1234u);  // a start is called as is
    EXPECT_EQ(ctx.cycles, 3u);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100000, 0x1234}}));
}

TEST_P(AbiCall, CallIndirectInsideAFunctionEntersItsResumeTwin) {
    push({0x0c123456});
    ctx.r[0] = 9;
    call(ctx, memory, 0x0c100016);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100016, 0x0c100016}}));
    EXPECT_EQ(ctx.r[2], 9u);
    EXPECT_EQ(ctx.pr, 0x0c123456u);  // resumed: no RTS check against entry_pr
}

TEST_P(AbiCall, TwinGivenAP1ResumePointMisses) {
    set_hooks(&recorder);
    call(ctx, memory, 0x8c100016);
    EXPECT_TRUE(g_blocks.empty());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"resume 0x8c100016"}));
    set_hooks(nullptr);
    EXPECT_EQ(error_of([&] { call(ctx, memory, 0x8c100016); }),
              "cannot resume translated code at 0x8c100016");
}

TEST_P(AbiCall, FunctionWithoutATwinIsEnteredOnlyAtItsStart) {
    register_local_table();
    set_hooks(&recorder);
    call(ctx, memory, 0x8c101004);
    resume_at(ctx, memory, 0x8c101004);
    resume_at(ctx, memory, 0x8c101000);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c101000, 0x8c101000}}));
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"untranslated 0x8c101004", "resume 0x8c101004"}));
    set_hooks(nullptr);
    ctx.pc = 0x0c100012;
    EXPECT_EQ(error_of([&] { call(ctx, memory, 0x0c101002); }),
              "untranslated call target 0x0c101002 from pc 0x0c100012");
}

TEST_P(AbiCall, InterpretRangeSendsCallsToTheMachine) {
    set_hooks(&recorder);
    set_interpret_range(0x8c100000, 0x8c100010);
    call(ctx, memory, 0x8c100000);  // a function starts here
    call(ctx, memory, 0x8c100002);  // inside it: no resume either
    set_interpret_range(0, 0);
    EXPECT_TRUE(g_blocks.empty());
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"untranslated 0x8c100000", "untranslated 0x8c100002"}));
}

TEST_P(AbiCall, UntranslatedTargetWithoutHooksIsAnError) {
    ctx.pc = 0x0c100012;
    EXPECT_EQ(error_of([&] { call(ctx, memory, 0x8c0f0000); }),
              "untranslated call target 0x8c0f0000 from pc 0x0c100012");
    set_hooks(&recorder);
    call(ctx, memory, 0x8c0f0000);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"untranslated 0x8c0f0000"}));
}

TEST_P(AbiCall, CallsReachTheOverlayThatIsInMemory) {
    set_hooks(&recorder);
    auto load = [&](const u16* code) {
        for (u32 i = 0; i < 5; ++i) memory.put16(0x8c500020 + 2 * i, code[i]);
    };
    call(ctx, memory, 0x8c500020);  // nothing loaded yet
    load(gen::kSigOverlay2);
    call(ctx, memory, 0x8c500020);
    EXPECT_EQ(ctx.r[0], 3u);
    load(gen::kSigOverlay1);
    call(ctx, memory, 0x8c500020);
    EXPECT_EQ(ctx.r[0], 2u);
    call(ctx, memory, 0x0c500024);  // inside: the loaded overlay's twin
    EXPECT_EQ(ctx.r[0], 2u + 16 + 1);
    load(gen::kSigOverlay2);
    call(ctx, memory, 0x0c500026);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c500022, 0},
                                {0x0c500028, 0},
                                {0x0c500021, 0},
                                {0x0c500027, 0},
                                {0x0c500025, 0x0c500024},
                                {0x0c500027, 0x0c500024},
                                {0x0c500028, 0x0c500026}}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"untranslated 0x8c500020"}));
}

TEST_P(AbiCall, AnInterpretRangeOverridesWhatTheCacheHeld) {
    set_hooks(&recorder);
    call(ctx, memory, 0x8c100000);  // found, and cached
    call(ctx, memory, 0x0c100000);  // the same slot, the other alias
    set_interpret_range(0x8c100000, 0x8c100010);
    call(ctx, memory, 0x8c100000);
    set_interpret_range(0, 0);
    call(ctx, memory, 0x8c100000);
    set_interpret_functions({{0x0c100000, 0x0c100002}});
    call(ctx, memory, 0x0c100000);
    set_interpret_functions({});
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100000, 0}, {0x0c100000, 0}, {0x0c100000, 0}}));
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"untranslated 0x8c100000", "untranslated 0x0c100000"}));
}

// Address 0 and its P1 and P2 forms have the masked form 0: an empty slot of the cache must
// not answer for them, before any lookup filled the slot and after one was emptied.
TEST_P(AbiCall, AnEmptyCacheSlotAnswersForNoAddress) {
    set_hooks(&recorder);
    for (int pass = 0; pass < 2; ++pass) {
        set_interpret_range(0, 0);  // empties the cache
        call(ctx, memory, 0x00000000);
        call(ctx, memory, 0xA0000000);
    }
    EXPECT_TRUE(g_blocks.empty());
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"untranslated 0x00000000", "untranslated 0xa0000000",
                                        "untranslated 0x00000000", "untranslated 0xa0000000"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, AbiCall, ::testing::ValuesIn(kCallForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AbiBare, NestedCallsReturnNormally) {
    ctx.r[1] = 0x8c100000;
    push({kEntryPr});
    run_guest(ctx, memory, 0x8c100010);
    EXPECT_EQ(g_blocks,
              (Blocks{{0x0c100010, 0}, {0x0c100000, 0x0c100012}, {0x0c100016, 0x0c100012}}));
    EXPECT_EQ(ctx.r[2], 3u);
    EXPECT_EQ(ctx.cycles, 10u);
}

TEST_F(AbiBare, NonLocalReturnByJumpResumesAndFollowsPr) {
    // F3 returns to 0x0c100016 instead of its caller; the code there returns with the pr it
    // pops (0x0c100016 again, then the entry pr).
    ctx.r[6] = 0x0c100016;
    ctx.r[8] = 0x0c100020;
    push({0x0c100016, kEntryPr});
    run_guest(ctx, memory, 0x0c001010);  // through a host frame with a catch-all handler
    EXPECT_FALSE(gen::g_caught);         // a jump, not an exception
    EXPECT_EQ(g_blocks,
              (Blocks{{0x0c100020, 0}, {0x0c100016, 0x0c100016}, {0x0c100016, 0x0c100016}}));
    EXPECT_EQ(ctx.r[15], kStack + 8);
    EXPECT_EQ(ctx.pr, kEntryPr);
}

TEST_F(AbiBare, NonLocalReturnBelowAFastReturnBlockIsAnException) {
    ctx.r[6] = 0x0c100016;
    ctx.r[8] = 0x0c100020;
    push({kEntryPr});
    run_guest(ctx, memory, 0x0c001000);
    EXPECT_EQ(gen::g_depth_inside, 1);
    EXPECT_TRUE(gen::g_cleanup_ran);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100020, 0}, {0x0c100016, 0x0c100016}}));
}

TEST_F(AbiBare, ResumeAfterAnExceptionRunsOutsideTheHandler) {
    // A non-local return that arrives as an exception is resumed only after run_guest's catch
    // handler has ended: guest code beneath a live handler could jump out of it.
    register_local_table();
    g_twin_in_handler = true;
    ctx.r[6] = 0x0c101024;
    ctx.r[8] = 0x0c100020;
    run_guest(ctx, memory, 0x0c001000);
    EXPECT_TRUE(gen::g_cleanup_ran);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100020, 0}, {0x0c101020, 0x0c101024}}));
    EXPECT_FALSE(g_twin_in_handler);
}

TEST_F(AbiBare, NonLocalReturnToTheEntryPrEndsRunGuest) {
    // F2 calls F3, which returns straight to run_guest's caller.
    ctx.r[1] = 0x0c100020;
    ctx.r[6] = kEntryPr;
    run_guest(ctx, memory, 0x0c100010);  // as a jump
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100010, 0}, {0x0c100020, 0x0c100012}}));
    EXPECT_EQ(ctx.pc, kEntryPr);

    g_blocks.clear();
    ctx.pc = 0;
    ctx.r[8] = 0x0c100010;
    run_guest(ctx, memory, 0x0c001000);  // as an exception
    EXPECT_TRUE(gen::g_cleanup_ran);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100010, 0}, {0x0c100020, 0x0c100012}}));
}

TEST_F(AbiBare, FirstCallReturningNormallyEndsRunGuestWhateverPrHolds) {
    push({0x0c123456});
    run_guest(ctx, memory, 0x0c100016);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100016, 0x0c100016}}));
    EXPECT_EQ(ctx.pr, 0x0c123456u);
}

TEST_F(AbiBare, HostFunctionFormOfRunGuest) {
    ctx.r[6] = 0x0c100016;
    push({kEntryPr});
    run_guest(ctx, memory, [](Ctx& c, Memory& m) {
        c.pc = 0x0c0ff000;
        call_indirect(c, m, 0x0c100020);
    });
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100020, 0x0c0ff000}, {0x0c100016, 0x0c100016}}));
}

TEST_F(AbiBare, NonLocalReturnWithoutRunGuestThrows) {
    ctx.pc = 0x0c100022;
    try {
        nonlocal_return(ctx, memory, 0x8c123450);
    } catch (const NonLocalReturn& e) {
        EXPECT_EQ(e.target, 0x8c123450u);
    }
    EXPECT_EQ(ctx.pc, 0x8c123450u);
    // The same from translated code, and no standard-exception handler catches it.
    ctx.r[6] = 0x0c100016;
    bool caught = false;
    try {
        try {
            call_indirect(ctx, memory, 0x0c100020);
        } catch (const std::exception&) {
            ADD_FAILURE() << "caught as a standard exception";
        }
    } catch (const NonLocalReturn& e) {
        caught = e.target == 0x0c100016;
    }
    EXPECT_TRUE(caught);
}

TEST_F(AbiBare, NestedRunGuestKeepsItsOwnJumpPoint) {
    ctx.r[6] = 0x0c100016;
    push({0x0c0ff100, kEntryPr});
    static jmp_buf* outer;
    static jmp_buf* after_inner;
    run_guest(ctx, memory, [](Ctx& c, Memory& m) {
        outer = g_fast_jump;
        c.pr = 0x0c0ff100;  // the inner run ends when code returns here
        run_guest(c, m, 0x0c100020);
        after_inner = g_fast_jump;
        c.pr = kEntryPr;
        // r15 now points at kEntryPr; returning is enough to end the outer run
    });
    EXPECT_NE(outer, nullptr);
    EXPECT_EQ(after_inner, outer);
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100020, 0}, {0x0c100016, 0x0c100016}}));
}

TEST_F(AbiBare, ErrorsLeaveRunGuestAndRestoreTheJumpPoint) {
    EXPECT_EQ(error_of([&] { run_guest(ctx, memory, 0x8c0f0000); }),
              "untranslated call target 0x8c0f0000 from pc 0x00000000");
    EXPECT_EQ(g_fast_jump, nullptr);
    EXPECT_EQ(error_of([&] { run_guest(ctx, memory, 0x0c100040); }),
              "unimplemented instruction 0xfffd at 0x0c100040");
    EXPECT_EQ(ctx.pc, 0x0c100040u);
}

TEST_F(AbiBare, PollsGoToTheMachine) {
    ctx.deadline = 0;
    deliver_irq(ctx, memory);
    EXPECT_EQ(ctx.deadline, sched::kNever);  // bare: no further polls

    set_hooks(&recorder);
    ctx.deadline = 0;
    call_indirect(ctx, memory, 0x8c100000);  // entry poll stores the masked start
    ctx.deadline = 0;
    call_indirect(ctx, memory, 0x0c100016);  // a resume stores the resume pc
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"poll 0x0c100000", "poll 0x0c100016"}));
}

TEST_F(AbiBare, TrapaNeedsTheMachine) {
    ctx.pc = 0x8c010000;
    EXPECT_EQ(error_of([&] { trapa(ctx, memory, 3); }),
              "TRAPA #3 at 0x8c010000 (no exception model in the bare harness)");
    set_hooks(&recorder);
    trapa(ctx, memory, 200);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"trapa 200 0x8c010000"}));
}

TEST_F(AbiBare, BareRteRestoresSrAndPcInPlace) {
    for (u32 i = 0; i < 8; ++i) {
        ctx.r[i] = i;
        ctx.r_bank[i] = 0x10 + i;
    }
    ctx.sr = 0x700000F0;  // MD, RB and BL set
    ctx.ssr = 0x40000001;
    ctx.spc = 0x8c010100;
    ctx.deadline = 77;
    EXPECT_FALSE(rte(ctx, memory));
    EXPECT_EQ(ctx.r[0], 0x10u);
    EXPECT_EQ(ctx.r_bank[0], 0u);
    EXPECT_EQ(ctx.sr, 0x40000001u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.pc, 0x8c010100u);
    EXPECT_EQ(ctx.deadline, 0u);
}

TEST_F(AbiBare, TranslatedRteContinuesAtSpcWhenTheMachineSaysSo) {
    ctx.ssr = 0;
    ctx.spc = kEntryPr;  // continuing there ends the run
    run_guest(ctx, memory, 0x0c100030);
    EXPECT_EQ(ctx.pc, kEntryPr);

    set_hooks(&recorder);
    recorder.exception_frame = true;
    ctx.pc = 0x0c100030;
    EXPECT_TRUE(rte(ctx, memory));
    recorder.exception_frame = false;
    ctx.pc = 0x0c100030;
    EXPECT_FALSE(rte(ctx, memory));
    // The frame question comes before the machine's RTE changes anything.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"in_exception_frame", "rte 0x0c100030",
                                                        "in_exception_frame", "rte 0x0c100030"}));
}

TEST_F(AbiBare, ResumeAtChoosesEntryTwinOrMachine) {
    set_hooks(&recorder);
    ctx.r[4] = 1;
    ctx.r[5] = 1;
    resume_at(ctx, memory, 0x8c100000);  // a start: the plain entry
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100000, 0x8c100000}}));
    push({0x0c0ff000});
    resume_at(ctx, memory, 0x0c100016);  // inside: the twin
    resume_at(ctx, memory, 0x8c100016);  // inside, P1 form: the twin misses
    resume_at(ctx, memory, 0x8c0f0000);  // nothing there
    set_interpret_functions({{0x0c100000, 0x0c100006}});
    resume_at(ctx, memory, 0x8c100000);
    set_interpret_functions({});
    EXPECT_EQ(g_blocks, (Blocks{{0x0c100000, 0x8c100000}, {0x0c100016, 0x0c100016}}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"resume 0x8c100016", "resume 0x8c0f0000",
                                                        "resume 0x8c100000"}));
    set_hooks(nullptr);
    EXPECT_EQ(error_of([&] { resume_at(ctx, memory, 0x8c0f0000); }),
              "cannot resume translated code at 0x8c0f0000");
    EXPECT_EQ(ctx.pc, 0x8c0f0000u);
}

TEST_F(AbiBare, UnimplementedFormatsFourHexDigits) {
    EXPECT_EQ(error_of([&] { unimplemented(ctx, 0x0348, 0x0c600000); }),
              "unimplemented instruction 0x0348 at 0x0c600000");
    EXPECT_EQ(ctx.pc, 0x0c600000u);
}

}  // namespace
}  // namespace vesta::sh4
