#pragma once
// The AICA's battery clock: seconds since 1950-01-01 00:00:00, read in two 16-bit halves and
// written under a write-enable bit. The host ticks it once a guest second.
#include "mem/mmio_handler.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vesta::aica {

class Rtc : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x00710000;
    static constexpr u32 kHigh = 0x00;
    static constexpr u32 kLow = 0x04;
    static constexpr u32 kWriteEnable = 0x08;
    static constexpr u64 kTickCycles = 200'000'000;  // one second of guest time
    static constexpr u32 kUnixTo1950 = 631'152'000;  // seconds from 1950 to 1970

    explicit Rtc(u32 start_seconds) : seconds(start_seconds) {}

    // The clock's start: `seed` seconds after 1970 when not 0, else the host's current time.
    static u32 start_seconds(u64 seed);

    u32 seconds;
    u32 write_enable = 0;  // bit 0 only

    // The body of the host's "rtc" event (id `event`): one second on, the next a second later.
    void rtc_tick(sched::Scheduler& scheduler, int event);

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
};

}  // namespace vesta::aica
