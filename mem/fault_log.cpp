/*
 * Counts accesses by address, size and direction, and reports them as sorted text. An access
 * either raises the count of a known key, adds a new one, or is only counted as dropped once the
 * table is full. The report is built from a sorted copy, so it does not depend on hash map order.
 */
#include "mem/fault_log.h"

#include <algorithm>
#include <cstdio>

namespace vesta::mem {

void FaultLog::record(u32 addr, u32 size, bool write) {
    ++total;
    // The address is widened before the shift so its top byte survives. A 4-byte write to
    // 0x00600000 gives 0x60000009.
    const u64 key = (u64{addr} << 8) | (u64{size} << 1) | (write ? 1u : 0u);
    if (auto it = entries.find(key); it != entries.end()) {
        ++it->second.count;
    } else if (entries.size() < kMaxEntries) {
        entries.emplace(key, FaultRecord{addr, size, write, 1});
    } else {
        ++dropped;
    }
}

std::vector<FaultRecord> FaultLog::records() const {
    std::vector<FaultRecord> out;
    out.reserve(entries.size());
    for (const auto& [key, rec] : entries) out.push_back(rec);
    // Keys are unique, so these three comparisons leave no ties.
    std::sort(out.begin(), out.end(), [](const FaultRecord& a, const FaultRecord& b) {
        if (a.addr != b.addr) return a.addr < b.addr;
        if (a.write != b.write) return !a.write;
        return a.size < b.size;
    });
    return out;
}

std::string FaultLog::format() const {
    std::string text;
    char line[96];
    for (const FaultRecord& r : records()) {
        std::snprintf(line, sizeof line, "0x%08x %s%u x%llu\n", r.addr, r.write ? "w" : "r", r.size,
                      static_cast<unsigned long long>(r.count));
        text += line;
    }
    if (dropped != 0) {
        std::snprintf(line, sizeof line, "(%llu more unique faults not recorded)\n",
                      static_cast<unsigned long long>(dropped));
        text += line;
    }
    return text;
}

void FaultLog::clear() {
    entries.clear();
    total = 0;
    dropped = 0;
}

}  // namespace vesta::mem
