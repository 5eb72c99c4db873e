#pragma once
// Frame pacing of a windowed run: each vertical blank is held back until the guest's own time
// between two blanks (its cycle count) has passed on the host's steady clock, and the bending
// of that rate toward the display's (display sync). The two records keep the state and the
// statistics that the end of the run prints.
#include <chrono>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::host {

using PaceClock = std::chrono::steady_clock;
using PaceTime = PaceClock::time_point;  // the epoch stands for "none"
using PaceDuration = std::chrono::nanoseconds;

inline constexpr size_t kMaxPaceSamples = 2'000'000;  // then the lists stop growing
inline constexpr size_t kMaxLateFrames = 64;
inline constexpr float kLateFrameMs = 20.0f;
inline constexpr i64 kResetLateNs = 50'000'000;  // a blank this late restarts the schedule
inline constexpr double kCyclesPerSecond = 200'000'000.0;

struct LateFrame {
    u64 frame = 0;
    float ms = 0;
    u64 textures = 0;   // decoded during it
    u64 pipelines = 0;  // made during it
    float render_ms = 0;
    float decode_ms = 0;
};

// Appends while the list is below its cap.
void add_sample(std::vector<float>& list, float value);
float ms_between(PaceTime from, PaceTime to);

struct Pacing {
    std::vector<float> frame_ms;
    double overshoot_total_ms = 0;
    double overshoot_max_ms = 0;
    u64 sleeps = 0;
    PaceTime last_frame_end{};
    std::vector<LateFrame> late_frames;
    std::vector<float> input_age_ms;
    PaceTime pads_read{};
    u64 textures_at = 0, pipelines_at = 0, render_ns_at = 0, decode_ns_at = 0;

    // A pacing sleep to `wake` has just returned: its overshoot is counted.
    void slept(PaceTime wake);
    // The end-of-run lines; empty with fewer than 10 frames.
    std::string report() const;
};

struct DisplaySync {
    bool enabled = false;
    double guest_period = 0;  // smoothed guest frame period in seconds
    u64 last_cycles = 0;
    double display_hz = 0;
    double clock_ratio = 1.0;
    u64 at_display_rate = 0, at_guest_rate = 0;
    std::vector<float> host_ms;
    PaceDuration margin{3'000'000};
    PaceDuration pad{1'000'000};
    PaceTime aim{};
    u64 locked = 0, late = 0, reaimed = 0;
    std::vector<float> present_vs_aim_ms;

    // How long before a display refresh to wake for it.
    PaceDuration budget(PaceDuration period) const;
    std::string report() const;
};

// The guest's period of one frame from the cycle counter at this blank: the unsmoothed period
// in seconds (0 on the first blank or when the counter did not move), with `guest_period` and
// `last_cycles` updated.
double note_guest_period(DisplaySync& sync, u64 cycles);

// Whether a display at `display_hz` is within 0.5% of a guest at `guest_hz`.
bool rates_match(double display_hz, double guest_hz);

// The next pacing target: `previous` plus one frame of `period_s` seconds bent by
// `clock_ratio`; the present moment instead when there is no previous target or it lies more
// than 50 ms in the past.
PaceTime next_pace_target(PaceTime previous, PaceTime now, double period_s, double clock_ratio);

// Sleeps until `t` (returns at once when it has passed).
void pacing_sleep_until(PaceTime t);

}  // namespace vesta::host
