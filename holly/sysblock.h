#pragma once
// Holly's system block at 0x005F6800: the channel-2 DMA that streams display lists, YUV data and
// textures from RAM towards the PowerVR core, and the block's other registers (sort DMA, bus
// settings, texture-bus mode, soft reset, revision). A transfer runs to its end inside the
// start write.
#include <functional>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "sh4/dmac.h"
#include "sh4/types.h"

namespace vesta::holly {

class SysBlock : public mem::MmioHandler {
  public:
    static constexpr u32 kBase = 0x005F6800;
    static constexpr u32 kC2dstat = 0x00;
    static constexpr u32 kC2dlen = 0x04;
    static constexpr u32 kC2dst = 0x08;
    static constexpr u32 kSdstaw = 0x10;  // sort-DMA table base
    static constexpr u32 kSdbaaw = 0x14;  // sort-DMA link base
    static constexpr u32 kSdwlt = 0x18;
    static constexpr u32 kSdlas = 0x1C;
    static constexpr u32 kSdst = 0x20;
    static constexpr u32 kDbreqm = 0x40;
    static constexpr u32 kBavlwc = 0x44;
    static constexpr u32 kC2dpryc = 0x48;
    static constexpr u32 kC2dmaxl = 0x4C;
    static constexpr u32 kSddiv = 0x60;
    static constexpr u32 kTfrem = 0x80;  // tile-accelerator FIFO space
    static constexpr u32 kLmmode0 = 0x84;
    static constexpr u32 kLmmode1 = 0x88;
    static constexpr u32 kFfst = 0x8C;
    static constexpr u32 kSfrres = 0x90;  // soft reset
    static constexpr u32 kSbrev = 0x9C;
    static constexpr u32 kRbsplt = 0xA0;

    static constexpr u32 kSoftResetValue = 0x7611;
    static constexpr u32 kC2dstatTexture = 1u << 24;
    static constexpr u32 kC2dstatLmmode1 = 1u << 25;
    static constexpr u32 kC2dstatYuv = 1u << 23;
    static constexpr u32 kTaBase = 0x10000000;

    // {DMAOR, SAR2, C2DSTAT, C2DLEN} at a refused start.
    struct Refusal {
        u32 dmaor = 0;
        u32 sar2 = 0;
        u32 c2dstat = 0;
        u32 c2dlen = 0;
    };

    // `core` is the PowerVR core's window: tile-accelerator data goes to its write_burst.
    SysBlock(sh4::Dmac& dmac, Intc& intc, mem::DcMemory& memory, mem::MmioHandler& core);

    std::function<void()> soft_reset_hook;
    u64 ch2_transfers = 0;
    u64 ch2_ta_bytes = 0;  // towards the tile accelerator or the YUV converter
    u64 ch2_texture_bytes = 0;
    u64 ch2_refused = 0;
    u64 sort_dma_starts = 0;
    Refusal first_refusal;
    Refusal last_refusal;
    sh4::Dmac& dmac;
    Intc& intc;
    mem::DcMemory& memory;
    mem::MmioHandler& core;
    u32 regs[64] = {};

    void reset();
    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
    void ch2_dma();

  private:
    u32& reg(u32 off) { return regs[off >> 2]; }
    void refuse();
};

}  // namespace vesta::holly
