/*
 * Decodes register writes with a mask per register and runs channel-2 transfers from RAM. A start
 * combines the source address held by the DMA controller with the destination and length held
 * here, so all three must be set before kC2dst is written. The destination then selects a copy
 * into texture memory or 32-byte bursts to the core, and a refused start is recorded instead.
 */
#include "holly/sysblock.h"

#include <cstdio>
#include <cstdlib>

namespace vesta::holly {

namespace {

const bool g_trace_ch2 = std::getenv("VESTA_TRACE_CH2") != nullptr;

}  // namespace

SysBlock::SysBlock(sh4::Dmac& dmac, Intc& intc, mem::DcMemory& memory, mem::MmioHandler& core)
    : dmac(dmac), intc(intc), memory(memory), core(core) {
    reset();
}

// Only registers return to their power-on values; the transfer counters, the refusal records and
// the hook survive.
void SysBlock::reset() {
    for (u32& r : regs) r = 0;
    reg(kC2dstat) = 0x10000000;
    reg(kSdstaw) = 0x08000000;
    reg(kSdbaaw) = 0x08000000;
    reg(kTfrem) = 8;
    reg(kSbrev) = 11;
}

u32 SysBlock::read(u32 addr, u32) {
    const u32 off = addr - kBase;
    return off < 0x100 ? regs[off >> 2] : 0;
}

void SysBlock::write(u32 addr, u32 value, u32) {
    const u32 off = addr - kBase;
    if (off >= 0x100) return;
    // Only whole-register writes have their register's meaning.
    if (off & 3) {
        // The value replaces the whole containing word without a mask, even for registers that
        // ignore aligned writes.
        regs[off >> 2] = value;
        return;
    }
    switch (off) {
        case kC2dstat:
            // Bit 28 always reads as set and the low five bits as clear, which keeps the
            // destination on a 32-byte boundary.
            reg(kC2dstat) = (value & 0x03FFFFE0) | 0x10000000;
            break;
        case kC2dlen:
            reg(kC2dlen) = value & 0x00FFFFE0;
            break;
        case kC2dst:
            if (value & 1) ch2_dma();
            break;
        case kSdstaw:
        case kSdbaaw:
            reg(off) = (value & 0x07FFFFE0) | 0x08000000;
            break;
        case kSdwlt:
        case kSdlas:
        case kDbreqm:
        case kLmmode0:
        case kLmmode1:
            reg(off) = value & 1;
            break;
        case kSdst:
            if (value & 1) ++sort_dma_starts;
            break;
        case kBavlwc:
            reg(off) = value & 0x1F;
            break;
        case kC2dpryc:
            reg(off) = value & 0xF;
            break;
        case kC2dmaxl:
            reg(off) = value & 3;
            break;
        case kSddiv:
        case kTfrem:
        case kFfst:
        case kSbrev:
            break;
        case kSfrres:
            if (value == kSoftResetValue && soft_reset_hook) soft_reset_hook();
            break;
        case kRbsplt:
            reg(off) = value & 0x80000000;
            break;
        default:
            reg(off) = value;
            break;
    }
}

void SysBlock::refuse() {
    last_refusal = {dmac.dmaor, dmac.channels[2].sar, reg(kC2dstat), reg(kC2dlen)};
    // The count is still the old one here, so only refusal number one fills first_refusal.
    if (ch2_refused == 0) first_refusal = last_refusal;
    ++ch2_refused;
}

void SysBlock::ch2_dma() {
    const u32 sar2 = dmac.channels[2].sar;
    // Dropping the top three bits lets 0x8C100000 and 0x0C100000 name the same source.
    const u32 src = sar2 & 0x1FFFFFE0;
    const u32 c2dstat = reg(kC2dstat);
    const u32 dst = c2dstat & 0x01FFFFE0;
    const u32 len = reg(kC2dlen);
    if (g_trace_ch2) {
        std::fprintf(stderr, "ch2: start src %08x dst %08x len %08x dmaor %08x", src, dst, len,
                     dmac.dmaor);
        for (u32 k = 0; k < 8 && len > 32 * k; ++k)
            std::fprintf(stderr, " pcw %08x", memory.read32(src + 32 * k));
        std::fprintf(stderr, "\n");
    }
    if (!dmac.holly_ready()) {
        if (g_trace_ch2) std::fprintf(stderr, "ch2: refused (DMAOR)\n");
        refuse();
        return;
    }
    // Bits 26 to 28 must select the RAM area: 0x8C100000 masks to 0x0C000000 and passes,
    // 0x04000000 does not. Unlike the DMAOR refusal, this one sets the address-error flag and
    // raises the end interrupt; both leave the length register as it was.
    if ((sar2 & 0x1C000000) != 0x0C000000) {
        refuse();
        dmac.dmaor |= sh4::Dmac::kDmaorAe;
        intc.raise(Irq::Ch2DmaEnd);
        return;
    }
    if (c2dstat & kC2dstatTexture) {
        // Bit 25 picks which of the two mode registers applies, and the mode picks the video RAM
        // area.
        const u32 mode = reg((c2dstat & kC2dstatLmmode1) ? kLmmode1 : kLmmode0);
        const u32 area = mode == 0 ? 0x04000000 : 0x05000000;
        const u32 to = area + (c2dstat & 0x00FFFFE0);
        for (u32 o = 0; o < len; o += 4) memory.write32(to + o, memory.read32(src + o));
        // The register advances to the end address: 0x13000020 with length 32 becomes 0x11000040,
        // as the first mask removes bit 25.
        reg(kC2dstat) = (((c2dstat & 0x01FFFFE0) + len) & 0x03FFFFE0) | 0x10000000;
        ch2_texture_bytes += len;
    } else {
        u32 words[8];
        for (u32 k = 0; k < len / 32; ++k) {
            for (u32 i = 0; i < 8; ++i) words[i] = memory.read32(src + 32 * k + 4 * i);
            // The address stays the same for each burst; only the source moves on.
            core.write_burst(kTaBase | dst, words);
        }
        ch2_ta_bytes += len;
        if (c2dstat & kC2dstatYuv) intc.raise(Irq::YuvDone);
    }
    // Length 0 skips the copy but still ends here as a completed transfer.
    dmac.complete(2);
    reg(kC2dlen) = 0;
    ++ch2_transfers;
    intc.raise(Irq::Ch2DmaEnd);
}

}  // namespace vesta::holly
