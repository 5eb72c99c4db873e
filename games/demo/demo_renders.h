#pragma once
// The renders of a demo run: every display list the PowerVR core handed to its render hook, with
// the core's registers (and, when asked, video memory) as they stood at that moment. This is
// how tests and benchmarks get the demo's frames: run the title on a machine that has the core
// (MachineRun, DiscRun), then feed a render's words to vesta::render::DisplayList.
#include <cstring>
#include <vector>

#include "mem/dc_memory.h"
#include "pvr/core.h"

namespace vesta::demo {

struct Render {
    std::vector<u32> words;  // the TA parameter words, whole 32-byte blocks
    std::vector<u32> regs;   // the core's 2048 register words
    std::vector<u8> vram;    // the 8 MB of video memory; empty unless RenderLog::keep_vram
    u64 frame = 0;           // the guest frame the render started in
    u64 cycles = 0;          // and the guest's cycle counter then
};

struct RenderLog {
    std::vector<Render> renders;
    bool keep_vram = false;

    // Makes this log the core's render hook; whatever hook was set before still runs first.
    void attach(pvr::Core& core, const mem::DcMemory& memory) {
        auto previous = std::move(core.render_hook);
        core.render_hook = [this, &core, &memory,
                            previous = std::move(previous)](const std::vector<u32>& words) {
            if (previous) previous(words);
            Render r;
            r.words = words;
            r.regs.assign(core.regs, core.regs + pvr::kRegWords);
            if (keep_vram) r.vram.assign(memory.vram, memory.vram + mem::DcMemory::kVramSize);
            r.frame = core.spg.frames;
            r.cycles = core.ctx ? core.ctx->cycles : 0;
            renders.push_back(std::move(r));
        };
    }
};

}  // namespace vesta::demo
