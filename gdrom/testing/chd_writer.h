#pragma once
// Test-only CHD writer: version 5 files with an uncompressed map, or a compressed map whose
// hunks are cdzs (zstd) coded, copies of other hunks, raw, or parent references. It writes
// what chdman 0.251 cannot (zstd) and the damaged files the error tests need.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sh4/types.h"

namespace vesta::gdrom::testing {

struct ChdSpec {
    enum class Hunk { kZstd, kRaw, kSelf, kParent };
    u32 version = 5;
    u32 hunk_bytes = 8 * 2448;
    bool compressed = true;  // false: uncompressed map, every hunk stored as is (zeros left out)
    bool parent = false;     // a parent SHA-1 in the header
    // Logical bytes; hunks past `frames` are zeros. 0: the size of `frames`.
    u64 logical_bytes = 0;
    std::vector<u8> frames;                                 // the logical data, 2448 bytes a frame
    std::vector<std::pair<std::string, std::string>> meta;  // tag and data
    std::map<u32, Hunk> kinds;     // hunk types other than kZstd (compressed map only)
    std::map<u32, u32> self_refs;  // target of each kSelf hunk
};

std::vector<u8> write_chd(const ChdSpec& spec);

// Byte offsets in a written file, for tests that damage it.
inline constexpr u32 kChdMapOffsetField = 40;

}  // namespace vesta::gdrom::testing
