#pragma once
// Holly's PVR DMA at 0x005F7C00: a copy between system RAM and video RAM, whole words, run to
// its end inside the start write; it reports through the DMA controller's channel 0.
#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "sh4/dmac.h"
#include "sh4/types.h"

namespace vesta::holly {

class PvrDma : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x005F7C00;
    static constexpr u32 kVramAddr = 0x00;
    static constexpr u32 kRamAddr = 0x04;
    static constexpr u32 kLength = 0x08;
    static constexpr u32 kDirection = 0x0C;  // bit 0: 1 = video RAM to RAM
    static constexpr u32 kStart = 0x18;

    PvrDma(sh4::Dmac& dmac, Intc& intc, mem::DcMemory& memory)
        : dmac(dmac), intc(intc), memory(memory) {}

    sh4::Dmac& dmac;
    Intc& intc;
    mem::DcMemory& memory;
    u32 regs[64] = {};

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
    void start();
};

}  // namespace vesta::holly
