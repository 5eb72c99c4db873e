#pragma once
// The plain memory the demo title runs on until the console's memory map exists: 16 MB of
// main RAM on the fast path, every other address a byte store that reads back what was
// written (INTEVT among them), and the serial port's transmit register collected as text.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "games/demo/demo.h"
#include "sh4/abi.h"
#include "sh4/guest_ram.h"

namespace vesta::demo {

// Copies a raw image (objcopy -O binary) into 16 MB of main RAM at its load address.
inline void load_image(u8* ram, const std::string& path, u32 addr) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    if (data.empty() || data.size() > 0x1000000 - (addr & 0xFFFFFF))
        throw std::runtime_error("demo: cannot load " + path);
    std::memcpy(ram + (addr & 0xFFFFFF), data.data(), data.size());
}

class PlainMemory : public Memory {
  public:
    PlainMemory() { set_fast_paths(bytes_.data(), true, sq, bytes_.window()); }

    std::string serial;       // what the guest printed
    std::map<u32, u8> other;  // bytes written outside main RAM
    u32 flushes = 0;          // store-queue flushes

    u8 read8_slow(u32 a) override { return get(a); }
    u16 read16_slow(u32 a) override { return static_cast<u16>(get(a) | get(a + 1) << 8); }
    u32 read32_slow(u32 a) override { return read16_slow(a) | u32{read16_slow(a + 2)} << 16; }
    u64 read64_slow(u32 a) override { return read32_slow(a) | u64{read32_slow(a + 4)} << 32; }
    void write8_slow(u32 a, u8 v) override {
        if (a == DEMO_SERIAL_OUT)
            serial += static_cast<char>(v);
        else
            other[a] = v;
    }
    void write16_slow(u32 a, u16 v) override {
        write8_slow(a, static_cast<u8>(v));
        write8_slow(a + 1, static_cast<u8>(v >> 8));
    }
    void write32_slow(u32 a, u32 v) override {
        write16_slow(a, static_cast<u16>(v));
        write16_slow(a + 2, static_cast<u16>(v >> 16));
    }
    void write64_slow(u32 a, u64 v) override {
        write32_slow(a, static_cast<u32>(v));
        write32_slow(a + 4, static_cast<u32>(v >> 32));
    }
    void sq_write32(u32 a, u32 v) override { write32_slow(a, v); }
    void sq_flush(u32) override { ++flushes; }

    void load(const std::string& path, u32 addr) { load_image(ram, path, addr); }

  private:
    u8 get(u32 a) const {
        const auto it = other.find(a);
        return it == other.end() ? 0 : it->second;
    }

    GuestRam bytes_;
};

}  // namespace vesta::demo
