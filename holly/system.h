#pragma once
// The emulated machine: memory map, scheduler, the SH-4 and Holly interrupt controllers, the
// timer unit, the sync-pulse generator and the one CPU context, plus the SH-4 exception model
// the CPU runtime reaches through its hooks. An accepted interrupt or a TRAPA runs the guest's
// handler as a nested host call; the handler's RTE ends that call, or, when the handler left
// with another task's pc or stack, continues there non-locally. Code the translation missed is
// interpreted on demand.
#include <array>
#include <utility>
#include <vector>

#include "devinterp/interp.h"
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/fault_log.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/abi.h"
#include "sh4/intc.h"
#include "sh4/tmu.h"
#include "sh4/types.h"

namespace vesta {

class System : public sh4::Hooks {
  public:
    static constexpr u32 kVectorTrap = 0x100;
    static constexpr u32 kVectorInterrupt = 0x600;
    static constexpr u32 kExpevtTrap = 0x160;
    static constexpr u32 kPowerOnSr = 0x700000F0;  // MD, RB, BL, IMASK 15
    static constexpr u32 kPowerOnFpscr = 0x00040001;
    static constexpr u32 kMaxPerPoll = 65;
    static constexpr std::size_t kTaskSwitchLogMax = 8;
    static constexpr std::size_t kUntranslatedLogMax = 32;
    // Calls from interpreted handlers into this range (the BIOS's hook functions) run host code.
    static constexpr u32 kBiosHooksLo = 0x8C001000;
    static constexpr u32 kBiosHooksHi = 0x8C00100C;

    System();
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Makes this machine the CPU runtime's hooks and lets device accesses catch time up.
    void install();

    void on_poll(sh4::Ctx& ctx, Memory& memory) override;
    void on_trapa(sh4::Ctx& ctx, Memory& memory, u32 imm) override;
    void on_rte(sh4::Ctx& ctx, Memory& memory) override;
    void on_untranslated(sh4::Ctx& ctx, Memory& memory, u32 target) override;
    void on_resume(sh4::Ctx& ctx, Memory& memory, u32 pc) override;
    bool in_exception_frame() const override { return nesting != 0; }

    // Takes an exception and runs its handler at VBR + vector to completion.
    void enter_exception(sh4::Ctx& ctx, Memory& memory, u32 vector);
    // Poll now when an interrupt waits, else at the scheduler's next event.
    void arm_next_poll(sh4::Ctx& ctx);
    // Enters the pending interrupts without moving time; returns how many.
    u32 deliver_pending(sh4::Ctx& ctx, Memory& memory);
    // CPU state, timers, Holly controller and sync-pulse generator to their power-on values.
    void reset();

    mem::DcMemory memory;
    sched::Scheduler scheduler;
    sh4::Intc sh4_intc;
    sh4::Tmu tmu;
    holly::Intc holly_intc;
    pvr::Spg spg;
    sh4::Ctx ctx;
    u64 interrupts_delivered = 0;
    u64 traps = 0;
    u32 nesting = 0;
    u32 max_nesting = 0;
    u64 task_switches = 0;
    bool interpret_handlers = false;
    bool advancing = false;      // the device-access catch-up is running
    std::vector<u32> spc_stack;  // per open exception frame, innermost last
    std::vector<u32> r15_stack;
    // {SPC at entry, r15 at entry, new pc, new r15} of the first task switches.
    std::vector<std::array<u32, 4>> task_switch_log;
    // {target, pc} of the first untranslated calls and resumes.
    std::vector<std::pair<u32, u32>> untranslated_calls;
    mem::FaultLog untranslated;
    devinterp::Stats interpreted;

  private:
    void power_on_cpu();
    void catch_up();
    // Interprets from target until stop_pc, counting it as an untranslated call or resume.
    void interpret(sh4::Ctx& ctx, Memory& memory, const char* label, u32 target, u32 stop_pc);
};

// The developer trace of calls and resumes that reach no translation (VESTA_TRACE_UNTRANSLATED):
// at most 200 reports a run, for targets in the 8 MB of RAM at 0x8C000000. Changes nothing.
void trace_overlay_target(const char* label, sh4::Ctx& ctx, Memory& memory, u32 target);

}  // namespace vesta
