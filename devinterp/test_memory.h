#pragma once
// A plain guest memory for tests and benchmarks: 16 MB of main RAM on the fast path, every
// other address recorded and read as 0. Also loads SH-4 program images and calls into them.
// With observe() every access takes the slow accessors instead and is recorded together with
// the guest state it found, so that two runs show whether the context held the guest's
// registers at each access.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "devinterp/interp.h"
#include "sh4/guest_ram.h"

namespace vesta::devinterp {

class TestMemory : public Memory {
  public:
    struct Access {
        char kind;  // 'r', 'w', 'q' (store-queue word), 'f' (store-queue flush)
        u32 addr;
        u64 value;
        u32 size;
        u64 state = 0;  // observing: a digest of the guest registers at the access
        bool operator==(const Access&) const = default;
    };

    TestMemory() { set_fast_paths(bytes_.data(), true, sq, bytes_.window()); }

    std::vector<Access> log;  // the accesses that missed main RAM (observing: all), in order

    // From now on main RAM is served by the slow accessors too, and each access records the
    // digest of ctx's guest registers: everything but pc, cycles and deadline, which translated
    // code keeps per block. Reads inside the loaded image are not recorded: only the
    // interpreter fetches instructions and reads the literal pools whose values translated
    // code has built in.
    void observe(const sh4::Ctx& ctx) {
        observed_ = &ctx;
        set_fast_paths(nullptr, false, sq, nullptr);
    }

    u8* bytes() { return bytes_.data(); }
    const u8* bytes() const { return bytes_.data(); }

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
    void put16(u32 a, u16 v) { std::memcpy(bytes() + (a & 0xFFFFFF), &v, 2); }
    void put32(u32 a, u32 v) { std::memcpy(bytes() + (a & 0xFFFFFF), &v, 4); }
    u32 get32(u32 a) const {
        u32 v;
        std::memcpy(&v, bytes() + (a & 0xFFFFFF), 4);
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
        std::memcpy(bytes() + (addr & 0xFFFFFF), data.data(), data.size());
        image_lo_ = addr & 0xFFFFFF;
        image_hi_ = image_lo_ + static_cast<u32>(data.size());
    }

  private:
    // Main RAM as the fast paths reach it (area 3, the access inside the 16 MB).
    u8* in_ram(u32 a, u32 size) {
        if (!observed_ || !in_ram_area(a) || (a & 0xFFFFFF) + size > 0x1000000) return nullptr;
        return bytes() + (a & 0xFFFFFF);
    }
    u64 slow_read(u32 a, u32 size) {
        u64 v = 0;
        const u8* p = in_ram(a, size);
        if (p) std::memcpy(&v, p, size);
        const bool image = p && (a & 0xFFFFFF) >= image_lo_ && (a & 0xFFFFFF) < image_hi_;
        if (!image) record({'r', a, v, size, digest()});
        return v;
    }
    void slow_write(u32 a, u64 v, u32 size) {
        if (u8* p = in_ram(a, size)) std::memcpy(p, &v, size);
        record({'w', a, v, size, digest()});
    }
    // An observed run that never ends would fill memory: fail it instead.
    void record(const Access& a) {
        if (log.size() >= kMaxObserved) throw std::runtime_error("test memory: too many accesses");
        log.push_back(a);
    }
    static constexpr size_t kMaxObserved = size_t{1} << 23;

    u64 digest() const {
        if (!observed_) return 0;
        const sh4::Ctx& c = *observed_;
        u64 h = 0xcbf29ce484222325ull;
        const auto mix = [&h](u32 v) { h = (h ^ v) * 0x100000001b3ull; };
        for (u32 v : c.r) mix(v);
        for (u32 v : c.r_bank) mix(v);
        for (u32 v : {c.pr, c.gbr, c.vbr, c.sr, c.ssr, c.spc, c.sgr, c.dbr, c.mach, c.macl, c.fpul,
                      c.fpscr, c.t})
            mix(v);
        for (u32 v : c.fr) mix(v);
        for (u32 v : c.xf) mix(v);
        return h;
    }

    const sh4::Ctx* observed_ = nullptr;
    u32 image_lo_ = 0, image_hi_ = 0;  // RAM offsets of the loaded image

    GuestRam bytes_;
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
