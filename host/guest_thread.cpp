/*
 * Runs one callable on a pthread with a 64 MiB stack, or on the caller when no thread can be made.
 * start stores the body and clears the flag before pthread_create, so the new thread sees both.
 * entry then runs the body and raises the flag as it leaves.
 */
#include "host/guest_thread.h"

#include <cstdio>
#include <cstring>

namespace vesta::host {

namespace {

// Sets the done flag however the body leaves.
class DoneScope {
  public:
    explicit DoneScope(std::atomic<bool>& flag) : flag_(flag) {}
    ~DoneScope() { flag_.store(true, std::memory_order_release); }
    DoneScope(const DoneScope&) = delete;
    DoneScope& operator=(const DoneScope&) = delete;

  private:
    std::atomic<bool>& flag_;
};

}  // namespace

GuestThread::~GuestThread() {
    // The thread uses body_ and done_ through a pointer to this object, so it must end before they
    // are destroyed.
    join();
}

void* GuestThread::entry(void* self) {
    auto* t = static_cast<GuestThread*>(self);
    DoneScope scope(t->done_);
    t->body_();
    return nullptr;
}

void GuestThread::start(std::function<void()> body) {
    body_ = std::move(body);
    done_.store(false, std::memory_order_relaxed);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, kGuestStackBytes);
        if (rc == 0) rc = pthread_create(&thread_, &attr, &GuestThread::entry, this);
        pthread_attr_destroy(&attr);
    }
    if (rc == 0) {
        started_ = true;
        return;
    }
    std::fprintf(stderr, "cannot start the guest thread (%s); running on this one\n",
                 std::strerror(rc));
    // started_ stays false here, which keeps join from waiting on a thread that does not exist.
    entry(this);
}

void GuestThread::join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    started_ = false;
}

}  // namespace vesta::host
