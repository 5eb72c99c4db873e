#pragma once
// The SH-4 interpreter: runs guest code one instruction at a time on the same register context
// and guest memory as translated code, for code the translation missed, the interpreter-only
// mode and the replay checker. Calls and jumps can be handed to translated functions.
#include "sh4/abi.h"
#include "sh4/decoder.h"

namespace vesta::devinterp {

struct Options {
    bool native_all = false;  // hand every call or jump with a translated target over
    u32 native_lo = 0;        // otherwise only targets in [native_lo, native_hi)
    u32 native_hi = 0;
    bool catch_nonlocal = false;  // a NonLocalReturn out of a handed-over call continues here
    u64 budget = 0;               // stop once Stats::instructions reaches this; 0 = no limit
};

struct Stats {
    u64 runs = 0;          // calls of run
    u64 instructions = 0;  // instructions executed, delay slots included
    u64 native_calls = 0;  // calls and jumps handed to translated functions
};

// Results of run.
inline constexpr u8 kReachedStop = 0;   // a branch, jump or return reached stop_pc
inline constexpr u8 kExceptionEnd = 1;  // an RTE ended an exception frame entered by a nested call
inline constexpr u8 kBudgetSpent = 2;   // the instruction budget is spent

// Runs from ctx.pc until one of the results above; the context holds the state reached. stats
// may be null (a zeroed local one is used); a caller's stats accumulate across runs. Whatever
// guest code throws passes through (NonLocalReturn too, unless catch_nonlocal takes it).
u8 run(sh4::Ctx& ctx, Memory& memory, u32 stop_pc, const Options& options, Stats* stats);

namespace detail {
struct Form;  // a decoded word as the run loop reads it
}

// One run's state. exec executes one instruction that is not a branch; it changes ctx.pc only
// as TRAPA, SLEEP and the runtime entries they call do.
class Machine {
  public:
    Machine(sh4::Ctx& ctx, Memory& memory, const Options& options, Stats& stats);

    sh4::Instr fetch(u32 pc);
    void exec(u32 pc, const sh4::Instr& instr);
    u8 run(u32 stop_pc);

  private:
    class Live;
    // exec's body for the form op, and for the form of instr; with Branches set they return
    // false for the branch forms instead of refusing.
    template <bool Branches, sh4::Op op>
    bool exec_op(sh4::Ctx& c, Live& m, u32 pc, const detail::Form& instr);
    template <bool Branches>
    bool exec_form(sh4::Ctx& c, Live& m, u32 pc, const detail::Form& instr);
    const detail::Form& fetch_traced(Live& l, u32 pc);
    template <bool Checked>
    u8 loop(u32 stop_pc);
    bool handed_over(u32 target, sh4::EntryFn& fn, Live& l);
    bool call_native(sh4::EntryFn fn, Live& l);
    void poll(Live& l);
    void trace(u32 pc, const sh4::Instr& instr) const;

    sh4::Ctx& ctx_;
    Memory& mem_;
    const Options& options_;
    Stats& stats_;
    u64 trace_budget_;
};

}  // namespace vesta::devinterp
