/*
 * Connects guest time to the devices and guest exceptions to host calls. A poll moves the
 * scheduler up to the CPU's cycle count, runs the handlers of waiting interrupts and sets the next
 * deadline; device accesses between polls catch time up through a memory hook. Exception entry
 * saves the pc and r15 on host-side stacks, and the RTE compares against them to tell a plain
 * return from a task switch. The hooks take effect only after install().
 */
#include "holly/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesta {

namespace {

constexpr u32 kSrMdRbBl = 0x70000000;

// The environment is read once per process; later calls return the stored answer.
bool trace_irq() {
    static std::once_flag once;
    static bool on = false;
    std::call_once(once, [] { on = std::getenv("VESTA_TRACE_NONLOCAL") != nullptr; });
    return on;
}

// Closes an exception frame however its handler's run ends: a task switch and a stop of the
// run unwind through it as exceptions.
class Report {
  public:
    // Built after the frame has been pushed, as the destructor pops one entry from each stack and
    // lowers the nesting count.
    Report(System& system, sh4::Ctx& ctx)
        : system_(system), ctx_(ctx), trace_(trace_irq()), pr_(ctx.pr), r15_(ctx.r[15]) {}
    ~Report() {
        if (trace_)
            std::fprintf(stderr, "irq done: pr 0x%08x -> 0x%08x, r15 0x%08x -> 0x%08x\n", pr_,
                         ctx_.pr, r15_, ctx_.r[15]);
        system_.spc_stack.pop_back();
        system_.r15_stack.pop_back();
        --system_.nesting;
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

  private:
    System& system_;
    sh4::Ctx& ctx_;
    bool trace_;
    u32 pr_;
    u32 r15_;
};

// Clears a flag when the scope ends, also when an event callable throws out of it.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

// The timers, Holly's controller and the sync-pulse generator keep references to members declared
// before them in the class, so that declaration order matters. The hooks are left alone here.
System::System() : tmu(scheduler, sh4_intc), holly_intc(sh4_intc), spg(scheduler, holly_intc) {
    ctx = sh4::Ctx{};
    memory.map_p4(0xFFD00000, 0xFFD00010, &sh4_intc);
    memory.map_p4(0xFFD80000, 0xFFD80030, &tmu);
    memory.map_mmio(0x005F6900, 0x005F6940, &holly_intc);
    memory.map_mmio(0x005F80C8, 0x005F80E4, &spg);
    memory.map_mmio(0x005F810C, 0x005F8110, &spg);
    reset();
}

System::~System() {
    // Another System may have installed itself since, and its hooks must stay in place.
    if (sh4::hooks() == this) sh4::set_hooks(nullptr);
}

void System::power_on_cpu() {
    ctx = sh4::Ctx{};
    ctx.sr = kPowerOnSr;
    sh4::write_fpscr(ctx, kPowerOnFpscr);
    // A deadline of 0 is already due, so the first poll comes at once and sets a real one.
    ctx.deadline = 0;
}

// The task-switch count, its log and the records of untranslated calls carry over a reset.
void System::reset() {
    power_on_cpu();
    tmu.reset();
    holly_intc.reset();
    spg.reset();
    nesting = max_nesting = 0;
    interrupts_delivered = traps = 0;
}

void System::install() {
    sh4::set_hooks(this);
    memory.mmio_hook = [this] { catch_up(); };
}

void System::catch_up() {
    // An event run by this advance may touch a device and come back here; the flag makes that
    // inner call return instead of advancing the scheduler again.
    if (advancing || scheduler.now >= ctx.cycles) return;
    FlagScope scope(advancing);
    scheduler.advance_to(ctx.cycles);
}

void System::on_poll(sh4::Ctx& c, Memory& m) {
    // Time moves first so that events due by now can raise their interrupts before delivery looks
    // for them.
    if (c.cycles > scheduler.now) scheduler.advance_to(c.cycles);
    deliver_pending(c, m);
    arm_next_poll(c);
}

u32 System::deliver_pending(sh4::Ctx& c, Memory& m) {
    u32 entered = 0;
    // SR is read afresh each round because the handler just run may have changed it. The limit
    // keeps a source that stays pending from holding the poll forever; what is left gets an
    // immediate deadline from arm_next_poll.
    for (; entered < kMaxPerPoll; ++entered) {
        const auto s = sh4_intc.select(sh4::sr_with_t(c));
        if (!s) break;
        memory.intevt = s->intevt;
        ++interrupts_delivered;
        enter_exception(c, m, kVectorInterrupt);
    }
    return entered;
}

void System::arm_next_poll(sh4::Ctx& c) {
    // select() sees the current SR, so an interrupt that is masked now does not force an immediate
    // poll.
    c.deadline = sh4_intc.select(sh4::sr_with_t(c)) ? c.cycles : scheduler.next_deadline();
}

void System::enter_exception(sh4::Ctx& c, Memory& m, u32 vector) {
    sh4::FastReturnBlock block;
    c.sgr = c.r[15];
    // SSR must be taken before write_sr below replaces SR, or the RTE would restore the handler's
    // own bits.
    c.ssr = sh4::sr_with_t(c);
    c.spc = c.pc;
    // MD, RB and BL set; write_sr swaps the banks and forces a poll check as SR changes.
    sh4::write_sr(c, c.ssr | kSrMdRbBl);
    const u32 handler = c.vbr + vector;
    c.pc = handler;
    ++nesting;
    max_nesting = std::max(max_nesting, nesting);
    // The guest may overwrite SPC and r15 while its handler runs, so the entry values are kept
    // here for on_rte to compare.
    spc_stack.push_back(c.spc);
    r15_stack.push_back(c.sgr);
    if (trace_irq())
        std::fprintf(stderr, "irq: vector 0x%03x at pc 0x%08x pr 0x%08x r15 0x%08x nesting %u\n",
                     vector, c.spc, c.pr, c.r[15], nesting);
    Report report(*this, c);
    if (interpret_handlers) {
        const devinterp::Options options{false, kBiosHooksLo, kBiosHooksHi, false, 0};
        devinterp::run(c, m, 0, options, nullptr);
    } else {
        sh4::call_indirect(c, m, handler);
    }
}

void System::on_trapa(sh4::Ctx& c, Memory& m, u32 imm) {
    // The trap number is stored times four: TRAPA 0x20 gives 0x80.
    memory.tra = (imm & 0xFF) << 2;
    memory.expevt = kExpevtTrap;
    ++traps;
    // The caller stored the TRAPA's own address; SPC holds the next instruction's, as on the
    // SH-4, so a task that is switched out here and later resumed does not trap again.
    c.pc += 2;
    enter_exception(c, m, kVectorTrap);
    // The handler may have changed SR or the pending interrupts, so the old deadline no longer
    // holds.
    arm_next_poll(c);
}

void System::on_rte(sh4::Ctx& c, Memory& m) {
    // The stack pointer is compared as well, since another task may have been stopped at the same
    // pc. With no open frame there is nothing to compare, and the RTE counts as a plain return.
    const bool switched =
        !spc_stack.empty() && (c.spc != spc_stack.back() || c.r[15] != r15_stack.back());
    sh4::write_sr(c, c.ssr);
    c.pc = c.spc;
    if (!switched) return;
    ++task_switches;
    // Logged before the non-local return, whose unwinding pops the entries read here.
    if (task_switch_log.size() < kTaskSwitchLogMax)
        task_switch_log.push_back({spc_stack.back(), r15_stack.back(), c.spc, c.r[15]});
    sh4::nonlocal_return(c, m, c.spc);
}

void System::interpret(sh4::Ctx& c, Memory& m, const char* label, u32 target, u32 stop_pc) {
    // The recording and the trace come before c.pc is overwritten, so they still see the pc from
    // which the target was reached.
    untranslated.record(target, 4, false);
    if (untranslated_calls.size() < kUntranslatedLogMax)
        untranslated_calls.emplace_back(target, c.pc);
    trace_overlay_target(label, c, m, target);
    c.pc = target;
    const devinterp::Options options{true, 0, 0, false, 0};
    devinterp::Stats stats;
    devinterp::run(c, m, stop_pc, options, &stats);
    interpreted.runs += stats.runs;
    interpreted.instructions += stats.instructions;
    interpreted.native_calls += stats.native_calls;
}

void System::on_untranslated(sh4::Ctx& c, Memory& m, u32 target) {
    // A call ends when it gets back to its return address, which PR holds at this point.
    interpret(c, m, "call", target, c.pr);
}

void System::on_resume(sh4::Ctx& c, Memory& m, u32 pc) {
    // A resumed task has no return address to stop at. Instructions lie at even addresses, so this
    // odd stop pc is never reached.
    interpret(c, m, "resume", pc, 0xFFFFFFFF);
}

void trace_overlay_target(const char* label, sh4::Ctx& ctx, Memory& memory, u32 target) {
    static std::once_flag once;
    static bool on = false;
    static u32 reports = 0;
    std::call_once(once, [] { on = std::getenv("VESTA_TRACE_UNTRANSLATED") != nullptr; });
    // The limit is counted per process, across all System objects, and targets outside the range
    // do not use it up.
    if (!on || target < 0x8C000000 || target >= 0x8C800000 || reports >= 200) return;
    ++reports;
    std::fprintf(stderr, "ovl %s cycles=%llu target=%08x pc=%08x pr=%08x r12=%08x r15=%08x\n",
                 label, static_cast<unsigned long long>(ctx.cycles), target, ctx.pc, ctx.pr,
                 ctx.r[12], ctx.r[15]);
    std::fprintf(stderr, "  slot 8c500000:");
    for (u32 i = 0; i < 8; ++i) std::fprintf(stderr, " %04x", memory.read16(0x8C500000 + 2 * i));
    std::fprintf(stderr, "\n  target:");
    for (u32 i = 0; i < 8; ++i) std::fprintf(stderr, " %04x", memory.read16(target + 2 * i));
    std::fprintf(stderr, "\n");
}

}  // namespace vesta
