/*
 * Decides, render by render, whether to write the parameter words to a file, and under what name.
 * The selection modes are tested in a fixed order, at-frame before frame before numbered, and the
 * counters kept between calls decide when dumping ends. Files go out through the supplied writer.
 */
#include "host/ta_dump.h"

#include <cstdio>

#include "mem/dc_memory.h"
#include "pvr/regs.h"

namespace vesta::host {

namespace {

using ull = unsigned long long;

// Pads to three digits, so 7 gives ".007".
std::string numbered_name(const std::string& path, u32 n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03u", n);
    return path + suffix;
}

}  // namespace

TaDump::TaDump(Settings settings, const u64& frames, const u8* vram, const u32* regs, Writer write)
    : s_(std::move(settings)),
      frames_(frames),
      vram_(vram),
      regs_(regs),
      write_(std::move(write)) {}

void TaDump::render(const std::vector<u32>& words) {
    if (done) return;
    // Counted before any filter, so small renders also advance the number that the frame setting
    // is compared with.
    const u64 n = ++renders;
    if (words.size() <= kSmallWords && s_.frame == 0 && s_.at_frame == 0) return;
    std::string name;
    if (s_.at_frame != 0) {
        if (frames_ < s_.at_frame) return;
        // A count below 2 keeps the plain path, since only one file will be written.
        name = s_.count < 2 ? s_.path : numbered_name(s_.path, at_frame_dumps);
    } else if (s_.frame != 0) {
        if (n != s_.frame) return;
        name = s_.path;
    } else {
        if (numbered >= kNumberedFiles) return;
        name = numbered_name(s_.path, numbered++);
    }

    if (write_(name, words.data(), words.size() * sizeof(u32)))
        std::printf("wrote %s: render %llu at frame %llu, %zu parameter words (%zu chunks)\n",
                    name.c_str(), static_cast<ull>(n), static_cast<ull>(frames_), words.size(),
                    words.size() / 8);
    if (!s_.vram_path.empty() && !vram_written) {
        // Set before writing, so a failed attempt is not repeated on a later render.
        vram_written = true;
        const std::string vram_name = name + ".vram";
        const bool wrote = write_(vram_name, vram_, mem::DcMemory::kVramSize);
        write_(vram_name + ".regs", regs_, pvr::kRegWords * sizeof(u32));
        if (wrote)
            std::printf("wrote %s: video memory as it was for that render\n", vram_name.c_str());
    }

    // Numbered mode never sets done; its file limit stops it instead.
    if (s_.frame != 0)
        done = true;
    else if (s_.at_frame != 0 && ++at_frame_dumps >= s_.count)
        done = true;
}

}  // namespace vesta::host
