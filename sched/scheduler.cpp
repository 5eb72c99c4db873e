/*
 * Holds one absolute deadline per event in an array parallel to the events and finds the earliest
 * by a linear scan. advance_to scans afresh after each callable, so a deadline armed during a run
 * is seen in the same call. A scope object around each call keeps the depth and profile counters
 * right.
 */
#include "sched/scheduler.h"

#include <chrono>
#include <utility>

namespace vesta::sched {

int Scheduler::add(std::string name, Callback fn) {
    events.push_back(Event{std::move(name), std::move(fn)});
    deadlines.push_back(kNever);
    return static_cast<int>(events.size() - 1);
}

u64 Scheduler::next_deadline() const {
    u64 best = kNever;
    for (u64 d : deadlines) {
        if (d < best) best = d;
    }
    return best;
}

namespace {

// Restores the nesting depth and books the profiled time whether or not the callable throws.
class CallScope {
  public:
    // Tested before the depth goes up, so a callable nested in another is not timed and its time
    // is not counted twice.
    CallScope(Scheduler& s, std::size_t id) : s_(s), id_(id), timed_(s.profile && s.depth == 0) {
        ++s_.depth;
        if (timed_) start_ = std::chrono::steady_clock::now();
    }
    ~CallScope() {
        if (timed_) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start_);
            Scheduler::Event& e = s_.events[id_];
            e.total_ns += static_cast<u64>(ns.count());
            e.calls += 1;
        }
        --s_.depth;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    Scheduler& s_;
    std::size_t id_;
    bool timed_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void Scheduler::advance_to(u64 t) {
    for (;;) {
        std::size_t id = 0;
        u64 deadline = kNever;
        for (std::size_t i = 0; i < deadlines.size(); ++i) {
            if (deadlines[i] < deadline) {
                deadline = deadlines[i];
                id = i;
            }
        }
        if (deadline == kNever || deadline > t) break;
        u64 late = 0;
        if (now >= deadline) {
            late = now - deadline;
        } else {
            // Steps to the deadline, not to t, so a delay requested inside the callable counts
            // from the deadline.
            now = deadline;
        }
        // Cleared before the call, since clearing afterwards would wipe a re-arm.
        deadlines[id] = kNever;  // one run per arming; the callable re-arms itself if periodic
        CallScope scope(*this, id);
        events[id].fn(now, late);
    }
    if (t > now) now = t;
}

}  // namespace vesta::sched
