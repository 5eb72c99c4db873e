/*
 * Turns the counters, logs and memory left by a finished run into plain text. report_text passes
 * one string through the pieces in a fixed order, and each piece appends its own lines, so they
 * share no state beyond that string. Most pieces just format counters, but report_image_changes
 * compares the boot image with RAM, and report_untranslated searches the image for the bytes that
 * lie at call targets. Both of these take the low 24 bits of an address as an offset into main
 * RAM. serial_output, arm_histogram_line and host_profile stand apart from report_text and return
 * strings of their own.
 */
#include "host/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "aica/aica.h"
#include "hle/bios.h"
#include "holly/g2dma.h"
#include "holly/intc.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "mem/fault_log.h"
#include "pvr/core.h"
#include "sh4/dmac.h"

namespace vesta::host {

namespace {

// 16 MB. The 0xFFFFFF masks below depend on this size: they keep each masked address under it, so
// kRamSize minus such an offset is at least 1.
constexpr u32 kRamSize = 0x1000000;
constexpr double kCpuHz = 200'000'000.0;
// Caps only the ranges listed; the count printed above them still covers every range.
constexpr std::size_t kMaxRangeLines = 24;
constexpr std::size_t kKeyBytes = 32;  // what a target's bytes must match to count as found
constexpr u32 kRangeJoin = 8;          // differing bytes this close form one range

using ull = unsigned long long;

// Appends one formatted piece, however long it is.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up `args`, so a second pass over the same arguments needs its own
    // copy, taken before that call.
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // vsnprintf returns the full length without the terminating NUL, so 511 characters still fit
    // in the buffer and 512 do not. A negative result, an encoding error, appends nothing.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        const std::size_t at = out.size();
        // The extra byte is room for the NUL that vsnprintf writes; the resize after the call
        // takes it off again, so the string ends at the text.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

// Tests bits 26 to 28 only. The top three bits, which select the SH-4 segment, are ignored, so
// 0x0C010000, 0x8C010000 and 0xAC010000 all pass, while 0xA0000000 does not.
bool in_main_ram(u32 addr) {
    return (addr & 0x1C000000) == 0x0C000000;
}

// Length of the agreement of image[j..] with ram[offset..], bounded by both ends.
std::size_t agreement(const std::vector<u8>& image, std::size_t j, const u8* ram, u32 offset) {
    // Both subtractions are unsigned, so `j` must not exceed the image size nor `offset` the RAM
    // size. For a 0x4000-byte image matched from 0x200, the image end sets the limit at 0x3E00, or
    // 15872 bytes.
    const std::size_t limit = std::min(image.size() - j, std::size_t{kRamSize - offset});
    std::size_t n = 0;
    constexpr std::size_t kBlock = 64;
    // Whole 64-byte blocks go first for speed. The byte loop after it then finds the exact end,
    // inside the first block that differs or in a tail shorter than a block.
    while (n + kBlock <= limit && std::memcmp(&image[j + n], ram + offset + n, kBlock) == 0)
        n += kBlock;
    while (n < limit && image[j + n] == ram[offset + n]) ++n;
    return n;
}

// Reads the first 8 bytes as a lookup key. memcpy makes this valid at any alignment, and host byte
// order does not matter because keys are only compared with each other. The caller must ensure 8
// readable bytes.
u64 key_prefix(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void report_stop(std::string& out, const char* reason, const sh4::Ctx& ctx, u64 frames,
                 double host_seconds) {
    // 300,000,000 cycles at 200 MHz give 1.5 guest seconds; over 0.5 host seconds that prints as
    // 3.0x. A host time of 0 prints 0.0x instead of dividing.
    const double guest = static_cast<double>(ctx.cycles) / kCpuHz;
    appendf(out,
            "stop: %s\nguest: %.3f s (%llu cycles), %llu frames, pc 0x%08x\nhost: %.2f s (%.1fx "
            "real time)\n",
            reason, guest, static_cast<ull>(ctx.cycles), static_cast<ull>(frames), ctx.pc,
            host_seconds, host_seconds > 0 ? guest / host_seconds : 0.0);
}

void report_exceptions(std::string& out, const System& sys) {
    appendf(out, "interrupts delivered: %llu (max nesting %u), traps: %llu\n",
            static_cast<ull>(sys.interrupts_delivered), sys.max_nesting,
            static_cast<ull>(sys.traps));
    appendf(out, "task-switching RTEs: %llu\n", static_cast<ull>(sys.task_switches));
    for (const auto& s : sys.task_switch_log)
        appendf(out, "  rte from pc 0x%08x sp 0x%08x -> pc 0x%08x sp 0x%08x\n", s[0], s[1], s[2],
                s[3]);
}

void report_syscalls(std::string& out, const hle::Bios& bios) {
    out += "syscalls:";
    for (const auto& [name, count] : bios.counters)
        appendf(out, " %s=%llu", name.c_str(), static_cast<ull>(count));
    appendf(out, "\nGD-ROM sectors read: %llu\n", static_cast<ull>(bios.sectors_read));
    const std::string misses = bios.miss_summary();
    if (!misses.empty()) out += misses + "\n";
}

void report_pvr(std::string& out, const pvr::Core& core) {
    appendf(out,
            "PVR: %llu TA chunks, %llu list inits, %llu renders (%llu done, %llu from a kept TA "
            "context), %llu frame swaps, %llu texture words, %llu yuv words\n",
            static_cast<ull>(core.ta.blocks), static_cast<ull>(core.list_inits),
            static_cast<ull>(core.renders), static_cast<ull>(core.renders_done),
            static_cast<ull>(core.kept_hits), static_cast<ull>(core.frame_swaps),
            static_cast<ull>(core.texture_words), static_cast<ull>(core.yuv_words));
    for (u32 l = 0; l < pvr::Ta::kLists; ++l) {
        const pvr::Ta::ListCounts& c = core.ta.lists[l];
        // An end of list can arrive without any parameters, so both counts must be 0 before a list
        // is left out.
        if (c.params == 0 && c.ends == 0) continue;
        appendf(out, "  %s: %u polygons, %u sprites, %u modvols, %u vertices, %u ends\n",
                pvr::Ta::list_name(l), c.polygons, c.sprites, c.modvols, c.vertices, c.ends);
    }
}

// Either device pointer may be null: without a card its line is left out, and without a pad the
// last line reports 0 polls.
void report_maple(std::string& out, const maple::Bus& bus, const maple::Controller* pad_a,
                  const maple::MemoryCard* card) {
    if (card)
        appendf(out,
                "memory card: %llu block reads, %llu block writes, %llu media-info reads, %llu "
                "screen writes\n",
                static_cast<ull>(card->block_reads), static_cast<ull>(card->block_writes),
                static_cast<ull>(card->media_reads), static_cast<ull>(card->screen_writes));
    out += "maple frames by recipient:";
    for (std::size_t i = 0; i < bus.frames_by_recipient.size(); ++i)
        if (bus.frames_by_recipient[i] != 0)
            appendf(out, " %02zx:%llu", i, static_cast<ull>(bus.frames_by_recipient[i]));
    out += "\nmaple frames by command:";
    for (std::size_t i = 0; i < bus.frames_by_command.size(); ++i)
        if (bus.frames_by_command[i] != 0)
            appendf(out, " %02zx:%llu", i, static_cast<ull>(bus.frames_by_command[i]));
    appendf(out, "\nmaple: %llu transfers, %llu frames, %llu to empty ports, %llu pad polls\n",
            static_cast<ull>(bus.transfers), static_cast<ull>(bus.frames),
            static_cast<ull>(bus.empty_port_frames), static_cast<ull>(pad_a ? pad_a->polls : 0));
}

void report_ch2(std::string& out, const holly::SysBlock& sb, const sh4::Dmac& dmac) {
    appendf(out,
            "ch2 DMA: %llu transfers (%llu TA bytes, %llu texture bytes, %llu refused), %llu "
            "sort-DMA starts, %llu manual DMAC transfers\n",
            static_cast<ull>(sb.ch2_transfers), static_cast<ull>(sb.ch2_ta_bytes),
            static_cast<ull>(sb.ch2_texture_bytes), static_cast<ull>(sb.ch2_refused),
            static_cast<ull>(sb.sort_dma_starts), static_cast<ull>(dmac.manual_transfers));
    // The two refusal records are printed only once something was refused. Both lines then appear,
    // even when the count is 1.
    if (sb.ch2_refused == 0) return;
    const char* names[2] = {"first", "last"};
    const holly::SysBlock::Refusal* r[2] = {&sb.first_refusal, &sb.last_refusal};
    for (int i = 0; i < 2; ++i)
        appendf(out, "  %s refused: DMAOR 0x%08x SAR2 0x%08x C2DSTAT 0x%08x C2DLEN 0x%x\n",
                names[i], r[i]->dmaor, r[i]->sar2, r[i]->c2dstat, r[i]->c2dlen);
}

void report_image_changes(std::string& out, const u8* ram, const std::vector<u8>& image,
                          u32 link_address) {
    // Offsets into the image, both inclusive. The printed end is one past `last`, hence the + 1 in
    // both the end address and the length.
    struct Range {
        u32 first;
        u32 last;
    };
    std::vector<Range> ranges;
    // Drops the segment and area bits: 0x0C010000 becomes offset 0x10000.
    const u32 base = link_address & 0xFFFFFF;
    // Only the part of the image that lies inside RAM can be compared.
    const u32 n = static_cast<u32>(std::min<std::size_t>(image.size(), kRamSize - base));
    for (u32 i = 0; i < n; ++i) {
        if (image[i] == ram[base + i]) continue;
        // The distance is measured from the last differing byte, so a range can keep growing.
        // Changes at 0x100 and 0x108 are 8 apart and form one range of 9 bytes, equal bytes
        // between them included; 0x100 and 0x109 stay two ranges.
        if (!ranges.empty() && i - ranges.back().last <= kRangeJoin)
            ranges.back().last = i;
        else
            ranges.push_back({i, i});
    }
    appendf(out, "image bytes changed in RAM: %zu range(s)\n", ranges.size());
    for (std::size_t k = 0; k < ranges.size() && k < kMaxRangeLines; ++k)
        appendf(out, "  0x%08x..0x%08x (%u bytes)\n", link_address + ranges[k].first,
                link_address + ranges[k].last + 1, ranges[k].last - ranges[k].first + 1);
}

void report_g2(std::string& out, const holly::G2Dma& g2) {
    appendf(out, "G2 DMA: %llu transfers (%llu bytes, %llu to sound RAM), %llu refused\n",
            static_cast<ull>(g2.transfers), static_cast<ull>(g2.bytes),
            static_cast<ull>(g2.sound_bytes), static_cast<ull>(g2.refused));
}

void report_aica(std::string& out, const aica::Aica& chip) {
    const aica::Arm7& arm = chip.arm;
    const aica::Mixer& mixer = chip.mixer;
    // The SCPU counters are named after the CPU that receives the request and the text after its
    // direction, so arm_irq_requests is printed as sh4->arm and sh4_irq_requests as arm->sh4.
    appendf(out,
            "AICA: arm7 %s at pc 0x%08x, %llu samples, %llu ARM instructions, %llu FIQs, %llu "
            "SWIs, %llu undefined, %llu timer irqs, %llu SH-4 irq raises, %llu channel writes, "
            "%llu dsp writes (%llu to its work registers); mixer: %llu key-ons, %u channels "
            "active, %llu of %llu samples non-zero, dsp %s; SCPU sh4->arm %llu, arm->sh4 %llu; "
            "reg writes sh4 %llu arm %llu\n",
            arm.enabled ? "running" : "held", arm.pc, static_cast<ull>(chip.samples),
            static_cast<ull>(arm.instructions), static_cast<ull>(arm.fiqs),
            static_cast<ull>(arm.swis), static_cast<ull>(arm.undefined_traps),
            static_cast<ull>(chip.timer_irqs), static_cast<ull>(chip.sh4_irqs),
            static_cast<ull>(chip.channel_writes), static_cast<ull>(chip.dsp_writes),
            static_cast<ull>(mixer.dsp_state_writes), static_cast<ull>(mixer.key_ons),
            mixer.active_channels(), static_cast<ull>(mixer.nonzero_samples),
            static_cast<ull>(mixer.samples), mixer.dsp_stopped ? "stopped" : "running",
            static_cast<ull>(chip.arm_irq_requests), static_cast<ull>(chip.sh4_irq_requests),
            static_cast<ull>(chip.sh4_reg_writes), static_cast<ull>(chip.arm_reg_writes));
}

void report_holly(std::string& out, holly::Intc& intc) {
    using I = holly::Intc;
    // The order here must match the register names in the format string below, since the values
    // are printed by position.
    const u32 offsets[8] = {I::kIstnrm,  I::kIstext,  I::kIml2nrm, I::kIml4nrm,
                            I::kIml6nrm, I::kIml2ext, I::kIml4ext, I::kIml6ext};
    u32 v[8];
    for (int i = 0; i < 8; ++i) v[i] = intc.read(I::kBase + offsets[i], 4);
    appendf(out,
            "holly: ISTNRM %08x ISTEXT %08x IML2NRM %08x IML4NRM %08x IML6NRM %08x IML2EXT %08x "
            "IML4EXT %08x IML6EXT %08x; GD-ROM DMA irq %s\n",
            v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
            intc.raised(holly::Irq::GdromDmaEnd) ? "raised" : "clear");
}

void report_untranslated(std::string& out, const System& sys, const std::vector<u8>& image,
                         u32 link_address) {
    appendf(out, "untranslated call targets: %llu\n", static_cast<ull>(sys.untranslated.total));
    const devinterp::Stats& st = sys.interpreted;
    // Left out only when both counts are 0, so a run that recorded just one of them still shows.
    if (st.runs != 0 || st.instructions != 0)
        appendf(out, "interpreted: %llu runs, %llu instructions, %llu native calls\n",
                static_cast<ull>(st.runs), static_cast<ull>(st.instructions),
                static_cast<ull>(st.native_calls));
    out += sys.untranslated.format();
    for (const auto& [target, pc] : sys.untranslated_calls)
        appendf(out, "  0x%08x called from 0x%08x\n", target, pc);
    // An image shorter than one key cannot match any target, so the search is skipped.
    if (image.size() < kKeyBytes) return;

    // Where the missing code is: the longest stretch of the image (at an even offset) that
    // agrees with the RAM at each target. One pass over the image serves every target.
    struct Target {
        u32 addr;
        u32 offset;  // in RAM
        // 0 means no match yet, and `best_at` has a meaning only once this is set. A match has to
        // cover the whole key, so any other value is at least kKeyBytes.
        std::size_t best_len = 0;
        std::size_t best_at = 0;
    };
    std::vector<Target> targets;
    const u8* ram = sys.memory.main_ram;
    for (const mem::FaultRecord& r : sys.untranslated.records()) {
        // A target at 0x8CFFFFE0 is kept, as its 32 bytes end exactly at the top of RAM; one at
        // 0x8CFFFFF0 would run past it and is dropped. The unchecked reads of the key further down
        // rely on this filter.
        const u32 offset = r.addr & 0xFFFFFF;
        // The key must lie wholly inside RAM.
        if (!in_main_ram(r.addr) || offset + kKeyBytes > kRamSize) continue;
        targets.push_back({r.addr, offset});
    }
    if (targets.empty()) return;
    // Maps the first 8 bytes at each target to its index in `targets`. It is a multimap because
    // several targets may start with the same bytes, and each of them must get its own search.
    std::unordered_multimap<u64, std::size_t> by_prefix;
    for (std::size_t t = 0; t < targets.size(); ++t)
        by_prefix.emplace(key_prefix(ram + targets[t].offset), t);
    // SH-4 instructions are 2 bytes long and aligned, so code starts at even offsets only. The
    // bound keeps both the 8-byte prefix and the full key comparison inside the image.
    for (std::size_t j = 0; j + kKeyBytes <= image.size(); j += 2) {
        const auto [lo, hi] = by_prefix.equal_range(key_prefix(&image[j]));
        for (auto it = lo; it != hi; ++it) {
            Target& t = targets[it->second];
            const u8* key = ram + t.offset;
            // No stretch from here can beat the longest one found.
            const std::size_t room = std::min(image.size() - j, std::size_t{kRamSize - t.offset});
            // The cheap length test comes first. The full key is then compared because an equal
            // prefix settles only 8 of its 32 bytes.
            if (room <= t.best_len || std::memcmp(&image[j], key, kKeyBytes) != 0) continue;
            const std::size_t len = agreement(image, j, ram, t.offset);
            // Strictly longer, so the lowest image offset wins among equals: the same 64 bytes at
            // 0x100 and 0x800 are reported at 0x100.
            if (len > t.best_len) {
                t.best_len = len;
                t.best_at = j;
            }
        }
    }
    for (const Target& t : targets) {
        if (t.best_len == 0) continue;
        // The match's address in link space. The comparison below drops the top three bits of both
        // sides, so a source of 0x0C010200 and a target of 0xAC010200 count as the same place, and
        // the code is reported as in the image rather than relocated.
        const u32 source = link_address + static_cast<u32>(t.best_at);
        // Link space and the target may name the same RAM through different segments.
        if ((source & 0x1FFFFFFF) == (t.addr & 0x1FFFFFFF))
            appendf(out,
                    "  0x%08x: in the image, %zu bytes of it, but discovery never reached it (add "
                    "to [functions] extra)\n",
                    t.addr, t.best_len);
        else
            appendf(out,
                    "  0x%08x: bytes match the image at 0x%08x for %zu bytes (relocation source = "
                    "0x%08x, dest = 0x%08x)\n",
                    t.addr, source, t.best_len, source, t.addr);
    }
}

void report_unmapped(std::string& out, const mem::FaultLog& faults) {
    appendf(out, "unmapped memory accesses: %llu\n", static_cast<ull>(faults.total));
    out += faults.format();
}

std::string serial_output(const std::string& text, u64 dropped) {
    std::string out;
    // Dropped bytes alone still produce output, so the guest's serial traffic is reported even
    // when none of its text was kept.
    if (text.empty() && dropped == 0) return out;
    // Counts what the guest sent, not what was kept: 3 bytes kept and 7 dropped print as 10.
    appendf(out, "serial output (%llu bytes):\n", static_cast<ull>(text.size() + dropped));
    const std::size_t shown = std::min(text.size(), kSerialShown);
    // Appended by length rather than through a %s format, which would stop at the first NUL.
    out.append(text, 0, shown);
    out += '\n';
    if (shown < text.size()) appendf(out, "(%zu more bytes not shown)\n", text.size() - shown);
    // Separate from the note above, and both can appear: that one is about kept text beyond
    // kSerialShown, this one about bytes that never reached `text`. The size of `text` is
    // therefore what the capture kept.
    if (dropped != 0)
        appendf(out, "(%llu more bytes not kept: the capture keeps the first %zu)\n",
                static_cast<ull>(dropped), text.size());
    return out;
}

std::string arm_histogram_line(std::span<const u32> counters) {
    // The count has to be the first member, because the sort below compares whole pairs and so
    // orders by count before pc.
    std::vector<std::pair<u32, u32>> pairs;  // count, pc
    // Each index stands for 4 bytes of sound RAM, so index 0x7FFFF becomes address 0x1FFFFC.
    // Addresses with a zero count are dropped before the sort.
    for (std::size_t i = 0; i < counters.size(); ++i)
        if (counters[i] != 0) pairs.emplace_back(counters[i], static_cast<u32>(i * 4));
    // By count, then by pc, both descending.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a > b; });
    std::string out = "ARM7 pc histogram (per sample tick):";
    for (std::size_t i = 0; i < pairs.size() && i < kHistogramShown; ++i)
        appendf(out, " %08x:%llu", pairs[i].second, static_cast<ull>(pairs[i].first));
    out += '\n';
    return out;
}

std::string host_profile(const std::vector<sched::Scheduler::Event>& events, u64 render_count,
                         u64 render_ns, double elapsed) {
    struct Row {
        std::string name;
        double seconds;
        u64 calls;
    };
    std::vector<Row> rows;
    for (const sched::Scheduler::Event& e : events)
        if (e.calls != 0) rows.push_back({e.name, static_cast<double>(e.total_ns) * 1e-9, e.calls});
    if (render_count != 0)
        rows.push_back(
            {"pvr render (TA list -> GPU)", static_cast<double>(render_ns) * 1e-9, render_count});
    // std::sort is not stable, so rows with equal times come out in no particular order.
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    std::string out;
    appendf(out, "host profile (%.2f s):\n", elapsed);
    // What remains after each row is subtracted: 1.0 s less 0.250 and 0.002 leaves 0.748 s for the
    // last line. This covers everything no row measured.
    double rest = elapsed;
    for (const Row& r : rows) {
        appendf(out, "  %6.1f%%  %8.3f s  %10llu calls  %s\n", 100.0 * r.seconds / elapsed,
                r.seconds, static_cast<ull>(r.calls), r.name.c_str());
        rest -= r.seconds;
    }
    // The empty string fills the 10-character calls column, which keeps the label roughly in line
    // with the names above.
    appendf(out, "  %6.1f%%  %8.3f s  %10s        guest code, interrupts, HLE (the rest)\n",
            100.0 * rest / elapsed, rest, "");
    return out;
}

// `sys` is not const because report_holly takes the interrupt controller by non-const reference to
// read its registers. The image and link address must be those of the program that ran, as two
// pieces compare them with RAM.
std::string report_text(System& sys, const hle::Bios& bios, const pvr::Core& core,
                        const char* reason, double host_seconds, const std::vector<u8>& image,
                        u32 link_address, const maple::Bus& bus, const maple::Controller* pad_a,
                        const maple::MemoryCard* card, const aica::Aica& chip,
                        const holly::G2Dma& g2, const holly::SysBlock& sysblock,
                        const sh4::Dmac& dmac) {
    std::string out;
    report_stop(out, reason, sys.ctx, sys.spg.frames, host_seconds);
    report_exceptions(out, sys);
    report_syscalls(out, bios);
    report_pvr(out, core);
    report_maple(out, bus, pad_a, card);
    report_ch2(out, sysblock, dmac);
    report_image_changes(out, sys.memory.main_ram, image, link_address);
    report_g2(out, g2);
    report_aica(out, chip);
    report_holly(out, sys.holly_intc);
    report_untranslated(out, sys, image, link_address);
    report_unmapped(out, sys.memory.faults);
    return out;
}

}  // namespace vesta::host
