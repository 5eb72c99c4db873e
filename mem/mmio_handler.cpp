/*
 * Backs a plain register window with an array of words, where addresses past its end read as 0 and
 * ignore writes.
 */
#include "mem/mmio_handler.h"

namespace vesta::mem {

u32 RegisterFile::read(u32 addr, u32) {
    const u32 index = (addr - base) / 4;
    return index < words.size() ? words[index] : 0;
}

void RegisterFile::write(u32 addr, u32 value, u32 size) {
    const u32 index = (addr - base) / 4;
    if (index >= words.size()) return;
    if (size == 4) {
        words[index] = value;
        return;
    }
    // A 2-byte write to an address ending in 2 has shift 16 and mask 0xFFFF0000, keeping the low
    // half.
    const u32 shift = (addr & 3) * 8;
    const u32 mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    words[index] = (words[index] & ~mask) | ((value << shift) & mask);
}

}  // namespace vesta::mem
