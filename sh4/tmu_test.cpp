/*
 * Drives the timer unit through its registers with a real scheduler and interrupt controller, and
 * checks counts, flags, pending sources and event deadlines at exact cycles. Most tests use
 * Fixture, which advances the clock before an access; two build the parts by hand so that another
 * event can run at the underflow cycle ahead of the timer's own. Some set the clock or call reload
 * directly to reach late underflows. The last test runs random operations on the timer and on
 * BruteTmu, which visits each count, and compares the two after each operation.
 */
#include "sh4/tmu.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vesta::sh4 {
namespace {

constexpr u32 kTocr = 0xFFD80000, kTstr = 0xFFD80004;
constexpr u32 kTcor0 = 0xFFD80008, kTcnt0 = 0xFFD8000C, kTcr0 = 0xFFD80010;
constexpr u32 kTcpr2 = 0xFFD8002C;
constexpr u16 kUnie = 1u << 5, kUnf = 1u << 8, kIcpf = 1u << 9;

// The three channels' register groups lie 12 bytes apart: channel 1's TCOR is at 0xFFD80014.
u32 tcor_addr(u32 ch) {
    return kTcor0 + 12 * ch;
}
u32 tcnt_addr(u32 ch) {
    return kTcnt0 + 12 * ch;
}
u32 tcr_addr(u32 ch) {
    return kTcr0 + 12 * ch;
}

struct Fixture {
    // Declared before tmu, like intc, because tmu takes references to both and registers its
    // events on construction.
    sched::Scheduler sched;
    Intc intc;
    Tmu tmu{sched, intc};
    // Every register access is preceded by a catch-up, as the memory map does it.
    u32 read(u64 t, u32 addr) {
        sched.advance_to(t);
        return tmu.read(addr, 4);
    }
    void write(u64 t, u32 addr, u32 value) {
        sched.advance_to(t);
        tmu.write(addr, value, 4);
    }
    bool irq(u32 ch) const { return (intc.pending >> (static_cast<u32>(Irq::Tuni0) + ch)) & 1; }
    u64 deadline(u32 ch) const { return sched.deadlines[tmu.events[ch]]; }
};

TEST(Tmu, RegistersThreeNamedEvents) {
    Fixture f;
    ASSERT_EQ(f.sched.events.size(), 3u);
    for (u32 ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(f.tmu.events[ch], ch);
        EXPECT_EQ(f.sched.events[ch].name, "tmu" + std::to_string(ch));
    }
}

TEST(Tmu, ResetStopsEveryChannelWithAllOnes) {
    Fixture f;
    for (u32 ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(f.read(0, tcnt_addr(ch)), 0xFFFFFFFFu);
        EXPECT_EQ(f.read(0, tcor_addr(ch)), 0xFFFFFFFFu);
        EXPECT_EQ(f.read(0, tcr_addr(ch)), 0u);
        EXPECT_EQ(f.tmu.shift[ch], 4u);
        EXPECT_EQ(f.tmu.mode[ch], 0u) << "reset settles TPSC 0";
        EXPECT_FALSE(f.tmu.running[ch]);
    }
    EXPECT_EQ(f.sched.next_deadline(), sched::kNever);
    EXPECT_EQ(f.read(1'000'000, kTcnt0), 0xFFFFFFFFu) << "stopped: the count holds";
    f.write(1'000'000, kTstr, 1);
    EXPECT_EQ(f.read(1'000'016, kTcnt0), 0xFFFFFFFEu);

    // A later reset puts everything back and withdraws the sources.
    f.write(1'000'016, kTcr0, kUnie);
    // Stands in for an underflow: -1 is the count at that moment, and reload sets UNF.
    f.tmu.reload(0, -1);
    EXPECT_TRUE(f.irq(0));
    f.tmu.reset();
    EXPECT_FALSE(f.irq(0));
    EXPECT_EQ(f.tmu.tstr, 0);
    EXPECT_EQ(f.read(1'000'100, kTcnt0), 0xFFFFFFFFu);
    EXPECT_EQ(f.sched.next_deadline(), sched::kNever);
}

TEST(Tmu, CountsFallOnMultiplesOfThePrescalerPeriod) {
    Fixture f;
    // Six periods of 16 have passed at cycle 100, so the next edge is 112 and the first count
    // lasts only 12 cycles after the start.
    f.write(100, kTcnt0, 50);
    f.write(100, kTstr, 1);
    EXPECT_EQ(f.read(111, kTcnt0), 50u);
    EXPECT_EQ(f.read(112, kTcnt0), 49u);
    EXPECT_EQ(f.read(127, kTcnt0), 49u);
    EXPECT_EQ(f.read(128, kTcnt0), 48u);
}

TEST(Tmu, UnderflowCycleDoesNotDependOnStartPhase) {
    // All three starts lie in the period 160 to 175, so the count of 0 passes to -1 at 176 whether
    // the wait is 16, 11 or 1 cycles.
    for (u64 start : {160u, 165u, 175u}) {
        Fixture f;
        f.write(start, kTcnt0, 0);
        f.write(start, kTstr, 1);
        EXPECT_EQ(f.deadline(0), 176u) << start;
        f.sched.advance_to(175);
        EXPECT_EQ(f.tmu.tcr[0] & kUnf, 0) << start;
        f.sched.advance_to(176);
        EXPECT_EQ(f.tmu.tcr[0] & kUnf, kUnf) << start;
    }
}

TEST(Tmu, UnderflowReloadsFromTcorAndRaisesOnlyWithUnie) {
    for (bool unie : {false, true}) {
        Fixture f;
        f.write(0, tcor_addr(1), 1000);
        f.write(0, tcnt_addr(1), 3);
        f.write(0, tcr_addr(1), unie ? kUnie : 0);
        f.write(0, kTstr, 2);
        f.sched.advance_to(63);
        EXPECT_FALSE(f.irq(1));
        f.sched.advance_to(64);  // 3, 2, 1, 0 at 16..48 is four counts; -1 at 64
        EXPECT_EQ(f.tmu.read(tcnt_addr(1), 4), 1000u);
        EXPECT_EQ(f.tmu.read(tcr_addr(1), 4) & kUnf, kUnf);
        EXPECT_EQ(f.irq(1), unie);
        // From 1000 it takes 1,000 counts to reach 0 and one more to underflow.
        EXPECT_EQ(f.deadline(1), 64u + 1001 * 16);
    }
}

TEST(Tmu, UnfIsClearedByWritingZeroOnly) {
    Fixture f;
    // UNF is still clear here, and the write keeps it only if it was already set.
    f.write(0, kTcr0, kUnf | kUnie);
    EXPECT_EQ(f.tmu.tcr[0], kUnie) << "writing 1 cannot set UNF";
    EXPECT_FALSE(f.irq(0));
    f.tmu.reload(0, -1);
    EXPECT_TRUE(f.irq(0));
    f.write(0, kTcr0, kUnf | kUnie);
    EXPECT_EQ(f.tmu.tcr[0], kUnf | kUnie) << "writing 1 keeps UNF";
    EXPECT_TRUE(f.irq(0));
    f.write(0, kTcr0, kUnie);
    EXPECT_EQ(f.tmu.tcr[0], kUnie);
    EXPECT_FALSE(f.irq(0)) << "clearing UNF withdraws the source";
}

TEST(Tmu, SettingUnieAfterUnderflowRaisesAtOnce) {
    Fixture f;
    f.write(0, kTcnt0, 0);
    f.write(0, kTstr, 1);
    f.sched.advance_to(16);
    EXPECT_EQ(f.tmu.tcr[0], kUnf);
    EXPECT_FALSE(f.irq(0));
    // TPSC stays the same, so this also shows that the interrupt is refreshed when the prescaler
    // does not change.
    f.write(20, kTcr0, kUnf | kUnie);
    EXPECT_TRUE(f.irq(0));
    f.write(20, kTcr0, kUnf);
    EXPECT_FALSE(f.irq(0)) << "clearing UNIE withdraws it";
}

TEST(Tmu, PrescalerChangeKeepsTheCount) {
    Fixture f;
    f.write(0, kTcnt0, 1000);
    f.write(0, kTstr, 1);
    EXPECT_EQ(f.read(1000, kTcnt0), 1000u - 62);  // 1000 / 16 = 62 counts
    f.write(1000, kTcr0, 2);                      // 256 cycles a count
    // 1000 >> 8 is 3, so the first count at the new rate comes at 4 * 256 = 1024.
    EXPECT_EQ(f.read(1000, kTcnt0), 938u);
    EXPECT_EQ(f.read(1023, kTcnt0), 938u);
    EXPECT_EQ(f.read(1024, kTcnt0), 937u);
    EXPECT_EQ(f.read(1024 + 256 * 10, kTcnt0), 927u);
    EXPECT_EQ(f.deadline(0), 1024u + 256 * 938) << "937 more counts to 0, one more to -1";
    f.write(5000, kTcr0, 7);  // TPSC 7 counts like TPSC 0
    EXPECT_EQ(f.tmu.shift[0], 4u);
    u32 c = f.read(5000, kTcnt0);
    EXPECT_EQ(f.read(5024, kTcnt0), c - 2) << "5008 and 5024";
}

TEST(Tmu, PrescalerTable) {
    const u32 cycles_per_count[8] = {16, 64, 256, 1024, 4096, 16, 16, 16};
    for (u32 tpsc = 0; tpsc < 8; ++tpsc) {
        Fixture f;
        f.write(0, tcr_addr(2), tpsc);
        f.write(0, tcnt_addr(2), 100);
        f.write(0, kTstr, 4);
        // Cycle t is the tenth edge: nine counts are gone just before it and ten at it.
        u64 t = 10 * u64{cycles_per_count[tpsc]};
        EXPECT_EQ(f.read(t - 1, tcnt_addr(2)), 91u) << tpsc;
        EXPECT_EQ(f.read(t, tcnt_addr(2)), 90u) << tpsc;
    }
}

TEST(Tmu, FarUnderflowWakesEveryTwoHundredMillionCycles) {
    Fixture f;
    // At 4,096 cycles a count, the underflow from 0xFFFFFFFF lies far beyond the longest wait, so
    // the event is armed for kMaxWait.
    f.write(0, kTcr0, 4);
    f.write(0, kTstr, 1);
    EXPECT_EQ(f.deadline(0), 200'000'000u);
    f.sched.advance_to(200'000'000);
    EXPECT_EQ(f.deadline(0), 400'000'000u);
    EXPECT_EQ(f.tmu.tcr[0] & kUnf, 0);
    // 200,000,000 is not a multiple of 4,096; the early wake leaves the count right because it
    // comes from the clock.
    EXPECT_EQ(f.tmu.counter(0), 0xFFFFFFFFll - 200'000'000 / 4096);
    f.sched.advance_to(400'000'000);
    EXPECT_EQ(f.deadline(0), 600'000'000u);
    EXPECT_EQ(f.tmu.counter(0), 0xFFFFFFFFll - 400'000'000 / 4096);
}

TEST(Tmu, StopFreezesAndRestartContinues) {
    Fixture f;
    f.write(0, kTcnt0, 500);
    f.write(0, kTstr, 1);
    EXPECT_EQ(f.read(160, kTcnt0), 490u);
    // Cycle 170 is 10 cycles into a period, and that part is dropped: only whole counts are kept.
    f.write(170, kTstr, 0);
    EXPECT_EQ(f.deadline(0), sched::kNever);
    EXPECT_EQ(f.read(100'000, kTcnt0), 490u);
    f.write(100'007, kTcnt0, 300);  // a stopped channel takes the write as it is
    EXPECT_EQ(f.read(200'000, kTcnt0), 300u);
    // This is 5 cycles into a period, since 200,000 is a multiple of 16, so the first count comes
    // after 11 cycles.
    f.write(200'005, kTstr, 1);
    EXPECT_EQ(f.read(200'015, kTcnt0), 300u);
    EXPECT_EQ(f.read(200'016, kTcnt0), 299u);
}

TEST(Tmu, TcntReadAtUnderflowBeforeItsEventRuns) {
    // An event registered before the timers and due at the same cycle runs first.
    sched::Scheduler sched;
    u32 seen = 0, unf = 0;
    Tmu* tmu_ptr = nullptr;
    // Captures tmu_ptr by reference, as the Tmu does not exist yet; this event must be added first
    // to come first at cycle 16.
    int early = sched.add("early", [&](u64, u64) {
        // The count is -1 here, so this read performs the reload.
        seen = tmu_ptr->read(kTcnt0, 4);
        unf = tmu_ptr->tcr[0] & kUnf;
    });
    Intc intc;
    Tmu tmu(sched, intc);
    tmu_ptr = &tmu;
    tmu.write(tcor_addr(0), 1000, 4);
    tmu.write(kTcnt0, 0, 4);
    tmu.write(kTcr0, kUnie, 4);
    tmu.write(kTstr, 1, 4);
    sched.request(early, 16);
    sched.advance_to(16);
    EXPECT_EQ(seen, 1000u);
    EXPECT_EQ(unf, kUnf);
    EXPECT_EQ(sched.deadlines[tmu.events[0]], 16u + 1001 * 16) << "its event only re-armed";
    EXPECT_EQ(tmu.read(kTcnt0, 4), 1000u);
}

TEST(Tmu, CountCaughtAtMinusOneIsProcessedAtOnce) {
    // An event registered before the timers acts at the underflow cycle, before the timer's own
    // event: the channel is left at -1 with its underflow unprocessed. Whatever re-arms it next
    // must process that underflow at once, not 200,000,000 cycles later.
    struct Case {
        const char* what;
        u32 addr_at_16;  // written by the early event at cycle 16
        u32 value_at_16;
        u64 resume_at;  // then TSTR = 1 here (0: not stopped)
        u64 next_underflow;
    };
    // Off the grid, the first count after the reload is shortened. Cycle 16 is 16 into a 64-cycle
    // period, so the wait is 1001 * 64 - 16. Cycle 1003 is 5 before the edge at 1008, where the
    // count becomes 999, leaving 1,000 counts of 16.
    const Case cases[] = {
        {"prescaler change off the new grid", kTcr0, kUnie | 1, 0, 16 + 1001 * 64 - 16},
        {"prescaler change on the new grid", kTcr0, kUnie | 7, 0, 16 + 1001 * 16},
        {"stopped, restarted off the grid", kTstr, 0, 1003, 1008 + 1000 * 16},
        {"stopped, restarted on the grid", kTstr, 0, 1008, 1008 + 1001 * 16},
    };
    for (const auto& c : cases) {
        sched::Scheduler sched;
        Tmu* tmu_ptr = nullptr;
        int early =
            sched.add("early", [&](u64, u64) { tmu_ptr->write(c.addr_at_16, c.value_at_16, 4); });
        Intc intc;
        Tmu tmu(sched, intc);
        tmu_ptr = &tmu;
        tmu.write(tcor_addr(0), 1000, 4);
        tmu.write(kTcnt0, 0, 4);
        tmu.write(kTcr0, kUnie, 4);
        tmu.write(kTstr, 1, 4);
        sched.request(early, 16);
        u64 t = 16;
        sched.advance_to(t);
        if (c.resume_at != 0) {
            // counter() only computes the value; a TCNT read would process the underflow and hide
            // it.
            EXPECT_EQ(tmu.counter(0), -1) << c.what;
            t = c.resume_at;
            sched.advance_to(t);
            tmu.write(kTstr, 1, 4);
            // Re-arming with a negative count makes the event due at the current cycle.
            EXPECT_EQ(sched.deadlines[tmu.events[0]], t) << c.what;
            sched.advance_to(t);
        }
        EXPECT_EQ(tmu.tcr[0] & kUnf, kUnf) << c.what;
        EXPECT_TRUE((intc.pending >> static_cast<u32>(Irq::Tuni0)) & 1) << c.what;
        EXPECT_EQ(tmu.counter(0), 1000) << c.what;
        EXPECT_EQ(sched.deadlines[tmu.events[0]], c.next_underflow) << c.what;
    }
}

TEST(Tmu, LateUnderflowReloadsWithoutCountingLostOnes) {
    Fixture f;
    f.write(0, tcor_addr(0), 1000);
    f.write(0, kTcnt0, 0);
    f.write(0, kTstr, 1);
    f.sched.now = 16 * 5;  // as if the catch-up had been skipped: the count is -5
    EXPECT_EQ(f.tmu.counter(0), -5);
    // The reload to 1000 belongs to cycle 16, and four more counts have passed since: 1000 - 4.
    EXPECT_EQ(f.tmu.read(kTcnt0, 4), 996u);
    EXPECT_EQ(f.tmu.tcr[0] & kUnf, kUnf);
    // More than a whole period lost: the channel restarts from 0.
    f.write(100, tcor_addr(0), 10);
    f.tmu.reload(0, -5000);
    EXPECT_EQ(f.tmu.counter(0), 0);
    // With TCOR 10 a period is 11 counts, so -11 lands exactly on 0 and -10 on 1.
    f.tmu.reload(0, -11);
    EXPECT_EQ(f.tmu.counter(0), 0);
    f.tmu.reload(0, -10);
    EXPECT_EQ(f.tmu.counter(0), 1);
}

TEST(Tmu, RegisterWindow) {
    Fixture f;
    f.write(0, kTocr, 0xFF);
    EXPECT_EQ(f.read(0, kTocr), 1u);
    f.write(0, kTstr, 0xF8);
    EXPECT_EQ(f.read(0, kTstr), 0u);
    f.write(0, tcor_addr(1), 0x12345678);
    EXPECT_EQ(f.read(0, tcor_addr(1)), 0x12345678u);
    // All bits are written, yet UNF stays 0 because it was clear, and ICPF is kept on channel 2
    // only.
    f.write(0, tcr_addr(0), 0xFFFF);
    f.write(0, tcr_addr(1), 0xFFFF);
    f.write(0, tcr_addr(2), 0xFFFF);
    EXPECT_EQ(f.read(0, tcr_addr(0)), 0x00FFu);
    EXPECT_EQ(f.read(0, tcr_addr(1)), 0x00FFu);
    EXPECT_EQ(f.read(0, tcr_addr(2)), 0x02FFu);
    EXPECT_EQ(f.tmu.tcr[2] & kIcpf, kIcpf);
    f.write(0, kTcpr2, 0x1234);
    EXPECT_EQ(f.read(0, kTcpr2), 0u);
    // Misaligned, past the last register, or below the base, where the offset wraps around: none
    // of them matches a register.
    for (u32 addr : {0xFFD80001u, 0xFFD8000Eu, 0xFFD80030u, 0xFFD80100u, 0xFFD7FFFCu}) {
        f.write(0, addr, 0xFFFFFFFF);
        EXPECT_EQ(f.read(0, addr), 0u) << std::hex << addr;
    }
    EXPECT_EQ(f.read(0, kTcnt0), 0xFFFFFFFFu);
    EXPECT_EQ(f.read(0, tcor_addr(1)), 0x12345678u);
}

// The truth for the lazy arithmetic: a timer unit that visits every count.
struct BruteTmu {
    u64 now = 0;
    u32 tcor[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    u32 count[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    u16 tcr[3] = {};
    bool run[3] = {};
    bool irq[3] = {};
    u64 underflows = 0;

    // Kept apart from the timer's own table, so an error there shows up as a mismatch.
    static u32 shift(u16 tcr) {
        u32 tpsc = tcr & 7u;
        return tpsc <= 4 ? 4 + 2 * tpsc : 4;
    }
    void advance(u64 t) {
        for (u32 ch = 0; ch < 3; ++ch) {
            if (!run[ch]) continue;
            u64 step = u64{1} << shift(tcr[ch]);
            // Visits the multiples of step after now, up to and including t: from 100 with step
            // 16, the first is 112. It must run before a register changes, so that the old rate
            // and run bits apply up to t.
            for (u64 c = (now / step + 1) * step; c <= t; c += step) tick(ch);
        }
        now = t;
    }
    void tick(u32 ch) {
        // Zero lasts a whole count before the reload, so a period is TCOR + 1 counts.
        if (count[ch] == 0) {
            ++underflows;
            count[ch] = tcor[ch];
            tcr[ch] |= kUnf;
            irq[ch] = (tcr[ch] & kUnie) != 0;
        } else {
            --count[ch];
        }
    }
    void write_tcr(u32 ch, u32 v) {
        u32 mask = ch == 2 ? 0x02FF : 0x00FF;
        // No adjustment of the count is needed: the new rate applies from the next advance.
        tcr[ch] = static_cast<u16>((v & tcr[ch] & kUnf) | (v & mask));
        irq[ch] = (tcr[ch] & kUnf) && (tcr[ch] & kUnie);
    }
};

TEST(Tmu, LazyCountingMatchesTickByTickModel) {
    constexpr int kSequences = 400;
    constexpr int kOps = 250;
    u64 underflows = 0, reads = 0;
    for (int seq = 0; seq < kSequences; ++seq) {
        // Seeded by the sequence number, so a failing sequence can be replayed by itself.
        std::mt19937_64 rng(static_cast<u64>(seq) * 7919 + 1);
        auto below = [&](u64 n) { return std::uniform_int_distribution<u64>(0, n - 1)(rng); };
        Fixture f;
        BruteTmu b;
        // Half the sequences run across cycle 2^40 (an hour and a half of guest time), so the
        // arithmetic can lean neither on a small clock nor on its low 32 bits.
        u64 t = seq % 2 == 1 ? (u64{1} << 40) - below(800'000) : below(5000);
        std::ostringstream trail;
        for (int op = 0; op < kOps; ++op) {
            u64 r = below(100);
            // Mostly short steps, which land on and around edges; a step may be 0, putting two
            // operations on one cycle. The rare long ones let many periods pass at once.
            t += r < 70 ? below(64) : r < 97 ? below(6000) : below(150'000);
            b.advance(t);
            f.sched.advance_to(t);
            u32 ch = static_cast<u32>(below(3));
            u32 kind = static_cast<u32>(below(7));
            u32 v = 0;
            switch (kind) {
                case 0:
                    v = static_cast<u32>(below(8));
                    f.tmu.write(kTstr, v, 4);
                    for (u32 c = 0; c < 3; ++c) b.run[c] = (v >> c) & 1;
                    break;
                case 1:
                    // Small counts make underflows frequent; one write in 20 on average takes any
                    // 32-bit value.
                    v = below(20) == 0 ? static_cast<u32>(rng()) : static_cast<u32>(below(12));
                    f.tmu.write(tcnt_addr(ch), v, 4);
                    b.count[ch] = v;
                    break;
                case 2:
                    // Includes 0, where each count is an underflow.
                    v = static_cast<u32>(below(8));
                    f.tmu.write(tcor_addr(ch), v, 4);
                    b.tcor[ch] = v;
                    break;
                case 3:
                    // ICPF is offered to all channels but may stick on channel 2 only, and UNF may
                    // survive but not be set.
                    v = static_cast<u32>(below(8)) | (below(2) ? kUnie : 0) |
                        (below(2) ? kUnf : 0) | (below(4) == 0 ? kIcpf : 0);
                    f.tmu.write(tcr_addr(ch), v, 4);
                    b.write_tcr(ch, v);
                    break;
                case 4:
                case 5: {
                    u32 got = f.tmu.read(tcnt_addr(ch), 4);
                    ++reads;
                    ASSERT_EQ(got, b.count[ch]) << "TCNT" << ch << " read, sequence " << seq
                                                << " op " << op << " cycle " << t << "\n"
                                                << trail.str();
                    break;
                }
                default: {
                    u32 got = f.tmu.read(tcr_addr(ch), 4);
                    ASSERT_EQ(got, b.tcr[ch])
                        << "TCR" << ch << " read, sequence " << seq << " op " << op << "\n"
                        << trail.str();
                    break;
                }
            }
            // Added after the operation, so a read that fails above is named in its message and
            // not in the trail.
            trail << "  @" << t << " kind " << kind << " ch " << ch << " value " << v << "\n";
            for (u32 c = 0; c < 3; ++c) {
                // Compared as signed values, so a count left below zero after the catch-up fails
                // too.
                ASSERT_EQ(f.tmu.counter(c), i64{b.count[c]})
                    << "count " << c << ", sequence " << seq << " op " << op << "\n"
                    << trail.str();
                ASSERT_EQ(f.tmu.tcr[c], b.tcr[c])
                    << "TCR" << c << ", sequence " << seq << " op " << op << "\n"
                    << trail.str();
                ASSERT_EQ(f.irq(c), b.irq[c])
                    << "source " << c << ", sequence " << seq << " op " << op << "\n"
                    << trail.str();
                ASSERT_EQ(f.deadline(c) == sched::kNever, !b.run[c])
                    << "armed while running only, channel " << c;
            }
        }
        underflows += b.underflows;
    }
    // The sequences must really exercise the reloads, not just count down from 0xFFFFFFFF.
    EXPECT_GT(underflows, 100'000u);
    // About two operations in seven are TCNT reads, some 28,000 of the 100,000.
    EXPECT_GT(reads, 10'000u);
}

}  // namespace
}  // namespace vesta::sh4
