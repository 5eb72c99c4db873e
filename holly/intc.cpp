/*
 * Latches interrupt numbers as bits in three status registers and derives three level lines from
 * them. raise and clear find the register through status, and guest access goes through read and
 * write. Both paths end in recompute, which rebuilds the lines from status and masks alone, so no
 * line state is kept here. Code that changes a status or mask field directly must call recompute
 * itself.
 */
#include "holly/intc.h"

namespace vesta::holly {

namespace {

// The low five bits pick the bit within a register: 79 & 31 = 15.
u32 bit(Irq n) {
    return 1u << (static_cast<u32>(n) & 31);
}

}  // namespace

// The upper bits pick the register: 79 >> 5 = 2 selects isterr. A pointer to member lets the const
// raised share this lookup with raise and clear.
u32 Intc::*Intc::status(Irq n) {
    switch (static_cast<u32>(n) >> 5) {
        case 0:
            return &Intc::istnrm;
        case 1:
            return &Intc::istext;
        case 2:
            return &Intc::isterr;
        default:
            return nullptr;
    }
}

void Intc::raise(Irq n) {
    if (u32 Intc::*reg = status(n)) {
        this->*reg |= bit(n);
        recompute();
    }
}

void Intc::clear(Irq n) {
    if (u32 Intc::*reg = status(n)) {
        this->*reg &= ~bit(n);
        recompute();
    }
}

bool Intc::raised(Irq n) const {
    u32 Intc::*reg = status(n);
    return reg != nullptr && (this->*reg & bit(n)) != 0;
}

// Sets each line both ways, so a line drops once its last unmasked status bit is cleared or
// masked. A bit enabled in several masks drives several lines.
void Intc::recompute() {
    sh4_intc.set_pending(sh4::Irq::HollyLevel6,
                         ((istnrm & iml6nrm) | (istext & iml6ext) | (isterr & iml6err)) != 0);
    sh4_intc.set_pending(sh4::Irq::HollyLevel4,
                         ((istnrm & iml4nrm) | (istext & iml4ext) | (isterr & iml4err)) != 0);
    sh4_intc.set_pending(sh4::Irq::HollyLevel2,
                         ((istnrm & iml2nrm) | (istext & iml2ext) | (isterr & iml2err)) != 0);
}

void Intc::reset() {
    istnrm = istext = isterr = 0;
    iml2nrm = iml2ext = iml2err = 0;
    iml4nrm = iml4ext = iml4err = 0;
    iml6nrm = iml6ext = iml6err = 0;
    // Withdraws lines that were pending before the reset.
    recompute();
}

u32 Intc::read(u32 addr, u32 /*size*/) {
    switch (addr - kBase) {
        case kIstnrm:
            // The top two bits are computed on each read, so they vanish only when the external
            // and error registers are empty.
            return (istnrm & kIstnrmStored) | (istext != 0 ? kIstnrmExtPending : 0) |
                   (isterr != 0 ? kIstnrmErrPending : 0);
        case kIstext:
            return istext;
        case kIsterr:
            return isterr;
        case kIml2nrm:
            return iml2nrm;
        case kIml2ext:
            return iml2ext;
        case kIml2err:
            return iml2err;
        case kIml4nrm:
            return iml4nrm;
        case kIml4ext:
            return iml4ext;
        case kIml4err:
            return iml4err;
        case kIml6nrm:
            return iml6nrm;
        case kIml6ext:
            return iml6ext;
        case kIml6err:
            return iml6err;
        default:
            return 0;
    }
}

void Intc::write(u32 addr, u32 value, u32 /*size*/) {
    // Matches exact offsets, so an unaligned address such as kBase + 1 is undecoded.
    switch (addr - kBase) {
        case kIstnrm:
            // Writing 1 clears a bit and writing 0 keeps it, so a handler can acknowledge one
            // interrupt without losing others.
            istnrm &= ~value;
            break;
        case kIstext:
            break;  // read-only: only the device that raised an external line clears it
        case kIsterr:
            isterr &= ~value;
            break;
        case kIml2nrm:
            iml2nrm = value;
            break;
        case kIml2ext:
            iml2ext = value;
            break;
        case kIml2err:
            iml2err = value;
            break;
        case kIml4nrm:
            iml4nrm = value;
            break;
        case kIml4ext:
            iml4ext = value;
            break;
        case kIml4err:
            iml4err = value;
            break;
        case kIml6nrm:
            iml6nrm = value;
            break;
        case kIml6ext:
            iml6ext = value;
            break;
        case kIml6err:
            iml6err = value;
            break;
        default:
            return;  // undecoded: no recompute either
    }
    recompute();
}

}  // namespace vesta::holly
