#pragma once
// One run of the demo title, translated or interpreted, on a fresh plain memory: the boot
// file at its load address, r4 = output buffer, r5 = kernel (0: the whole demo), r6 = scale.
#include <exception>
#include <memory>
#include <string>

#include "devinterp/interp.h"
#include "games/demo/plain_memory.h"
#include "holly/system.h"

namespace vesta::demo {

inline constexpr u32 kLoadAddress = 0x8C010000;
inline constexpr u32 kOut = 0x8C800000;
inline constexpr u32 kStack = 0x8CFFFF00;
inline constexpr u32 kReturn = 0x8C00F000;  // never code: the run ends on the return to it

// The words the whole demo reports at kOut, in the order of its report lines; r0 on return is
// their number.
inline constexpr u32 kWords = 91;
inline constexpr u32 kWordTimerIrqs = 10;   // timer interrupts taken; 0 where they were skipped
inline constexpr u32 kWordIrqEntries = 11;  // runs of the interrupt entry meanwhile
// The graphics section's words, after the BIOS section's (gfx.c): the texture checksum, list
// ends, DMA ends, renders, TA_ITP_CURRENT, vertical blanks, interrupts taken, framebuffer
// checksum; 0 where there is no PowerVR core.
inline constexpr u32 kWordGfx = 64;
inline constexpr u32 kGfxWords = 8;
inline constexpr u32 kWordGfxTextures = kWordGfx + 0;
inline constexpr u32 kWordGfxIrqs = kWordGfx + 6;
inline constexpr u32 kWordGfxFramebuffer = kWordGfx + 7;
// The sound section's four words (its reports, the timer FIQs at the last, the FIQ level, the
// sound program's start); 0 where there is no sound chip.
inline constexpr u32 kWordSound = kWords - 4;

struct GuestRun {
    std::unique_ptr<PlainMemory> mem = std::make_unique<PlainMemory>();
    sh4::Ctx ctx{};
    std::string error;
};

// The title's calling convention, with the interrupt mask closed (MD set, bank 0, IMASK 15).
inline void set_entry(sh4::Ctx& ctx, u32 kernel, u32 scale) {
    ctx.r[4] = kOut;
    ctx.r[5] = kernel;
    ctx.r[6] = scale;
    ctx.r[15] = kStack;
    ctx.pr = kReturn;
    ctx.pc = DEMO_ENTRY;
    ctx.sr = 0x400000F0;
}

inline GuestRun prepare(const std::string& image, u32 kernel, u32 scale) {
    GuestRun run;
    run.mem->load(image, kLoadAddress);
    set_entry(run.ctx, kernel, scale);
    run.ctx.deadline = sched::kNever;
    return run;
}

inline void run_translated(GuestRun& run) {
    sh4::write_fpscr(run.ctx, 0x00040001);  // what the BIOS leaves; the title sets its own
    try {
        sh4::run_guest(run.ctx, *run.mem, DEMO_ENTRY);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    fenv::reset_host();
}

inline void run_interpreted(GuestRun& run) {
    sh4::write_fpscr(run.ctx, 0x00040001);
    try {
        if (devinterp::run(run.ctx, *run.mem, kReturn, devinterp::Options{}, nullptr) !=
            devinterp::kReachedStop)
            run.error = "the interpreter stopped early";
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    fenv::reset_host();
}

// The title on a whole machine whose entry is set: installed, run translated or with nothing
// resolving to a translation, and its interpret range and hooks cleared after. The text of what
// ended the run early, else empty.
inline std::string run_on_machine(System& sys, bool interpreted) {
    std::string error;
    sys.install();
    if (interpreted) sh4::set_interpret_range(0, 0x1FFFFFFF);
    try {
        sh4::run_guest(sys.ctx, sys.memory, DEMO_ENTRY);
    } catch (const std::exception& e) {
        error = e.what();
    }
    sh4::set_interpret_range(0, 0);
    sh4::set_hooks(nullptr);
    fenv::reset_host();
    return error;
}

}  // namespace vesta::demo
