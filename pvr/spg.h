#pragma once
// The PowerVR sync-pulse generator: video timing. One scheduler event per scan line counts the
// lines at the rate the display registers ask for, raises the vertical- and horizontal-blank
// interrupts and counts frames; at each vertical blank out it calls the host's `vblank_hook`.
#include <functional>

#include "holly/intc.h"
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta::pvr {

class Spg : public mem::MmioHandler {
  public:
    static constexpr u32 kHblankInt = 0x005F80C8;
    static constexpr u32 kVblankInt = 0x005F80CC;
    static constexpr u32 kControl = 0x005F80D0;
    static constexpr u32 kHblank = 0x005F80D4;
    static constexpr u32 kLoad = 0x005F80D8;
    static constexpr u32 kVblank = 0x005F80DC;
    static constexpr u32 kWidth = 0x005F80E0;
    static constexpr u32 kStatus = 0x005F810C;

    static constexpr u32 kControlInterlace = 1u << 4;
    static constexpr u32 kStatusField = 1u << 10;
    static constexpr u32 kStatusBlank = 1u << 11;
    static constexpr u32 kStatusVsync = 1u << 13;

    static constexpr u64 kCpuHz = 200'000'000;
    static constexpr u64 kPixelHz27 = 27'000'000;
    static constexpr u64 kPixelHz13_5 = 13'500'000;

    Spg(sched::Scheduler& scheduler, holly::Intc& intc);

    std::function<void()> vblank_hook;  // the host's per-frame work

    u32 hblank_int = 0;
    u32 vblank_int = 0;
    u32 control = 0;
    u32 hblank = 0;  // stored only
    u32 load = 0;
    u32 vblank = 0;
    u32 width = 0;  // stored only

    sched::Scheduler& scheduler;
    holly::Intc& intc;
    int event;

    bool vclk_div = false;  // 27 MHz pixel clock; kept across resets
    u64 line_cycles = 0;
    u32 line = 0;
    bool in_vblank = false;
    u32 field = 0;
    u64 frames = 0;

    // Cycles of one frame at the current settings: the line period times the lines a frame has.
    u64 frame_period() const { return line_cycles * (((load >> 16) & 0x3FF) + 1); }

    void reset();
    void set_vclk_div(bool div);
    // New line period from the registers; the line in progress ends one new period from now.
    void recalc();
    void on_line();

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
};

}  // namespace vesta::pvr
