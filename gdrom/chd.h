#pragma once
// A reader of CHD files, version 5: the header, the hunk map (compressed or not), metadata, and
// hunks decoded by the CD codecs (cdlz, cdzl, cdzs, cdfl). Files with a parent are refused.
#include <memory>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::gdrom::chd {

enum class Error {
    kNone,
    kFileNotFound,
    kReadError,
    kInvalidData,
    kUnsupportedVersion,
    kRequiresParent,
    kDecompressionError,
    kUnsupportedFormat,
    kMetadataNotFound,
    kHunkOutOfRange,
};

// The text for an error, as the CHD library words it.
const char* error_string(Error e);

// Four characters packed into a u32, the first in the top byte.
constexpr u32 make_tag(const char (&s)[5]) {
    return u32(u8(s[0])) << 24 | u32(u8(s[1])) << 16 | u32(u8(s[2])) << 8 | u32(u8(s[3]));
}

// Bytes of one CD frame in a CHD: 2352 bytes of sector then 96 of subcode.
inline constexpr u32 kFrameBytes = 2448;
inline constexpr u32 kSectorBytes = 2352;
inline constexpr u32 kSubcodeBytes = 96;

// Bounds that keep a damaged header from sizing huge buffers.
inline constexpr u32 kMaxHunkBytes = 1u << 20;
inline constexpr u32 kMaxHunks = 1u << 20;

struct Header {
    u32 version = 0;
    u32 compressors[4] = {};
    u64 logical_bytes = 0;
    u64 map_offset = 0;
    u64 meta_offset = 0;
    u32 hunk_bytes = 0;
    u32 unit_bytes = 0;
    u32 hunk_count = 0;
};

class File {
  public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` read-only, without a parent.
    static Error open(const std::string& path, std::unique_ptr<File>& out);

    const Header& header() const { return header_; }
    // The data of the `index`th metadata entry (from 0) under `tag`: at most `capacity` bytes
    // to `out`, the entry's whole length to `length`.
    Error get_metadata(u32 tag, u32 index, u8* out, u32 capacity, u32& length) const;
    // Decodes hunk `hunk` into `out` (hunk_bytes bytes) and checks its CRC-16.
    Error read_hunk(u32 hunk, u8* out);

    // Frames whose sync and ECC the codec regenerated, over all hunks read.
    u64 frames_regenerated() const { return frames_regenerated_; }

  private:
    struct MapEntry {
        u8 type = 0;
        u32 length = 0;
        u64 offset = 0;
        u16 crc = 0;
    };
    struct Meta {
        u32 tag;
        u64 offset;  // of the data
        u32 length;
    };

    File() = default;
    Error read_header();
    Error read_map();
    Error read_compressed_map();
    Error read_meta_index();
    bool read_at(u64 offset, void* out, u64 n) const;
    Error decode(u32 codec, const u8* src, u32 n, u8* out);

    int fd_ = -1;
    u64 file_bytes_ = 0;
    Header header_;
    bool compressed_ = false;
    std::vector<MapEntry> map_;
    std::vector<Meta> meta_;
    std::vector<u8> compressed_buffer_;
    std::vector<u8> work_;  // sector and subcode streams of one hunk
    u64 frames_regenerated_ = 0;
};

}  // namespace vesta::gdrom::chd
