#pragma once
// The SH-4 serial port (SCIF) as far as a guest that prints needs it: the transmitter is always
// ready and every byte sent is kept. Nothing is ever received.
#include <string>

#include "mem/mmio_handler.h"

namespace vesta::mem {

class SerialCapture : public MmioHandler {
  public:
    static constexpr u32 kBase = 0xFFE80000;  // P4 window 0xFFE80000-0xFFE80028
    static constexpr u32 kEnd = 0xFFE80028;

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    std::string text;  // every byte written to the transmit FIFO, in order
};

}  // namespace vesta::mem
