#pragma once
// A plain guest memory for tests and benchmarks: 16 MB of main RAM on the fast path, every
// other address recorded and read as 0. Also loads SH-4 program images and calls into them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "devinterp/interp.h"

namespace vesta::devinterp {

class TestMemory : public Memory {
  public:
    struct Access {
        char kind;  // 'r', 'w', 'q' (store-queue word), 'f' (store-queue flush)
        u32 addr;
        u64 value;
        u32 size;
        bool operator==(const Access&) const = default;
    };

    TestMemory() : bytes_(0x1000000, 0) {
        ram = bytes_.data();
        fast_writes = 1;
    }

    std::vector<Access> log;  // the accesses that missed main RAM, in order

    u8 read8_slow(u32 a) override { return static_cast<u8>(slow_read(a, 1)); }
    u16 read16_slow(u32 a) override { return static_cast<u16>(slow_read(a, 2)); }
    u32 read32_slow(u32 a) override { return static_cast<u32>(slow_read(a, 4)); }
    u64 read64_slow(u32 a) override { return slow_read(a, 8); }
    void write8_slow(u32 a, u8 v) override { slow_write(a, v, 1); }
    void write16_slow(u32 a, u16 v) override { slow_write(a, v, 2); }
    void write32_slow(u32 a, u32 v) override { slow_write(a, v, 4); }
    void write64_slow(u32 a, u64 v) override { slow_write(a, v, 8); }
    void sq_write32(u32 a, u32 v) override { log.push_back({'q', a, v, 4}); }
    void sq_flush(u32 a) override { log.push_back({'f', a, 0, 0}); }

    // Guest stores and loads for setting up and checking tests (main RAM only).
    void put16(u32 a, u16 v) { std::memcpy(ram + (a & 0xFFFFFF), &v, 2); }
    void put32(u32 a, u32 v) { std::memcpy(ram + (a & 0xFFFFFF), &v, 4); }
    u32 get32(u32 a) const {
        u32 v;
        std::memcpy(&v, ram + (a & 0xFFFFFF), 4);
        return v;
    }
    // Writes instruction words from a onwards.
    void code(u32 a, std::initializer_list<u16> words) {
        for (u16 w : words) {
            put16(a, w);
            a += 2;
        }
    }
    // Copies a raw program image (objcopy -O binary) to its link address.
    void load_image(const std::string& path, u32 addr) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open program image " + path);
        const std::vector<char> data{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
        if (data.empty() || data.size() > 0x1000000 - (addr & 0xFFFFFF))
            throw std::runtime_error("program image " + path + " is empty or does not fit");
        std::memcpy(ram + (addr & 0xFFFFFF), data.data(), data.size());
    }

  private:
    u64 slow_read(u32 a, u32 size) {
        log.push_back({'r', a, 0, size});
        return 0;
    }
    void slow_write(u32 a, u64 v, u32 size) { log.push_back({'w', a, v, size}); }

    std::vector<u8> bytes_;
};

// The calling convention of the shared test programs (testdata/sh4): entry at the link
// address, r4 = output buffer, r5 = scale, r15 = stack, pr = where it returns.
struct ProgramCall {
    static constexpr u32 kLinkAddress = 0x8C010000;
    static constexpr u32 kOut = 0x8C800000;
    static constexpr u32 kStack = 0x8CFFFF00;
    static constexpr u32 kReturn = 0x8C000100;  // never code: the run stops on the RTS to it

    // A context ready to call the program: PR = 1 at function boundaries, as -m4 code assumes,
    // rounding to nearest, no flushing.
    static sh4::Ctx context(u32 scale) {
        sh4::Ctx ctx{};
        ctx.r[4] = kOut;
        ctx.r[5] = scale;
        ctx.r[15] = kStack;
        ctx.pr = kReturn;
        ctx.pc = kLinkAddress;
        ctx.sr = 0x400000F0;  // privileged, interrupts masked
        ctx.deadline = sched::kNever;
        sh4::write_fpscr(ctx, 0x00080000);
        return ctx;
    }
};

}  // namespace vesta::devinterp
