/*
 * Counts scan lines with a scheduler event that rearms itself, and raises the blanking interrupts
 * at the lines the registers name. on_line moves the counter and tests it; recalc sets the time
 * between events and runs after a reset or a change of SPG_LOAD, SPG_CONTROL or the pixel clock.
 * Writes to the other registers just store the value and leave the line in progress alone.
 */
#include "pvr/spg.h"

namespace vesta::pvr {

namespace {

constexpr u32 kHblankIntPowerOn = 0x031D0000;
constexpr u32 kVblankIntPowerOn = 0x00150104;
constexpr u32 kControlPowerOn = 0x00000000;
constexpr u32 kHblankPowerOn = 0x007E0345;
// The fields hold counts less one: 0x359 is 857, for 858 pixels a line, and 0x106 is 262, for 263
// lines a frame.
constexpr u32 kLoadPowerOn = 0x01060359;
constexpr u32 kVblankPowerOn = 0x00150104;
constexpr u32 kWidthPowerOn = 0x07F1933F;

// Most line numbers and counts are 10-bit fields at bit 0 or bit 16.
u32 low_field(u32 reg) {
    return reg & 0x3FF;
}
u32 high_field(u32 reg) {
    return (reg >> 16) & 0x3FF;
}

// SPG_HBLANK_INT bits 12-13.
constexpr u32 kHblankEveryLine = 2;
constexpr u32 kHblankAtLine = 0;
u32 hblank_mode(u32 reg) {
    return (reg >> 12) & 3;
}

}  // namespace

Spg::Spg(sched::Scheduler& scheduler_, holly::Intc& intc_)
    : scheduler(scheduler_),
      intc(intc_),
      event(scheduler_.add("spg-line", [this](u64, u64) { on_line(); })) {
    // The event must exist by now, because reset() arms it through recalc().
    reset();
}

void Spg::reset() {
    hblank_int = kHblankIntPowerOn;
    vblank_int = kVblankIntPowerOn;
    control = kControlPowerOn;
    hblank = kHblankPowerOn;
    load = kLoadPowerOn;
    vblank = kVblankPowerOn;
    width = kWidthPowerOn;
    line = 0;
    in_vblank = false;
    field = 0;
    frames = 0;
    recalc();
}

void Spg::set_vclk_div(bool div) {
    vclk_div = div;
    recalc();
}

void Spg::recalc() {
    u64 pixels = u64{low_field(load)} + 1;
    // At power-on 858 * 200,000,000 / 13,500,000 gives 12,711, the fraction dropped. The product
    // needs 64 bits.
    line_cycles = pixels * kCpuHz / (vclk_div ? kPixelHz27 : kPixelHz13_5);
    if ((control & kControlInterlace) != 0) line_cycles >>= 1;
    scheduler.request(event, line_cycles);
}

// The counter moves first, so the tests below see the line that is starting. The hook runs before
// the blank flag, the frame count and the rearming; if it throws, those steps are skipped for this
// line.
void Spg::on_line() {
    line = (line + 1) % (high_field(load) + 1);
    if (line == low_field(vblank_int)) intc.raise(holly::Irq::VblankIn);
    if (line == high_field(vblank_int)) {
        intc.raise(holly::Irq::VblankOut);
        if (vblank_hook) vblank_hook();
    }
    if (line == low_field(vblank)) in_vblank = true;
    // Tested after the start line, so equal fields leave the flag false.
    if (line == high_field(vblank)) in_vblank = false;
    switch (hblank_mode(hblank_int)) {
        case kHblankEveryLine:
            intc.raise(holly::Irq::Hblank);
            break;
        case kHblankAtLine:
            if (line == high_field(hblank_int)) intc.raise(holly::Irq::Hblank);
            break;
        default:
            break;
    }
    if (line == 0) {
        // With interlace switched off, the field keeps its old value until this wrap.
        field = (control & kControlInterlace) != 0 ? field ^ 1 : 0;
        ++frames;
    }
    scheduler.request(event, line_cycles);
}

u32 Spg::read(u32 addr, u32 /*size*/) {
    switch (addr) {
        case kHblankInt:
            return hblank_int;
        case kVblankInt:
            return vblank_int;
        case kControl:
            return control;
        case kHblank:
            return hblank;
        case kLoad:
            return load;
        case kVblank:
            return vblank;
        case kWidth:
            return width;
        case kStatus: {
            u32 status = line;
            if (field != 0) status |= kStatusField;
            // The line comparison covers a start moved to or below the present line, where
            // in_vblank was not set.
            if (in_vblank || line >= low_field(vblank)) status |= kStatusBlank;
            if (in_vblank) status |= kStatusVsync;
            return status;
        }
        default:
            return 0;
    }
}

void Spg::write(u32 addr, u32 value, u32 /*size*/) {
    switch (addr) {
        case kHblankInt:
            hblank_int = value;
            break;
        case kVblankInt:
            vblank_int = value;
            break;
        case kControl:
            control = value;
            recalc();
            break;
        case kHblank:
            hblank = value;
            break;
        case kLoad:
            load = value;
            recalc();
            break;
        case kVblank:
            vblank = value;
            break;
        case kWidth:
            width = value;
            break;
        default:
            break;  // SPG_STATUS is read-only
    }
}

}  // namespace vesta::pvr
