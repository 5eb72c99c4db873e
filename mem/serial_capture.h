#pragma once
// The SH-4 serial port (SCIF) as far as a guest that prints needs it: the transmitter is always
// ready and every byte sent is kept, up to kMaxText of them. Nothing is ever received.
#include <string>

#include "mem/mmio_handler.h"

namespace vesta::mem {

class SerialCapture : public MmioHandler {
  public:
    static constexpr u32 kBase = 0xFFE80000;  // P4 window 0xFFE80000-0xFFE80028
    static constexpr u32 kEnd = 0xFFE80028;
    // A guest that prints in a loop must not fill the host's memory: later bytes are counted.
    static constexpr std::size_t kMaxText = 1u << 20;

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    std::string text;  // the first kMaxText bytes written to the transmit FIFO, in order
    u64 dropped = 0;   // bytes written after those
};

}  // namespace vesta::mem
