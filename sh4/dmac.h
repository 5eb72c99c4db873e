#pragma once
// The SH-4's on-chip DMA controller. It runs auto-request (memory-to-memory) transfers itself,
// synchronously inside the CHCR write that starts them, and keeps the books for the
// two Holly transfers that use its channels: they read DMAOR and end through `complete`.
#include <functional>

#include "mem/mmio_handler.h"
#include "sh4/intc.h"
#include "sh4/memory.h"
#include "sh4/types.h"

namespace vesta::sh4 {

class Dmac : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0xFFA00000;
    static constexpr u32 kSar = 0x0;  // within a channel's 16 bytes
    static constexpr u32 kDar = 0x4;
    static constexpr u32 kDmatcr = 0x8;
    static constexpr u32 kDmaor = 0x40;

    static constexpr u32 kChcrDe = 1u << 0;
    static constexpr u32 kChcrTe = 1u << 1;
    static constexpr u32 kChcrIe = 1u << 2;
    static constexpr u32 kChcrTsShift = 4;
    static constexpr u32 kChcrRsShift = 8;
    static constexpr u32 kChcrSmShift = 12;
    static constexpr u32 kChcrDmShift = 14;
    static constexpr u32 kRsAutoRequest = 4;
    static constexpr u32 kChcrMask01 = 0xFF0FFFF5;
    static constexpr u32 kChcrMask23 = 0xFF0AFFF5;

    static constexpr u32 kDmaorDme = 1u << 0;
    static constexpr u32 kDmaorFlags = 0x6;  // NMI and address-error flags: write 0 to clear
    static constexpr u32 kDmaorAe = 1u << 2;
    static constexpr u32 kDmaorWritable = 0xFFFF8201;
    static constexpr u32 kDmatcrMask = 0x00FFFFFF;

    // Transfer unit in bytes by CHCR.TS; TS 5-7 have none.
    static constexpr u32 kSizes[5] = {8, 1, 2, 4, 32};

    struct Channel {
        u32 sar = 0;
        u32 dar = 0;
        u32 dmatcr = 0;
        u32 chcr = 0;
    };

    // intc may be null: then no channel-end source is ever raised or withdrawn.
    Dmac(Memory& memory, Intc* intc) : memory(memory), intc(intc) {}

    std::function<void(u32 ch)> end_hook;  // when a channel with IE set ends
    u64 manual_transfers = 0;
    Memory& memory;
    Intc* intc;
    Channel channels[4];
    u32 dmaor = 0;

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    void manual_dma(u32 ch);
    // Ends a transfer of channel ch & 3: count 0, TE set, and with IE the end hook and source.
    void complete(u32 ch);
    void reset();

    // The Holly transfers' start condition: DME, bits 9 and 15 set, bits 16-31 clear.
    bool holly_ready() const { return (dmaor & kDmaorWritable) == 0x8201; }

  private:
    static Irq end_source(u32 ch) { return static_cast<Irq>(static_cast<u32>(Irq::Dmte0) + ch); }
    void write_chcr(u32 ch, u32 value);
};

}  // namespace vesta::sh4
