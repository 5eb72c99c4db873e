#pragma once
// Device windows for the memory-map tests: they remember every access they receive.
#include <vector>

#include "mem/mmio_handler.h"

namespace vesta::mem::test {

struct Access {
    enum Kind { Read, Write, Burst } kind;
    u32 addr;
    u32 value;  // written value, or the first burst word
    u32 size;
    bool operator==(const Access&) const = default;
};

class Recorder : public MmioHandler {
  public:
    // Reads answer with a value derived from the address so the test can tell who answered.
    explicit Recorder(u32 tag = 0xD0000000) : tag(tag) {}
    u32 read(u32 addr, u32 size) override {
        log.push_back({Access::Read, addr, 0, size});
        return tag | (addr & 0xFFFF);
    }
    void write(u32 addr, u32 value, u32 size) override {
        log.push_back({Access::Write, addr, value, size});
    }
    void write_burst(u32 addr, const u32* words) override {
        log.push_back({Access::Burst, addr, words[0], 32});
        bursts.emplace_back(words, words + 8);
    }
    u32 tag;
    std::vector<Access> log;
    std::vector<std::vector<u32>> bursts;
};

}  // namespace vesta::mem::test
