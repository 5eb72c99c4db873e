/*
 * Keeps the sound block's registers as a byte image and adds the side effects that reads and
 * writes have. SH-4 accesses arrive through read and write, the sound CPU's through arm_reg_read
 * and arm_reg_write, and both end in reg_read and reg_write except for two interrupt registers
 * that the sound CPU sees differently. A scheduler event calls sample_tick, which runs the sound
 * CPU, steps the timers, mixes a sample and then works out the interrupt outputs. Pending and
 * enable bits live in the image and take effect when update_arm_interrupts or
 * update_sh4_interrupts runs.
 */
#include "aica/aica.h"

#include <cstring>

namespace vesta::aica {

// `memory` in the mixer's initialiser is the parameter: the member of that name is declared after
// `mixer` and is not bound yet.
Aica::Aica(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory)
    : arm(*this), mixer(regs, memory.aram), scheduler(scheduler), intc(intc), memory(memory) {
    reset();
    // The handler requests its own next run. It needs `this->` because the constructor's parameter
    // of the same name is gone by then.
    sample_event = scheduler.add("aica.sample", [this](u64, u64) {
        sample_tick();
        this->scheduler.request(sample_event, kTickCycles);
    });
    scheduler.request(sample_event, kTickCycles);
}

Aica::~Aica() = default;

void Aica::reset() {
    // The image first: the mixer's reset replays every channel register from it.
    std::memset(regs, 0, sizeof regs);
    regs[kArmReset] = 1;
    // Agrees with the cleared image: select 0 means 1 << 0, one count a tick.
    for (int t = 0; t < 3; ++t) timer_prescale[t] = timer_countdown[t] = 1;
    arm.reset();
    arm.set_enabled(false);
    mixer.reset();
}

void Aica::store(u32 offset, u32 value, u32 size) {
    if (size == 1) {
        regs[offset] = static_cast<u8>(value);
        return;
    }
    regs[offset & 0x7FFE] = static_cast<u8>(value);
    regs[offset | 1] = static_cast<u8>(value >> 8);
}

void Aica::set16(u32 offset, u32 value) {
    regs[offset] = static_cast<u8>(value);
    regs[offset + 1] = static_cast<u8>(value >> 8);
}

u32 Aica::read(u32 addr, u32 size) {
    return reg_read(addr & kRegMask, size);
}

void Aica::write(u32 addr, u32 value, u32 size) {
    ++sh4_reg_writes;
    // Masked like reads: no address can reach past the register image.
    reg_write(addr & kRegMask, value, size);
}

u32 Aica::arm_reg_read(u32 offset, u32 size) {
    // Masking to the slot lets any byte of it match, and the whole level comes back whatever the
    // access size.
    switch (offset & 0x7FFC) {
        case kIntLevel:
            return arm.latched_level;
        case kIntAccept:
            return arm.accept_value;
        default:
            return reg_read(offset & kRegMask, size);
    }
}

void Aica::arm_reg_write(u32 offset, u32 value, u32 size) {
    switch (offset & 0x7FFC) {
        case kIntLevel:
            return;
        case kIntAccept:
            if (value & 1) arm.accept_interrupt();
            return;
        default:
            ++arm_reg_writes;
            reg_write(offset & kRegMask, value, size);
            return;
    }
}

u32 Aica::reg_read(u32 offset, u32 size) {
    offset &= kRegMask;
    // The mixer is called before the image is read below, so the values it refreshes are the ones
    // returned.
    if (offset >= kMonitorLo && offset < kMonitorHi) mixer.common_reg_read(offset, size == 1);
    if (offset >= kDspState && offset < kDspStateEnd) {
        if (offset & 2) return 0;
        return mixer.dsp_state_read(offset, size);
    }
    if (size == 1) return regs[offset];
    return get16(offset & 0x7FFE);
}

// Both bytes come from `value` whatever the access size, so a byte write of 0x55 over 0x07FF
// leaves 0x0055.
void Aica::write_enable(u32 offset, u32 value) {
    regs[offset] = static_cast<u8>(value);
    regs[offset + 1] = static_cast<u8>((value >> 8) & 7);
}

void Aica::reg_write(u32 offset, u32 value, u32 size) {
    offset &= kRegMask;
    // A 32-bit write of 0x12345678 stores 0x5678 and leaves the slot's upper half alone.
    if (size == 4) {
        size = 2;
        value &= 0xFFFF;
    }

    if (offset < kChannelEnd) {
        store(offset, value, size);
        ++channel_writes;
        // Each channel has 128 bytes: offset 0x28C is channel 5, register 0x0C.
        mixer.channel_reg_written(offset >> 7, offset & 0x7F, size);
        return;
    }
    if ((offset & ~3u) == kRing) {
        store(offset, value, size);
        mixer.ring_buffer_written();
        return;
    }
    if ((offset & ~3u) == kArmReset) {
        if (size == 1) {
            regs[offset] = static_cast<u8>(value);
            regs[kArmReset] &= 1;
        } else {
            regs[kArmReset + 1] = static_cast<u8>(value >> 8);
            regs[kArmReset] = static_cast<u8>(value & 1);
        }
        // A clear bit 0 lets the sound CPU run. set_enabled resets it only if it was stopped, so
        // writing 0 again does not restart the program.
        arm.set_enabled((regs[kArmReset] & 1) == 0);
        return;
    }
    if (offset >= kDspCoef) {
        if (offset & 2) return;
        if (offset >= kDspState && offset < kDspStateEnd) {
            mixer.dsp_state_write(offset, value, size);
            return;
        }
        store(offset, value, size);
        ++dsp_writes;
        if (offset >= kDspProgram && offset < kDspProgramEnd) mixer.dsp_program_written();
        return;
    }
    // The interrupt and timer registers act only on a write to the first byte of their slot.
    if (offset >= kDmaCtrl && offset < kMcire + 4 && (offset & 3) == 0) {
        switch (offset) {
            case kDmaCtrl:
                store(offset, value, size);
                if (value & 1) ++dma_requests;
                return;
            case kTimerA:
            case kTimerA + 4:
            case kTimerA + 8:
                store(offset, value, size);
                timer_written(static_cast<int>((offset - kTimerA) >> 2));
                return;
            case kScieb:
                write_enable(offset, value);
                update_arm_interrupts();
                return;
            case kScipd:
                if (!(value & kIntSoftware)) return;
                set_pending(kScipd, kIntSoftware);
                ++arm_irq_requests;
                update_arm_interrupts();
                return;
            case kScire:
                // A 1 clears its pending bit, and 0xF800 shields bits 11-15: 0xFC20 written with
                // 0xFFFF becomes 0xF800.
                set16(kScipd, get16(kScipd) & (~value | 0xF800));
                update_arm_interrupts();
                return;
            case kMcieb:
                write_enable(offset, value);
                update_sh4_interrupts();
                return;
            case kMcipd:
                if (!(value & kIntSoftware)) return;
                set_pending(kMcipd, kIntSoftware);
                ++sh4_irq_requests;
                update_sh4_interrupts();
                return;
            case kMcire:
                set16(kMcipd, get16(kMcipd) & (~value | 0xF800));
                update_sh4_interrupts();
                return;
            default:
                break;
        }
    }
    store(offset, value, size);
}

// A value of 0x0300 gives a prescale of 8. The countdown restarts only when the prescale changes,
// so reloading just the count keeps its phase.
void Aica::timer_written(int t) {
    const i32 p = 1 << ((get16(kTimerA + 4 * static_cast<u32>(t)) >> 8) & 7);
    if (p == timer_prescale[t]) return;
    timer_prescale[t] = p;
    timer_countdown[t] = p;
}

// The count runs upwards: 0xFE at prescale 8 becomes 0xFF on tick 8 and wraps to 0 on tick 16,
// which sets the pending bits. sample_tick routes them afterwards.
void Aica::step_timers() {
    for (int t = 0; t < 3; ++t) {
        if (--timer_countdown[t] != 0) continue;
        timer_countdown[t] = timer_prescale[t];
        u8& count = regs[kTimerA + 4 * static_cast<u32>(t)];
        if (++count != 0) continue;
        ++timer_irqs;
        set_pending(kScipd, kIntTimerA << t);
        set_pending(kMcipd, kIntTimerA << t);
    }
}

// Sources from 7 up share bit 7. With 0x80, 0x02 and 0x82 in the three registers, source 9 reads
// 1, 0, 1 from the lowest bit up: level 5.
u32 Aica::level_of(u32 source) const {
    const u32 b = source < 7 ? source : 7;
    return ((regs[kScilv0] >> b) & 1) | (((regs[kScilv0 + 4] >> b) & 1) << 1) |
           (((regs[kScilv0 + 8] >> b) & 1) << 2);
}

void Aica::update_arm_interrupts() {
    const u32 pending = get16(kScieb) & get16(kScipd) & kIntSources;
    if (pending == 0) {
        arm.interrupt_change(0, 0);
        return;
    }
    // The lowest source number wins even if a higher one has a greater level. The search ends
    // because `pending` is not zero.
    u32 lowest = 0;
    while (!(pending & (1u << lowest))) ++lowest;
    arm.interrupt_change(pending, level_of(lowest));
}

void Aica::update_sh4_interrupts() {
    const bool on = (get16(kMcieb) & get16(kMcipd)) != 0;
    const bool raised = intc.raised(holly::Irq::Aica);
    // Acting only on a change makes sh4_irqs count new interrupts, not ticks with the line up.
    if (on && !raised) {
        intc.raise(holly::Irq::Aica);
        ++sh4_irqs;
    } else if (!on && raised) {
        intc.clear(holly::Irq::Aica);
    }
}

void Aica::sample_tick() {
    ++samples;
    // The sound CPU runs before the timers step, so an overflow in this tick reaches it at the
    // start of the next.
    arm.run(kArmCyclesPerTick);
    step_timers();
    set_pending(kScipd, kIntSample);
    set_pending(kMcipd, kIntSample);
    mixer.sample(left, right);
    if (sample_sink) sample_sink(left, right);
    update_arm_interrupts();
    update_sh4_interrupts();
}

}  // namespace vesta::aica
