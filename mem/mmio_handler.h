#pragma once
// A device's register window. Handlers get the guest address with bits 31-29 cleared for
// windows below P4 and the full address for P4 windows, never an offset: each subtracts its
// own base. Sizes are 1, 2 or 4.
#include <vector>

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

// A window of plain registers with no behaviour: what the guest stores it reads back. Reads
// return the whole word, so a byte read at base + 1 yields the low byte of word 0 (the caller
// truncates); narrower writes replace their lane.
class RegisterFile : public MmioHandler {
  public:
    // `size_bytes` is the window's size: one zeroed word per four bytes.
    RegisterFile(u32 base, u32 size_bytes) : base(base), words(size_bytes / 4, 0) {}

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;

    u32 base;
    std::vector<u32> words;
};

// Covers addresses that must not count as unmapped but hold nothing.
class NullRegion : public MmioHandler {
  public:
    u32 read(u32, u32) override { return 0; }
    void write(u32, u32, u32) override {}
};

}  // namespace vesta::mem
