#pragma once
// The guest-memory interface of translated code: inline fast paths into main RAM and the
// store queues, virtual slow accessors for everything else. The console's memory map is the
// implementation; tests supply plain ones.
#include <cstring>

#include "sh4/types.h"

namespace vesta {

class Memory {
  public:
    // The mask of RAM's window in the fast halves (sh4/abi.h says which addresses it keeps),
    // and that of a single access, whose low bits are its alignment's.
    static constexpr u32 kFastWindowMask = 0x5CFFFFFFu;
    static constexpr u32 kFastSingleMask = 0x5C000000u;

    // Read by the inline accessors and by translated code: keep order and types.
    u8* ram = nullptr;   // 16 MB main RAM, or null: every access takes the slow path
    u8 fast_writes = 0;  // 1: inline stores may go straight to `ram`
    u32* sq = nullptr;   // the sixteen store-queue words, or null
    // The window masks of translated code's fast halves (sh4/abi.h): kept beside the two
    // fields they follow, so that a function's entry and each of its calls load them rather
    // than derive them. Nonzero only while `ram` (reads) and `fast_writes` (writes) are set,
    // and `window` with them.
    u32 fast_rd = 0;
    u32 fast_wr = 0;
    // The same for single accesses, by size (1, 2, 4 and 8 bytes): for reads, then for writes.
    u32 fast_single[8] = {};
    // Where translated code's fast halves reach RAM: window + a is ram + (a & 0xFFFFFF) at
    // every address a their window test keeps (a GuestRam's views), or null.
    u8* window = nullptr;

    // The slow accessors may read the register context (its cycle count; its registers, for a
    // report) and may lower its deadline, but change no other field of it, and change neither
    // `ram`, `fast_writes` nor `sq` of their own memory: translated code keeps guest registers
    // and the fast-path state in host registers across them. The memory's owner changes the
    // fast-path fields only where no guest code is running, or from the code that a guest call
    // or poll runs.
    virtual ~Memory() = default;

    // `ram` and `fast_writes` change only here, so that the masks follow them. `ram` and `sq`
    // may be null; writes stay slow without `ram`. `views` is the window of the RAM at `ram`
    // (GuestRam::window), or null: translated code's fast halves are then off, the inline
    // accessors' are not.
    void set_fast_paths(u8* ram_base, bool inline_stores, u32* sq_words, u8* views) {
        ram = ram_base;
        fast_writes = (ram_base && inline_stores) ? 1 : 0;
        sq = sq_words;
        window = ram_base ? views : nullptr;
        fast_rd = window ? kFastWindowMask : 0u;
        fast_wr = window && fast_writes ? kFastWindowMask : 0u;
        for (u32 k = 0; k < 4; ++k) {
            const u32 single = kFastSingleMask | ((1u << k) - 1);
            fast_single[k] = fast_rd ? single : 0u;
            fast_single[4 + k] = fast_wr ? single : 0u;
        }
    }

    virtual u8 read8_slow(u32 addr) = 0;
    virtual u16 read16_slow(u32 addr) = 0;
    virtual u32 read32_slow(u32 addr) = 0;
    virtual u64 read64_slow(u32 addr) = 0;
    virtual void write8_slow(u32 addr, u8 value) = 0;
    virtual void write16_slow(u32 addr, u16 value) = 0;
    virtual void write32_slow(u32 addr, u32 value) = 0;
    virtual void write64_slow(u32 addr, u64 value) = 0;
    virtual void sq_write32(u32 addr, u32 value) = 0;
    virtual void sq_flush(u32 addr) = 0;

    // Area 3 (main RAM and its mirrors) in U0/P0-P3; P4 never qualifies.
    static bool in_ram_area(u32 a) { return (a >> 29) <= 6 && (a & 0x1C000000u) == 0x0C000000u; }

    u8 read8(u32 a) {
        if (ram && in_ram_area(a)) return ram[a & 0xFFFFFF];
        return read8_slow(a);
    }
    u16 read16(u32 a) {
        const u32 off = a & 0xFFFFFF;
        if (ram && off != 0xFFFFFF && in_ram_area(a)) {
            u16 v;
            std::memcpy(&v, ram + off, 2);
            return v;
        }
        return read16_slow(a);
    }
    u32 read32(u32 a) {
        const u32 off = a & 0xFFFFFF;
        if (ram && off <= 0xFFFFFC && in_ram_area(a)) {
            u32 v;
            std::memcpy(&v, ram + off, 4);
            return v;
        }
        return read32_slow(a);
    }
    void write8(u32 a, u8 v) {
        if (fast_writes && in_ram_area(a)) {
            ram[a & 0xFFFFFF] = v;
            return;
        }
        write8_slow(a, v);
    }
    void write16(u32 a, u16 v) {
        const u32 off = a & 0xFFFFFF;
        if (fast_writes && off != 0xFFFFFF && in_ram_area(a)) {
            std::memcpy(ram + off, &v, 2);
            return;
        }
        write16_slow(a, v);
    }
    void write32(u32 a, u32 v) {
        const u32 off = a & 0xFFFFFF;
        if (fast_writes && off <= 0xFFFFFC && in_ram_area(a)) {
            std::memcpy(ram + off, &v, 4);
            return;
        }
        if ((a >> 26) == 0x38 && sq) {
            sq[(a >> 2) & 15] = v;
            return;
        }
        write32_slow(a, v);
    }
};

}  // namespace vesta
