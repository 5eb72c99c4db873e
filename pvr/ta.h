#pragma once
// The tile accelerator's front end: follows the parameter stream block by block closely enough
// to count its parameters and find the list ends, and keeps the words of the frame being built.
// It does not draw; the stream goes to the host at render start.
#include <cstddef>
#include <functional>
#include <vector>

#include "sh4/types.h"

namespace vesta::pvr {

class Ta {
  public:
    static constexpr u32 kLists = 5;
    static constexpr u32 kNoList = 7;
    // A stream longer than the 8 MB of video memory the hardware would keep it in cannot be a
    // real frame: blocks past it are counted in `dropped`, still parsed, and not kept.
    static constexpr std::size_t kMaxStreamWords = (8u << 20) / 4;

    struct ListCounts {
        u32 polygons = 0;
        u32 sprites = 0;
        u32 modvols = 0;
        u32 vertices = 0;
        u32 params = 0;
        u32 ends = 0;
    };

    std::function<void(u32 list)> list_end_hook;
    u32 pc = 0;  // guest pc of the writer of the block being fed
    std::function<void(u32 pc, u32 pcw, u32 list)> header_hook;
    // opaque, opaque modifier volume, translucent, translucent modifier volume, punch-through
    ListCounts lists[kLists];
    u64 blocks = 0;   // 32-byte blocks fed
    u64 unknown = 0;  // parameters that fit nowhere
    u32 list = kNoList;
    std::vector<u32> stream;  // every word since the last reset, whole blocks
    u32 state = 0;            // see feed()
    u64 dropped = 0;          // blocks not kept because the stream was full

    void feed(const u32* block);
    // Empties the stream (keeping its storage) and the list counts; `blocks`, `unknown` and
    // `dropped` stay.
    void reset();
    u32 total_ends() const;

    static bool header_is_64(u32 pcw);
    static bool vertex_is_64(u32 pcw);
    // The names of the five lists as reports print them.
    static const char* list_name(u32 list);
};

}  // namespace vesta::pvr
