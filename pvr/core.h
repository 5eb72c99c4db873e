#pragma once
// The PowerVR graphics core as the guest sees it: the 8 KB register file at 0x005F8000, the tile
// accelerator's FIFO, the YUV converter and the direct texture path at 0x10000000. It does not
// draw: it keeps the TA stream of the frame being built, raises the end-of-list interrupts as
// the lists close and at render start hands the frame's words to the host (`render_hook`). The
// end of a render is a scheduler event a fixed delay later.
#include <functional>
#include <map>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio_handler.h"
#include "pvr/regs.h"
#include "pvr/spg.h"
#include "pvr/ta.h"
#include "sched/scheduler.h"
#include "sh4/ctx.h"
#include "sh4/types.h"

namespace vesta::pvr {

class Core : public mem::MmioHandler {
  public:
    // The windows the core answers (half-open, physical addresses).
    static constexpr u32 kRegWindowLo = 0x005F8000;
    static constexpr u32 kRegWindowHi = 0x005FA000;
    static constexpr u32 kFifoWindowLo = 0x10000000;
    static constexpr u32 kFifoWindowHi = 0x12000000;
    // Paths inside the FIFO window.
    static constexpr u32 kPolygonPath = 0x10000000;  // to 0x107FFFFF
    static constexpr u32 kYuvPath = 0x10800000;      // to 0x10FFFFFF
    static constexpr u32 kTexturePath = 0x11000000;  // to 0x11FFFFFF
    static constexpr u32 kYuvMacroblockBytes = 384;

    static constexpr u32 kIdValue = 0x17FD11DB;
    static constexpr u32 kRevisionValue = 0x00000011;

    Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, mem::DcMemory& memory);

    Ta ta;
    std::function<void()> first_block_hook;
    std::function<void(const std::vector<u32>& words)> render_hook;
    u64 renders = 0;        // STARTRENDER writes
    u64 renders_done = 0;   // "pvr-render" completions
    u64 frame_swaps = 0;    // FB_R_SOF1 writes
    u64 yuv_words = 0;      // words into the YUV converter
    u64 texture_words = 0;  // video-memory words the converter and the texture path wrote
    u64 list_inits = 0;     // accepted TA_LIST_INIT writes
    u64 kept_hits = 0;      // renders served from a kept context
    // The render delay in SH-4 cycles is render_base + render_per_word x words rendered.
    u64 render_base = 200'000;
    u64 render_per_word = 4;
    u8 yuv_buf[kYuvMacroblockBytes] = {};
    u32 yuv_len = 0;    // bytes buffered
    u32 yuv_block = 0;  // next macroblock index
    sched::Scheduler& scheduler;
    holly::Intc& intc;
    Spg& spg;
    mem::DcMemory& memory;
    sh4::Ctx* ctx = nullptr;  // only its pc is read
    u32 regs[kRegWords] = {};
    u32 ta_base = 0;                                // TA_ISP_BASE & 0xF00000 at the last list init
    std::map<u32, std::vector<u32>> kept_contexts;  // finished TA streams by TA base
    u32 fifo[8] = {};
    int render_event = -1;
    bool first_block_seen = false;

    void reset();

    u32 read(u32 addr, u32 size) override;
    void write(u32 addr, u32 value, u32 size) override;
    void write_burst(u32 addr, const u32* words) override;

    // The polygon path's and the YUV converter's single-word writes.
    void fifo_word(u32 addr, u32 value);
    void yuv_word(u32 value);

    void keep_finished(const char* why);
    void start_render();
    void yuv_macroblock();

    u32& reg(u32 offset) { return regs[offset >> 2]; }
    u32 reg(u32 offset) const { return regs[offset >> 2]; }

  private:
    void feed_block(const u32* block);
    void write_register(u32 addr, u32 value, u32 size);
    void texture_word(u32 addr, u32 value);
    void watch(u32 offset, u32 value, u32 size);
};

}  // namespace vesta::pvr
