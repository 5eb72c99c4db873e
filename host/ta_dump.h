#pragma once
// The display-list dump: the PowerVR core's render hook with --dump-ta (and --dump-ta-frame,
// --dump-ta-at-frame, --dump-ta-count, --dump-vram). Each dumped render is its TA parameter
// words as raw little-endian words; the first one can take video memory and the core's
// registers along.
//
// Three ways to choose renders: from the first render at or after a guest frame, K of them
// (at-frame); the Nth render only (frame); or else the first 64 renders of more than 512 words
// (numbered, FILE.000 to FILE.063). Names are whole texts of any length.
#include <functional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::host {

class TaDump {
  public:
    struct Settings {
        std::string path;       // --dump-ta
        u64 frame = 0;          // --dump-ta-frame: the render number, from 1
        u64 at_frame = 0;       // --dump-ta-at-frame: the guest frame
        u32 count = 1;          // --dump-ta-count
        std::string vram_path;  // --dump-vram: only switches the video-memory files on
    };
    // Writes a whole file; false (having said why) when it could not.
    using Writer = std::function<bool(const std::string& path, const void* data, std::size_t)>;

    static constexpr std::size_t kSmallWords = 512;  // numbered mode skips renders this small
    static constexpr u32 kNumberedFiles = 64;

    // `frames` is the guest frame counter, `vram` the 8 MB of video memory and `regs` the
    // core's 2048 register words, all read at each render.
    TaDump(Settings settings, const u64& frames, const u8* vram, const u32* regs, Writer write);

    // The render hook.
    void render(const std::vector<u32>& words);

    u64 renders = 0;  // every render seen, dumped or not
    bool vram_written = false;
    bool done = false;
    u32 numbered = 0;  // files of the numbered mode so far
    u32 at_frame_dumps = 0;

  private:
    Settings s_;
    const u64& frames_;
    const u8* vram_;
    const u32* regs_;
    Writer write_;
};

}  // namespace vesta::host
