#pragma once
// The SH-4 timer unit: three 32-bit down-counters with constant registers and underflow
// interrupts. Nothing ticks: a running channel's count is derived from the scheduler's clock,
// and each channel's event fires only when its count would pass below zero.
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/intc.h"
#include "sh4/types.h"

namespace vesta::sh4 {

class Tmu : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0xFFD80000;
    static constexpr u32 kTocr = 0x00;
    static constexpr u32 kTstr = 0x04;
    static constexpr u32 kTcor0 = 0x08;
    static constexpr u32 kTcnt0 = 0x0C;
    static constexpr u32 kTcr0 = 0x10;
    static constexpr u32 kTcor1 = 0x14;
    static constexpr u32 kTcnt1 = 0x18;
    static constexpr u32 kTcr1 = 0x1C;
    static constexpr u32 kTcor2 = 0x20;
    static constexpr u32 kTcnt2 = 0x24;
    static constexpr u32 kTcr2 = 0x28;
    static constexpr u32 kTcpr2 = 0x2C;  // input capture is not modelled: reads 0

    static constexpr u16 kTcrTpsc = 0x0007;
    static constexpr u16 kTcrUnie = 1u << 5;
    static constexpr u16 kTcrUnf = 1u << 8;
    static constexpr u16 kTcrIcpf = 1u << 9;  // channel 2 only
    // Longest the event waits for an underflow that lies further ahead.
    static constexpr u64 kMaxWait = 200'000'000;

    Tmu(sched::Scheduler& scheduler, Intc& intc);

    sched::Scheduler& scheduler;
    Intc& intc;
    u32 events[3] = {};
    u32 tcor[3] = {};
    u32 mode[3] = {};  // TPSC from which `shift` was last derived; 0xFFFF after reset
    u16 tcr[3] = {};
    u8 tstr = 0;
    u8 tocr = 0;
    u32 shift[3] = {};  // log2 of CPU cycles per count
    bool running[3] = {};
    i64 base[3] = {};  // count = base - (now >> shift) while running, base while stopped

    void reset();
    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    void update_mode(u32 ch);
    void set_counter(u32 ch, i64 value);
    i64 counter(u32 ch) const;
    void schedule(u32 ch);
    void reload(u32 ch, i64 value);
    void update_irq(u32 ch);
    i64 tcnt(u32 ch);
    void on_event(u32 ch);

  private:
    u64 ticks(u32 ch) const { return scheduler.now >> shift[ch]; }
    Irq source(u32 ch) const { return static_cast<Irq>(static_cast<u32>(Irq::Tuni0) + ch); }
    void write_tstr(u32 value);
    void write_tcr(u32 ch, u32 value);
};

}  // namespace vesta::sh4
