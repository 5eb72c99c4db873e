#pragma once
// A fixed array of u32 counters that start at zero without being written: the memory comes
// zeroed from calloc, so a large array of which a run reaches a few counters costs no page
// clearing before the first guest instruction (the ARM7 histogram: 2 MB).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "sh4/types.h"

namespace vesta::host {

class ZeroedCounters {
  public:
    // `count` counters, each `value`.
    void assign(std::size_t count, u32 value) {
        u32* p = static_cast<u32*>(std::calloc(count ? count : 1, sizeof(u32)));
        if (p == nullptr) throw std::bad_alloc();
        counters_.reset(p);
        size_ = count;
        if (value != 0) std::fill(p, p + count, value);
    }
    u32& operator[](std::size_t i) { return counters_.get()[i]; }
    u32 operator[](std::size_t i) const { return counters_.get()[i]; }
    std::size_t size() const { return size_; }
    operator std::span<const u32>() const { return {counters_.get(), size_}; }

  private:
    struct Free {
        void operator()(u32* p) const { std::free(p); }
    };
    std::unique_ptr<u32, Free> counters_;
    std::size_t size_ = 0;
};

}  // namespace vesta::host
