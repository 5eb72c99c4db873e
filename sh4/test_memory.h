#pragma once
// A plain guest memory for tests: 16 MB of main RAM behind the inline fast paths, every slow
// access recorded, and a byte store behind the slow paths (RAM addresses there reach the same
// RAM), so code behaves the same whichever path an access takes.
#include <map>
#include <vector>

#include "sh4/guest_ram.h"
#include "sh4/memory.h"

namespace vesta::testing {

class TestMemory : public Memory {
  public:
    struct Access {
        char kind;  // 'r' read, 'w' write, 'q' store-queue word, 'f' store-queue flush
        u32 size;
        u32 addr;
        u64 value;
        bool operator==(const Access&) const = default;
    };

    GuestRam ram_bytes;
    u32 sq_words[16] = {};
    std::map<u32, u8> other;  // bytes outside main RAM
    std::vector<Access> slow;

    explicit TestMemory(bool with_ram = true, bool fast = true, bool with_sq = false) {
        set_fast_paths(with_ram ? ram_bytes.data() : nullptr, fast, with_sq ? sq_words : nullptr,
                       ram_bytes.window());
    }

    u8 read8_slow(u32 a) override { return static_cast<u8>(record('r', 1, a, load(a, 1))); }
    u16 read16_slow(u32 a) override { return static_cast<u16>(record('r', 2, a, load(a, 2))); }
    u32 read32_slow(u32 a) override { return static_cast<u32>(record('r', 4, a, load(a, 4))); }
    u64 read64_slow(u32 a) override { return record('r', 8, a, load(a, 8)); }
    void write8_slow(u32 a, u8 v) override { store(a, record('w', 1, a, v), 1); }
    void write16_slow(u32 a, u16 v) override { store(a, record('w', 2, a, v), 2); }
    void write32_slow(u32 a, u32 v) override { store(a, record('w', 4, a, v), 4); }
    void write64_slow(u32 a, u64 v) override { store(a, record('w', 8, a, v), 8); }
    void sq_write32(u32 a, u32 v) override { record('q', 4, a, v); }
    void sq_flush(u32 a) override { record('f', 0, a, 0); }

    // Guest-visible bytes, whichever path holds them.
    u8& byte(u32 a) { return in_ram_area(a) ? ram_bytes[a & 0xFFFFFF] : other[a]; }
    void put16(u32 a, u16 v) {
        byte(a) = static_cast<u8>(v);
        byte(a + 1) = static_cast<u8>(v >> 8);
    }
    void put32(u32 a, u32 v) {
        put16(a, static_cast<u16>(v));
        put16(a + 2, static_cast<u16>(v >> 16));
    }

  private:
    u64 record(char kind, u32 size, u32 addr, u64 value) {
        slow.push_back({kind, size, addr, value});
        return value;
    }
    u64 load(u32 a, u32 size) {
        u64 v = 0;
        for (u32 i = 0; i < size; ++i) v |= u64{byte(a + i)} << (8 * i);
        return v;
    }
    void store(u32 a, u64 v, u32 size) {
        for (u32 i = 0; i < size; ++i) byte(a + i) = static_cast<u8>(v >> (8 * i));
    }
};

}  // namespace vesta::testing
