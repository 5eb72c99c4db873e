/*
 * Computes when the next guest frame is due on the host clock, waits for that moment and turns the
 * collected timings into text. note_guest_period() gives the frame length from the cycle counter,
 * next_pace_target() turns a length into a wake time and pacing_sleep_until() waits for it.
 * Pacing::slept() reads the clock itself, so it belongs directly after the wait. The reports
 * change no state and leave out parts with too few samples.
 */
#include "host/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace vesta::host {
namespace {

using ull = unsigned long long;

// Sorts a copy: the lists must keep their order of arrival, because budget() takes the last
// entries as the newest.
std::vector<float> sorted(const std::vector<float>& v) {
    std::vector<float> s = v;
    std::sort(s.begin(), s.end());
    return s;
}

// Sums in double, as a float total would lose precision over a long list; an empty list gives 0
// rather than a division by zero.
double mean(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// Output beyond 511 characters is cut off. The arguments go straight to snprintf, so their types
// must match the format, hence the casts at the calls.
std::string format(const char* fmt, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

void add_sample(std::vector<float>& list, float value) {
    if (list.size() < kMaxPaceSamples) list.push_back(value);
}

float ms_between(PaceTime from, PaceTime to) {
    return static_cast<float>(std::chrono::duration<double, std::milli>(to - from).count());
}

void Pacing::slept(PaceTime wake) {
    // Positive when the thread woke later than asked. Work done between the sleep and this call
    // would be counted too.
    const double over = ms_between(wake, PaceClock::now());
    overshoot_total_ms += over;
    overshoot_max_ms = std::max(overshoot_max_ms, over);
    ++sleeps;
}

std::string Pacing::report() const {
    if (frame_ms.size() < 10) return {};
    const std::vector<float> s = sorted(frame_ms);
    const size_t n = s.size();
    // Rounds the position down, so it stays inside the list: with 10 samples, 0.95 * 9 = 8.55
    // picks index 8, the second largest.
    const auto at = [&](double q) { return s[static_cast<size_t>(q * double(n - 1))]; };
    const size_t over20 =
        static_cast<size_t>(std::count_if(s.begin(), s.end(), [](float v) { return v > 20.0f; }));
    const size_t over33 =
        static_cast<size_t>(std::count_if(s.begin(), s.end(), [](float v) { return v > 33.4f; }));
    std::string out = format(
        "pacing: %zu frames, mean %.2f ms, p50 %.2f p95 %.2f p99 %.2f max %.1f ms, %zu over 20 "
        "ms, %zu over 33 ms; sleep overshoot mean %.2f max %.2f ms (%llu sleeps)\n",
        n, mean(s), double(at(0.50)), double(at(0.95)), double(at(0.99)), double(s.back()), over20,
        over33, sleeps != 0 ? overshoot_total_ms / double(sleeps) : 0.0, overshoot_max_ms,
        static_cast<ull>(sleeps));
    // Tested separately, since this list can be shorter than the frame list.
    if (input_age_ms.size() >= 10) {
        const std::vector<float> a = sorted(input_age_ms);
        const size_t m = a.size();
        out += format(
            "pacing: input age at present (pads read -> frame presented): mean %.2f ms, p50 %.2f "
            "p95 %.2f max %.1f ms\n",
            mean(a), double(a[m / 2]), double(a[static_cast<size_t>(0.95 * double(m - 1))]),
            double(a.back()));
    }
    if (!late_frames.empty()) {
        out +=
            "pacing: late frames (guest frame: ms, textures decoded, pipelines made, render ms, of "
            "which texture decode ms):";
        for (const LateFrame& f : late_frames)
            out += format(" %llu:%.0f/%llut/%llup/%.0fr/%.0fd", static_cast<ull>(f.frame),
                          double(f.ms), static_cast<ull>(f.textures), static_cast<ull>(f.pipelines),
                          double(f.render_ms), double(f.decode_ms));
        out += '\n';
    }
    return out;
}

// Plans for the slowest of the last 60 frames plus `pad`, but leaves at least `margin` and 1 ms of
// the period free. With a 16 ms period and the default values the cap is 12 ms: a 5 ms peak gives
// 6 ms, while a 14 ms peak would want 15 and gets 12. Without samples 10 ms is assumed, giving 11.
PaceDuration DisplaySync::budget(PaceDuration period) const {
    const size_t n = host_ms.size();
    const size_t from = n > 60 ? n - 60 : 0;
    float m = 10.0f;
    if (n > 0)
        m = *std::max_element(host_ms.begin() + static_cast<std::ptrdiff_t>(from), host_ms.end());
    const PaceDuration cap = period - margin - PaceDuration(1'000'000);
    const PaceDuration want = PaceDuration(static_cast<i64>(double(m) * 1'000'000.0)) + pad;
    return std::min(cap, want);
}

std::string DisplaySync::report() const {
    std::string out;
    if (enabled)
        out += format(
            "display sync: %llu frames at the display's rate (%.3f Hz display, guest %.3f Hz, "
            "clock x%.5f), %llu at the guest's\n",
            static_cast<ull>(at_display_rate), display_hz,
            guest_period > 0 ? 1.0 / guest_period : 0.0, clock_ratio,
            static_cast<ull>(at_guest_rate));
    if (locked != 0) {
        out += format(
            "display sync: %llu frames phase-locked (margin %.1f ms), %llu presented after their "
            "aim by more than the margin, %llu re-aimed",
            static_cast<ull>(locked), double(margin.count()) / 1e6, static_cast<ull>(late),
            static_cast<ull>(reaimed));
        // At least 10 samples; the integer positions below stay under n, for example 19 * 10 / 20
        // = 9, the last one.
        if (present_vs_aim_ms.size() >= 10) {
            const std::vector<float> s = sorted(present_vs_aim_ms);
            const size_t n = s.size();
            out +=
                format("; present vs aim p5 %.2f p50 %.2f p95 %.2f max %.1f ms", double(s[n / 20]),
                       double(s[n / 2]), double(s[19 * n / 20]), double(s.back()));
        }
        out += '\n';
    }
    if (host_ms.size() >= 10) {
        const std::vector<float> s = sorted(host_ms);
        const size_t n = s.size();
        out += format(
            "pacing: host time per guest frame (pads read -> vblank) p50 %.2f p90 %.2f p99 %.2f "
            "max %.1f ms\n",
            double(s[n / 2]), double(s[9 * n / 10]), double(s[99 * n / 100]), double(s.back()));
    }
    return out;
}

double note_guest_period(DisplaySync& sync, u64 cycles) {
    double p = 0;
    // On a first call or a counter that went back, the smoothed period is left alone and just the
    // new starting point is stored.
    if (sync.last_cycles != 0 && cycles > sync.last_cycles) {
        p = double(cycles - sync.last_cycles) / kCyclesPerSecond;
        // The first period is taken whole; later ones count 5%, so 16 ms followed by a 20 ms frame
        // gives 16.2 ms.
        sync.guest_period = sync.guest_period == 0 ? p : 0.95 * sync.guest_period + 0.05 * p;
    }
    sync.last_cycles = cycles;
    return p;
}

bool rates_match(double display_hz, double guest_hz) {
    // The test for a positive rate comes first and prevents a division by zero. 60 Hz against
    // 59.94 Hz differs by 0.1% and matches.
    return guest_hz > 0 && std::fabs(display_hz - guest_hz) / guest_hz < 0.005;
}

PaceTime next_pace_target(PaceTime previous, PaceTime now, double period_s, double clock_ratio) {
    // A ratio above 1 shortens the frame.
    const PaceDuration frame(static_cast<i64>(period_s / clock_ratio * 1e9));
    // Counts from the previous target, not from now, so small delays do not add up.
    PaceTime target = previous + frame;
    // With a target at 116 ms, a present time of 130 is 14 ms late and keeps the schedule; 170 is
    // 54 ms late and restarts it at 170, which avoids a burst of hurried frames.
    if (previous == PaceTime{} || (now - target).count() > kResetLateNs) target = now;
    return target;
}

void pacing_sleep_until(PaceTime t) {
    if (t > PaceClock::now()) std::this_thread::sleep_until(t);
}

}  // namespace vesta::host
