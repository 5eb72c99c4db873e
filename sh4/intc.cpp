/*
 * Chooses which pending interrupt the CPU accepts and serves the registers that set the
 * priorities. set_pending() fills the pending bits and write() the priority nibbles; select()
 * joins the two and compares the result with the mask in the status register. Nothing is cached
 * between calls, so a register write counts from the next select(). Selecting leaves the source
 * pending until its bit is cleared.
 */
#include "sh4/intc.h"

namespace vesta::sh4 {

namespace {

constexpr u32 kSrBl = 1u << 28;
constexpr u32 kSrImaskShift = 4;

// Indexed by Irq number, so the entries must keep the enum's order.
constexpr u32 kIntevt[kIrqCount] = {0x320, 0x360, 0x3A0, 0x400, 0x420, 0x440, 0x640, 0x660,
                                    0x680, 0x6A0, 0x6C0, 0x700, 0x720, 0x740, 0x760};

}  // namespace

u32 Intc::intevt(Irq irq) const {
    u32 n = static_cast<u32>(irq);
    return n < kIrqCount ? kIntevt[n] : 0;
}

u32 Intc::priority(Irq irq) const {
    switch (irq) {
        case Irq::HollyLevel6:
            return 6;
        case Irq::HollyLevel4:
            return 4;
        case Irq::HollyLevel2:
            return 2;
        case Irq::Tuni0:
            return (ipra >> 12) & 0xF;
        case Irq::Tuni1:
            return (ipra >> 8) & 0xF;
        case Irq::Tuni2:
            return (ipra >> 4) & 0xF;
        // The DMA sources share one nibble, so among them only the Irq number decides.
        case Irq::Dmte0:
        case Irq::Dmte1:
        case Irq::Dmte2:
        case Irq::Dmte3:
        case Irq::Dmae:
            return (iprc >> 8) & 0xF;
        case Irq::ScifEri:
        case Irq::ScifRxi:
        case Irq::ScifBri:
        case Irq::ScifTxi:
            return (iprc >> 4) & 0xF;
    }
    return 0;
}

std::optional<Intc::Selection> Intc::select(u32 sr) const {
    if ((sr & kSrBl) != 0 || pending == 0) return std::nullopt;
    u32 imask = (sr >> kSrImaskShift) & 0xF;
    std::optional<Selection> best;
    for (u32 n = 0; n < kIrqCount; ++n) {
        if (((pending >> n) & 1) == 0) continue;
        Irq irq = static_cast<Irq>(n);
        u32 prio = priority(irq);
        // A priority equal to IMASK is refused: HollyLevel4 waits at IMASK 4 and passes at 3.
        if (prio == 0 || prio <= imask) continue;
        // The strict comparison keeps the first source found, so a tie goes to the lower Irq
        // number.
        if (!best || prio > best->priority) best = Selection{irq, kIntevt[n], prio};
    }
    return best;
}

u32 Intc::read(u32 addr, u32 /*size*/) {
    // An address below kBase wraps to a huge offset and reads 0.
    switch (addr - kBase) {
        case kIcr:
            return icr;
        case kIpra:
            return ipra;
        case kIprb:
            return iprb;
        case kIprc:
            return iprc;
        default:
            return 0;
    }
}

void Intc::write(u32 addr, u32 value, u32 /*size*/) {
    switch (addr - kBase) {
        case kIcr:
            icr = static_cast<u16>(value & kIcrWriteMask);
            break;
        case kIpra:
            ipra = static_cast<u16>(value);
            break;
        case kIprb:
            iprb = static_cast<u16>(value & kIprbWriteMask);
            break;
        case kIprc:
            iprc = static_cast<u16>(value);
            break;
        default:
            break;
    }
}

}  // namespace vesta::sh4
