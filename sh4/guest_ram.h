#pragma once
// Main RAM as translated code reaches it: 16 MB that the host also sees at every address of the
// fast halves' window (sh4/abi.h), so that an access there is a host access at window + the
// guest address itself, with no arithmetic between the guest register and the load.
#include <cstddef>

#include "sh4/types.h"

namespace vesta {

class GuestRam {
  public:
    static constexpr std::size_t kSize = 0x1000000;

    // `tail` spare zero bytes follow the 16 MB, for accesses at its last bytes.
    explicit GuestRam(std::size_t tail = 0);
    ~GuestRam();
    GuestRam(const GuestRam&) = delete;
    GuestRam& operator=(const GuestRam&) = delete;

    u8* data() const { return ram_; }
    // Null where the system would not map the views: translated code's fast halves are then
    // off (Memory::set_fast_paths), and everything else still works on data(). The page just
    // below it is plain memory, the memory's to keep its window masks in (Memory::masks).
    u8* window() const { return window_; }
    u8& operator[](std::size_t i) const { return ram_[i]; }
    static constexpr std::size_t size() { return kSize; }

  private:
    u8* ram_ = nullptr;
    u8* window_ = nullptr;
    std::size_t head_ = 0;    // the page below the window
    std::size_t mapped_ = 0;  // the length of data()'s own mapping; 0: data() came from calloc
};

}  // namespace vesta
