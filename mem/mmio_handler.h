#pragma once
// A device's register window. Handlers get the guest address with bits 31-29 cleared for
// windows below P4 and the full address for P4 windows, never an offset: each subtracts its
// own base. Sizes are 1, 2 or 4.
#include "sh4/types.h"

namespace vesta::mem {

class MmioHandler {
public:
    virtual ~MmioHandler() = default;
    virtual u32 read(u32 addr, u32 size) = 0;
    virtual void write(u32 addr, u32 value, u32 size) = 0;
    // One 32-byte burst (store-queue flush or DMA): by default eight 4-byte writes in order.
    virtual void write_burst(u32 addr, const u32* words) {
        for (u32 i = 0; i < 8; ++i) write(addr + 4 * i, words[i], 4);
    }
};

}  // namespace vesta::mem
