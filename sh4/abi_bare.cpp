// Calls, resumes, non-local returns and the entries for polls, TRAPA, RTE and unimplemented
// instructions: what keeps "a guest call is a host call" working when the guest does what
// host calls cannot express.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sh4/runtime_internal.h"

namespace vesta::sh4 {

thread_local jmp_buf* g_fast_jump = nullptr;
thread_local u32 g_fast_pc = 0;
thread_local int g_fast_block_depth = 0;

namespace {

constexpr u32 kAddrMask = 0x1FFFFFFFu;

Hooks* g_hooks = nullptr;

bool trace_nonlocal() {
    static const bool on = std::getenv("VESTA_TRACE_NONLOCAL") != nullptr;
    return on;
}

std::string hex(u32 x) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", x);
    return buf;
}

[[noreturn]] void fail(const std::string& text) {
    throw std::runtime_error(text);
}

// The error texts are built out of line: a string temporary in call_indirect or resume_miss
// gives them a stack frame that outlives the call of the guest code (under the sanitizers at
// least), and a chain of guest jumps, each a tail call into call_indirect, then grows the host
// stack instead of staying flat.
[[noreturn, gnu::noinline, gnu::cold]] void fail_untranslated(u32 target, u32 pc) {
    fail("untranslated call target " + hex(target) + " from pc " + hex(pc));
}
[[noreturn, gnu::noinline, gnu::cold]] void fail_resume(u32 pc) {
    fail("cannot resume translated code at " + hex(pc));
}

// Points g_fast_jump at a run_guest's buffer for the call's lifetime, however it ends.
class JumpScope {
  public:
    explicit JumpScope(jmp_buf* buf) : saved_(g_fast_jump) { g_fast_jump = buf; }
    ~JumpScope() { g_fast_jump = saved_; }
    JumpScope(const JumpScope&) = delete;
    JumpScope& operator=(const JumpScope&) = delete;

  private:
    jmp_buf* saved_;
};

// Steps 2-5 of run_guest. The frames a jump discards hold nothing to clean up (translated
// functions and the runtime's own entries); `first` and `target` change between the arming
// and the jump, hence volatile.
void run_loop(Ctx& ctx, Memory& memory, u32 pc, EntryFn fn) {
    const u32 entry_pr = ctx.pr;
    jmp_buf buf;
    JumpScope scope(&buf);
    volatile bool first = true;
    volatile u32 target = 0;
    for (;;) {
        if (_setjmp(buf) == 0) {
            // The catch only records the target: resume_at runs after the handler has ended.
            try {
                if (first) {
                    first = false;
                    if (fn)
                        fn(ctx, memory);
                    else
                        call_indirect(ctx, memory, pc);
                    return;
                }
                resume_at(ctx, memory, target);
                if (ctx.pr == entry_pr) return;
                if (trace_nonlocal())
                    std::fprintf(stderr,
                                 "run_guest: resumed code returned (pc 0x%08x), continuing at "
                                 "pr 0x%08x\n",
                                 ctx.pc, ctx.pr);
                target = ctx.pr;
                continue;
            } catch (const NonLocalReturn& e) {
                target = e.target;
            }
        } else {
            target = g_fast_pc;
        }
        if (target == entry_pr) return;
    }
}

}  // namespace

FastReturnBlock::FastReturnBlock() {
    ++g_fast_block_depth;
}
FastReturnBlock::~FastReturnBlock() {
    --g_fast_block_depth;
}

void set_hooks(Hooks* h) {
    g_hooks = h;
}
Hooks* hooks() {
    return g_hooks;
}

void call_indirect(Ctx& ctx, Memory& memory, u32 target) {
    if (const EntryFn e = find_function(target, &memory)) {
        e(ctx, memory);
        return;
    }
    if (!interpreted(target)) {
        const FunctionEntry* c = find_containing(target, memory);
        if (c && c->resume) {
            const ResumeFn resume = c->resume;
            ctx.pc = target;
            resume(ctx, memory, target);
            return;
        }
    }
    if (g_hooks) {
        g_hooks->on_untranslated(ctx, memory, target);
        return;
    }
    fail_untranslated(target, ctx.pc);
}

void resume_at(Ctx& ctx, Memory& memory, u32 pc) {
    if (trace_nonlocal()) {
        const FunctionEntry* c = find_containing(pc, memory);
        const char* how = !c ? "untranslated" : c->start == (pc & kAddrMask) ? "entry" : "inside";
        std::fprintf(stderr, "resume: 0x%08x -> %s 0x%08x (pr 0x%08x r15 0x%08x)\n", pc, how,
                     c ? c->start : 0, ctx.pr, ctx.r[15]);
    }
    ctx.pc = pc;
    if (interpreted(pc)) {
        resume_miss(ctx, memory, pc);
        return;
    }
    const FunctionEntry* c = find_containing(pc, memory);
    if (!c) {
        resume_miss(ctx, memory, pc);
    } else if (c->start == (pc & kAddrMask)) {
        const EntryFn entry = c->entry;
        entry(ctx, memory);
    } else if (c->resume) {
        const ResumeFn resume = c->resume;
        resume(ctx, memory, pc);
    } else {
        resume_miss(ctx, memory, pc);
    }
}

void resume_miss(Ctx& ctx, Memory& memory, u32 pc) {
    if (g_hooks) {
        g_hooks->on_resume(ctx, memory, pc);
        return;
    }
    fail_resume(pc);
}

void nonlocal_return(Ctx& ctx, Memory& /*memory*/, u32 target) {
    if (trace_nonlocal())
        std::fprintf(stderr, "nonlocal: rts from pc 0x%08x to 0x%08x (r15 0x%08x)\n", ctx.pc,
                     target, ctx.r[15]);
    ctx.pc = target;
    if (g_fast_jump && g_fast_block_depth == 0) {
        g_fast_pc = target;
        _longjmp(*g_fast_jump, 1);
    }
    throw NonLocalReturn{target};
}

void run_guest(Ctx& ctx, Memory& memory, u32 pc) {
    run_loop(ctx, memory, pc, nullptr);
}
void run_guest(Ctx& ctx, Memory& memory, EntryFn fn) {
    run_loop(ctx, memory, 0, fn);
}

void deliver_irq(Ctx& ctx, Memory& memory) {
    if (g_hooks) {
        g_hooks->on_poll(ctx, memory);
        return;
    }
    // No machine, no interrupts: stay quiet until something lowers the deadline again.
    ctx.deadline = sched::kNever;
}

void trapa(Ctx& ctx, Memory& memory, u32 imm) {
    if (g_hooks) {
        g_hooks->on_trapa(ctx, memory, imm);
        return;
    }
    fail("TRAPA #" + std::to_string(imm) + " at " + hex(ctx.pc) +
         " (no exception model in the bare harness)");
}

bool rte(Ctx& ctx, Memory& memory) {
    if (g_hooks) {
        const bool nested = g_hooks->in_exception_frame();
        g_hooks->on_rte(ctx, memory);
        return nested;
    }
    write_sr(ctx, ctx.ssr);
    ctx.pc = ctx.spc;
    return false;
}

void unimplemented(Ctx& ctx, u32 opcode, u32 pc) {
    char text[96];
    std::snprintf(text, sizeof text, "unimplemented instruction 0x%04x at 0x%08x", opcode, pc);
    ctx.pc = pc;
    fail(text);
}

}  // namespace vesta::sh4
