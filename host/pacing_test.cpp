// Pacing and display sync: the schedule of presents, the guest's period, the wake budget and
// the end-of-run lines.
#include "host/pacing.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesta::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Times are counts from the clock's epoch, so the tests can place the previous target and now at
// exact distances without reading the real clock.
PaceTime at_ns(i64 ns) {
    return PaceTime(nanoseconds(ns));
}

TEST(Pacing, NextTargetFollowsTheGuestPeriod) {
    const PaceTime now = at_ns(10'000'000'000);
    // The first blank paces nothing: the target is now.
    EXPECT_EQ(next_pace_target(PaceTime{}, now, 1.0 / 60, 1.0), now);
    // A guest 3,333,333 cycles apart is presented every 16,666,665 ns.
    const double p = 3'333'333 / kCyclesPerSecond;
    // The previous target is 10 ms before now. Adding one period to it gives a time about 6.67 ms
    // ahead of now: the step starts at the previous target, so a late wake does not shift the
    // schedule.
    const PaceTime prev = at_ns(9'990'000'000);
    EXPECT_EQ(next_pace_target(prev, now, p, 1.0) - prev, nanoseconds(16'666'665));
    // Bent by a clock ratio above 1, frames come sooner.
    EXPECT_EQ(next_pace_target(prev, now, 0.02, 1.25) - prev, nanoseconds(16'000'000));
    // More than 50 ms late restarts from now; exactly 50 ms late does not.
    EXPECT_EQ(next_pace_target(at_ns(9'900'000'000), now, 0.0499, 1.0), now);
    // 9.93 s plus 20 ms is 9.95 s, exactly 50 ms behind now, so the late target is kept and the
    // schedule can catch up.
    EXPECT_EQ(next_pace_target(at_ns(9'930'000'000), now, 0.02, 1.0), at_ns(9'950'000'000));
    EXPECT_EQ(next_pace_target(at_ns(9'800'000'000), now, 0.15, 1.0), at_ns(9'950'000'000));
    // One microsecond less of period puts the target at 9.949999 s, 50.001 ms late, which is
    // enough to restart from now.
    EXPECT_EQ(next_pace_target(at_ns(9'800'000'000), now, 0.149999, 1.0), now);
}

TEST(Pacing, GuestPeriodIsSmoothed) {
    DisplaySync s;
    // The first call has no earlier count to subtract, so it only records the counter; the zero
    // means that no period was measured.
    EXPECT_EQ(note_guest_period(s, 1'000'000), 0.0) << "no previous blank";
    EXPECT_EQ(s.guest_period, 0.0);
    EXPECT_DOUBLE_EQ(note_guest_period(s, 4'333'333), 3'333'333 / 2e8);
    // The first measured period is stored whole. Blending it with the initial zero would start the
    // average far too low.
    EXPECT_DOUBLE_EQ(s.guest_period, 3'333'333 / 2e8);
    // The call returns the raw interval, 4,000,000 cycles or 20 ms, while the stored period moves
    // only a twentieth of the way towards it.
    EXPECT_DOUBLE_EQ(note_guest_period(s, 8'333'333), 0.02);
    EXPECT_DOUBLE_EQ(s.guest_period, 0.95 * 3'333'333 / 2e8 + 0.05 * 0.02);
    EXPECT_EQ(note_guest_period(s, 8'333'333), 0.0) << "the counter did not move";
    EXPECT_EQ(s.last_cycles, 8'333'333u);
}

TEST(Pacing, RatesMatchWithinHalfAPercent) {
    EXPECT_TRUE(rates_match(59.94, 59.95));
    EXPECT_TRUE(rates_match(60.0, 59.94));
    EXPECT_FALSE(rates_match(60.0, 50.0));
    // A difference of 0.31 Hz on 60 Hz is about 0.52 %, just outside the tolerance; 60 against
    // 59.94 is about 0.1 %.
    EXPECT_FALSE(rates_match(60.31, 60.0));
    EXPECT_FALSE(rates_match(60.0, 0.0));
}

TEST(Pacing, WakeBudget) {
    DisplaySync s;
    const nanoseconds period(16'666'667);
    // No samples: 10 ms plus the pad.
    EXPECT_EQ(s.budget(period), nanoseconds(11'000'000));
    // The largest of these samples, 4.25 ms, plus the 1 ms pad gives 5.25 ms.
    s.host_ms = {2.5f, 4.25f, 3.0f};
    EXPECT_EQ(s.budget(period), nanoseconds(5'250'000));
    // Never more than the period less the margin and 1 ms.
    s.host_ms.push_back(30.0f);
    // The 30 ms sample alone would ask for 31 ms, longer than the whole period. The cap is
    // 16.666667 - 3 - 1 = 12.666667 ms.
    EXPECT_EQ(s.budget(period), nanoseconds(12'666'667));
    // Only the last 60 samples count.
    for (int i = 0; i < 60; ++i) s.host_ms.push_back(1.0f);
    // Sixty new samples push the 30 ms one out of the window, leaving 1 ms plus the pad.
    EXPECT_EQ(s.budget(period), nanoseconds(2'000'000));
}

TEST(Pacing, ReportNeedsTenFrames) {
    Pacing p;
    for (int i = 0; i < 9; ++i) p.frame_ms.push_back(16.0f);
    EXPECT_EQ(p.report(), "");
    p.frame_ms.push_back(16.0f);
    EXPECT_NE(p.report(), "");
}

TEST(Pacing, ReportLines) {
    Pacing p;
    // The values 1 to 100 make the counts easy to check: 21 to 100 are the 80 over 20 ms, and 34
    // to 100 are the 67 over the long-frame mark.
    for (int i = 1; i <= 100; ++i) p.frame_ms.push_back(float(i));
    p.sleeps = 4;
    p.overshoot_total_ms = 2.0;
    p.overshoot_max_ms = 1.25;
    // The p50 of these ten values is one of the samples, 5.00, and not the 4.50 halfway between
    // the middle two.
    for (int i = 0; i < 10; ++i) p.input_age_ms.push_back(float(i));
    // The late-frame figures are rounded to whole numbers, not cut off: 25.4 prints as 25 and 12.6
    // as 13.
    p.late_frames.push_back({7, 25.4f, 3, 2, 12.6f, 4.4f});
    p.late_frames.push_back({9, 40.0f, 0, 0, 0.0f, 0.0f});
    EXPECT_EQ(p.report(),
              "pacing: 100 frames, mean 50.50 ms, p50 50.00 p95 95.00 p99 99.00 max 100.0 ms, 80 "
              "over 20 ms, 67 over 33 ms; sleep overshoot mean 0.50 max 1.25 ms (4 sleeps)\n"
              "pacing: input age at present (pads read -> frame presented): mean 4.50 ms, p50 "
              "5.00 p95 8.00 max 9.0 ms\n"
              "pacing: late frames (guest frame: ms, textures decoded, pipelines made, render ms, "
              "of which texture decode ms): 7:25/3t/2p/13r/4d 9:40/0t/0p/0r/0d\n");
}

TEST(Pacing, ThirtyThreePointFourIsTheLongFrameMark) {
    Pacing p;
    // As a float, 33.4 is slightly above the double 33.4, so these ten stay uncounted only if the
    // mark is compared at float precision.
    for (int i = 0; i < 10; ++i) p.frame_ms.push_back(33.4f);
    p.frame_ms.push_back(33.41f);
    EXPECT_NE(p.report().find(", 11 over 20 ms, 1 over 33 ms;"), std::string::npos) << p.report();
}

TEST(Pacing, SampleListsStopGrowing) {
    // The list starts one short of its limit: the first sample fills it and the second is dropped,
    // so a full list keeps its oldest samples.
    std::vector<float> v(kMaxPaceSamples - 1, 1.0f);
    add_sample(v, 2.0f);
    add_sample(v, 3.0f);
    EXPECT_EQ(v.size(), kMaxPaceSamples);
    EXPECT_EQ(v.back(), 2.0f);
}

TEST(Pacing, SleptCountsItsOvershoot) {
    Pacing p;
    // A wake time already 3 ms past gives a known lower bound without sleeping. There is no upper
    // bound to test, as the machine may delay the call.
    const PaceTime wake = PaceClock::now() - milliseconds(3);
    p.slept(wake);
    EXPECT_EQ(p.sleeps, 1u);
    EXPECT_GE(p.overshoot_total_ms, 3.0);
    EXPECT_EQ(p.overshoot_max_ms, p.overshoot_total_ms);
}

TEST(DisplaySyncReport, Lines) {
    DisplaySync s;
    EXPECT_EQ(s.report(), "");
    s.enabled = true;
    s.guest_period = 1.0 / 59.94;
    s.display_hz = 60.0;
    // This ratio brings the guest to 59.994 Hz, just under the display's 60; 59.994 / 59.94 prints
    // as 1.00090.
    s.clock_ratio = 60.0 * 0.9999 / 59.94;
    // The five counters hold different values, so two of them swapped in the report would fail the
    // comparison.
    s.at_display_rate = 5;
    s.at_guest_rate = 7;
    s.locked = 3;
    s.late = 1;
    s.reaimed = 2;
    for (int i = 0; i < 20; ++i) s.present_vs_aim_ms.push_back(float(i) / 10.0f);
    for (int i = 0; i < 10; ++i) s.host_ms.push_back(float(i));
    EXPECT_EQ(s.report(),
              "display sync: 5 frames at the display's rate (60.000 Hz display, guest 59.940 Hz, "
              "clock x1.00090), 7 at the guest's\n"
              "display sync: 3 frames phase-locked (margin 3.0 ms), 1 presented after their aim by "
              "more than the margin, 2 re-aimed; present vs aim p5 0.10 p50 1.00 p95 1.90 max 1.9 "
              "ms\n"
              "pacing: host time per guest frame (pads read -> vblank) p50 5.00 p90 9.00 p99 "
              "9.00 max 9.0 ms\n");
}

}  // namespace
}  // namespace vesta::host
