#pragma once
// Word accesses at guest pointers the BIOS is handed. An aligned word never straddles the end of
// a buffer (every buffer's size is a multiple of 4); an unaligned pointer is served byte by byte,
// so each byte wraps inside its own buffer as the memory map decodes it.
#include "mem/dc_memory.h"
#include "sh4/memory.h"

namespace vesta::hle {

inline void put32(Memory& memory, u32 addr, u32 value) {
    if ((addr & 3) == 0) {
        memory.write32(addr, value);
        return;
    }
    for (u32 i = 0; i < 4; ++i) memory.write8(addr + i, static_cast<u8>(value >> (8 * i)));
}

inline u32 get32(Memory& memory, u32 addr) {
    if ((addr & 3) == 0) return memory.read32(addr);
    u32 v = 0;
    for (u32 i = 0; i < 4; ++i) v |= u32{memory.read8(addr + i)} << (8 * i);
    return v;
}

// A byte of the memory map's own buffers, read without the memory interface: no device is
// reached, no time passes, no fault is counted, and nothing can throw. Addresses that reach no
// buffer read 0. For traces, which must not change what they observe.
inline u8 peek8(const mem::DcMemory& m, u32 addr) {
    if (addr >= 0xE0000000u) return 0;
    if ((addr >> 26) == 0x1F) return m.oc_ram[((addr >> 1) & 0x1000) + (addr & 0xFFF)];
    switch ((addr >> 26) & 7) {
        case 3:
            return m.main_ram[addr & 0xFFFFFF];
        case 1:
            return m
                .vram[(addr & 0x01000000) ? mem::DcMemory::vram_map32(addr) : (addr & 0x7FFFFF)];
        case 0: {
            const u32 offset = addr & 0x3FFFFFF;
            if (offset < 0x200000) return m.boot_rom[offset];
            if (offset < 0x400000) return m.flash[addr & 0x1FFFF];
            if (((addr >> 23) & 7) == 1) return m.aram[addr & 0x1FFFFF];
            return 0;
        }
        default:
            return 0;
    }
}

inline u32 peek32(const mem::DcMemory& m, u32 addr) {
    u32 v = 0;
    for (u32 i = 0; i < 4; ++i) v |= u32{peek8(m, addr + i)} << (8 * i);
    return v;
}

}  // namespace vesta::hle
