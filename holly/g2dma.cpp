/*
 * Keeps four DMA channels in one register array and runs a transfer from the write that starts it.
 * write masks each value and passes a start to start, which checks the channel, copies the data
 * and marks it busy. finish then advances the addresses, frees the channel and raises its
 * interrupt, called directly or by the scheduler event set up at construction. The registers carry
 * the transfer between the two, so finish works from what they hold when it runs.
 */
#include "holly/g2dma.h"

namespace vesta::holly {

G2Dma::G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::DcMemory& memory)
    : scheduler(scheduler), intc(intc), memory(memory) {
    for (u32 ch = 0; ch < 4; ++ch) {
        reg(ch, kStatus) = kStatusIdle;
        events[ch] = static_cast<u32>(scheduler.add("g2dma", [this, ch](u64, u64) { finish(ch); }));
    }
    regs[kId >> 2] = kIdValue;
}

u32 G2Dma::read(u32 addr, u32) {
    const u32 off = addr - kBase;
    return off < 0x100 ? regs[off >> 2] : 0;
}

void G2Dma::write(u32 addr, u32 value, u32) {
    const u32 off = (addr - kBase) & ~3u;
    if (off >= 0x100) return;
    if (off >= kId) {
        if (off != kId) regs[off >> 2] = value;
        return;
    }
    const u32 ch = off >> 5;
    u32& r = regs[off >> 2];
    switch (off & 0x1F) {
        case kG2Addr:
        case kSysAddr:
            r = value & kAddrMask;
            break;
        case kLength:
            r = value & kLengthMask;
            break;
        case kDirection:
        case kTrigger:
        case kEnable:
            r = value & 1;
            break;
        case kStart:
            // A nonzero start register means the channel is still busy, so a second start is
            // dropped.
            if ((value & 1) && r == 0) start(ch);
            break;
        case kStatus:
            // The idle bit survives any write; only bit 0 takes the new value.
            r = (r & kStatusIdle) | (value & 1);
            break;
    }
}

void G2Dma::start(u32 ch) {
    if (reg(ch, kEnable) != 1) return;
    const u32 g2 = reg(ch, kG2Addr);
    const u32 sys = reg(ch, kSysAddr);
    const u32 n = reg(ch, kLength) & kLengthCount;
    const u32 area = (g2 >> 26) & 7;
    // 0x0C010000 passes the system test: bit 26 is set and bit 28 clear.
    if ((sys & 0x14000000) != 0x04000000 || (area != 0 && area != 3) || n == 0) {
        ++refused;
        reg(ch, kEnable) = 0;
        reg(ch, kStart) = 0;
        intc.raise(Irq::G2DmaError);
        return;
    }
    const bool to_system = reg(ch, kDirection) & 1;
    const u32 src = to_system ? g2 : sys;
    const u32 dst = to_system ? sys : g2;
    // Whole words move, so a length of 6 copies 8 bytes.
    for (u32 o = 0; o < n; o += 4) memory.write32(dst + o, memory.read32(src + o));
    ++transfers;
    bytes += n;
    if ((dst & 0x1F800000) == 0x00800000) sound_bytes += n;
    reg(ch, kStart) = 1;
    reg(ch, kStatus) &= ~kStatusIdle;
    if (n > kImmediateMax) {
        scheduler.request(static_cast<int>(events[ch]), kCyclesPerByte * n);
        return;
    }
    finish(ch);
}

void G2Dma::finish(u32 ch) {
    // Must be read before the length is zeroed below, as both addresses advance by it.
    const u32 n = reg(ch, kLength) & kLengthCount;
    if (reg(ch, kLength) & kLengthDisableAtEnd) reg(ch, kEnable) = 0;
    reg(ch, kG2Addr) += n;
    reg(ch, kSysAddr) += n;
    reg(ch, kLength) = 0;
    reg(ch, kStart) = 0;
    reg(ch, kStatus) |= kStatusIdle;
    intc.raise(kDoneIrq[ch]);
}

}  // namespace vesta::holly
