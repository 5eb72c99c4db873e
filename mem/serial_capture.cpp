#include "mem/serial_capture.h"

namespace vesta::mem {

namespace {
// Only the low address byte selects a register.
constexpr u32 kScfsr2 = 0x10;         // serial status
constexpr u32 kScftdr2 = 0x0C;        // transmit FIFO data
constexpr u32 kTransmitReady = 0x60;  // TEND | TDFE
}  // namespace

u32 SerialCapture::read(u32 addr, u32) {
    return (addr & 0xFF) == kScfsr2 ? kTransmitReady : 0;
}

void SerialCapture::write(u32 addr, u32 value, u32) {
    if ((addr & 0xFF) != kScftdr2) return;
    if (text.size() < kMaxText)
        text.push_back(static_cast<char>(value & 0xFF));
    else
        ++dropped;
}

}  // namespace vesta::mem
