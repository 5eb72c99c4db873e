/*
 * Keeps a console flash image in memory: a fixed table of partitions and, inside those with a
 * header, numbered 64-byte blocks. A partition holds its header in block 0, then user blocks, then
 * a bitmap in which a set bit means free. Reading and writing by id both check the header and
 * search the used blocks, and a write takes a free block when the id is new. format() must lay
 * down the headers before it can store the first settings block.
 */
#include "hle/flash.h"

#include <cstring>
#include <initializer_list>

namespace vesta::hle {

namespace {

constexpr char kHeaderText[] = "KATANA_FLASH____";
constexpr u32 kHeaderTextLength = 16;

struct Layout {
    u32 offset;
    u32 size;
};
constexpr Layout kLayout[Flash::kPartitions] = {
    {0x1A000, 0x2000}, {0x18000, 0x2000}, {0x1C000, 0x4000}, {0x10000, 0x8000}, {0x00000, 0x10000},
};

// The block geometry of one partition: blocks in all, bitmap blocks at the end, user blocks.
struct Geometry {
    u32 blocks;
    u32 bitmap_blocks;
    u32 users;
};

// One 64-byte bitmap block covers 512 blocks. A size of 0x4000 gives 256 blocks, 1 for the bitmap
// and 254 for users, as the header takes one too.
Geometry geometry(u32 size) {
    const u32 blocks = size / Flash::kBlock;
    const u32 bitmap = (blocks + 511) / 512;
    return {blocks, bitmap, blocks > bitmap ? blocks - bitmap - 1 : 0};
}

// The bitmap byte that holds user block j's bit, and the bit's mask (most significant first).
u32 bitmap_byte(u32 offset, const Geometry& g, u32 j) {
    // User blocks count from 1. For j = 10 in partition 2, k is 9, so the byte is 0x1FFC1 and the
    // mask 0x40.
    const u32 k = j - 1;
    return offset + (g.blocks - g.bitmap_blocks + k / 512) * Flash::kBlock + (k / 8) % 64;
}
u8 bitmap_mask(u32 j) {
    return static_cast<u8>(0x80u >> ((j - 1) % 8));
}

}  // namespace

bool Flash::partition(u32 p, u32& offset, u32& size) {
    if (p >= kPartitions) return false;
    offset = kLayout[p].offset;
    size = kLayout[p].size;
    return true;
}

// Covers the id and data, not the two CRC bytes. Bits shifted above bit 15 do no harm, since only
// bit 15 is tested and the cast drops them.
u16 Flash::crc(const u8* block) {
    u32 h = 0xFFFF;
    for (u32 i = 0; i < kBlock - 2; ++i) {
        h ^= u32{block[i]} << 8;
        for (int bit = 0; bit < 8; ++bit) h = (h & 0x8000) ? (h << 1) ^ 0x1021 : h << 1;
    }
    return static_cast<u16>(~h);
}

u32 Flash::user_blocks(u32 size) {
    return geometry(size).users;
}

void Flash::erase_partition(u32 p) {
    u32 offset, size;
    if (partition(p, offset, size)) std::memset(bytes + offset, 0xFF, size);
}

bool Flash::header_ok(u32 offset, u32 p) const {
    if (!fits(offset, kHeaderTextLength + 1)) return false;
    return std::memcmp(bytes + offset, kHeaderText, kHeaderTextLength) == 0 &&
           bytes[offset + kHeaderTextLength] == p;
}

// Returns the last used block with this id, so a later copy wins, or 0 for none, which is free to
// mean that because block 0 is the header.
u32 Flash::lookup(u32 offset, u32 size, u32 id) const {
    if (!fits(offset, size)) return 0;
    const Geometry g = geometry(size);
    u32 found = 0;
    for (u32 j = 1; j <= g.users; ++j) {
        if (bytes[bitmap_byte(offset, g, j)] & bitmap_mask(j)) break;  // free: the used run ends
        const u8* block = bytes + offset + j * kBlock;
        if (id <= 0xFFFF && u32{block[0]} + (u32{block[1]} << 8) == id) found = j;
    }
    return found;
}

// Claims the first free block by clearing its bit, and returns 0 when the partition is full.
u32 Flash::alloc(u32 offset, u32 size) {
    if (!fits(offset, size)) return 0;
    const Geometry g = geometry(size);
    for (u32 j = 1; j <= g.users; ++j) {
        u8& b = bytes[bitmap_byte(offset, g, j)];
        if (b & bitmap_mask(j)) {
            b = static_cast<u8>(b & ~bitmap_mask(j));
            return j;
        }
    }
    return 0;
}

bool Flash::write_block(u32 p, u32 id, const u8* data) {
    u32 offset, size;
    if (!partition(p, offset, size) || !header_ok(offset, p)) return false;
    u32 j = lookup(offset, size, id);
    if (j == 0) j = alloc(offset, size);
    if (j == 0) return false;
    u8* block = bytes + offset + j * kBlock;
    block[0] = static_cast<u8>(id);
    block[1] = static_cast<u8>(id >> 8);
    std::memcpy(block + 2, data, kBlockData);
    const u16 c = crc(block);
    block[62] = static_cast<u8>(c);
    block[63] = static_cast<u8>(c >> 8);
    return true;
}

bool Flash::read_block(u32 p, u32 id, u8* out) const {
    u32 offset, size;
    if (!partition(p, offset, size) || !header_ok(offset, p)) return false;
    const u32 j = lookup(offset, size, id);
    if (j == 0) return false;
    std::memcpy(out, bytes + offset + j * kBlock + 2, kBlockData);
    return true;
}

void Flash::format(Language language, Region region, Broadcast broadcast, const char* text) {
    std::memset(bytes, 0xFF, kSize);
    for (u32 at : {kSystemArea, kSystemAreaCopy}) {
        // Copies kTextLength bytes, so the text must be at least that long. Its characters 2 to 4
        // are then replaced by the settings' digits.
        std::memcpy(bytes + at, text, kTextLength);
        bytes[at + 2] = static_cast<u8>('0' + static_cast<u8>(region));
        bytes[at + 3] = static_cast<u8>('0' + static_cast<u8>(language));
        bytes[at + 4] = static_cast<u8>('0' + static_cast<u8>(broadcast));
    }
    for (u32 p : {2u, 3u, 4u}) {
        erase_partition(p);
        u8* header = bytes + kLayout[p].offset;
        std::memcpy(header, kHeaderText, kHeaderTextLength);
        header[kHeaderTextLength] = static_cast<u8>(p);
        std::memset(header + kHeaderTextLength + 1, 0, kBlock - kHeaderTextLength - 1);
    }
    u8 settings[kBlockData] = {};
    settings[5] = static_cast<u8>(language);
    settings[7] = 1;
    // This works only after the loop above, because write_block refuses a partition without its
    // header.
    write_block(2, 5, settings);
}

}  // namespace vesta::hle
