#pragma once
// The guest-memory interface of translated code: inline fast paths into main RAM and the
// store queues, virtual slow accessors for everything else. The console's memory map is the
// implementation; tests supply plain ones.
#include <cstring>
#include <new>

#include "sh4/types.h"

namespace vesta {

// The masks of translated code's fast halves (sh4/abi.h), which the memory keeps in the page
// just below its window: a test reaches them from the window's base, which every access holds
// anyway, so that no register holds a mask and a function's calls take back only the window.
// All are 0 (every address outside the window) for what may not go through it.
struct WindowMasks {
    u32 rd = 0;          // a group's reads
    u32 wr = 0;          // a group's writes
    u32 single[8] = {};  // a single access's, by size (1, 2, 4, 8 bytes): reads, then writes
};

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
    // Where translated code's fast halves reach RAM: window + a is ram + (a & 0xFFFFFF) at
    // every address a their window test keeps (a GuestRam's views). The masks lie just below
    // it: kFastWindowMask and kFastSingleMask while `ram` (reads) and `fast_writes` (writes)
    // are set and there are views, else 0. Without views, an address past a set of masks that
    // are all 0, and which nothing is ever read from or written to.
    u8* window = no_window();
    const WindowMasks& masks() const { return reinterpret_cast<const WindowMasks*>(window)[-1]; }

    // The slow accessors may read the register context (its cycle count; its registers, for a
    // report) and may lower its deadline, but change no other field of it, and change neither
    // `ram`, `fast_writes` nor `sq` of their own memory: translated code keeps guest registers
    // and the fast-path state in host registers across them. The memory's owner changes the
    // fast-path fields only where no guest code is running, or from the code that a guest call
    // or poll runs.
    virtual ~Memory() = default;

    static u8* no_window() {
        static WindowMasks none;
        return reinterpret_cast<u8*>(&none + 1);
    }

    // `ram` and `fast_writes` change only here, so that the masks follow them. `ram` and `sq`
    // may be null; writes stay slow without `ram`. `views` is the window of the RAM at `ram`
    // (GuestRam::window), or null: translated code's fast halves are then off, the inline
    // accessors' are not.
    void set_fast_paths(u8* ram_base, bool inline_stores, u32* sq_words, u8* views) {
        ram = ram_base;
        fast_writes = (ram_base && inline_stores) ? 1 : 0;
        sq = sq_words;
        if (!ram_base || !views) {
            window = no_window();
            return;
        }
        window = views;
        WindowMasks w;
        w.rd = kFastWindowMask;
        w.wr = fast_writes ? kFastWindowMask : 0u;
        for (u32 k = 0; k < 4; ++k) {
            const u32 single = kFastSingleMask | ((1u << k) - 1);
            w.single[k] = single;
            w.single[4 + k] = fast_writes ? single : 0u;
        }
        new (window - sizeof(WindowMasks)) WindowMasks(w);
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
