/*
 * Keeps a 32-bit count of seconds that a scheduler event advances and that register accesses read
 * or set in halves. To set it, open the write window, write the low half, then the high half,
 * which shuts the window.
 */
#include "aica/rtc.h"

#include <ctime>

namespace vesta::aica {

u32 Rtc::start_seconds(u64 seed) {
    u64 unix_seconds = seed != 0 ? seed : static_cast<u64>(std::time(nullptr));
    // The sum is made in 64 bits and then cut to 32, so large seeds wrap.
    return static_cast<u32>(unix_seconds + kUnixTo1950);
}

void Rtc::rtc_tick(sched::Scheduler& scheduler, int event) {
    ++seconds;
    // Each tick books the next one; the first request must come from outside.
    scheduler.request(event, kTickCycles);
}

u32 Rtc::read(u32 addr, u32 /*size*/) {
    switch (addr & 0xFF) {
        case kHigh:
            return seconds >> 16;
        case kLow:
            return seconds & 0xFFFF;
        case kWriteEnable:
            return write_enable;
        default:
            return 0;
    }
}

void Rtc::write(u32 addr, u32 value, u32 /*size*/) {
    switch (addr & 0xFF) {
        case kHigh:
            // The high half completes a setting: it closes the write window.
            if (write_enable != 0) {
                seconds = (seconds & 0x0000FFFF) | ((value & 0xFFFF) << 16);
                write_enable = 0;
            }
            break;
        case kLow:
            if (write_enable != 0) seconds = (seconds & 0xFFFF0000) | (value & 0xFFFF);
            break;
        case kWriteEnable:
            write_enable = value & 1;
            break;
        default:
            break;
    }
}

}  // namespace vesta::aica
