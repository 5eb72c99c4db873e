#pragma once
// The AICA sound block as the SH-4 and the sound CPU see it: the 32 KB register window at
// 0x00700000, the three sample-rate timers, interrupt routing to the sound CPU's FIQ and to the
// SH-4 (Holly interrupt 33), the ARM7 and the voice mixer with its effect DSP. One scheduler
// event, "aica.sample", every 4,535 SH-4 cycles (44,101.4 a guest second) runs the ARM7 for 512
// of its cycles, steps the timers, mixes one stereo sample and hands it to `sample_sink`.
#include <functional>

#include "aica/arm7.h"
#include "aica/arm_bus.h"
#include "aica/mixer.h"
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta::aica {

class Aica : public mem::MmioHandler, public ArmBus {
  public:
    static constexpr u32 kBase = 0x00700000;
    static constexpr u32 kEnd = 0x00708000;
    static constexpr u32 kRegMask = 0x7FFF;
    static constexpr u64 kTickCycles = 4535;  // SH-4 cycles per output sample
    static constexpr int kArmCyclesPerTick = 512;

    // Register offsets.
    static constexpr u32 kChannelEnd = 0x2000;
    static constexpr u32 kMaster = 0x2800;
    static constexpr u32 kRing = 0x2804;
    static constexpr u32 kMonitorLo = 0x2808;
    static constexpr u32 kMonitorHi = 0x2816;
    static constexpr u32 kDmaCtrl = 0x288C;
    static constexpr u32 kTimerA = 0x2890;  // B at +4, C at +8: count 0-7, prescale 8-10
    static constexpr u32 kScieb = 0x289C;
    static constexpr u32 kScipd = 0x28A0;
    static constexpr u32 kScire = 0x28A4;
    static constexpr u32 kScilv0 = 0x28A8;  // SCILV1 at +4, SCILV2 at +8
    static constexpr u32 kMcieb = 0x28B4;
    static constexpr u32 kMcipd = 0x28B8;
    static constexpr u32 kMcire = 0x28BC;
    static constexpr u32 kArmReset = 0x2C00;  // ARMRST bit 0, VREG 8-15
    static constexpr u32 kIntLevel = 0x2D00;
    static constexpr u32 kIntAccept = 0x2D04;
    static constexpr u32 kDspCoef = 0x3000;
    static constexpr u32 kDspProgram = 0x3400;
    static constexpr u32 kDspProgramEnd = 0x3C00;
    static constexpr u32 kDspState = 0x4000;
    static constexpr u32 kDspStateEnd = 0x4580;

    // Interrupt sources, the same bits in SCIEB/SCIPD/SCIRE and MCIEB/MCIPD/MCIRE.
    static constexpr u32 kIntSoftware = 1u << 5;
    static constexpr u32 kIntTimerA = 1u << 6;
    static constexpr u32 kIntSample = 1u << 10;
    static constexpr u32 kIntSources = 0x7FF;  // bits 0-10

    Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory);
    ~Aica() override;
    Aica(const Aica&) = delete;
    Aica& operator=(const Aica&) = delete;

    void reset();

    // SH-4 side.
    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    // Sound-CPU side.
    u8* aram() override { return memory.aram; }
    u32 arm_reg_read(u32 offset, u32 size) override;
    void arm_reg_write(u32 offset, u32 value, u32 size) override;

    u32 reg_read(u32 offset, u32 size);
    void reg_write(u32 offset, u32 value, u32 size);
    void store(u32 offset, u32 value, u32 size);
    void set16(u32 offset, u32 value);
    u32 get16(u32 offset) const { return regs[offset] | (u32{regs[offset + 1]} << 8); }

    void sample_tick();
    void step_timers();
    void timer_written(int timer);
    void update_arm_interrupts();
    void update_sh4_interrupts();
    u32 level_of(u32 source) const;

    std::function<void(i16 left, i16 right)> sample_sink;
    i16 left = 0;
    i16 right = 0;
    // Cleared before `mixer` is built, so that its first register replay sees zeros.
    u8 regs[0x8000] = {};
    Arm7 arm;
    Mixer mixer;
    u64 samples = 0;
    u64 timer_irqs = 0;
    u64 sh4_irqs = 0;
    u64 channel_writes = 0;
    u64 dsp_writes = 0;
    u64 dma_requests = 0;
    u64 arm_irq_requests = 0;
    u64 sh4_irq_requests = 0;
    u64 arm_reg_writes = 0;
    u64 sh4_reg_writes = 0;
    sched::Scheduler& scheduler;
    holly::Intc& intc;
    mem::DcMemory& memory;
    i32 timer_prescale[3] = {1, 1, 1};
    i32 timer_countdown[3] = {1, 1, 1};
    int sample_event = -1;

  private:
    // SCIEB/MCIEB: the low byte as written, the high byte as bits 8-10.
    void write_enable(u32 offset, u32 value);
    void set_pending(u32 offset, u32 bits) { set16(offset, get16(offset) | bits); }
};

}  // namespace vesta::aica
