/*
 * Drives the scheduler by hand with small cycle counts and compares what ran with an expected log.
 * Fixture wraps each callable so that it logs its name, the time and its lateness, then runs an
 * optional follow-up, which is where tests re-arm events, nest advances or throw. Simulated time
 * makes the expected values exact; only the profiling test depends on host time.
 */
#include "sched/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesta::sched {
namespace {

// The defaulted equality lets whole logs be compared as vectors, order included.
struct Call {
    std::string name;
    u64 now;
    u64 late;
    bool operator==(const Call&) const = default;
};

// A scheduler whose events append what they saw to one log.
struct Fixture {
    Scheduler s;
    std::vector<Call> log;
    int add(const std::string& name, std::function<void(u64)> then = {}) {
        // The callable keeps a pointer to this Fixture, so the Fixture must not be copied or moved
        // once events are added.
        return s.add(name, [this, name, then](u64 now, u64 late) {
            // Logged before the follow-up, so a nested run appears after its caller and a throwing
            // callable still leaves an entry.
            log.push_back({name, now, late});
            if (then) then(now);
        });
    }
};

TEST(Scheduler, StartsEmpty) {
    Scheduler s;
    EXPECT_FALSE(s.profile);
    EXPECT_EQ(s.depth, 0);
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.now, 0u);
    EXPECT_EQ(s.next_deadline(), kNever);
    s.advance_to(500);
    EXPECT_EQ(s.now, 500u);
    EXPECT_EQ(s.next_deadline(), kNever);
}

TEST(Scheduler, AddReturnsIndexAndStartsDisarmed) {
    Fixture f;
    EXPECT_EQ(f.add("a"), 0);
    EXPECT_EQ(f.add("b"), 1);
    ASSERT_EQ(f.s.events.size(), 2u);
    EXPECT_EQ(f.s.events[1].name, "b");
    EXPECT_EQ(f.s.deadlines, (std::vector<u64>{kNever, kNever}));
    EXPECT_EQ(f.s.next_deadline(), kNever);
    f.s.advance_to(1'000'000);
    EXPECT_TRUE(f.log.empty());
}

TEST(Scheduler, RunsInDeadlineOrderLowestIdOnTies) {
    Fixture f;
    int a = f.add("a"), b = f.add("b"), c = f.add("c"), d = f.add("d");
    // Armed in reverse id order, so b running before c at 20 comes from their ids and not from the
    // order of the requests.
    f.s.request(d, 10);
    f.s.request(c, 20);
    f.s.request(b, 20);
    f.s.request(a, 30);
    EXPECT_EQ(f.s.next_deadline(), 10u);
    f.s.advance_to(25);
    EXPECT_EQ(f.log, (std::vector<Call>{{"d", 10, 0}, {"b", 20, 0}, {"c", 20, 0}}));
    // Time ends at the target, not at 20, the last deadline that ran.
    EXPECT_EQ(f.s.now, 25u);
    EXPECT_EQ(f.s.next_deadline(), 30u);
}

TEST(Scheduler, DeadlineAtTRunsAndOneLaterDoesNot) {
    Fixture f;
    int a = f.add("a"), b = f.add("b");
    f.s.request(a, 100);
    f.s.request(b, 101);
    f.s.advance_to(100);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 100, 0}}));
    EXPECT_EQ(f.s.deadlines[static_cast<std::size_t>(a)], kNever);
    EXPECT_EQ(f.s.next_deadline(), 101u);
}

TEST(Scheduler, RequestCountsFromSchedulerTimeAndReplaces) {
    Fixture f;
    int a = f.add("a");
    f.s.advance_to(100);
    // The clock stands at 100, so a delay of 5 gives 105 and the later delay of 50 gives 150.
    f.s.request(a, 5);
    EXPECT_EQ(f.s.next_deadline(), 105u);
    f.s.request(a, 50);  // replaces, does not add
    EXPECT_EQ(f.s.next_deadline(), 150u);
    // The CPU may be far ahead; the delay still counts from the scheduler's own time.
    f.s.advance_to(1000);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 150, 0}}));
    // kNever is stored as it is, not added to the current time.
    f.s.request(a, kNever);
    EXPECT_EQ(f.s.next_deadline(), kNever);
    f.s.request(a, 7);
    f.s.request(a, kNever);
    f.s.advance_to(5000);
    EXPECT_EQ(f.log.size(), 1u);
}

TEST(Scheduler, AdvanceBackwardsRunsNothing) {
    Fixture f;
    int a = f.add("a");
    f.s.advance_to(200);
    f.s.request(a, 0);  // due at 200
    // The deadline of 200 lies past this target, so nothing runs, and the clock stays at 200
    // instead of going back.
    f.s.advance_to(150);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.s.now, 200u);
    f.s.advance_to(200);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 200, 0}}));
}

TEST(Scheduler, PeriodicEventFallsOnExactGrid) {
    Fixture f;
    // Declared before add so that the lambda can capture it by reference; the real id is in place
    // before the first run reads it.
    int tick = 0;
    tick = f.add("tick", [&](u64) { f.s.request(tick, 7); });
    f.s.request(tick, 7);
    // Each run sees the clock at its own deadline, so re-arming by 7 from 7 gives 14, then 21 and
    // 28. The next, 35, is past 30 and stays armed.
    f.s.advance_to(30);
    EXPECT_EQ(f.log, (std::vector<Call>{
                         {"tick", 7, 0}, {"tick", 14, 0}, {"tick", 21, 0}, {"tick", 28, 0}}));
    EXPECT_EQ(f.s.next_deadline(), 35u);
}

TEST(Scheduler, RequestZeroFromOwnCallableRunsAgainInSameAdvance) {
    Fixture f;
    int runs = 0;
    int a = 0;
    a = f.add("a", [&](u64) {
        // A delay of 0 sets the deadline to the current time, which is still due, so the loop
        // picks the event again. Without the limit of three, advance_to would not return.
        if (++runs < 3) f.s.request(a, 0);
    });
    f.s.request(a, 10);
    f.s.advance_to(10);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 10, 0}, {"a", 10, 0}, {"a", 10, 0}}));
}

TEST(Scheduler, CallableArmsAnotherEventDueWithinSameAdvance) {
    Fixture f;
    int b = f.add("b");
    // Runs with the clock at 10, so b falls due at 13, exactly the target. The scan that follows
    // finds b although its id is lower than a's.
    int a = f.add("a", [&](u64) { f.s.request(b, 3); });
    f.s.request(a, 10);
    f.s.advance_to(13);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 10, 0}, {"b", 13, 0}}));
}

TEST(Scheduler, LateIsNowMinusDeadlineWhenSetBelowNow) {
    // Only direct manipulation of the deadlines can put one below `now`.
    Fixture f;
    int a = f.add("a");
    f.s.advance_to(100);
    // Written directly because a request counts forward from the clock, now at 100. The run is
    // then 100 - 60 = 40 cycles late and still sees 100 as the time.
    f.s.deadlines[static_cast<std::size_t>(a)] = 60;
    f.s.advance_to(100);
    EXPECT_EQ(f.log, (std::vector<Call>{{"a", 100, 40}}));
    EXPECT_EQ(f.s.now, 100u);
}

TEST(Scheduler, NestedAdvanceRunsWhatElseIsDue) {
    Fixture f;
    int depth_in_inner = -1;
    int inner = f.add("inner", [&](u64) { depth_in_inner = f.s.depth; });
    // Called with the clock at 10, the nested advance has target 15 and runs inner at 12 before
    // outer returns, although the first target was only 11.
    int outer = f.add("outer", [&](u64 now) { f.s.advance_to(now + 5); });
    f.s.request(outer, 10);
    f.s.request(inner, 12);
    f.s.advance_to(11);
    EXPECT_EQ(f.log, (std::vector<Call>{{"outer", 10, 0}, {"inner", 12, 0}}));
    EXPECT_EQ(depth_in_inner, 2);
    EXPECT_EQ(f.s.depth, 0);
    EXPECT_EQ(f.s.now, 15u);  // the nested call moved time on past the outer target
}

TEST(Scheduler, ThrowingCallableRestoresDepthAndStaysDisarmed) {
    Fixture f;
    int later = f.add("later");
    int boom = f.add("boom", [](u64) { throw std::runtime_error("stop"); });
    f.s.request(boom, 10);
    f.s.request(later, 20);
    f.s.profile = true;
    // The exception skips the final move to the target, so the clock stays at 10. Unwinding still
    // runs the scope's destructor, which books the call and lowers the depth.
    EXPECT_THROW(f.s.advance_to(30), std::runtime_error);
    EXPECT_EQ(f.s.depth, 0);
    EXPECT_EQ(f.s.now, 10u);
    EXPECT_EQ(f.s.deadlines[static_cast<std::size_t>(boom)], kNever);
    EXPECT_EQ(f.s.events[static_cast<std::size_t>(boom)].calls, 1u);
    // The rest is still due and runs at the next catch-up.
    f.s.advance_to(30);
    EXPECT_EQ(f.log, (std::vector<Call>{{"boom", 10, 0}, {"later", 20, 0}}));
}

TEST(Scheduler, EmptyCallableIsAnError) {
    Scheduler s;
    // Registration accepts an empty callable; std::function throws only when the event comes due
    // and is called.
    int a = s.add("empty", {});
    s.request(a, 1);
    EXPECT_THROW(s.advance_to(1), std::bad_function_call);
    EXPECT_EQ(s.depth, 0);
}

TEST(Scheduler, ProfilesOutermostCallablesOnly) {
    Fixture f;
    int inner =
        f.add("inner", [](u64) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    int outer = f.add("outer", [&](u64 now) { f.s.advance_to(now + 1); });
    int plain = f.add("plain");
    f.s.request(outer, 10);
    f.s.request(inner, 11);
    f.s.request(plain, 5);
    f.s.advance_to(5);  // not profiled yet
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.s.events[static_cast<std::size_t>(plain)].calls, 0u);
    EXPECT_EQ(f.s.events[static_cast<std::size_t>(plain)].total_ns, 0u);
    f.s.profile = true;
    // Outer starts at depth 0 and is timed. Its nested advance to 11 starts inner at depth 1, so
    // inner gets neither a call count nor time of its own.
    f.s.advance_to(20);
    const auto& o = f.s.events[static_cast<std::size_t>(outer)];
    const auto& i = f.s.events[static_cast<std::size_t>(inner)];
    EXPECT_EQ(o.calls, 1u);
    EXPECT_EQ(i.calls, 0u);
    EXPECT_EQ(i.total_ns, 0u);
    // The nested callable's time is inside the outer one's.
    EXPECT_GE(o.total_ns, 2'000'000u);
    EXPECT_EQ(f.log.size(), 3u);
}

}  // namespace
}  // namespace vesta::sched
