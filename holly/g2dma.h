#pragma once
// Holly's G2-bus DMA at 0x005F7800: four channels between system RAM or video RAM and the G2
// bus (sound RAM above all). A start copies everything at once; only the end is late: a
// transfer above 128 bytes finishes 4 cycles per byte later through the channel's event, and
// until then the channel reads busy and its end interrupt waits.
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta::holly {

class G2Dma : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x005F7800;
    // Registers within a channel's 32-byte block.
    static constexpr u32 kG2Addr = 0x00;
    static constexpr u32 kSysAddr = 0x04;
    static constexpr u32 kLength = 0x08;
    static constexpr u32 kDirection = 0x0C;  // bit 0: 1 = G2 to system
    static constexpr u32 kTrigger = 0x10;
    static constexpr u32 kEnable = 0x14;
    static constexpr u32 kStart = 0x18;
    static constexpr u32 kStatus = 0x1C;
    static constexpr u32 kId = 0x80;

    static constexpr u32 kAddrMask = 0x1FFFFFE0;
    static constexpr u32 kLengthMask = 0x9FFFFFFF;
    static constexpr u32 kLengthCount = 0x7FFFFFFF;
    static constexpr u32 kLengthDisableAtEnd = 1u << 31;
    static constexpr u32 kStatusIdle = 1u << 4;
    static constexpr u32 kIdValue = 0x12;
    static constexpr u32 kImmediateMax = 128;  // longer transfers end late
    static constexpr u64 kCyclesPerByte = 4;

    static constexpr Irq kDoneIrq[4] = {Irq::G2DmaEnd0, Irq::G2DmaEnd1, Irq::G2DmaEnd2,
                                        Irq::G2DmaEnd3};

    G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::DcMemory& memory);

    u64 transfers = 0;
    u64 bytes = 0;
    u64 refused = 0;
    u64 sound_bytes = 0;  // copied into sound RAM
    sched::Scheduler& scheduler;
    Intc& intc;
    mem::DcMemory& memory;
    u32 regs[64] = {};
    u32 events[4] = {};

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
    void start(u32 ch);
    void finish(u32 ch);

  private:
    u32& reg(u32 ch, u32 r) { return regs[(0x20 * ch + r) >> 2]; }
};

}  // namespace vesta::holly
