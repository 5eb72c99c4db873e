// The run loop (flow of control, delay slots, polls, stop address, budget, hand-over) and the
// execution rules of single instructions.
#include "devinterp/interp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "devinterp/test_memory.h"
#include "sh4/decoder.h"
#include "sh4/format.h"

namespace vesta::devinterp {
namespace {

using sh4::Op;

// The instruction word of a form with the given fields, laid out by the form's operand form
// (bank numbers go in imm).
u16 w(Op op, u32 n = 0, u32 m = 0, i32 imm = 0) {
    const sh4::Row& row = sh4::row_of(op);
    const u32 i = static_cast<u32>(imm);
    u32 word = row.match;
    switch (row.form) {
        case sh4::Form::None:
            break;
        case sh4::Form::N:
            word |= n << 8;
            break;
        case sh4::Form::M:
            word |= m << 8;
            break;
        case sh4::Form::NM:
            word |= n << 8 | m << 4;
            break;
        case sh4::Form::NMDisp4:
            word |= n << 8 | m << 4 | (i & 15);
            break;
        case sh4::Form::MDisp4:
            word |= m << 4 | (i & 15);
            break;
        case sh4::Form::NImm8s:
        case sh4::Form::NDisp8:
            word |= n << 8 | (i & 0xFF);
            break;
        case sh4::Form::Imm8s:
        case sh4::Form::Imm8u:
        case sh4::Form::Branch8:
            word |= i & 0xFF;
            break;
        case sh4::Form::Branch12:
            word |= i & 0xFFF;
            break;
        case sh4::Form::NBank:
            word |= n << 8 | (i & 7) << 4;
            break;
        case sh4::Form::MBank:
            word |= m << 8 | (i & 7) << 4;
            break;
        case sh4::Form::Fipr:
            word |= (n / 4) << 10 | (m / 4) << 8;
            break;
        case sh4::Form::Ftrv:
            word |= (n / 4) << 10;
            break;
    }
    EXPECT_EQ(sh4::decode(static_cast<u16>(word)).op, op) << "bad test encoding";
    return static_cast<u16>(word);
}

constexpr u32 kCode = 0x8C010000;
constexpr u32 kStop = 0x8C00F000;
constexpr u32 kData = 0x8C100000;

u32 fbits(float f) {
    return std::bit_cast<u32>(f);
}
float bitsf(u32 u) {
    return std::bit_cast<float>(u);
}

// Records what the runtime asks of the machine; polls push the deadline out again.
class TestHooks : public sh4::Hooks {
  public:
    TestHooks() { sh4::set_hooks(this); }
    ~TestHooks() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory& memory) override {
        ++polls;
        poll_cycles = ctx.cycles;
        ctx.deadline = rearm ? 0 : sched::kNever;
        if (also) also(ctx, memory);
    }
    void on_trapa(sh4::Ctx& ctx, Memory& memory, u32 imm) override {
        trapa_imm = imm;
        trapa_pc = ctx.pc;
        ctx.pc = 0x8C0FFFF0;  // whatever the handler did, the run continues after the TRAPA
        if (also) also(ctx, memory);
    }
    void on_rte(sh4::Ctx& ctx, Memory&) override {
        ++rtes;
        rte_pc = ctx.pc;
        sh4::write_sr(ctx, ctx.ssr);
        ctx.pc = ctx.spc;
    }
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return exception_frame; }

    bool rearm = false;                            // keep a poll due after each one
    std::function<void(sh4::Ctx&, Memory&)> also;  // more work for a poll or a TRAPA
    int polls = 0;
    u64 poll_cycles = 0;
    u32 trapa_imm = ~0u;
    u32 trapa_pc = 0;
    int rtes = 0;
    u32 rte_pc = 0;
    bool exception_frame = false;
};

class Interp : public testing::Test {
  protected:
    Interp() {
        ctx.pc = kCode;
        ctx.deadline = sched::kNever;
        ctx.r[15] = 0x8C200000;
    }
    ~Interp() override { fenv::reset_host(); }

    u8 go(u32 stop = kStop, Options options = {}) { return run(ctx, mem, stop, options, &stats); }
    void exec(u16 word, u32 pc = kCode) {
        Options options;
        Machine machine(ctx, mem, options, stats);
        machine.exec(pc, sh4::decode(word));
    }
    std::string error_of(u32 stop = kStop, Options options = {}) {
        try {
            go(stop, options);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }

    TestMemory mem;
    sh4::Ctx ctx{};
    Stats stats;
};

const u16 kNop = 0x0009;
const u16 kRts = 0x000B;

// ---- the run loop -----------------------------------------------------------------------------

TEST_F(Interp, RtsToStopRunsItsSlotAndLeavesPcAtTheRts) {
    ctx.pr = kStop;
    mem.code(kCode, {kRts, w(Op::MovI, 3, 0, 42)});
    EXPECT_EQ(go(), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode);
    EXPECT_EQ(ctx.r[3], 42u);
    EXPECT_EQ(stats.instructions, 2u);
    EXPECT_EQ(stats.runs, 1u);
    EXPECT_EQ(ctx.cycles, 2u);
}

TEST_F(Interp, BtToStopOnlyStopsWhenTaken) {
    // bt to kCode + 8 (= stop), not taken first; then sett and the same bt again, taken.
    mem.code(kCode, {w(Op::Bt, 0, 0, 2), w(Op::Sett), w(Op::Bt, 0, 0, 0), kNop, kNop});
    ctx.t = 0;
    EXPECT_EQ(go(kCode + 8), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 4);  // the taken BT, before pc changed
    EXPECT_EQ(stats.instructions, 3u);
    EXPECT_EQ(ctx.cycles, 4u);  // a taken BT costs one more
}

TEST_F(Interp, CallsReadTheirRegisterAndSetPrBeforeTheSlot) {
    // jsr @r1 with mov #0,r1 in its slot goes to the old r1; the callee's bsr puts its own
    // return address in pr before the slot, where sts pr,r2 sees it.
    const u32 callee = kCode + 0x100;
    ctx.r[1] = callee;
    mem.code(kCode, {w(Op::Jsr, 0, 1), w(Op::MovI, 1, 0, 0)});
    mem.code(callee, {w(Op::Bsr, 0, 0, 0x10), w(Op::StsPr, 2)});
    mem.code(callee + 4 + 0x20, {kRts, kNop});
    EXPECT_EQ(go(callee + 4), kReachedStop);  // the RTS returns to the BSR's return address
    EXPECT_EQ(ctx.r[1], 0u);
    EXPECT_EQ(ctx.r[2], callee + 4);
    EXPECT_EQ(ctx.pr, callee + 4);
}

// The trace switches are read once per process: body runs in a fresh one (gtest starts this
// test again on its own) and returns what went wrong, or nothing.
void in_fresh_process(const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string error = body();
            std::fputs(error.c_str(), stderr);
            std::fflush(nullptr);
            std::_Exit(error.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Interp, RtsReturnsToThePrBeforeItsSlotAndTracesThePrAfterIt) {
    in_fresh_process([&]() -> std::string {
        const std::string path = testing::TempDir() + "/returns.txt";
        setenv("VESTA_TRACE_RETURNS", path.c_str(), 1);
        ctx.pr = kStop;
        for (u32 i = 0; i < 15; ++i) ctx.r[i] = 0x100 * i;
        ctx.r[15] = kData;
        ctx.sr = 0x40000000;  // bit 0 of SR comes from t
        ctx.t = 1;
        mem.put32(kData, 0x8C0ABCDE);
        mem.code(kCode, {kRts, w(Op::LdsLPr, 0, 15)});
        if (go() != kReachedStop || ctx.pr != 0x8C0ABCDEu)
            return "the RTS did not return to the old pr";
        std::fflush(nullptr);
        std::ifstream in(path);
        std::string line, more;
        std::getline(in, line);
        const std::string want =
            "8c010000 00000000 00000100 00000200 00000300 00000400 00000500 00000600 00000700 "
            "00000800 00000900 00000a00 00000b00 00000c00 00000d00 00000e00 8c100004 8c0abcde "
            "40000001";
        if (line != want || std::getline(in, more))
            return "return trace line: " + line + "\nwanted: " + want;
        return "";
    });
}

TEST_F(Interp, BranchInADelaySlotIsRefused) {
    mem.code(kCode, {w(Op::Bra, 0, 0, 4), w(Op::Bra, 0, 0, 0)});
    const u16 slot = w(Op::Bra, 0, 0, 0);
    char expected[80];
    std::snprintf(expected, sizeof expected, "unimplemented instruction 0x%04x at 0x%08x", slot,
                  kCode + 2);
    EXPECT_EQ(error_of(), expected);
    EXPECT_EQ(ctx.pc, kCode + 2);
}

TEST_F(Interp, BtInADelaySlotIsRefused) {
    mem.code(kCode, {w(Op::Bra, 0, 0, 4), w(Op::Bt, 0, 0, 0)});
    EXPECT_THAT(error_of(), testing::HasSubstr("at 0x8c010002"));
}

// Translated stand-ins: one returns normally, one returns non-locally.
u32 g_native_runs = 0;
u32 g_native_pc = 0;  // ctx.pc when the translated function was entered
void native_add(sh4::Ctx& ctx, Memory&) {
    ++g_native_runs;
    g_native_pc = ctx.pc;
    ctx.r[0] += 100;
}
// Turns the memory's fast paths off, as a memory's owner may from code a guest call runs.
void native_observe(sh4::Ctx& ctx, Memory& memory) {
    static_cast<TestMemory&>(memory).observe(ctx);
}
void native_nonlocal(sh4::Ctx& ctx, Memory&) {
    throw sh4::NonLocalReturn{ctx.r[7]};
}

// A non-local return the way translated code makes one (a jump under run_guest).
void native_jump(sh4::Ctx& ctx, Memory& memory) {
    sh4::nonlocal_return(ctx, memory, ctx.r[7]);
}

constexpr u32 kNativeAdd = 0x8C040000;
constexpr u32 kNativeThrow = 0x8C041000;
constexpr u32 kNativeJump = 0x8C042000;
constexpr u32 kNativeObserve = 0x8C043000;

void register_natives() {
    static const sh4::FunctionEntry entries[] = {
        {kNativeAdd & 0x1FFFFFFF, native_add, nullptr, 0, (kNativeAdd + 4) & 0x1FFFFFFF, nullptr},
        {kNativeThrow & 0x1FFFFFFF, native_nonlocal, nullptr, 0, (kNativeThrow + 4) & 0x1FFFFFFF,
         nullptr},
        {kNativeJump & 0x1FFFFFFF, native_jump, nullptr, 0, (kNativeJump + 4) & 0x1FFFFFFF,
         nullptr},
        {kNativeObserve & 0x1FFFFFFF, native_observe, nullptr, 0, (kNativeObserve + 4) & 0x1FFFFFFF,
         nullptr},
    };
    static const bool once = (sh4::register_functions(entries, 4), true);
    (void)once;
}

class InterpNative : public Interp {
  protected:
    InterpNative() {
        register_natives();
        g_native_runs = 0;
        // The interpreted copy of the callee adds 1 instead, so the two paths tell apart.
        mem.code(kNativeAdd, {kRts, w(Op::AddI, 0, 0, 1)});
    }
};

TEST_F(InterpNative, CallToTranslatedCodeIsHandedOverWhenAllowed) {
    ctx.r[1] = kNativeAdd;
    ctx.pr = kStop;
    mem.code(kCode, {w(Op::Jsr, 0, 1), kNop, w(Op::Bra, 0, 0, -2), kNop});
    // JSR, slot, then BRA back onto itself: stop there.
    EXPECT_EQ(go(kCode + 4, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(ctx.r[0], 100u);
    EXPECT_EQ(stats.native_calls, 1u);
    EXPECT_EQ(g_native_runs, 1u);
    EXPECT_EQ(g_native_pc, kCode);  // pc holds the call while the callee runs
}

TEST_F(InterpNative, CallOutsideTheNativeRangeIsInterpreted) {
    ctx.r[1] = kNativeAdd;
    mem.code(kCode, {w(Op::Jsr, 0, 1), kNop, w(Op::Bra, 0, 0, -2), kNop});
    const Options options{.native_lo = kNativeAdd + 2, .native_hi = kNativeAdd + 0x100};
    EXPECT_EQ(go(kCode + 4, options), kReachedStop);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_EQ(stats.native_calls, 0u);
    // native_hi is exclusive.
    ctx.pc = kCode;
    ctx.r[0] = 0;
    EXPECT_EQ(go(kCode + 4, Options{.native_lo = kNativeAdd - 0x10, .native_hi = kNativeAdd}),
              kReachedStop);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_EQ(stats.native_calls, 0u);
    // Inside the range the same call goes native.
    ctx.pc = kCode;
    ctx.r[0] = 0;
    EXPECT_EQ(go(kCode + 4, Options{.native_lo = kNativeAdd, .native_hi = kNativeAdd + 2}),
              kReachedStop);
    EXPECT_EQ(ctx.r[0], 100u);
}

TEST_F(InterpNative, JumpToTranslatedCodeReturnsToPr) {
    ctx.r[1] = kNativeAdd;
    ctx.pr = kCode + 0x40;
    mem.code(kCode, {w(Op::Jmp, 0, 1), kNop});
    // At pr: mov #5,r3, then a BRA to the stop address.
    mem.code(kCode + 0x40, {w(Op::MovI, 3, 0, 5), w(Op::Bra, 0, 0, 0x1D), kNop});
    EXPECT_EQ(go(kCode + 0x80, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 0x42);
    EXPECT_EQ(ctx.r[3], 5u);
    EXPECT_EQ(ctx.r[0], 100u);
    EXPECT_EQ(g_native_pc, kNativeAdd);  // pc holds the target of a jump
    // With pr the stop address the jump's return ends the run, pc as the callee left it.
    ctx.pc = kCode;
    ctx.pr = kStop;
    EXPECT_EQ(go(kStop, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(ctx.pc, kNativeAdd);
    EXPECT_EQ(ctx.r[0], 200u);
    EXPECT_EQ(stats.native_calls, 2u);
}

// BF/S, BT/S and BRA are branches inside a function: even onto a translated function's start
// they stay interpreted.
TEST_F(InterpNative, BranchesAreNeverHandedOver) {
    const u32 at = kNativeAdd - 0x20;
    for (const u16 branch : {w(Op::Bra, 0, 0, 0xE), w(Op::BtS, 0, 0, 0xE), w(Op::BfS, 0, 0, 0xE)}) {
        ctx.pc = at;
        ctx.pr = kStop;
        ctx.r[0] = 0;
        ctx.t = sh4::decode(branch).op == Op::BtS;
        mem.code(at, {branch, kNop});
        EXPECT_EQ(go(kStop, Options{.native_all = true}), kReachedStop) << branch;
        EXPECT_EQ(ctx.r[0], 1u) << branch;  // the interpreted copy ran
        EXPECT_EQ(stats.native_calls, 0u) << branch;
    }
}

// With a poll always due: the run's start and the return of the handed-over call or jump; the
// branch to the stop address after it ends the run before it would poll.
TEST_F(InterpNative, HandedOverCallsAndJumpsPollWhenTheyReturn) {
    TestHooks hooks;
    hooks.rearm = true;
    ctx.r[1] = kNativeAdd;
    ctx.deadline = 0;
    mem.code(kCode, {w(Op::Jsr, 0, 1), kNop, w(Op::Bra, 0, 0, -2), kNop});
    EXPECT_EQ(go(kCode + 4, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(hooks.polls, 2);
    hooks.polls = 0;
    ctx.pc = kCode;
    ctx.pr = kCode + 0x40;
    mem.code(kCode, {w(Op::Jmp, 0, 1), kNop});
    mem.code(kCode + 0x40, {w(Op::Bra, 0, 0, 0x1E), kNop});  // forward, to the stop address
    EXPECT_EQ(go(kCode + 0x80, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(hooks.polls, 2);
}

TEST_F(InterpNative, RteToTranslatedCodeIsATailCallToo) {
    // Bare RTE to SPC = a translated function: it runs natively and comes back to pr.
    ctx.spc = kNativeAdd;
    ctx.pr = kStop;
    mem.code(kCode, {w(Op::Rte), kNop});
    EXPECT_EQ(go(kStop, Options{.native_all = true}), kReachedStop);
    EXPECT_EQ(ctx.r[0], 100u);
    EXPECT_EQ(stats.native_calls, 1u);
}

TEST_F(InterpNative, NonLocalReturnFromACallIsCaughtOnlyWhenAsked) {
    ctx.r[1] = kNativeThrow;
    ctx.r[7] = kCode + 0x40;
    mem.code(kCode, {w(Op::Jsr, 0, 1), kNop});
    mem.code(kCode + 0x40, {w(Op::Bra, 0, 0, -2), kNop});
    EXPECT_EQ(go(kCode + 0x40, Options{.native_all = true, .catch_nonlocal = true}), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 0x40);
    ctx.pc = kCode;
    try {
        go(kCode + 0x40, Options{.native_all = true});
        ADD_FAILURE() << "the non-local return did not leave run";
    } catch (const sh4::NonLocalReturn& ret) {
        EXPECT_EQ(ret.target, kCode + 0x40);
    }
}

// Under run_guest a non-local return would normally jump straight back to it; below a run it
// must travel as an exception, so that the run's catch_nonlocal sees it and the host frames
// between stay intact.
TEST_F(InterpNative, NonLocalReturnsUnderARunAreExceptions) {
    ctx.r[1] = kNativeJump;
    ctx.r[7] = kCode + 0x40;
    ctx.pr = kStop;
    mem.code(kCode, {w(Op::Jsr, 0, 1), kNop});
    mem.code(kCode + 0x40, {w(Op::Bra, 0, 0, -2), kNop});
    static sh4::Ctx* g_ctx;
    static TestMemory* g_mem;
    static u8 g_result;
    g_ctx = &ctx;
    g_mem = &mem;
    g_result = 0xFF;
    sh4::run_guest(ctx, mem, [](sh4::Ctx&, Memory&) {
        g_result = run(*g_ctx, *g_mem, kCode + 0x40,
                       Options{.native_all = true, .catch_nonlocal = true}, nullptr);
    });
    EXPECT_EQ(g_result, kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 0x40);
}

TEST_F(Interp, BudgetStopsAtTheNextBoundaryAndNeverSplitsASlot) {
    // Nine NOPs, then a BRA and its slot: the budget of 10 is passed inside the pair.
    for (u32 i = 0; i < 9; ++i) mem.code(kCode + 2 * i, {kNop});
    mem.code(kCode + 18, {w(Op::Bra, 0, 0, 0), kNop, kNop});
    EXPECT_EQ(go(kStop, Options{.budget = 10}), kBudgetSpent);
    EXPECT_EQ(stats.instructions, 11u);
    EXPECT_EQ(ctx.pc, kCode + 22);  // the branch target, the next instruction to run
    // A caller's stats carry over: the same budget is spent at once.
    EXPECT_EQ(go(kStop, Options{.budget = 10}), kBudgetSpent);
    EXPECT_EQ(stats.instructions, 11u);
    EXPECT_EQ(stats.runs, 2u);
}

TEST_F(Interp, BudgetReachedExactlyStopsBeforeTheNextInstruction) {
    mem.code(kCode, {kNop, kNop, kNop, kNop});
    EXPECT_EQ(go(kStop, Options{.budget = 2}), kBudgetSpent);
    EXPECT_EQ(stats.instructions, 2u);
    EXPECT_EQ(ctx.pc, kCode + 4);
}

TEST_F(Interp, PollsAtTheStartAndAtBackwardBranchesAndReturns) {
    TestHooks hooks;
    // dt r1 / bf back to the dt: r1 = 3 gives two taken backward branches, then a BSR to an
    // RTS that returns and a BRA to the stop address.
    ctx.r[1] = 3;
    mem.code(kCode, {w(Op::Dt, 1), w(Op::Bf, 0, 0, -3), w(Op::Bsr, 0, 0, 2), kNop,
                     w(Op::Bra, 0, 0, 0x7F), kNop, kRts, kNop});
    ctx.deadline = 0;  // due once: only the run's start polls
    EXPECT_EQ(go(kCode + 8 + 4 + 0xFE), kReachedStop);
    EXPECT_EQ(hooks.polls, 1);
    hooks.rearm = true;  // always due: start, two backward branches, the RTS; calls do not poll
    hooks.polls = 0;
    ctx.pc = kCode;
    ctx.r[1] = 3;
    ctx.deadline = 0;
    EXPECT_EQ(go(kCode + 8 + 4 + 0xFE), kReachedStop);
    EXPECT_EQ(hooks.polls, 4);
}

// With a poll always due, each row's code polls at the run's start and then only where the loop
// polls: taken backward or self branches (BT/BF and delayed ones) and returns that do not reach
// the stop address; never at forward branches or interpreted calls.
TEST_F(Interp, PollsOnlyWhereTheLoopPolls) {
    struct Row {
        const char* name;
        std::vector<u16> code;
        u64 budget;
        u8 result;
        int polls;
    };
    const Row rows[] = {
        {"rts to the stop address", {kNop, kRts, kNop}, 0, kReachedStop, 1},
        {"forward bt", {w(Op::Sett), w(Op::Bt, 0, 0, 0), 0xFFFF, kRts, kNop}, 0, kReachedStop, 1},
        {"bt onto itself", {w(Op::Sett), w(Op::Bt, 0, 0, -2)}, 5, kBudgetSpent, 5},
        {"forward bra", {w(Op::Bra, 0, 0, 1), kNop, 0xFFFF, kRts, kNop}, 0, kReachedStop, 1},
        {"bra onto itself", {w(Op::Bra, 0, 0, -2), kNop}, 4, kBudgetSpent, 3},
        {"interpreted bsr", {w(Op::Bsr, 0, 0, 0), kNop, kRts, kNop}, 6, kBudgetSpent, 3},
    };
    TestHooks hooks;
    hooks.rearm = true;
    for (const Row& row : rows) {
        ctx.pc = kCode;
        ctx.pr = kStop;
        ctx.deadline = 0;
        hooks.polls = 0;
        for (u32 i = 0; i < row.code.size(); ++i) mem.code(kCode + 2 * i, {row.code[i]});
        stats = Stats{};
        EXPECT_EQ(go(kStop, Options{.budget = row.budget}), row.result) << row.name;
        EXPECT_EQ(hooks.polls, row.polls) << row.name;
    }
}

TEST_F(Interp, PollsWhenCyclesReachTheDeadlineExactly) {
    TestHooks hooks;
    ctx.cycles = 7;
    ctx.deadline = 7;
    ctx.pr = kStop;
    mem.code(kCode, {kRts, kNop});
    EXPECT_EQ(go(), kReachedStop);
    EXPECT_EQ(hooks.polls, 1);
    EXPECT_EQ(hooks.poll_cycles, 7u);
}

// The budget counts instructions, not cycles: a taken BT or BF adds a cycle but no instruction,
// whatever the counts stand at when the run starts.
TEST_F(Interp, BudgetCountsInstructionsWhateverTheCountersHold) {
    struct Row {
        u64 cycles;        // at the start
        u64 instructions;  // the stats' count at the start
        u64 budget;
        u64 end_instructions;
        u64 end_cycles;
    };
    // dt r1 / bf back to the dt, with r1 large enough that every BF is taken.
    const Row rows[] = {
        {0, 0, 50, 50, 75},             // 25 DT and 25 taken BF
        {1000, 0, 51, 51, 1000 + 76},   // a DT last: the next instruction is the BF
        {5, 1000, 1050, 1050, 5 + 75},  // fewer cycles than instructions so far
        {u64{1} << 63, 7, 57, 57, (u64{1} << 63) + 75},
        {~u64{0} - 100, 0, 50, 50, ~u64{0} - 25},
        {0, 80, 50, 80, 0},  // already spent: nothing runs
    };
    mem.code(kCode, {w(Op::Dt, 1), w(Op::Bf, 0, 0, -3)});
    for (const Row& row : rows) {
        ctx.pc = kCode;
        ctx.r[1] = 1000;
        ctx.cycles = row.cycles;
        stats = Stats{};
        stats.instructions = row.instructions;
        EXPECT_EQ(go(kStop, Options{.budget = row.budget}), kBudgetSpent) << row.budget;
        EXPECT_EQ(stats.instructions, row.end_instructions) << row.budget;
        EXPECT_EQ(ctx.cycles, row.end_cycles) << row.budget;
        const u64 ran = row.end_instructions - row.instructions;
        EXPECT_EQ(ctx.pc, kCode + 2 * (ran % 2)) << row.budget;
        EXPECT_EQ(ctx.r[1], 1000 - (ran + 1) / 2) << row.budget;
    }
}

// A memory that notes the context's cycle count and pc at every slow access: what a machine
// reads there to catch its devices up.
class SeeingMemory : public TestMemory {
  public:
    explicit SeeingMemory(const sh4::Ctx& c) : ctx_(c) {}
    struct Seen {
        u32 addr;
        u64 cycles;
        u32 pc;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;

    u8 read8_slow(u32 a) override { return note(a), TestMemory::read8_slow(a); }
    u16 read16_slow(u32 a) override { return note(a), TestMemory::read16_slow(a); }
    u32 read32_slow(u32 a) override { return note(a), TestMemory::read32_slow(a); }
    void write8_slow(u32 a, u8 v) override { note(a), TestMemory::write8_slow(a, v); }
    void write16_slow(u32 a, u16 v) override { note(a), TestMemory::write16_slow(a, v); }
    void write32_slow(u32 a, u32 v) override { note(a), TestMemory::write32_slow(a, v); }
    void sq_flush(u32 a) override { note(a), TestMemory::sq_flush(a); }

  private:
    void note(u32 a) { seen.push_back({a, ctx_.cycles, ctx_.pc}); }
    const sh4::Ctx& ctx_;
};

TEST_F(Interp, SlowAccessesSeeTheCycleCountOfTheirInstruction) {
    SeeingMemory seeing(ctx);
    constexpr u32 kDev = 0xA05F6900;  // outside main RAM: the slow accessors
    constexpr u32 kSq = 0xE0000000;
    ctx.cycles = 100;
    ctx.pr = kStop;
    ctx.r[1] = kDev;
    ctx.r[2] = 2;
    ctx.r[3] = kSq;
    seeing.code(kCode, {
                           kNop,                           // 101
                           w(Op::MovLLoad, 0, 1),          // 102: mov.l @r1,r0
                           w(Op::Dt, 2),                   // 103, 106
                           w(Op::Bf, 0, 0, -3),            // 104 (taken: 105), 107
                           w(Op::MovBStore, 1, 0),         // 108: mov.b r0,@r1
                           w(Op::Pref, 3),                 // 109: the store-queue flush
                           w(Op::MovWStoreDisp, 0, 1, 2),  // 110: mov.w r0,@(4,r1)
                           kRts,                           // 111
                           w(Op::MovLStore, 1, 0),         // 112: in the slot
                       });
    EXPECT_EQ(run(ctx, seeing, kStop, Options{}, &stats), kReachedStop);
    const std::vector<SeeingMemory::Seen> want = {
        {kDev, 102, kCode + 2},      {kDev, 108, kCode + 8},  {kSq, 109, kCode + 10},
        {kDev + 4, 110, kCode + 12}, {kDev, 112, kCode + 14},  // the slot: pc still at the RTS
    };
    EXPECT_EQ(seeing.seen, want);
    EXPECT_EQ(ctx.cycles, 112u);
    EXPECT_EQ(stats.instructions, 11u);
}

// Code runs on across the end of a 16 MB mirror of main RAM into the next mirror, and an
// instruction that sits across a mirror's end is fetched through the slow accessor.
TEST_F(Interp, FetchesFollowTheRamMirrors) {
    struct Row {
        const char* name;
        u32 start;
        std::string error;  // empty: the run reaches the stop address
        u32 instructions;
    };
    // Two NOPs at the end of main RAM; at its start an RTS to the stop address.
    mem.code(0x8CFFFFFC, {kNop, kNop});
    mem.code(0x8C000000, {kRts, kNop});
    const Row rows[] = {
        {"into the next mirror", 0x8CFFFFFC, "", 4},
        {"into the next mirror, in P0", 0x0DFFFFFC, "", 4},
        {"off the end of area 3", 0x8FFFFFFC, "unimplemented instruction 0x0000 at 0x90000000", 3},
    };
    for (const Row& row : rows) {
        ctx.pc = row.start;
        ctx.pr = kStop;
        stats = Stats{};
        mem.log.clear();
        EXPECT_EQ(error_of(), row.error.empty() ? "no error" : row.error) << row.name;
        EXPECT_EQ(stats.instructions, row.instructions) << row.name;
    }
    // Code at odd addresses (ADD #0x77,R7 from every byte pair) runs up to the word across the
    // end, which the slow accessor reads (here as 0).
    mem.code(0x8CFFFFFA, {0x7777, 0x7777, 0x7777});
    ctx.pc = 0x8CFFFFFB;
    stats = Stats{};
    mem.log.clear();
    EXPECT_EQ(error_of(), "unimplemented instruction 0x0000 at 0x8cffffff");
    EXPECT_EQ(stats.instructions, 3u);
    ASSERT_EQ(mem.log.size(), 1u);
    EXPECT_EQ(mem.log[0].addr, 0x8CFFFFFFu);
    EXPECT_EQ(mem.log[0].size, 2u);
}

// A poll, a TRAPA or a handed-over call may turn the memory's fast paths off (as the memory's
// owner may, from code they run): the accesses after it take the slow accessors, fetches too.
TEST_F(Interp, FastPathsAreLookedUpAgainAfterEachCallOut) {
    register_natives();
    struct Row {
        const char* name;
        std::vector<u16> before;  // ends with the call out
    };
    ctx.r[2] = kNativeObserve;
    const Row rows[] = {
        {"poll", {kNop}},  // the run's first poll
        {"trapa", {w(Op::Trapa, 0, 0, 1)}},
        {"handed-over call", {w(Op::Jsr, 0, 2), kNop}},
    };
    TestHooks hooks;
    for (const Row& row : rows) {
        TestMemory fresh;
        const bool poll = std::string(row.name) == "poll";
        hooks.also = [&](sh4::Ctx& c, Memory&) { fresh.observe(c); };
        ctx.pc = kCode;
        ctx.pr = kStop;
        ctx.deadline = poll ? 0 : sched::kNever;
        ctx.r[1] = kData;
        ctx.r[0] = 0x55;
        ctx.r[4] = kStop;
        u32 at = kCode;
        for (u16 word : row.before) fresh.code(at, {word}), at += 2;
        const u32 store = at;
        fresh.code(at, {w(Op::MovLStore, 1, 0), w(Op::Jmp, 0, 4), kNop});  // a call moved pr
        Options options{.native_all = true};
        EXPECT_EQ(run(ctx, fresh, kStop, options, &stats), kReachedStop) << row.name;
        hooks.also = nullptr;
        EXPECT_EQ(fresh.get32(kData), 0x55u) << row.name;
        // The store went through write32_slow, and so did the fetch of its own word.
        bool stored = false, fetched = false;
        for (const TestMemory::Access& a : fresh.log) {
            stored |= a.kind == 'w' && a.addr == kData && a.value == 0x55 && a.size == 4;
            fetched |= a.kind == 'r' && a.addr == store && a.size == 2;
        }
        EXPECT_TRUE(stored) << row.name;
        EXPECT_TRUE(fetched) << row.name;
    }
}

TEST_F(Interp, TrapaAndSleepContinueAfterThemselves) {
    TestHooks hooks;
    ctx.deadline = 5000;
    ctx.cycles = 1000;
    ctx.pr = kStop;
    mem.code(kCode, {w(Op::Trapa, 0, 0, 0x21), w(Op::Sleep), kRts, kNop});
    EXPECT_EQ(go(), kReachedStop);
    EXPECT_EQ(hooks.trapa_imm, 0x21u);
    EXPECT_EQ(hooks.trapa_pc, kCode);
    EXPECT_EQ(hooks.poll_cycles, 5000u);  // SLEEP skipped ahead to the deadline, then polled
    EXPECT_EQ(ctx.cycles, 5002u);
    EXPECT_EQ(stats.instructions, 4u);  // the cycles SLEEP skipped are no instructions
}

TEST_F(Interp, SleepWithNothingPendingIsRefused) {
    TestHooks hooks;
    ctx.cycles = 100;
    ctx.deadline = 50;  // already due: cycles stay, the poll runs
    exec(w(Op::Sleep));
    EXPECT_EQ(ctx.cycles, 100u);
    EXPECT_EQ(hooks.polls, 1);
    ctx.deadline = sched::kNever;
    mem.code(kCode, {w(Op::Sleep)});
    EXPECT_EQ(error_of(), "unimplemented instruction 0x001b at 0x8c010000");
}

TEST_F(Interp, TrapaWithoutAMachineFails) {
    mem.code(kCode, {w(Op::Trapa, 0, 0, 3)});
    EXPECT_EQ(error_of(), "TRAPA #3 at 0x8c010000 (no exception model in the bare harness)");
}

TEST_F(Interp, RteEndsANestedExceptionFrame) {
    TestHooks hooks;
    hooks.exception_frame = true;
    ctx.spc = kCode + 0x40;
    mem.code(kCode, {w(Op::Rte), w(Op::MovI, 2, 0, 9)});
    EXPECT_EQ(go(), kExceptionEnd);
    EXPECT_EQ(ctx.r[2], 9u);
    EXPECT_EQ(hooks.rtes, 1);
    EXPECT_EQ(hooks.rte_pc, kCode);  // the machine sees the RTE's own address
}

TEST_F(Interp, RteOutsideAFrameContinuesAtSpcWithoutTheStopTest) {
    // Bare: the RTE restores SR from SSR (swapping banks) and goes on at SPC, even when SPC is
    // the stop address.
    ctx.sr = 0x40000000;
    ctx.ssr = 0x60000000;  // RB set
    ctx.r_bank[3] = 77;
    ctx.spc = kCode + 0x40;
    mem.code(kCode, {w(Op::Rte), kNop});
    mem.code(kCode + 0x40, {w(Op::Bra, 0, 0, -2), kNop});
    EXPECT_EQ(go(kCode + 0x40), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 0x40);  // stopped by the BRA there, not by the RTE
    EXPECT_EQ(stats.instructions, 4u);
    EXPECT_EQ(ctx.r[3], 77u);
    EXPECT_EQ(ctx.sr, 0x60000000u);
}

TEST_F(Interp, UnknownWordsAndRefusedFormsAreUnimplemented) {
    for (u16 word : {u16{0xFFFF}, w(Op::Ldtlb), w(Op::LdcSgr, 0, 3), w(Op::LdcLSgr, 0, 3)}) {
        ctx.pc = kCode;
        mem.code(kCode, {word});
        char expected[80];
        std::snprintf(expected, sizeof expected, "unimplemented instruction 0x%04x at 0x%08x", word,
                      kCode);
        EXPECT_EQ(error_of(), expected);
    }
}

TEST_F(Interp, TraceLinesCoverTheTraceBudget) {
    in_fresh_process([&]() -> std::string {
        setenv("VESTA_DEVINTERP_TRACE", "0x3", 1);  // hexadecimal: three lines
        ctx.pr = kStop;
        ctx.r[0] = 0x1234;
        ctx.sr = 0x40000000;  // bit 0 of SR comes from t
        ctx.t = 1;
        ctx.spc = 0x8C0000AA;
        ctx.ssr = 0x400000F0;
        // The third line is the BRA's slot: a slot is traced like any other instruction.
        mem.code(kCode, {w(Op::MovI, 1, 0, 5), w(Op::Bra, 0, 0, 0), kNop, kRts, kNop});
        testing::internal::CaptureStderr();
        const u8 result = go();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string want =
            "  interp 8c010000  e105  mov #5,r1                    r0=00001234 r15=8c200000 "
            "pr=8c00f000 sr=40000001 spc=8c0000aa ssr=400000f0\n"
            "  interp 8c010002  a000  bra 0x8c010006               r0=00001234 r15=8c200000 "
            "pr=8c00f000 sr=40000001 spc=8c0000aa ssr=400000f0\n"
            "  interp 8c010004  0009  nop                          r0=00001234 r15=8c200000 "
            "pr=8c00f000 sr=40000001 spc=8c0000aa ssr=400000f0\n";
        if (result != kReachedStop) return "the run did not reach the stop address";
        if (err != want) return "trace:\n" + err + "wanted:\n" + want;
        return "";
    });
}

// ---- single instructions ---------------------------------------------------------------------

TEST_F(Interp, PreDecrementAndPostIncrementOnTheSameRegister) {
    ctx.r[15] = kData + 8;
    exec(w(Op::MovLPreDec, 15, 15));  // MOV.L R15,@-R15 stores the decremented address
    EXPECT_EQ(ctx.r[15], kData + 4);
    EXPECT_EQ(mem.get32(kData + 4), kData + 4);
    mem.put32(kData + 4, 0x11223344);
    exec(w(Op::MovLPostInc, 15, 15));  // MOV.L @R15+,R15 keeps the loaded word
    EXPECT_EQ(ctx.r[15], 0x11223344u);
    ctx.r[2] = kData;
    mem.put32(kData, 0x80);
    exec(w(Op::MovBPostInc, 3, 2));
    EXPECT_EQ(ctx.r[3], 0xFFFFFF80u);
    EXPECT_EQ(ctx.r[2], kData + 1);
    mem.put32(kData, 0x8000);
    ctx.r[2] = kData;
    exec(w(Op::MovWLoad, 3, 2));
    EXPECT_EQ(ctx.r[3], 0xFFFF8000u);
}

TEST_F(Interp, MacLReadsRnFirstAndBothStepsLandOnOneRegister) {
    ctx.r[4] = kData;
    mem.put32(kData, 3);
    mem.put32(kData + 4, static_cast<u32>(-5));
    exec(w(Op::MacL, 4, 4));
    EXPECT_EQ(ctx.r[4], kData + 8);
    EXPECT_EQ(ctx.macl, static_cast<u32>(-15));
    EXPECT_EQ(ctx.mach, 0xFFFFFFFFu);
}

TEST_F(Interp, MacReadsTheRnOperandBeforeTheRmOperand) {
    // Outside RAM the test memory logs each read, so the order shows.
    ctx.r[1] = 0x00001000;    // Rm
    ctx.r[2] = 0x00002000;    // Rn
    exec(w(Op::MacL, 2, 1));  // MAC.L @R1+,@R2+
    exec(w(Op::MacW, 2, 1));  // MAC.W @R1+,@R2+
    const std::vector<TestMemory::Access> reads = {
        {'r', 0x2000, 0, 4}, {'r', 0x1000, 0, 4}, {'r', 0x2004, 0, 2}, {'r', 0x1004, 0, 2}};
    EXPECT_EQ(mem.log, reads);
    EXPECT_EQ(ctx.r[1], 0x1006u);
    EXPECT_EQ(ctx.r[2], 0x2006u);
}

TEST_F(Interp, MacSaturatesUnderS) {
    ctx.sr = 0x2;  // S
    ctx.mach = 0x00007FFF;
    ctx.macl = 0xFFFFFF00;
    ctx.r[1] = kData;
    ctx.r[2] = kData + 8;
    mem.put32(kData, 0x10000);
    mem.put32(kData + 8, 0x10000);
    exec(w(Op::MacL, 1, 2));
    EXPECT_EQ(ctx.mach, 0x00007FFFu);
    EXPECT_EQ(ctx.macl, 0xFFFFFFFFu);
    EXPECT_EQ(ctx.r[1], kData + 4);
    EXPECT_EQ(ctx.r[2], kData + 12);
    // MAC.W @R1+,@R1+: the halfwords at kData + 4 and kData + 6.
    ctx.mach = 0x12340000;
    ctx.macl = 0x7FFFFFF0;
    mem.put32(kData + 4, 0x7FFF7FFF);
    exec(w(Op::MacW, 1, 1));
    EXPECT_EQ(ctx.r[1], kData + 8);
    EXPECT_EQ(ctx.macl, 0x7FFFFFFFu);
    EXPECT_EQ(ctx.mach, 0x12340001u);
}

TEST_F(Interp, LdcLToSrIncrementsInTheNewBank) {
    ctx.sr = 0x40000000;
    ctx.r[0] = kData;
    ctx.r_bank[0] = 0x500;
    mem.put32(kData, 0x60000001);  // MD, RB, T
    exec(w(Op::LdcLSr, 0, 0));
    EXPECT_EQ(ctx.r[0], 0x504u);
    EXPECT_EQ(ctx.r_bank[0], kData);
    EXPECT_EQ(ctx.t, 1u);
    exec(w(Op::StcSr, 5));
    EXPECT_EQ(ctx.r[5], 0x60000001u);
    ctx.r[1] = 0xAB;
    exec(w(Op::LdcBank, 0, 1, 6));  // LDC R1,R6_BANK
    EXPECT_EQ(ctx.r_bank[6], 0xABu);
    exec(w(Op::StcBank, 7, 0, 6));  // STC R6_BANK,R7
    EXPECT_EQ(ctx.r[7], 0xABu);
    // The memory forms of the bank moves.
    mem.put32(kData + 0x20, 0xCD);
    ctx.r[1] = kData + 0x20;
    exec(w(Op::LdcLBank, 0, 1, 2));  // LDC.L @R1+,R2_BANK
    EXPECT_EQ(ctx.r_bank[2], 0xCDu);
    EXPECT_EQ(ctx.r[1], kData + 0x24);
    exec(w(Op::StcLBank, 1, 0, 6));  // STC.L R6_BANK,@-R1
    EXPECT_EQ(ctx.r[1], kData + 0x20);
    EXPECT_EQ(mem.get32(kData + 0x20), 0xABu);
    // STC SR takes T from t, not from the copy in sr's bit 0.
    ctx.t = 0;
    exec(w(Op::StcSr, 5));
    EXPECT_EQ(ctx.r[5], 0x60000000u);
    exec(w(Op::Sett));
    ctx.sr &= ~1u;
    ctx.r[1] = kData + 0x30;
    exec(w(Op::StcLSr, 1));
    EXPECT_EQ(mem.get32(kData + 0x2C), 0x60000001u);
}

TEST_F(Interp, PrefFlushesOnlyTheStoreQueues) {
    ctx.r[1] = 0x8C010000;
    exec(w(Op::Pref, 1));
    EXPECT_TRUE(mem.log.empty());
    ctx.r[1] = 0xE0000020;
    exec(w(Op::Pref, 1));
    ASSERT_EQ(mem.log.size(), 1u);
    EXPECT_EQ(mem.log[0], (TestMemory::Access{'f', 0xE0000020, 0, 0}));
    ctx.r[1] = 0xE4000000;  // past the store-queue area
    exec(w(Op::Pref, 1));
    EXPECT_EQ(mem.log.size(), 1u);
}

TEST_F(Interp, TrapaEntersWithItsOwnAddressInPc) {
    TestHooks hooks;
    ctx.pc = 0x8C0F0000;
    exec(w(Op::Trapa, 0, 0, 0xA0), kCode + 6);
    EXPECT_EQ(hooks.trapa_pc, kCode + 6);
    EXPECT_EQ(hooks.trapa_imm, 0xA0u);
}

struct IntCase {
    const char* name;
    Op op;
    u32 rn, rm, t_in;
    u32 want_rn, want_t;
};

class IntOps : public Interp, public testing::WithParamInterface<IntCase> {};

TEST_P(IntOps, ResultAndT) {
    const IntCase& c = GetParam();
    ctx.r[2] = c.rn;
    ctx.r[3] = c.rm;
    ctx.t = c.t_in;
    exec(w(c.op, 2, 3));
    EXPECT_EQ(ctx.r[2], c.want_rn);
    EXPECT_EQ(ctx.t, c.want_t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntOps,
    testing::Values(IntCase{"addc_carry_from_t", Op::Addc, 0xFFFFFFFF, 0, 1, 0, 1},
                    IntCase{"addc_carry_from_sum", Op::Addc, 0x80000000, 0x80000000, 0, 0, 1},
                    IntCase{"addc_no_carry", Op::Addc, 1, 2, 1, 4, 0},
                    IntCase{"subc_borrow_from_t", Op::Subc, 0, 0, 1, 0xFFFFFFFF, 1},
                    IntCase{"subc_no_borrow", Op::Subc, 5, 3, 1, 1, 0},
                    IntCase{"addv_overflow", Op::Addv, 0x7FFFFFFF, 1, 0, 0x80000000, 1},
                    IntCase{"addv_none", Op::Addv, 0x7FFFFFFF, 0xFFFFFFFF, 0, 0x7FFFFFFE, 0},
                    IntCase{"subv_overflow", Op::Subv, 0x80000000, 1, 0, 0x7FFFFFFF, 1},
                    IntCase{"subv_none", Op::Subv, 0, 1, 1, 0xFFFFFFFF, 0},
                    IntCase{"negc_zero_with_t", Op::Negc, 9, 0, 1, 0xFFFFFFFF, 1},
                    IntCase{"negc_zero", Op::Negc, 9, 0, 0, 0, 0},
                    IntCase{"shad_left", Op::Shad, 0x10, 4, 0, 0x100, 0},
                    IntCase{"shad_left_20", Op::Shad, 1, 20, 1, 0x100000, 1},
                    IntCase{"shad_right", Op::Shad, 0x80000000, 0xFFFFFFFC, 0, 0xF8000000, 0},
                    IntCase{"shad_negative_32", Op::Shad, 0x80000000, 0xFFFFFFE0, 0, 0xFFFFFFFF, 0},
                    IntCase{"shad_negative_32_positive", Op::Shad, 0x7FFFFFFF, 0x80000000, 0, 0, 0},
                    IntCase{"shld_negative_32", Op::Shld, 0x80000000, 0x80000000, 0, 0, 0},
                    IntCase{"shld_right", Op::Shld, 0x80000000, 0xFFFFFFFF, 0, 0x40000000, 0},
                    IntCase{"cmpstr_match", Op::CmpStr, 0x12345678, 0xAB34CDEF, 0, 0x12345678, 1},
                    IntCase{"cmpstr_none", Op::CmpStr, 0x12345678, 0x21436587, 1, 0x12345678, 0},
                    IntCase{"cmpge_signed", Op::CmpGe, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0},
                    IntCase{"cmphs_unsigned", Op::CmpHs, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 1},
                    IntCase{"cmppl_zero", Op::CmpPl, 0, 0, 1, 0, 0},
                    IntCase{"cmppz_zero", Op::CmpPz, 0, 0, 0, 0, 1},
                    IntCase{"div0s", Op::Div0s, 0x80000000, 0x1, 0, 0x80000000, 1},
                    IntCase{"div0s_both_negative", Op::Div0s, 0x80000000, 0x80000000, 1, 0x80000000,
                            0},
                    IntCase{"swapb", Op::SwapB, 0, 0x11223344, 0, 0x11224433, 0},
                    IntCase{"swapw", Op::SwapW, 0, 0x11223344, 0, 0x33441122, 0},
                    IntCase{"xtrct", Op::Xtrct, 0x11223344, 0x55667788, 0, 0x77881122, 0},
                    IntCase{"exts_b", Op::ExtsB, 0, 0x80, 0, 0xFFFFFF80, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interp, DivisionStepsSetQMAndT) {
    struct Row {
        u16 word;
        u32 rn, rm, qm_in, t_in;
        u32 q, m, t;
    };
    constexpr u32 kQM = 0x300;
    const Row rows[] = {
        {w(Op::Div0u), 0, 0, kQM, 1, 0, 0, 0},
        {w(Op::Div0s, 2, 3), 0x80000000, 0x7FFFFFFF, 0, 0, 1, 0, 1},
        {w(Op::Div0s, 2, 3), 0x7FFFFFFF, 0x80000000, kQM, 0, 0, 1, 1},
        {w(Op::Div0s, 2, 3), 0xFFFFFFFF, 0x80000000, 0, 1, 1, 1, 0},
        {w(Op::Div0s, 2, 3), 0x00000001, 0x00000002, kQM, 1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        ctx.r[2] = row.rn;
        ctx.r[3] = row.rm;
        ctx.sr = 0x400000F0 | row.qm_in;
        ctx.t = row.t_in;
        exec(row.word);
        EXPECT_EQ((ctx.sr >> 8) & 1, row.q) << row.word << " " << row.rn;
        EXPECT_EQ((ctx.sr >> 9) & 1, row.m) << row.word << " " << row.rn;
        EXPECT_EQ(ctx.t, row.t) << row.word << " " << row.rn;
        EXPECT_EQ(ctx.sr & ~kQM, 0x400000F0u);
    }
}

// The #imm,R0 forms: CMP/EQ sign-extends its immediate, the logic forms zero-extend theirs.
TEST_F(Interp, ImmediateFormsOnR0) {
    struct Row {
        Op op;
        i32 imm;
        u32 r0, t_in;
        u32 want_r0, want_t;
    };
    const Row rows[] = {
        {Op::CmpEqI, -1, 0xFFFFFFFF, 0, 0xFFFFFFFF, 1},
        {Op::CmpEqI, -1, 0x000000FF, 1, 0x000000FF, 0},
        {Op::CmpEqI, 0x7F, 0x0000007F, 0, 0x0000007F, 1},
        {Op::AndI, 0xF0, 0xFFFFFFFF, 1, 0x000000F0, 1},
        {Op::OrI, 0x80, 0x00000001, 0, 0x00000081, 0},
        {Op::XorI, 0x81, 0xFFFFFFFF, 0, 0xFFFFFF7E, 0},
        {Op::TstI, 0x80, 0x00000080, 1, 0x00000080, 0},
        {Op::TstI, 0x80, 0xFFFFFF7F, 0, 0xFFFFFF7F, 1},
    };
    for (const Row& row : rows) {
        ctx.r[0] = row.r0;
        ctx.t = row.t_in;
        exec(w(row.op, 0, 0, row.imm));
        EXPECT_EQ(ctx.r[0], row.want_r0) << sh4::mnemonic(row.op) << " " << row.imm;
        EXPECT_EQ(ctx.t, row.want_t) << sh4::mnemonic(row.op) << " " << row.imm;
    }
}

// Every load form: the address it forms (displacements scaled by the size) and the extension of
// byte and word values. The data bytes are 0x80, 0x81, ... from kData on, so every value read
// has its sign bit set.
TEST_F(Interp, LoadsFormTheirAddressAndSignExtend) {
    struct Row {
        const char* name;
        u16 word;
        u32 r0, r2;
        u32 dest;  // the register loaded
        u32 want;
    };
    const Row rows[] = {
        {"mov.b @r2,r3", w(Op::MovBLoad, 3, 2), 0, kData + 1, 3, 0xFFFFFF81},
        {"mov.w @r2,r3", w(Op::MovWLoad, 3, 2), 0, kData + 2, 3, 0xFFFF8382},
        {"mov.l @r2,r3", w(Op::MovLLoad, 3, 2), 0, kData + 4, 3, 0x87868584},
        {"mov.b @(5,r2),r0", w(Op::MovBLoadDisp, 0, 2, 5), 0, kData + 1, 0, 0xFFFFFF86},
        {"mov.w @(6,r2),r0", w(Op::MovWLoadDisp, 0, 2, 3), 0, kData, 0, 0xFFFF8786},
        {"mov.l @(8,r2),r3", w(Op::MovLLoadDisp, 3, 2, 2), 0, kData, 3, 0x8B8A8988},
        {"mov.b @(r0,r2),r3", w(Op::MovBLoadR0, 3, 2), 3, kData, 3, 0xFFFFFF83},
        {"mov.w @(r0,r2),r3", w(Op::MovWLoadR0, 3, 2), 4, kData, 3, 0xFFFF8584},
        {"mov.l @(r0,r2),r3", w(Op::MovLLoadR0, 3, 2), 8, kData, 3, 0x8B8A8988},
        {"mov.b @(7,gbr),r0", w(Op::MovBLoadGbr, 0, 0, 7), 0, 0, 0, 0xFFFFFF87},
        {"mov.w @(10,gbr),r0", w(Op::MovWLoadGbr, 0, 0, 5), 0, 0, 0, 0xFFFF8B8A},
        {"mov.l @(12,gbr),r0", w(Op::MovLLoadGbr, 0, 0, 3), 0, 0, 0, 0x8F8E8D8C},
        {"mov.b @r2+,r3", w(Op::MovBPostInc, 3, 2), 0, kData + 9, 3, 0xFFFFFF89},
        {"mov.w @r2+,r3", w(Op::MovWPostInc, 3, 2), 0, kData + 2, 3, 0xFFFF8382},
        {"mov.l @r2+,r3", w(Op::MovLPostInc, 3, 2), 0, kData + 4, 3, 0x87868584},
    };
    for (u32 i = 0; i < 16; i += 4)
        mem.put32(kData + i, 0x80808080u + 0x04040404u * (i / 4) + 0x03020100u);
    ctx.gbr = kData;
    for (const Row& row : rows) {
        ctx.r[0] = row.r0;
        ctx.r[2] = row.r2;
        exec(row.word);
        EXPECT_EQ(ctx.r[row.dest], row.want) << row.name;
        EXPECT_EQ(sh4::format(sh4::decode(row.word), kCode), row.name);
    }
}

TEST_F(Interp, ShiftsAndRotationsPutTheOutBitInT) {
    struct Row {
        Op op;
        u32 in, t_in, out, t_out;
    };
    const Row rows[] = {
        {Op::Rotl, 0x80000001, 0, 0x00000003, 1},
        {Op::Rotr, 0x00000001, 0, 0x80000000, 1},
        {Op::Rotcl, 0x80000000, 1, 0x00000001, 1},
        {Op::Rotcr, 0x00000001, 0, 0x00000000, 1},
        {Op::Rotcr, 0x00000002, 1, 0x80000001, 0},
        {Op::Shar, 0x80000001, 0, 0xC0000000, 1},
        {Op::Shll, 0x80000000, 0, 0, 1},
        {Op::Shlr, 0x00000003, 0, 1, 1},
        {Op::Dt, 1, 0, 0, 1},
        {Op::Dt, 0, 1, 0xFFFFFFFF, 0},
    };
    for (const Row& row : rows) {
        ctx.r[6] = row.in;
        ctx.t = row.t_in;
        exec(w(row.op, 6));
        EXPECT_EQ(ctx.r[6], row.out) << sh4::decode(w(row.op, 6)).raw;
        EXPECT_EQ(ctx.t, row.t_out) << sh4::decode(w(row.op, 6)).raw;
    }
}

TEST_F(Interp, GbrByteOperationsReadModifyWrite) {
    ctx.gbr = kData;
    ctx.r[0] = 3;
    mem.put32(kData, 0x0F000000);
    exec(w(Op::OrB, 0, 0, 0xF0));
    EXPECT_EQ(mem.get32(kData), 0xFF000000u);
    exec(w(Op::AndB, 0, 0, 0xBC));  // the immediate is zero-extended: bit 7 stays a bit
    EXPECT_EQ(mem.get32(kData), 0xBC000000u);
    exec(w(Op::XorB, 0, 0, 0xFF));
    EXPECT_EQ(mem.get32(kData), 0x43000000u);
    exec(w(Op::TstB, 0, 0, 0x3C));
    EXPECT_EQ(ctx.t, 1u);
    exec(w(Op::TstB, 0, 0, 0xC0));
    EXPECT_EQ(ctx.t, 0u);
    ctx.r[1] = kData + 1;
    exec(w(Op::TasB, 1));
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(mem.get32(kData), 0x43008000u);
}

TEST_F(Interp, PcRelativeLoadsAndMova) {
    mem.put32(kCode + 8, 0xCAFEF00D);
    mem.put16(kCode + 6, 0x8001);
    exec(w(Op::MovLPc, 1, 0, 1), kCode + 2);  // (pc & ~3) + 4 + 4
    EXPECT_EQ(ctx.r[1], 0xCAFEF00Du);
    exec(w(Op::MovWPc, 2, 0, 1), kCode);  // pc + 4 + 2
    EXPECT_EQ(ctx.r[2], 0xFFFF8001u);
    exec(w(Op::Mova, 0, 0, 1), kCode + 2);
    EXPECT_EQ(ctx.r[0], kCode + 8);
}

TEST_F(Interp, ControlRegisterMovesAndTheirMemoryForms) {
    struct Reg {
        Op ld, ld_l, st, st_l;
        u32 sh4::Ctx::*field;
        u32 a, b;  // two values the register keeps unchanged
    };
    const Reg regs[] = {
        {Op::LdcGbr, Op::LdcLGbr, Op::StcGbr, Op::StcLGbr, &sh4::Ctx::gbr, 0x8C001234, 0x0C00ABC0},
        {Op::LdcVbr, Op::LdcLVbr, Op::StcVbr, Op::StcLVbr, &sh4::Ctx::vbr, 0x8C000000, 0xAC010000},
        {Op::LdcSsr, Op::LdcLSsr, Op::StcSsr, Op::StcLSsr, &sh4::Ctx::ssr, 0x700000F1, 0x40000000},
        {Op::LdcSpc, Op::LdcLSpc, Op::StcSpc, Op::StcLSpc, &sh4::Ctx::spc, 0x8C0A0002, 0x0C0B0000},
        {Op::LdcDbr, Op::LdcLDbr, Op::StcDbr, Op::StcLDbr, &sh4::Ctx::dbr, 0x8C000100, 0x12345678},
        {Op::LdsMach, Op::LdsLMach, Op::StsMach, Op::StsLMach, &sh4::Ctx::mach, 0xFFFFFFFF,
         0x00007FFF},
        {Op::LdsMacl, Op::LdsLMacl, Op::StsMacl, Op::StsLMacl, &sh4::Ctx::macl, 0x80000000,
         0x00000001},
        {Op::LdsPr, Op::LdsLPr, Op::StsPr, Op::StsLPr, &sh4::Ctx::pr, 0x8C010020, 0x0C020040},
        {Op::LdsFpul, Op::LdsLFpul, Op::StsFpul, Op::StsLFpul, &sh4::Ctx::fpul, 0x3F800000,
         0xDEADBEEF},
        {Op::LdsFpscr, Op::LdsLFpscr, Op::StsFpscr, Op::StsLFpscr, &sh4::Ctx::fpscr, 0x00040001,
         0x00180000},
    };
    for (const Reg& reg : regs) {
        const std::string name(sh4::mnemonic(reg.ld));
        ctx.r[1] = reg.a;
        exec(w(reg.ld, 0, 1));  // LDC/LDS R1,X
        EXPECT_EQ(ctx.*reg.field, reg.a) << name;
        exec(w(reg.st, 2));  // STC/STS X,R2
        EXPECT_EQ(ctx.r[2], reg.a) << name;
        mem.put32(kData, reg.b);
        ctx.r[3] = kData;
        exec(w(reg.ld_l, 0, 3));  // LDC.L/LDS.L @R3+,X
        EXPECT_EQ(ctx.*reg.field, reg.b) << name;
        EXPECT_EQ(ctx.r[3], kData + 4) << name;
        ctx.r[5] = kData + 0x100;
        exec(w(reg.st_l, 5));  // STC.L/STS.L X,@-R5
        EXPECT_EQ(ctx.r[5], kData + 0xFC) << name;
        EXPECT_EQ(mem.get32(kData + 0xFC), reg.b) << name;
    }
    // SGR can only be stored.
    ctx.sgr = 0x8C00FFF0;
    exec(w(Op::StcSgr, 6));
    EXPECT_EQ(ctx.r[6], 0x8C00FFF0u);
    ctx.r[7] = kData + 8;
    exec(w(Op::StcLSgr, 7));
    EXPECT_EQ(mem.get32(kData + 4), 0x8C00FFF0u);
    EXPECT_EQ(ctx.r[7], kData + 4);
}

TEST_F(Interp, NarrowStoresAndGbrDisplacements) {
    ctx.r[2] = kData + 4;
    exec(w(Op::MovBPreDec, 2, 2));  // MOV.B R2,@-R2 stores the decremented address's low byte
    EXPECT_EQ(ctx.r[2], kData + 3);
    EXPECT_EQ(mem.get32(kData), static_cast<u32>(static_cast<u8>(kData + 3)) << 24);
    ctx.r[2] = kData + 0x12;
    ctx.r[3] = 0xABCD1234;
    exec(w(Op::MovWPreDec, 2, 3));
    EXPECT_EQ(ctx.r[2], kData + 0x10);
    EXPECT_EQ(mem.get32(kData + 0x10), 0x1234u);
    ctx.r[0] = 0x20;
    exec(w(Op::MovWStoreR0, 2, 3));  // MOV.W R3,@(R0,R2)
    EXPECT_EQ(mem.get32(kData + 0x30), 0x1234u);
    ctx.gbr = kData + 0x40;
    ctx.r[0] = 0x89ABCDEF;
    exec(w(Op::MovBStoreGbr, 0, 0, 3));  // @(3,GBR)
    exec(w(Op::MovWStoreGbr, 0, 0, 3));  // @(6,GBR)
    exec(w(Op::MovLStoreGbr, 0, 0, 3));  // @(12,GBR)
    EXPECT_EQ(mem.get32(kData + 0x40), 0xEF000000u);
    EXPECT_EQ(mem.get32(kData + 0x44), 0xCDEF0000u);
    EXPECT_EQ(mem.get32(kData + 0x4C), 0x89ABCDEFu);
    exec(w(Op::MovWLoadGbr, 0, 0, 3));
    EXPECT_EQ(ctx.r[0], 0xFFFFCDEFu);
    exec(w(Op::XorI, 0, 0, 0xFF));
    EXPECT_EQ(ctx.r[0], 0xFFFFCD10u);
    ctx.r[8] = kData + 0x50;
    exec(w(Op::MovcaL, 8));
    EXPECT_EQ(mem.get32(kData + 0x50), 0xFFFFCD10u);
}

TEST_F(Interp, BsrfAndBrafAreRelativeToTheBranchPlusFour) {
    // bsrf r1 to a RTS; back at kCode + 4, braf r2 to the stop address.
    ctx.r[1] = 0x20;
    ctx.r[2] = 0x40;
    mem.code(kCode, {w(Op::Bsrf, 0, 1), kNop, w(Op::Braf, 0, 2), kNop});
    mem.code(kCode + 0x24, {kRts, kNop});
    EXPECT_EQ(go(kCode + 4 + 4 + 0x40), kReachedStop);
    EXPECT_EQ(ctx.pc, kCode + 4);
    EXPECT_EQ(ctx.pr, kCode + 4);
    EXPECT_EQ(stats.instructions, 6u);
}

// ---- floating point ------------------------------------------------------------------------

TEST_F(Interp, FtrcSaturates) {
    const float single[] = {3.0e9f, -3.0e9f, NAN, -1.5f, 2147483520.0f, 2147483648.0f};
    const u32 want[] = {0x7FFFFFFF, 0x80000000, 0x80000000, 0xFFFFFFFF, 2147483520u, 0x7FFFFFFF};
    for (int i = 0; i < 6; ++i) {
        ctx.fr[3] = fbits(single[i]);
        exec(w(Op::Ftrc, 3));
        EXPECT_EQ(ctx.fpul, want[i]) << single[i];
    }
    ctx.fpscr = 0x80000;  // PR: DR2
    const double dbl[] = {3.0e9, -3.0e9, -2147483648.5, 2147483647.9, 2147483648.0, NAN};
    const u32 dwant[] = {0x7FFFFFFF, 0x80000000, 0x80000000, 0x7FFFFFFF, 0x7FFFFFFF, 0x80000000};
    for (int i = 0; i < 6; ++i) {
        const u64 b = std::bit_cast<u64>(dbl[i]);
        ctx.fr[2] = static_cast<u32>(b >> 32);
        ctx.fr[3] = static_cast<u32>(b);
        exec(w(Op::Ftrc, 2));
        EXPECT_EQ(ctx.fpul, dwant[i]) << dbl[i];
    }
}

TEST_F(Interp, SizedMovesPickDrOrXdByParity) {
    ctx.fpscr = 0x100000;  // SZ
    ctx.fr[2] = 0x11111111;
    ctx.fr[3] = 0x22222222;
    exec(w(Op::Fmov, 5, 2));  // FMOV DR2,XD4
    EXPECT_EQ(ctx.xf[4], 0x11111111u);
    EXPECT_EQ(ctx.xf[5], 0x22222222u);
    ctx.r[1] = kData;
    mem.put32(kData, 0xAAAA0000);
    mem.put32(kData + 4, 0xBBBB0000);
    exec(w(Op::FmovLoad, 2, 1));  // FMOV.S @R1,DR2 (SZ = 1)
    EXPECT_EQ(ctx.fr[2], 0xAAAA0000u);
    EXPECT_EQ(ctx.fr[3], 0xBBBB0000u);
    ctx.r[4] = kData;
    exec(w(Op::FmovLoad, 3, 4));  // FMOV.S @R4,FR3 with SZ = 1 is XD2
    EXPECT_EQ(ctx.xf[2], 0xAAAA0000u);
    EXPECT_EQ(ctx.xf[3], 0xBBBB0000u);
    ctx.r[15] = 0x8C100008;
    exec(w(Op::FmovPreDec, 15, 5));  // FMOV XD4,@-R15
    EXPECT_EQ(ctx.r[15], 0x8C100000u);
    EXPECT_EQ(mem.get32(0x8C100000), 0x11111111u);
    EXPECT_EQ(mem.get32(0x8C100004), 0x22222222u);
    exec(w(Op::FmovPostInc, 8, 15));
    EXPECT_EQ(ctx.r[15], 0x8C100008u);
    EXPECT_EQ(ctx.fr[8], 0x11111111u);
    EXPECT_EQ(ctx.fr[9], 0x22222222u);
    ctx.xf[2] = 0x33333333;
    ctx.xf[3] = 0x44444444;
    ctx.r[1] = kData + 0x10;
    exec(w(Op::FmovStore, 1, 3));  // FMOV XD2,@R1
    EXPECT_EQ(mem.get32(kData + 0x10), 0x33333333u);
    EXPECT_EQ(mem.get32(kData + 0x14), 0x44444444u);
}

TEST_F(Interp, LoadImmediateFloats) {
    ctx.fr[6] = 0xFFFFFFFF;
    exec(w(Op::Fldi0, 6));
    EXPECT_EQ(ctx.fr[6], 0x00000000u);  // +0.0
    exec(w(Op::Fldi1, 6));
    EXPECT_EQ(ctx.fr[6], 0x3F800000u);
}

// T from FCMP in both precisions; unordered operands compare false.
TEST_F(Interp, FloatCompares) {
    struct Row {
        Op op;
        bool pr;
        double n, m;
        u32 t;
    };
    const Row rows[] = {
        {Op::FcmpEq, false, 1.5, 1.5, 1},
        {Op::FcmpEq, false, 1.5, NAN, 0},
        {Op::FcmpEq, false, NAN, NAN, 0},
        {Op::FcmpEq, false, 0.0, -0.0, 1},
        {Op::FcmpGt, false, 2.0, 1.0, 1},
        {Op::FcmpGt, false, 1.0, 1.0, 0},
        {Op::FcmpGt, false, NAN, 1.0, 0},
        {Op::FcmpEq, true, 1.0, 1.0 + 0x1p-40, 0},  // equal high words, different low words
        {Op::FcmpEq, true, 1.0 + 0x1p-40, 1.0 + 0x1p-40, 1},
        {Op::FcmpGt, true, 1.0 + 0x1p-40, 1.0, 1},
        {Op::FcmpGt, true, 1.0, 1.0, 0},
        {Op::FcmpGt, true, 1.0, NAN, 0},
    };
    for (const Row& row : rows) {
        ctx.fpscr = row.pr ? 0x80000 : 0;
        if (row.pr) {
            const u64 a = std::bit_cast<u64>(row.n), b = std::bit_cast<u64>(row.m);
            ctx.fr[4] = static_cast<u32>(a >> 32);
            ctx.fr[5] = static_cast<u32>(a);
            ctx.fr[6] = static_cast<u32>(b >> 32);
            ctx.fr[7] = static_cast<u32>(b);
        } else {
            ctx.fr[4] = fbits(static_cast<float>(row.n));
            ctx.fr[6] = fbits(static_cast<float>(row.m));
        }
        ctx.t = 1 - row.t;
        exec(w(row.op, 4, 6));
        EXPECT_EQ(ctx.t, row.t) << sh4::mnemonic(row.op) << " pr=" << row.pr << " " << row.n << " "
                                << row.m;
    }
}

TEST_F(Interp, PairedStoresFollowTheStoreQueueRule) {
    ctx.fpscr = 0x100000;
    u32 sq[16] = {};
    mem.sq = sq;
    ctx.fr[0] = 0x12345678;
    ctx.fr[1] = 0x9ABCDEF0;
    ctx.r[1] = 0xE000003C;
    exec(w(Op::FmovStore, 1, 0));
    EXPECT_EQ(sq[15], 0x12345678u);
    EXPECT_EQ(sq[0], 0x9ABCDEF0u);
    mem.sq = nullptr;
}

TEST_F(Interp, ModeSwitches) {
    sh4::write_fpscr(ctx, 0x00240001);  // FR, DN, RM = 1
    EXPECT_EQ(fenv::current(), fenv::kTowardZero | fenv::kFlushDenormals);
    ctx.fr[0] = 1;
    ctx.xf[0] = 2;
    exec(w(Op::Fschg));
    exec(w(Op::Fschg));
    EXPECT_EQ(ctx.fpscr, 0x00240001u);
    exec(w(Op::Fschg));
    EXPECT_EQ(ctx.fpscr, 0x00340001u);
    EXPECT_EQ(ctx.fr[0], 1u);
    exec(w(Op::Frchg));
    EXPECT_EQ(ctx.fpscr, 0x00140001u);
    EXPECT_EQ(ctx.fr[0], 2u);
    EXPECT_EQ(ctx.xf[0], 1u);
    EXPECT_EQ(fenv::current(), fenv::kTowardZero | fenv::kFlushDenormals);
    ctx.r[3] = 0x00280000;
    exec(w(Op::LdsFpscr, 0, 3));  // FR set again: banks swap back, nearest, no flushing
    EXPECT_EQ(ctx.fr[0], 1u);
    EXPECT_EQ(fenv::current(), 0u);
    exec(w(Op::StsFpscr, 4));
    EXPECT_EQ(ctx.r[4], 0x00280000u);
    // FSCHG changes FPSCR only: a host mode that differs from FPSCR stays as it is.
    fenv::apply(fenv::kTowardZero);
    exec(w(Op::Fschg));
    EXPECT_EQ(fenv::current(), fenv::kTowardZero);
    // LDS.L @Rm+,FPSCR: banks swap on an FR change and the host mode follows RM and DN.
    ctx.fr[0] = 1;
    ctx.xf[0] = 2;
    mem.put32(kData, 0x00040003);  // FR clear, DN, RM = 3
    ctx.r[3] = kData;
    exec(w(Op::LdsLFpscr, 0, 3));
    EXPECT_EQ(ctx.fpscr, 0x00040003u);
    EXPECT_EQ(ctx.fr[0], 2u);
    EXPECT_EQ(ctx.r[3], kData + 4);
    EXPECT_EQ(fenv::current(), fenv::kTowardZero | fenv::kFlushDenormals);
}

// The arithmetic runs under the host mode that the FPSCR write set: RM = 1 truncates, DN
// flushes denormal results to zero.
TEST_F(Interp, ArithmeticFollowsRoundingAndDenormalModes) {
    struct Row {
        const char* name;
        u32 fpscr;
        u16 word;
        u32 fr2, fr4, fpul;
        u32 want_fr2, want_fpul;
    };
    const u32 a = fbits(1.0f), b = fbits(0x1.8p-24f);  // the sum lies 3/4 of an ulp above 1
    const u32 tiny = fbits(0x1p-100f), small = fbits(0x1p-30f);
    const Row rows[] = {
        {"fadd nearest", 0, w(Op::Fadd, 2, 4), a, b, 0, fbits(1.0f + 0x1p-23f), 0},
        {"fadd toward zero", 1, w(Op::Fadd, 2, 4), a, b, 0, a, 0},
        {"float nearest", 0, w(Op::Float, 2), 0, 0, 16777219, fbits(16777220.0f), 16777219},
        {"float toward zero", 1, w(Op::Float, 2), 0, 0, 16777219, fbits(16777218.0f), 16777219},
        {"fmul denormal", 0, w(Op::Fmul, 2, 4), tiny, small, 0, fbits(0x1p-130f), 0},
        {"fmul flushed", 0x40000, w(Op::Fmul, 2, 4), tiny, small, 0, 0, 0},
    };
    for (const Row& row : rows) {
        ctx.r[1] = row.fpscr;
        exec(w(Op::LdsFpscr, 0, 1));
        ctx.fr[2] = row.fr2;
        ctx.fr[4] = row.fr4;
        ctx.fpul = row.fpul;
        exec(row.word);
        EXPECT_EQ(ctx.fr[2], row.want_fr2) << row.name;
        EXPECT_EQ(ctx.fpul, row.want_fpul) << row.name;
    }
    // FCNVDS rounds by the mode too: 1 - 2^-30 is 1.0 to nearest, the float below 1 truncated.
    for (const u32 fpscr : {0x80000u, 0x80001u}) {
        ctx.r[1] = fpscr;
        exec(w(Op::LdsFpscr, 0, 1));
        const u64 d = std::bit_cast<u64>(1.0 - 0x1p-30);
        ctx.fr[2] = static_cast<u32>(d >> 32);
        ctx.fr[3] = static_cast<u32>(d);
        exec(w(Op::Fcnvds, 2));
        EXPECT_EQ(ctx.fpul, fpscr & 1 ? 0x3F7FFFFFu : 0x3F800000u) << fpscr;
    }
}

TEST_F(Interp, FabsAndFnegTouchOnlyBit31OfTheNamedRegister) {
    ctx.fpscr = 0x80000;  // PR = 1
    ctx.fr[4] = 0x80000001;
    ctx.fr[5] = 0x80000002;
    exec(w(Op::Fabs, 5));
    EXPECT_EQ(ctx.fr[4], 0x80000001u);
    EXPECT_EQ(ctx.fr[5], 0x00000002u);
    exec(w(Op::Fneg, 4));
    EXPECT_EQ(ctx.fr[4], 0x00000001u);
    EXPECT_EQ(ctx.fr[5], 0x00000002u);
}

TEST_F(Interp, InnerProductsRoundOnce) {
    const float a[4] = {16777216.0f, 1.0f, -16777216.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        ctx.fr[4 + i] = fbits(a[i]);
        ctx.fr[8 + i] = fbits(i < 3 ? 1.0f : 0.0f);
    }
    exec(w(Op::Fipr, 4, 8));  // FIPR FV8,FV4
    EXPECT_EQ(bitsf(ctx.fr[7]), 1.0f);
    // Products 2^60, 1, -2^60, 0: summed in order in double precision the 1 is lost.
    const float big[4] = {0x1p30f, 1.0f, -0x1p30f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        ctx.fr[4 + i] = fbits(big[i]);
        ctx.fr[8 + i] = fbits(std::fabs(big[i]));
    }
    exec(w(Op::Fipr, 4, 8));
    EXPECT_EQ(bitsf(ctx.fr[7]), 0.0f);
    // FTRV with a rotation-and-scale matrix: each row from the old vector.
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};  // column-major XF
    for (int i = 0; i < 16; ++i) ctx.xf[i] = fbits(m[i]);
    const float v[4] = {3, 5, 7, 1};
    for (int i = 0; i < 4; ++i) ctx.fr[12 + i] = fbits(v[i]);
    exec(w(Op::Ftrv, 12));
    EXPECT_EQ(bitsf(ctx.fr[12]), -5.0f);
    EXPECT_EQ(bitsf(ctx.fr[13]), 3.0f);
    EXPECT_EQ(bitsf(ctx.fr[14]), 14.0f);
    EXPECT_EQ(bitsf(ctx.fr[15]), 1.0f);
    // Row 0 = (2^24, 1, -2^24, 0): a single-precision sum would lose the 1.
    ctx.xf[0] = fbits(0x1p24f);
    ctx.xf[4] = fbits(1.0f);
    ctx.xf[8] = fbits(-0x1p24f);
    ctx.xf[12] = 0;
    for (int i = 0; i < 4; ++i) ctx.fr[12 + i] = fbits(1.0f);
    exec(w(Op::Ftrv, 12));
    EXPECT_EQ(bitsf(ctx.fr[12]), 1.0f);
}

TEST_F(Interp, FmacFusesAndFsrraRoundsTwice) {
    // 1 + 2^-24 squared minus 1: a fused multiply-add keeps the 2^-48 term.
    const float x = 1.0f + 0x1p-23f;
    ctx.fr[0] = fbits(x);
    ctx.fr[1] = fbits(x);
    // (1 + 2^-23)^2 - (1 + 2^-22): fused it is 2^-46, rounded first it is 0.
    const float c = -(1.0f + 0x1p-22f);
    ctx.fr[2] = fbits(c);
    exec(w(Op::Fmac, 2, 1));
    EXPECT_EQ(bitsf(ctx.fr[2]), 0x1p-46f);
    ctx.fpscr = 0x80000;  // FSRRA and FMAC ignore PR
    ctx.fr[3] = fbits(2.0f);
    exec(w(Op::Fsrra, 3));
    EXPECT_EQ(bitsf(ctx.fr[3]), 1.0f / std::sqrt(2.0f));
    // The square root of 1 + 2^-23 rounds to 1, so 1.0 exactly; one rounding of the exact
    // 1 / sqrt would give the float below 1.
    ctx.fr[3] = 0x3F800001;
    exec(w(Op::Fsrra, 3));
    EXPECT_EQ(ctx.fr[3], 0x3F800000u);
}

TEST_F(Interp, DoublePrecisionArithmeticOnPairs) {
    ctx.fpscr = 0x80000;
    auto set = [&](u32 n, double d) {
        const u64 b = std::bit_cast<u64>(d);
        ctx.fr[n] = static_cast<u32>(b >> 32);
        ctx.fr[n + 1] = static_cast<u32>(b);
    };
    auto get = [&](u32 n) {
        return std::bit_cast<double>((static_cast<u64>(ctx.fr[n]) << 32) | ctx.fr[n + 1]);
    };
    set(2, 1.0 / 3.0);
    set(4, 3.0);
    exec(w(Op::Fmul, 2, 4));
    EXPECT_EQ(get(2), (1.0 / 3.0) * 3.0);
    exec(w(Op::FcmpGt, 4, 2));
    EXPECT_EQ(ctx.t, 1u);
    ctx.fpul = static_cast<u32>(-7);
    exec(w(Op::Float, 6));
    EXPECT_EQ(get(6), -7.0);
    exec(w(Op::Fcnvds, 2));
    EXPECT_EQ(bitsf(ctx.fpul), static_cast<float>((1.0 / 3.0) * 3.0));
    ctx.fpul = fbits(0.1f);
    exec(w(Op::Fcnvsd, 8));
    EXPECT_EQ(get(8), static_cast<double>(0.1f));
    set(10, 2.0);
    exec(w(Op::Fsqrt, 10));
    EXPECT_EQ(get(10), std::sqrt(2.0));
}

TEST_F(Interp, FscaReadsTheTable) {
    ctx.fpul = 0x14000;  // a quarter turn: bits above 15 are ignored
    exec(w(Op::Fsca, 2));
    EXPECT_EQ(ctx.fr[2], 0x3F800000u);  // 1.0
    EXPECT_EQ(ctx.fr[3], 0x80000000u);  // -0.0: the sine half a turn on
    ctx.fpul = 0x2000;                  // an eighth: sine and cosine both sqrt(1/2)
    exec(w(Op::Fsca, 4));
    EXPECT_EQ(ctx.fr[4], 0x3F3504F3u);
    EXPECT_EQ(ctx.fr[5], 0x3F3504F3u);
}

}  // namespace
}  // namespace vesta::devinterp
