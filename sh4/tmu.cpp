/*
 * Models three down-counters without ticking them: a running channel's count is worked out from
 * the scheduler clock through base and shift, while a stopped channel's count is base itself.
 * Register writes that start a channel, or change a running one's count or rate, end in schedule,
 * which arms the channel's event for the cycle the count reaches -1. A negative count is an
 * underflow still to be processed; on_event and tcnt both hand it to reload, which sets UNF and
 * restarts from TCOR.
 */
#include "sh4/tmu.h"

#include <algorithm>
#include <string>

namespace vesta::sh4 {

namespace {

// No TPSC value can equal this, so the first update_mode after a reset cannot return early.
constexpr u32 kResetMode = 0xFFFF;
constexpr u32 kAllOnes = 0xFFFFFFFF;

// The peripheral clock is a quarter of the CPU clock: Pck/4, /16, /64, /256, /1024 are 16 to
// 4,096 CPU cycles per count. TPSC 5-7 (external and RTC clocks) count like TPSC 0.
u32 shift_for(u32 tpsc) {
    return tpsc <= 4 ? 4 + 2 * tpsc : 4;
}

}  // namespace

Tmu::Tmu(sched::Scheduler& scheduler_, Intc& intc_) : scheduler(scheduler_), intc(intc_) {
    for (u32 ch = 0; ch < 3; ++ch) {
        // The callback keeps this, so the object must stay at one address while its events can
        // run.
        events[ch] = static_cast<u32>(
            scheduler.add("tmu" + std::to_string(ch), [this, ch](u64, u64) { on_event(ch); }));
    }
    reset();
}

void Tmu::reset() {
    for (u32 ch = 0; ch < 3; ++ch) {
        tcor[ch] = kAllOnes;
        tcr[ch] = 0;
        mode[ch] = kResetMode;
        shift[ch] = 4;
        running[ch] = false;
        base[ch] = kAllOnes;
        scheduler.request(static_cast<int>(events[ch]), sched::kNever);
        update_mode(ch);
        set_counter(ch, kAllOnes);
    }
    tstr = 0;
    tocr = 0;
}

i64 Tmu::counter(u32 ch) const {
    return running[ch] ? base[ch] - static_cast<i64>(ticks(ch)) : base[ch];
}

void Tmu::schedule(u32 ch) {
    int id = static_cast<int>(events[ch]);
    if (!running[ch]) {
        scheduler.request(id, sched::kNever);
        return;
    }
    i64 rem = counter(ch);
    if (rem < 0) {
        // The underflow is already due (a stop or a prescaler change caught the count at -1
        // before the event ran): process it now, not a whole wait later.
        scheduler.request(id, 0);
        return;
    }
    u64 phase = scheduler.now & ((u64{1} << shift[ch]) - 1);
    // The count reaches -1 after rem + 1 counts, less the part of the period already gone: rem 0
    // at cycle 165 with shift 4 waits 16 - 5 = 11 cycles, until 176.
    u64 delay = ((static_cast<u64>(rem) + 1) << shift[ch]) - phase;
    scheduler.request(id, std::min(delay, kMaxWait));
}

void Tmu::set_counter(u32 ch, i64 value) {
    if (running[ch]) {
        base[ch] = static_cast<i64>(ticks(ch)) + value;
    } else {
        base[ch] = value;
    }
    schedule(ch);
}

void Tmu::reload(u32 ch, i64 value) {
    tcr[ch] |= kTcrUnf;
    intc.set_pending(source(ch), (tcr[ch] & kTcrUnie) != 0);
    // The value is negative: -1 lands on TCOR itself, and -5 with TCOR 1000 gives 996. A count
    // late by more than a full period restarts at 0.
    i64 sum = value + static_cast<i64>(tcor[ch]);
    set_counter(ch, sum >= 0 ? sum + 1 : 0);
}

void Tmu::update_irq(u32 ch) {
    intc.set_pending(source(ch), (tcr[ch] & kTcrUnf) != 0 && (tcr[ch] & kTcrUnie) != 0);
}

void Tmu::update_mode(u32 ch) {
    // Comes before the early return, since a TCR write may change only UNF or UNIE.
    update_irq(ch);
    u32 tpsc = tcr[ch] & kTcrTpsc;
    if (tpsc == mode[ch]) return;
    u32 new_shift = shift_for(tpsc);
    if (running[ch]) {
        // Keep the count where it is; only the rate changes.
        base[ch] += static_cast<i64>(scheduler.now >> new_shift) - static_cast<i64>(ticks(ch));
        // Set only after base is adjusted, because ticks() there still needs the old shift. At
        // cycle 1000, going from shift 4 to 8 moves base from 1000 to 941, and 941 - 3 is still
        // 938.
        mode[ch] = tpsc;
        shift[ch] = new_shift;
        schedule(ch);
    } else {
        mode[ch] = tpsc;
        shift[ch] = new_shift;
        scheduler.request(static_cast<int>(events[ch]), sched::kNever);
    }
}

// A read at the underflow cycle can come before the event, so it does the reload itself instead of
// returning a negative count.
i64 Tmu::tcnt(u32 ch) {
    i64 count = counter(ch);
    if (count < 0) {
        reload(ch, count);
        count = counter(ch);
    }
    return count;
}

void Tmu::on_event(u32 ch) {
    if (!running[ch]) return;
    i64 rem = base[ch] - static_cast<i64>(ticks(ch));
    if (rem < 0) {
        reload(ch, rem);
    } else {
        schedule(ch);  // woke early: the underflow lies beyond kMaxWait
    }
}

void Tmu::write_tstr(u32 value) {
    tstr = static_cast<u8>(value & 7);
    for (u32 ch = 0; ch < 3; ++ch) {
        bool on = ((tstr >> ch) & 1) != 0;
        if (on == running[ch]) continue;
        // Taken before running changes, since counter() chooses its formula by it; a pending -1 is
        // carried over too.
        i64 current = counter(ch);
        running[ch] = on;
        if (on) {
            base[ch] = static_cast<i64>(ticks(ch)) + current;
            schedule(ch);
        } else {
            base[ch] = current;
            scheduler.request(static_cast<int>(events[ch]), sched::kNever);
        }
    }
}

void Tmu::write_tcr(u32 ch, u32 value) {
    // Neither mask includes bit 8, so UNF survives only through the first term below.
    u32 mask = ch == 2 ? 0x02FFu : 0x00FFu;  // ICPF exists on channel 2 only
    // UNF is cleared by writing 0 and kept by writing 1.
    tcr[ch] = static_cast<u16>((value & tcr[ch] & kTcrUnf) | (value & mask));
    update_mode(ch);
}

u32 Tmu::read(u32 addr, u32 /*size*/) {
    switch (addr - kBase) {
        case kTocr:
            return tocr;
        case kTstr:
            return tstr;
        case kTcor0:
            return tcor[0];
        case kTcnt0:
            return static_cast<u32>(tcnt(0));
        case kTcr0:
            return tcr[0];
        case kTcor1:
            return tcor[1];
        case kTcnt1:
            return static_cast<u32>(tcnt(1));
        case kTcr1:
            return tcr[1];
        case kTcor2:
            return tcor[2];
        case kTcnt2:
            return static_cast<u32>(tcnt(2));
        case kTcr2:
            return tcr[2];
        case kTcpr2:
            return 0;
        default:
            return 0;
    }
}

void Tmu::write(u32 addr, u32 value, u32 /*size*/) {
    switch (addr - kBase) {
        case kTocr:
            tocr = static_cast<u8>(value & 1);
            break;
        case kTstr:
            write_tstr(value);
            break;
        case kTcor0:
            // Takes effect at the next reload; the current count is untouched.
            tcor[0] = value;
            break;
        case kTcnt0:
            set_counter(0, value);
            break;
        case kTcr0:
            write_tcr(0, value);
            break;
        case kTcor1:
            tcor[1] = value;
            break;
        case kTcnt1:
            set_counter(1, value);
            break;
        case kTcr1:
            write_tcr(1, value);
            break;
        case kTcor2:
            tcor[2] = value;
            break;
        case kTcnt2:
            set_counter(2, value);
            break;
        case kTcr2:
            write_tcr(2, value);
            break;
        default:
            break;  // TCPR2 included
    }
}

}  // namespace vesta::sh4
