#pragma once
// The console's 128 KB flash in its partitioned block format: a view over the memory map's flash
// buffer (the bytes the guest sees at 0x00200000). Partitions hold a header block, user blocks
// of 60 data bytes with an id and a CRC, and a free-block bitmap at their end.
#include "sh4/types.h"

namespace vesta::hle {

// Stored in one byte each; the system area holds them as ASCII digits.
enum class Language : u8 { english = 1 };
enum class Region : u8 { japan = 0, usa = 1, europe = 2 };
enum class Broadcast : u8 { ntsc = 0, pal = 1 };

class Flash {
  public:
    static constexpr u32 kSize = 0x20000;
    static constexpr u32 kBlock = 64;
    static constexpr u32 kBlockData = 60;
    static constexpr u32 kPartitions = 5;
    static constexpr u32 kSystemArea = 0x1A000;      // 16 bytes of system text
    static constexpr u32 kSystemAreaCopy = 0x1A0A0;  // and its second copy
    static constexpr u32 kTextLength = 16;

    explicit Flash(u8* buffer) : bytes(buffer) {}

    // For p <= 4 sets the partition's offset and size and returns true; otherwise false with
    // both unchanged.
    static bool partition(u32 p, u32& offset, u32& size);
    // CRC-16/GENIBUS of bytes 0-61 of a 64-byte block.
    static u16 crc(const u8* block);
    // User blocks of a partition of that size: blocks minus the header and the bitmap blocks.
    static u32 user_blocks(u32 size);

    // Fills partition p (p <= 4) with 0xFF, header and bitmap included.
    void erase_partition(u32 p);
    // "KATANA_FLASH____" at offset, followed by the partition number.
    bool header_ok(u32 offset, u32 p) const;
    // The last used user block holding id before the first free one, or 0.
    u32 lookup(u32 offset, u32 size, u32 id) const;
    // Marks the first free user block used and returns it; 0 when the partition is full.
    u32 alloc(u32 offset, u32 size);
    // Writes 60 data bytes as the block with that id: in place when it exists, else in a new
    // block. False for p > 4, a partition without header, or a full one.
    bool write_block(u32 p, u32 id, const u8* data);
    // Copies the 60 data bytes of the block with that id (its CRC is not checked).
    bool read_block(u32 p, u32 id, u8* out) const;
    // A blank formatted flash: the system text (16 characters) with the region, language and
    // broadcast digits at both copies, partitions 2 to 4 with headers, and the settings block.
    void format(Language language, Region region, Broadcast broadcast, const char* text);

    u8* bytes;  // kSize bytes, owned by the memory map

  private:
    // False when [offset, offset + size) does not lie inside the flash.
    static bool fits(u32 offset, u32 size) { return offset <= kSize && size <= kSize - offset; }
};

}  // namespace vesta::hle
