/*
 * Maps register accesses at kBase onto four 16-byte channel blocks and DMAOR. A CHCR write can run
 * a whole auto-request transfer before it returns, going from write_chcr through manual_dma to
 * complete. Writing DMAOR starts nothing, so DME, the addresses and the count must be in place
 * before the CHCR write that sets DE.
 */
#include "sh4/dmac.h"

namespace vesta::sh4 {

u32 Dmac::read(u32 addr, u32) {
    const u32 off = addr - kBase;
    if (off == kDmaor) return dmaor;
    if (off >= kDmaor) return 0;
    const Channel& c = channels[off >> 4];
    switch (off & 0xF) {
        case kSar:
            return c.sar;
        case kDar:
            return c.dar;
        case kDmatcr:
            return c.dmatcr;
        default:
            return c.chcr;
    }
}

void Dmac::write(u32 addr, u32 value, u32) {
    const u32 off = addr - kBase;
    if (off == kDmaor) {
        // A flag survives only if it is already set and written as 1: with 0x8207 held, writing
        // 0x8203 leaves 0x8203.
        dmaor = (value & kDmaorWritable) | (value & dmaor & kDmaorFlags);
        return;
    }
    if (off >= kDmaor) return;
    const u32 ch = off >> 4;
    Channel& c = channels[ch];
    switch (off & 0xF) {
        case kSar:
            c.sar = value;
            break;
        case kDar:
            c.dar = value;
            break;
        case kDmatcr:
            c.dmatcr = value & kDmatcrMask;
            break;
        default:
            write_chcr(ch, value);
            break;
    }
}

void Dmac::write_chcr(u32 ch, u32 value) {
    Channel& c = channels[ch];
    const u32 mask = ch < 2 ? kChcrMask01 : kChcrMask23;
    // TE follows the same rule as the DMAOR flags, since neither mask contains its bit.
    c.chcr = (value & c.chcr & kChcrTe) | (value & mask);
    // Clearing TE is how the guest acknowledges the channel's end interrupt.
    if (intc && !(c.chcr & kChcrTe)) intc->set_pending(end_source(ch), false);
    const u32 rs = (c.chcr >> kChcrRsShift) & 0xF;
    if ((c.chcr & (kChcrDe | kChcrTe)) == kChcrDe && rs == kRsAutoRequest && (dmaor & kDmaorDme))
        manual_dma(ch);
}

void Dmac::manual_dma(u32 ch) {
    Channel& c = channels[ch & 3];
    const u32 ts = (c.chcr >> kChcrTsShift) & 7;
    // Returning before complete leaves the count and TE as they were.
    if (ts >= 5) return;
    const u32 unit = kSizes[ts];
    auto step = [unit](u32 mode) -> u32 {
        if (mode == 1) return unit;
        // Unsigned wraparound: a 4-byte unit adds 0xFFFFFFFC, moving the address down by 4.
        if (mode == 2) return 0u - unit;
        return 0;
    };
    const u32 src_step = step((c.chcr >> kChcrSmShift) & 3);
    const u32 dst_step = step((c.chcr >> kChcrDmShift) & 3);
    // A 24-bit count can't hold 0x1000000, so 0 stands for it.
    const u32 n = c.dmatcr == 0 ? 0x1000000 : c.dmatcr;
    for (u32 i = 0; i < n; ++i) {
        switch (unit) {
            case 1:
                memory.write8(c.dar, memory.read8(c.sar));
                break;
            case 2:
                memory.write16(c.dar, memory.read16(c.sar));
                break;
            default:
                // Larger units go as 32-bit words, in ascending order even when the mode steps
                // addresses down.
                for (u32 o = 0; o < unit; o += 4)
                    memory.write32(c.dar + o, memory.read32(c.sar + o));
                break;
        }
        c.sar += src_step;
        c.dar += dst_step;
    }
    ++manual_transfers;
    complete(ch);
}

void Dmac::complete(u32 ch) {
    ch &= 3;
    Channel& c = channels[ch];
    c.dmatcr = 0;
    c.chcr |= kChcrTe;
    if (!(c.chcr & kChcrIe)) return;
    if (end_hook) end_hook(ch);
    // The hook may have cleared IE.
    if ((c.chcr & kChcrIe) && intc) intc->set_pending(end_source(ch), true);
}

void Dmac::reset() {
    for (Channel& c : channels) c = Channel{};
    dmaor = 0;
}

}  // namespace vesta::sh4
