#pragma once
// Unique faulting accesses (address, size, read or write) with a count each. The memory map
// keeps one for accesses that reach nothing; the machine keeps another for call targets that
// have no translation.
#include <string>
#include <unordered_map>
#include <vector>

#include "sh4/types.h"

namespace vesta::mem {

struct FaultRecord {
    u32 addr;  // guest address as accessed, unmasked
    u32 size;
    bool write;
    u64 count;
};

class FaultLog {
  public:
    // Beyond this many unique keys, new keys are only counted in `dropped`.
    static constexpr std::size_t kMaxEntries = 4096;

    void record(u32 addr, u32 size, bool write);
    // Sorted by address, reads before writes at one address.
    std::vector<FaultRecord> records() const;
    // One "0x%08x r4 x2" line per record, then the dropped count when there is one.
    std::string format() const;
    void clear();

    // Key: the 32-bit address in bits 8-39, size << 1, write in bit 0.
    std::unordered_map<u64, FaultRecord> entries;
    u64 total = 0;
    u64 dropped = 0;
};

}  // namespace vesta::mem
