// Countdown delay loops under a timer: translated code skips the turns of a DT + BF loop that
// end before the next poll, so every poll must still come at the same cycle, at the same pc,
// with the same registers as when the interpreter runs each turn, and a timer that changes the
// guest state leaves the same state behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sh4recomp/tests/differential.h"

namespace vesta::recomp::test {
namespace {

struct Poll {
    u32 pc;
    u64 cycles;
    u32 r2, r4, r5, r7, t;
    bool operator==(const Poll&) const = default;
};

// A timer: each poll is recorded, changes r6 as an interrupt handler would, and sets the next
// deadline `period` cycles on (plus a drift of 0 to `drift` - 1 that changes from poll to poll,
// so that polls land at every phase of a turn).
class Timer : public sh4::Hooks {
  public:
    Timer(u64 period, u64 drift) : period_(period), drift_(drift) { sh4::set_hooks(this); }
    ~Timer() override { sh4::set_hooks(nullptr); }
    void on_poll(sh4::Ctx& ctx, Memory&) override {
        polls.push_back({ctx.pc, ctx.cycles, ctx.r[2], ctx.r[4], ctx.r[5], ctx.r[7], ctx.t});
        ctx.r[6] = ctx.r[6] * 3 + static_cast<u32>(ctx.cycles);
        ctx.deadline = period_ == 0 ? sched::kNever
                                    : ctx.cycles + period_ + (drift_ ? polls.size() % drift_ : 0);
    }
    void on_trapa(sh4::Ctx&, Memory&, u32) override {}
    void on_rte(sh4::Ctx&, Memory&) override {}
    void on_untranslated(sh4::Ctx&, Memory&, u32) override {}
    void on_resume(sh4::Ctx&, Memory&, u32) override {}
    bool in_exception_frame() const override { return false; }
    std::vector<Poll> polls;

  private:
    u64 period_, drift_;
};

struct Case {
    const char* name;
    u64 first_deadline;
    u64 period;  // 0: the timer fires once at most
    u64 drift;
    size_t min_polls;
};

const Case kCases[] = {
    {"a timer every cycle", 1, 1, 0, 100000},
    {"a timer every 2 cycles", 1, 2, 0, 100000},
    {"a prime period", 500, 997, 0, 500},
    {"a period that drifts", 40, 300, 7, 1000},
    {"a period longer than the short loops", 5000, 4093, 0, 100},
    {"a deadline already passed, then none", 0, 0, 0, 1},
    {"no deadline: every loop runs out", sched::kNever, 0, 0, 0},
};

TEST(Countdown, PollsComeAtTheSameCyclesWithTheSameState) {
    for (const Case& k : kCases) {
        std::vector<Poll> polls[2];
        static Outcome o[2];
        for (int translated = 0; translated < 2; ++translated) {
            Timer timer(k.period, k.drift);
            prepare(o[translated], VESTA_DIFF_IMAGE, 1);
            o[translated].ctx.deadline = k.first_deadline;
            if (translated)
                run_translated(o[translated]);
            else
                run_interpreted(o[translated]);
            polls[translated] = std::move(timer.polls);
        }
        const Outcome& tr = o[1];
        const Outcome& in = o[0];
        EXPECT_EQ(tr.error, "") << k.name;
        EXPECT_EQ(compare(tr, in), "") << k.name;
        ASSERT_EQ(polls[1].size(), polls[0].size()) << k.name;
        for (size_t i = 0; i < polls[0].size(); ++i) {
            const Poll& a = polls[1][i];
            const Poll& b = polls[0][i];
            ASSERT_EQ(a, b) << k.name << ": poll " << i << " translated at pc 0x" << std::hex
                            << a.pc << " cycle " << std::dec << a.cycles << " r4 " << a.r4
                            << ", interpreted at pc 0x" << std::hex << b.pc << " cycle " << std::dec
                            << b.cycles << " r4 " << b.r4;
        }
        EXPECT_GE(polls[0].size(), k.min_polls) << k.name << ": the timer came too rarely";
        // Eleven loops, each storing four words.
        EXPECT_EQ(in.ctx.r[0], 44u) << k.name;
    }
}

}  // namespace
}  // namespace vesta::recomp::test
