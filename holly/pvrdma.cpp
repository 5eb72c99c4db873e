/*
 * Backs a 256-byte register window with an array and turns a start write into an immediate copy.
 * The start takes its addresses, length and direction from the stored registers, so they must be
 * written first.
 */
#include "holly/pvrdma.h"

#include <cstdio>
#include <cstdlib>

namespace vesta::holly {

namespace {

const bool g_trace_pvrdma = std::getenv("VESTA_TRACE_PVRDMA") != nullptr;

}  // namespace

u32 PvrDma::read(u32 addr, u32) {
    const u32 off = addr - kBase;
    return off < 0x100 ? regs[off >> 2] : 0;
}

void PvrDma::write(u32 addr, u32 value, u32) {
    const u32 off = addr - kBase;
    if (off >= 0x100) return;
    if (g_trace_pvrdma) std::fprintf(stderr, "pvrdma: write +%02x = %08x\n", off, value);
    // Offsets 0x18 to 0x1B all count as the start register, and their value is not stored.
    if ((off & ~3u) == kStart) {
        if (value & 1) start();
        return;
    }
    regs[off >> 2] = value;
}

void PvrDma::start() {
    if (!dmac.holly_ready()) {
        if (g_trace_pvrdma) std::fprintf(stderr, "pvrdma: start refused, DMAOR %08x\n", dmac.dmaor);
        return;
    }
    const u32 vram = regs[kVramAddr >> 2];
    const u32 ram = regs[kRamAddr >> 2];
    const u32 len = regs[kLength >> 2];
    const u32 dir = regs[kDirection >> 2] & 1;
    if (g_trace_pvrdma)
        std::fprintf(stderr, "pvrdma: start vram %08x ram %08x len %08x dir %u\n", vram, ram, len,
                     dir);
    const u32 from = dir ? vram : ram;
    const u32 to = dir ? ram : vram;
    // len / 4 * 4 drops a partial last word: length 6 copies one word and 2 copies none, yet
    // completion still follows.
    for (u32 o = 0; o < len / 4 * 4; o += 4) memory.write32(to + o, memory.read32(from + o));
    dmac.complete(0);
    intc.raise(Irq::PvrDmaEnd);
}

}  // namespace vesta::holly
