#pragma once
// Device time. Every time-driven device owns named events with one absolute deadline each, in
// SH-4 cycles; the machine catches the scheduler up to the CPU's cycle counter and the due
// callables run in deadline order. The scheduler's own clock `now` only moves in `advance_to`.
#include <functional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::sched {

class Scheduler {
  public:
    // Called with the current cycle (the event's deadline) and how many cycles late it runs.
    using Callback = std::function<void(u64 now, u64 late)>;

    struct Event {
        std::string name;
        Callback fn;
        u64 total_ns = 0;  // host time spent in `fn`, counted only while profiling
        u64 calls = 0;     // profiled calls
    };

    bool profile = false;        // time every outermost callable with the steady clock
    i32 depth = 0;               // callables running now (advance_to nests inside callables)
    std::vector<Event> events;   // an event's id is its index
    std::vector<u64> deadlines;  // absolute, kNever when disarmed
    u64 now = 0;

    // Registers a disarmed event and returns its id. Not for use inside a callable: the events
    // array may move.
    int add(std::string name, Callback fn);
    // Arms event `id` at now + delay, replacing any earlier deadline; kNever disarms.
    void request(int id, u64 delay) {
        deadlines[static_cast<std::size_t>(id)] = delay == kNever ? kNever : now + delay;
    }
    u64 next_deadline() const;
    // Runs every event due at or before t, then moves `now` up to t.
    void advance_to(u64 t);
};

}  // namespace vesta::sched
