#pragma once
// The thread that runs the guest. Every mode runs the translated program on a thread of its
// own with the same explicit stack, so that how deep guest calls may nest (each is a host
// call) does not depend on the mode or on the shell's stack limit.
#include <pthread.h>

#include <atomic>
#include <functional>

namespace vesta::host {

inline constexpr std::size_t kGuestStackBytes = 64u << 20;

class GuestThread {
  public:
    GuestThread() = default;
    ~GuestThread();
    GuestThread(const GuestThread&) = delete;
    GuestThread& operator=(const GuestThread&) = delete;

    // Starts `body`; `done` is set (release) when it has returned. When no thread can be
    // made, `body` runs here, before start returns.
    void start(std::function<void()> body);
    // Waits for the body to finish; a no-op when it ran on the caller.
    void join();
    // Acquire load of the done flag.
    bool done() const { return done_.load(std::memory_order_acquire); }

  private:
    static void* entry(void* self);
    std::function<void()> body_;
    std::atomic<bool> done_{false};
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace vesta::host
