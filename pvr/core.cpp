/*
 * Routes guest accesses by address to the register file, the TA FIFO, the YUV converter or the
 * direct texture path. Blocks fed to the TA pile up in ta.stream; a soft reset or list init first
 * copies a finished stream into kept_contexts under ta_base, then clears the TA. A render start
 * compares PARAM_BASE with ta_base to choose between the live stream and a kept one, passes it to
 * render_hook and schedules the event that raises the end-of-render interrupts. Sync generator
 * registers are forwarded to spg and bypass regs.
 */
#include "pvr/core.h"

#include <cstdio>
#include <cstdlib>

namespace vesta::pvr {

namespace {

using namespace reg;

// Only presence counts: a variable set to 0 still switches its option on. The callers below cache
// the answer at their first call, so later changes to the environment have no effect.
bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

bool trace_ch2() {
    static const bool on = env_set("VESTA_TRACE_CH2");
    return on;
}
bool trace_ta_ctx() {
    static const bool on = env_set("VESTA_TRACE_TA_CTX");
    return on;
}
bool trace_render_target() {
    static const bool on = env_set("VESTA_TRACE_RENDER_TARGET");
    return on;
}
bool no_ta_contexts() {
    static const bool on = env_set("VESTA_NO_TA_CONTEXTS");
    return on;
}

// VESTA_PVR_WATCH: hexadecimal register offsets, one separator character after each.
struct Watch {
    std::vector<u32> offsets;
    u32 printed = 0;
    static constexpr u32 kMaxPrinted = 2000;

    Watch() {
        const char* p = std::getenv("VESTA_PVR_WATCH");
        if (!p) return;
        while (*p) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(p, &end, 16);
            // No digits were consumed, so parsing ends here and keeps the offsets read so far:
            // "50,144" gives 0x50 and 0x144, "50,,144" only 0x50.
            if (end == p) break;
            offsets.push_back(static_cast<u32>(v));
            p = end;
            // Steps over the separator but not over the terminating zero, which would send the
            // loop past the end of the string.
            if (*p) ++p;
        }
    }
};

Watch& watch_list() {
    static Watch w;  // read at the first register write
    return w;
}

constexpr u32 kFbRCtrlVclkDiv = 1u << 23;
constexpr u32 kSoftResetTa = 1u << 0;
constexpr u32 kListInitGo = 1u << 31;
// Bits 20 to 23 name the megabyte a TA context lives in: 0x345678 gives the key 0x300000.
constexpr u32 kContextKeyMask = 0xF00000;

bool spg_register(u32 offset) {
    return (offset >= SPG_HBLANK_INT && offset < SPG_WIDTH + 4) || offset == SPG_STATUS;
}

}  // namespace

Core::Core(sched::Scheduler& scheduler_, holly::Intc& intc_, Spg& spg_, mem::DcMemory& memory_)
    : scheduler(scheduler_), intc(intc_), spg(spg_), memory(memory_) {
    // This lambda and the one below capture this, so the core must stay at one address for as long
    // as the scheduler or ta can call them.
    render_event = scheduler.add("pvr-render", [this](u64, u64) {
        ++renders_done;
        intc.raise(holly::Irq::EndOfRenderTsp);
        intc.raise(holly::Irq::EndOfRenderIsp);
        intc.raise(holly::Irq::EndOfRenderVideo);
    });
    ta.list_end_hook = [this](u32 list) {
        // Indexed by TA list number, so the order of the entries matters.
        static constexpr holly::Irq kListEnd[Ta::kLists] = {
            holly::Irq::ListEndOpaque, holly::Irq::ListEndOpaqueMod, holly::Irq::ListEndTranslucent,
            holly::Irq::ListEndTranslucentMod, holly::Irq::ListEndPunchThrough};
        if (list >= Ta::kLists) return;
        if (trace_ch2()) std::fprintf(stderr, "ta: end of list %u\n", list);
        intc.raise(kListEnd[list]);
    };
    reset();
}

void Core::reset() {
    for (u32& r : regs) r = 0;
    reg(ID) = kIdValue;
    reg(REVISION) = kRevisionValue;
    reg(SOFTRESET) = 0x00000007;
    reg(FPU_PARAM_CFG) = 0x0007DF77;
    reg(HALF_OFFSET) = 0x00000007;
    reg(ISP_FEED_CFG) = 0x00402000;
    reg(SDRAM_REFRESH) = 0x00000020;
    reg(SDRAM_ARB_CFG) = 0x0000001F;
    reg(SDRAM_CFG) = 0x15F28997;
    reg(VO_CONTROL) = 0x00000108;
    reg(VO_STARTX) = 0x0000009D;
    reg(VO_STARTY) = 0x00150015;
    reg(SCALER_CTL) = 0x00000400;
    reg(FB_BURSTCTRL) = 0x00090639;
    reg(PT_ALPHA_REF) = 0x000000FF;
    ta.reset();
    kept_contexts.clear();
    ta_base = 0;
    first_block_seen = false;
}

u32 Core::read(u32 addr, u32) {
    if (addr < kRegWindowLo || addr >= kRegWindowHi) return 0;
    // Drops the low address bits; whatever the size, the whole word comes back unshifted.
    const u32 offset = (addr - kRegWindowLo) & ~3u;
    if (spg_register(offset)) return spg.read(kRegBase + offset, 4);
    return regs[offset >> 2];
}

void Core::write(u32 addr, u32 value, u32 size) {
    if (addr >= kRegWindowLo && addr < kRegWindowHi) {
        write_register(addr, value, size);
    } else if (addr >= kPolygonPath && addr < kYuvPath) {
        fifo_word(addr, value);
    } else if (addr >= kYuvPath && addr < kTexturePath) {
        yuv_word(value);
    } else if (addr >= kTexturePath && addr < kFifoWindowHi) {
        texture_word(addr, value);
    }
}

// A burst to the polygon path is one complete TA block and bypasses fifo. Elsewhere it becomes
// eight word writes, so twelve bursts fill a 384-byte macroblock.
void Core::write_burst(u32 addr, const u32* words) {
    if (addr >= kPolygonPath && addr < kYuvPath) {
        feed_block(words);
        return;
    }
    for (u32 i = 0; i < 8; ++i) write(addr + 4 * i, words[i], 4);
}

void Core::fifo_word(u32 addr, u32 value) {
    const u32 index = (addr >> 2) & 7;
    fifo[index] = value;
    // Slot 7 triggers the block whether or not the others were rewritten; slots not written since
    // the last block are fed again with their old words.
    if (index == 7) feed_block(fifo);
}

void Core::feed_block(const u32* block) {
    if (!first_block_seen) {
        first_block_seen = true;
        if (first_block_hook) first_block_hook();
    }
    // Set before feed(), which can call header_hook with this pc.
    ta.pc = ctx ? ctx->pc : 0;
    ta.feed(block);
    reg(TA_ITP_CURRENT) += 32;
}

void Core::texture_word(u32 addr, u32 value) {
    ++texture_words;
    // Keeps the word-aligned offset within 16 MB: 0x11400020 is written at 0x04400020.
    memory.write32_slow(0x04000000 | (addr & 0xFFFFFC), value);
}

void Core::watch(u32 offset, u32 value, u32 size) {
    Watch& w = watch_list();
    if (w.offsets.empty() || w.printed >= Watch::kMaxPrinted) return;
    for (u32 o : w.offsets) {
        if (o != offset) continue;
        ++w.printed;
        std::fprintf(stderr, "pvr watch: +%03X <- %08X (size %u, renders %llu)\n", offset, value,
                     size, static_cast<unsigned long long>(renders));
        return;
    }
}

void Core::write_register(u32 addr, u32 value, u32 size) {
    const u32 offset = (addr - kRegWindowLo) & ~3u;
    // Logged before the switch, so the raw value shows even where a register masks or ignores it.
    watch(offset, value, size);
    if (spg_register(offset)) {
        spg.write(kRegBase + offset, value, size);
        return;
    }
    u32& r = regs[offset >> 2];
    switch (offset) {
        case ID:
        case REVISION:
        case TA_YUV_TEX_CNT:
            break;
        case SOFTRESET:
            r = value;
            if (value & kSoftResetTa) {
                // Must precede ta.reset(), which empties the stream.
                keep_finished("soft_reset");
                ta.reset();
            }
            break;
        case STARTRENDER:
            start_render();
            break;
        case FB_R_CTRL: {
            // Compared before r is overwritten, so the generator is only called when the bit
            // flips.
            const bool changed = ((r ^ value) & kFbRCtrlVclkDiv) != 0;
            r = value;
            if (changed) spg.set_vclk_div((value & kFbRCtrlVclkDiv) != 0);
            break;
        }
        case FB_R_SOF1:
            r = value & 0xFFFFFC;
            ++frame_swaps;
            break;
        case FB_R_SOF2:
            r = value & 0xFFFFFC;
            break;
        case FB_W_SOF1:
        case FB_W_SOF2:
            r = value & 0x1FFFFFC;
            break;
        case TA_LIST_INIT:
            if (value & kListInitGo) {
                ++list_inits;
                // Files the old stream under the old ta_base, so it has to run before both the new
                // key and the reset.
                keep_finished("list_init");
                ta_base = reg(TA_ISP_BASE) & kContextKeyMask;
                ta.reset();
                reg(TA_NEXT_OPB) = reg(TA_NEXT_OPB_INIT);
                reg(TA_ITP_CURRENT) = reg(TA_ISP_BASE);
            }
            break;
        case TA_YUV_TEX_BASE:
        case TA_YUV_TEX_CTRL:
            r = value;
            // Restarts at the first macroblock and discards a partly filled one.
            yuv_len = 0;
            yuv_block = 0;
            reg(TA_YUV_TEX_CNT) = 0;
            break;
        case TA_LIST_CONT:
            ta.reset();
            break;
        default:
            r = value;
            break;
    }
}

void Core::keep_finished(const char* why) {
    const u32 ends = ta.total_ends();
    if (trace_ta_ctx())
        std::fprintf(stderr, "%s renders %llu ta_base %06x words %zu ends %u%s\n", why,
                     static_cast<unsigned long long>(renders), ta_base, ta.stream.size(), ends,
                     ends ? " saved" : "");
    // A stream without any list end is dropped. A later stream with the same key replaces the
    // earlier one.
    if (ends) kept_contexts[ta_base] = ta.stream;
}

void Core::start_render() {
    ++renders;
    const u32 key = reg(PARAM_BASE) & kContextKeyMask;
    const auto kept = kept_contexts.find(key);
    if (trace_render_target())
        std::fprintf(stderr, "render %llu frame %llu fb_w %08x/%08x fb_r %08x/%08x stream %zu\n",
                     static_cast<unsigned long long>(renders),
                     static_cast<unsigned long long>(spg.frames), reg(FB_W_SOF1), reg(FB_W_SOF2),
                     reg(FB_R_SOF1), reg(FB_R_SOF2), ta.stream.size());
    if (trace_ta_ctx())
        std::fprintf(stderr,
                     "render %llu param_base %06x ta_isp_base %06x itp %06x words %zu ends %u "
                     "ta_base %06x kept %zd\n",
                     static_cast<unsigned long long>(renders), reg(PARAM_BASE), reg(TA_ISP_BASE),
                     reg(TA_ITP_CURRENT), ta.stream.size(), ta.total_ends(), ta_base,
                     kept == kept_contexts.end()
                         ? static_cast<std::ptrdiff_t>(-1)
                         : static_cast<std::ptrdiff_t>(kept->second.size()));
    const std::vector<u32>* words = &ta.stream;
    // When the key equals ta_base the live stream wins, even if an older copy is kept under that
    // key. An unknown key also falls back to the live stream.
    if (!no_ta_contexts() && key != ta_base && kept != kept_contexts.end()) {
        words = &kept->second;
        ++kept_hits;
    }
    // 40 words at the default settings give 200,000 + 4 x 40 = 200,160 cycles.
    const u64 delay = render_base + render_per_word * words->size();
    if (render_hook) render_hook(*words);
    // A start before the previous render has completed re-arms the one event, so renders_done can
    // stay behind renders.
    scheduler.request(render_event, delay);
}

void Core::yuv_word(u32 value) {
    ++yuv_words;
    for (u32 i = 0; i < 4; ++i) yuv_buf[yuv_len++] = static_cast<u8>(value >> (8 * i));
    if (yuv_len == kYuvMacroblockBytes) {
        yuv_len = 0;
        yuv_macroblock();
    }
}

void Core::yuv_macroblock() {
    const u32 ctrl = reg(TA_YUV_TEX_CTRL);
    // Both fields hold the size minus one in macroblocks: 0x101 means 2 x 2.
    const u32 w = (ctrl & 0x3F) + 1;
    const u32 h = ((ctrl >> 8) & 0x3F) + 1;
    const u32 base = reg(TA_YUV_TEX_BASE) & 0xFFFFF8;
    const u32 n = yuv_block;
    const u8* u = yuv_buf;
    const u8* v = yuv_buf + 64;
    // Pixel c of row r of the 16 x 16 luma square made of four 8 x 8 blocks.
    auto y = [this](u32 r, u32 c) -> u32 {
        // Row 9, column 3 falls in block 2, at byte 128 + 128 + 8 + 3 = 267.
        const u32 block = (r >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0);
        return yuv_buf[128 + 64 * block + 8 * (r & 7) + (c & 7)];
    };
    for (u32 r = 0; r < 16; ++r) {
        // A macroblock row is 16 pixels of 2 bytes, so the pitch is w x 32. With w = 2, macroblock
        // 3 starts at base + 32 + 16 x 64 = base + 1056.
        const u32 g = base + (n % w) * 32 + (((n / w) % h) * 16 + r) * w * 32;
        for (u32 k = 0; k < 8; ++k) {
            const u32 j = k & 3;
            const u32 half = (k >> 2) * 4;  // 0 for the left 8 pixels, 4 for the right
            const u32 c = 2 * (half + j);
            // Packs U, Y0, V, Y1 from the low byte up. Halving r makes two pixel rows share one
            // row of chroma.
            const u32 word = u[(r / 2) * 8 + half + j] | y(r, c) << 8 |
                             u32{v[(r / 2) * 8 + half + j]} << 16 | y(r, c + 1) << 24;
            ++texture_words;
            memory.write32_slow(0x04000000 | ((g + 4 * k) & 0xFFFFFC), word);
        }
    }
    // Wraps after the last macroblock, so the next picture overwrites this one from the base.
    yuv_block = n + 1 == w * h ? 0 : n + 1;
    reg(TA_YUV_TEX_CNT) = yuv_block;
}

}  // namespace vesta::pvr
