#include "host/report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "hle/bios.h"
#include "holly/g2dma.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/memory_card.h"
#include "pvr/core.h"
#include "sh4/dmac.h"

namespace vesta::host {
namespace {

constexpr u32 kLink = 0x0C010000;
constexpr std::size_t kArmCounters = 524'288;

// A patterned image whose every 32-byte window is unique, laid into RAM at the link address.
struct Machine {
    System sys;
    std::vector<u8> image;

    explicit Machine(std::size_t size = 0x4000) : image(size) {
        for (std::size_t i = 0; i < size; ++i)
            image[i] = static_cast<u8>((i * 7919u) >> 3 ^ (i >> 11) * 31u ^ i);
        if (!image.empty()) std::memcpy(ram(kLink), image.data(), image.size());
    }
    u8* ram(u32 addr) { return sys.memory.main_ram + (addr & 0xFFFFFF); }
};

std::string changes(Machine& m, u32 link = kLink) {
    std::string out;
    report_image_changes(out, m.sys.memory.main_ram, m.image, link);
    return out;
}

TEST(Report, StopLines) {
    sh4::Ctx ctx{};
    ctx.cycles = 300'000'000;
    ctx.pc = 0x0C010020;
    std::string out;
    report_stop(out, "frame limit", ctx, 60, 0.5);
    EXPECT_EQ(out,
              "stop: frame limit\nguest: 1.500 s (300000000 cycles), 60 frames, pc 0x0c010020\n"
              "host: 0.50 s (3.0x real time)\n");
    out.clear();
    report_stop(out, "fault", ctx, 0, 0.0);
    EXPECT_NE(out.find("host: 0.00 s (0.0x real time)\n"), std::string::npos);
}

TEST(Report, SyscallLines) {
    System sys;
    hle::Bios bios(sys);
    std::string out;
    report_syscalls(out, bios);
    EXPECT_EQ(out, "syscalls:\nGD-ROM sectors read: 0\n");
    bios.counters["sysinfo"] = 1;
    bios.counters["gdrom"] = 12;
    bios.sectors_read = 7;
    out.clear();
    report_syscalls(out, bios);
    EXPECT_EQ(out, "syscalls: gdrom=12 sysinfo=1\nGD-ROM sectors read: 7\n");
}

TEST(Report, ImageChangeRanges) {
    struct Case {
        std::vector<u32> changed;  // image offsets
        std::string text;
    };
    const Case cases[] = {
        {{}, "image bytes changed in RAM: 0 range(s)\n"},
        {{0x100, 0x108},
         "image bytes changed in RAM: 1 range(s)\n  0x0c010100..0x0c010109 (9 bytes)\n"},
        {{0x100, 0x109},
         "image bytes changed in RAM: 2 range(s)\n  0x0c010100..0x0c010101 (1 bytes)\n"
         "  0x0c010109..0x0c01010a (1 bytes)\n"},
        {{0, 0x3FFF},
         "image bytes changed in RAM: 2 range(s)\n  0x0c010000..0x0c010001 (1 bytes)\n"
         "  0x0c013fff..0x0c014000 (1 bytes)\n"},
    };
    for (const Case& c : cases) {
        Machine m;
        for (u32 off : c.changed) m.ram(kLink + off)[0] ^= 0xFF;
        EXPECT_EQ(changes(m), c.text);
    }

    Machine many;
    for (u32 k = 0; k < 30; ++k) many.ram(kLink + 0x40 * k)[0] ^= 0x5A;
    const std::string text = changes(many);
    EXPECT_EQ(text.rfind("image bytes changed in RAM: 30 range(s)\n", 0), 0u);
    std::size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, 1u + 24u);

    Machine none(0);
    EXPECT_EQ(changes(none), "image bytes changed in RAM: 0 range(s)\n");
}

TEST(Report, ImageReachingPastTheEndOfRamIsComparedUpToIt) {
    Machine m(0x2000);
    // Laid 0x1000 bytes below the end of RAM: only the first half can be compared.
    const u32 link = 0x0CFFF000;
    std::memcpy(m.ram(link), m.image.data(), 0x1000);
    m.ram(link + 0xFFF)[0] ^= 1;
    EXPECT_EQ(changes(m, link),
              "image bytes changed in RAM: 1 range(s)\n  0x0cffffff..0x0d000000 (1 bytes)\n");
}

std::string untranslated(Machine& m, const std::vector<u32>& targets) {
    for (u32 t : targets) {
        m.sys.untranslated.record(t, 4, false);
        m.sys.untranslated_calls.emplace_back(t, 0x0C010004);
    }
    std::string out;
    report_untranslated(out, m.sys, m.image, kLink);
    return out;
}

TEST(Report, WhereTheMissingCodeIs) {
    Machine m;
    // A copy of image bytes 0x1000..0x1400 at 0x8C200000, as a program that relocates code.
    std::memcpy(m.ram(0x8C200000), m.image.data() + 0x1000, 0x400);
    // Code in place that discovery missed, named through another segment than link space.
    // Near the top of RAM: 32 bytes from there would run past its end.
    const std::string text =
        untranslated(m, {0x8C200000, 0xAC010200, 0x8CFFFFF0, 0xA0000000, 0x8C300000});
    EXPECT_NE(text.find("untranslated call targets: 5\n"), std::string::npos);
    EXPECT_NE(text.find("  0x8c200000 called from 0x0c010004\n"), std::string::npos);
    EXPECT_NE(text.find("  0x8c200000: bytes match the image at 0x0c011000 for 1024 bytes "
                        "(relocation source = 0x0c011000, dest = 0x8c200000)\n"),
              std::string::npos);
    EXPECT_NE(text.find("  0xac010200: in the image, 15872 bytes of it, but discovery never "
                        "reached it (add to [functions] extra)\n"),
              std::string::npos);
    EXPECT_EQ(text.find("  0x8cfffff0:"), std::string::npos);
    // A key that ends exactly at the top of RAM is looked for, and its match ends there too.
    Machine top;
    std::memcpy(top.ram(0x8CFFFFE0), top.image.data() + 0x200, 32);
    const std::string at_top = untranslated(top, {0x8CFFFFE0});
    EXPECT_NE(at_top.find("  0x8cffffe0: bytes match the image at 0x0c010200 for 32 bytes"),
              std::string::npos)
        << at_top;
    EXPECT_EQ(text.find("  0xa0000000:"), std::string::npos);
    // Zeroed RAM matches nothing in the image.
    EXPECT_EQ(text.find("  0x8c300000:"), std::string::npos);
    // No interpreter ran.
    EXPECT_EQ(text.find("interpreted:"), std::string::npos);
}

TEST(Report, LongestMatchWinsAndTheFirstAmongEquals) {
    Machine m(0x1000);
    // The image holds the same 64 bytes twice; RAM at the target agrees with the second copy
    // for longer.
    std::memcpy(m.image.data() + 0x800, m.image.data() + 0x100, 64);
    std::memcpy(m.ram(0x8C400000), m.image.data() + 0x800, 0x100);
    std::string text = untranslated(m, {0x8C400000});
    EXPECT_NE(text.find("at 0x0c010800 for 256 bytes"), std::string::npos) << text;

    Machine equal(0x1000);
    std::memcpy(equal.image.data() + 0x800, equal.image.data() + 0x100, 64);
    std::memcpy(equal.ram(0x8C400000), equal.image.data() + 0x100, 64);
    text = untranslated(equal, {0x8C400000});
    EXPECT_NE(text.find("at 0x0c010100 for 64 bytes"), std::string::npos) << text;

    // The interpreter line shows when either count is not 0.
    for (const devinterp::Stats st : {devinterp::Stats{0, 5, 0}, devinterp::Stats{2, 0, 0}}) {
        Machine i(64);
        i.sys.interpreted = st;
        text = untranslated(i, {});
        EXPECT_NE(text.find("\ninterpreted: "), std::string::npos) << text;
    }

    Machine tiny(31);
    text = untranslated(tiny, {0x8C010000});
    EXPECT_EQ(text.find(": in the image"), std::string::npos);
}

TEST(Report, MapleLines) {
    System sys;
    maple::Bus bus(sys.scheduler, sys.holly_intc, sys.memory);
    maple::Controller pad;
    maple::MemoryCard card;
    bus.frames_by_recipient[0x20] = 5;
    bus.frames_by_recipient[0x01] = 2;
    bus.frames_by_command[0x09] = 6;
    bus.frames_by_command[0x0B] = 1;
    bus.transfers = 3;
    bus.frames = 7;
    bus.empty_port_frames = 4;
    pad.polls = 5;
    card.block_reads = 1;
    card.block_writes = 2;
    card.media_reads = 3;
    card.screen_writes = 4;
    std::string out;
    report_maple(out, bus, &pad, &card);
    EXPECT_EQ(out,
              "memory card: 1 block reads, 2 block writes, 3 media-info reads, 4 screen writes\n"
              "maple frames by recipient: 01:2 20:5\nmaple frames by command: 09:6 0b:1\n"
              "maple: 3 transfers, 7 frames, 4 to empty ports, 5 pad polls\n");
    out.clear();
    report_maple(out, bus, &pad, nullptr);
    EXPECT_EQ(out.rfind("maple frames by recipient: 01:2 20:5\n", 0), 0u);
}

// The core's counters, and a line for each list that saw a parameter or an end since the TA's
// last reset, in the lists' order: an end of list alone counts, a list never opened does not.
TEST(Report, PvrLines) {
    System sys;
    pvr::Core core(sys.scheduler, sys.holly_intc, sys.spg, sys.memory);
    auto block = [&](std::initializer_list<u32> words) {
        u32 w[8] = {};
        std::copy(words.begin(), words.end(), w);
        core.write_burst(pvr::Core::kPolygonPath, w);
    };
    std::string out;
    report_pvr(out, core);
    EXPECT_EQ(out,
              "PVR: 0 TA chunks, 0 list inits, 0 renders (0 done, 0 from a kept TA context), 0 "
              "frame swaps, 0 texture words, 0 yuv words\n");

    core.write(pvr::kRegBase + pvr::reg::TA_LIST_INIT, 0x80000000u, 4);
    block({0x80000000u});  // opaque polygon header
    for (int i = 0; i < 3; ++i) block({0xE0000000u});
    block({0});            // end of the opaque list
    block({0x02000000u});  // an end of list alone, naming the translucent list
    block({0xA4000000u});  // a sprite header opens the punch-through list
    block({0xE0000000u});  // its vertex, two blocks
    block({});
    block({0});
    core.write(pvr::kRegBase + pvr::reg::FB_R_SOF1, 0x200000, 4);
    core.write(pvr::kRegBase + pvr::reg::STARTRENDER, 1, 4);
    core.write(0x11000000, 1, 4);  // direct texture path
    core.write(0x10800000, 1, 4);  // YUV converter
    out.clear();
    report_pvr(out, core);
    EXPECT_EQ(out,
              "PVR: 10 TA chunks, 1 list inits, 1 renders (0 done, 0 from a kept TA context), 1 "
              "frame swaps, 1 texture words, 1 yuv words\n"
              "  opaque: 1 polygons, 0 sprites, 0 modvols, 3 vertices, 1 ends\n"
              "  translucent: 0 polygons, 0 sprites, 0 modvols, 0 vertices, 1 ends\n"
              "  punch-through: 0 polygons, 1 sprites, 0 modvols, 1 vertices, 1 ends\n");
}

// The host profile: every event that ran and the render row, the largest first, the rest last.
TEST(Report, HostProfile) {
    std::vector<sched::Scheduler::Event> events(3);
    events[0] = {"spg-line", nullptr, 250'000'000, 1000};
    events[1] = {"never", nullptr, 0, 0};
    events[2] = {"watchdog", nullptr, 2'000'000, 10};
    EXPECT_EQ(host_profile(events, 0, 0, 1.0),
              "host profile (1.00 s):\n"
              "    25.0%     0.250 s        1000 calls  spg-line\n"
              "     0.2%     0.002 s          10 calls  watchdog\n"
              "    74.8%     0.748 s                    guest code, interrupts, HLE (the rest)\n");
    EXPECT_EQ(host_profile(events, 60, 500'000'000, 2.0),
              "host profile (2.00 s):\n"
              "    25.0%     0.500 s          60 calls  pvr render (TA list -> GPU)\n"
              "    12.5%     0.250 s        1000 calls  spg-line\n"
              "     0.1%     0.002 s          10 calls  watchdog\n"
              "    62.4%     1.248 s                    guest code, interrupts, HLE (the rest)\n");
}

TEST(Report, ArmHistogramLine) {
    struct Case {
        std::vector<std::pair<u32, u32>> counts;  // index, count
        std::string line;
    };
    const Case cases[] = {
        {{}, "ARM7 pc histogram (per sample tick):\n"},
        {{{0, 5}}, "ARM7 pc histogram (per sample tick): 00000000:5\n"},
        // The largest count first; equal counts by address, the higher first.
        {{{1, 3}, {2, 9}, {0x7FFFF, 3}, {4, 1}},
         "ARM7 pc histogram (per sample tick): 00000008:9 001ffffc:3 00000004:3 00000010:1\n"},
    };
    for (const Case& c : cases) {
        std::vector<u32> counters(kArmCounters);
        for (const auto& [i, n] : c.counts) counters[i] = n;
        EXPECT_EQ(arm_histogram_line(counters), c.line);
    }
    // Twelve of fourteen: the two smallest are left out.
    std::vector<u32> counters(kArmCounters);
    for (u32 i = 0; i < 14; ++i) counters[100 + i] = 1000 - i;
    std::string want = "ARM7 pc histogram (per sample tick):";
    for (u32 i = 0; i < 12; ++i) {
        char piece[32];
        std::snprintf(piece, sizeof piece, " %08x:%u", (100 + i) * 4, 1000 - i);
        want += piece;
    }
    EXPECT_EQ(arm_histogram_line(counters), want + "\n");
}

TEST(Report, SerialOutput) {
    EXPECT_EQ(serial_output(""), "");
    const std::string nul("ok\0z\n", 5);
    EXPECT_EQ(serial_output(nul), "serial output (5 bytes):\n" + nul + "\n");
    const std::string big(kSerialShown + 10, 'x');
    const std::string out = serial_output(big);
    EXPECT_EQ(out, "serial output (" + std::to_string(big.size()) + " bytes):\n" +
                       std::string(kSerialShown, 'x') + "\n(10 more bytes not shown)\n");
    // Past the capture's cap the count still says how much the guest sent.
    EXPECT_EQ(serial_output("abc", 7),
              "serial output (10 bytes):\nabc\n(7 more bytes not kept: the capture keeps the "
              "first 3)\n");
}

TEST(Report, FaultLogTextsAreNeverCut) {
    Machine m;
    for (u32 k = 0; k < 200; ++k) m.sys.memory.faults.record(0x40000000 + 4 * k, 4, k & 1);
    std::string out;
    report_unmapped(out, m.sys.memory.faults);
    EXPECT_EQ(out, "unmapped memory accesses: 200\n" + m.sys.memory.faults.format());
    EXPECT_GT(out.size(), 3000u);  // far beyond one 512-byte piece
}

TEST(Report, HollyLineReadsTheController) {
    System sys;
    sys.holly_intc.iml2nrm = 0x1234;
    sys.holly_intc.iml6ext = 0x8;
    sys.holly_intc.raise(holly::Irq::GdromDmaEnd);
    sys.holly_intc.raise(holly::Irq::Aica);
    std::string out;
    report_holly(out, sys.holly_intc);
    EXPECT_EQ(out,
              "holly: ISTNRM 40004000 ISTEXT 00000002 IML2NRM 00001234 IML4NRM 00000000 IML6NRM "
              "00000000 IML2EXT 00000000 IML4EXT 00000000 IML6EXT 00000008; GD-ROM DMA irq "
              "raised\n");
}

TEST(Report, AicaLine) {
    System sys;
    auto chip = std::make_unique<aica::Aica>(sys.scheduler, sys.holly_intc, sys.memory);
    std::string out;
    report_aica(out, *chip);
    EXPECT_EQ(out,
              "AICA: arm7 held at pc 0x00000000, 0 samples, 0 ARM instructions, 0 FIQs, 0 SWIs, 0 "
              "undefined, 0 timer irqs, 0 SH-4 irq raises, 0 channel writes, 0 dsp writes (0 to "
              "its work registers); mixer: 0 key-ons, 0 channels active, 0 of 0 samples "
              "non-zero, dsp stopped; SCPU sh4->arm 0, arm->sh4 0; reg writes sh4 0 arm 0\n");
    // Each counter in its place: a running ARM7, a keyed-on voice, a DSP step, interrupts.
    const u32 base = aica::Aica::kBase;
    chip->write(base + 0x0000, 0xC200, 2);  // voice 0 keyed on, looping
    chip->write(base + 0x000C, 8, 2);
    chip->write(base + 0x3408, 2, 2);      // one DSP step: the DSP runs
    chip->write(base + 0x4004, 1, 2);      // a work register
    chip->write(base + 0x28B4, 0x400, 2);  // MCIEB: the sample interval
    chip->write(base + 0x28A0, 0x20, 2);   // a software interrupt to the sound CPU
    chip->write(base + 0x28B8, 0x20, 2);   // ... and to the SH-4
    chip->write(base + 0x2890, 0xFF, 2);   // timer A overflows at the first tick
    chip->write(base + 0x2C00, 0, 2);      // release the sound CPU (its code: zeros, AND r0)
    sys.scheduler.advance_to(3 * aica::Aica::kTickCycles);
    chip->arm_reg_write(0x2800, 15, 2);
    out.clear();
    report_aica(out, *chip);
    const std::string want_start = "AICA: arm7 running at pc 0x";
    EXPECT_EQ(out.rfind(want_start, 0), 0u) << out;
    EXPECT_NE(out.find(", 3 samples, "), std::string::npos) << out;
    EXPECT_NE(out.find(" ARM instructions, 0 FIQs, 0 SWIs, 0 undefined, 1 timer irqs, 1 SH-4 irq "
                       "raises, 2 channel writes, 1 dsp writes (1 to its work registers); mixer: "
                       "1 key-ons, 1 channels active, "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" of 3 samples non-zero, dsp running; SCPU sh4->arm 1, arm->sh4 1; reg "
                       "writes sh4 9 arm 1\n"),
              std::string::npos)
        << out;
}

TEST(Report, WholeTextInOrder) {
    Machine m;
    sh4::Dmac dmac(m.sys.memory, &m.sys.sh4_intc);
    mem::NullRegion core;
    holly::SysBlock sysblock(dmac, m.sys.holly_intc, m.sys.memory, core);
    holly::G2Dma g2(m.sys.scheduler, m.sys.holly_intc, m.sys.memory);
    // Every counter a value of its own, so that each is seen in its place.
    sysblock.ch2_transfers = 11;
    sysblock.ch2_ta_bytes = 12;
    sysblock.ch2_texture_bytes = 13;
    sysblock.ch2_refused = 14;
    sysblock.sort_dma_starts = 15;
    dmac.manual_transfers = 16;
    sysblock.first_refusal = {1, 2, 3, 4};
    sysblock.last_refusal = {5, 6, 7, 0x1F};
    g2.transfers = 21;
    g2.bytes = 22;
    g2.sound_bytes = 23;
    g2.refused = 24;
    m.sys.interrupts_delivered = 31;
    m.sys.max_nesting = 32;
    m.sys.traps = 33;
    m.sys.task_switches = 34;
    m.sys.interpreted = {41, 42, 43};
    m.sys.task_switch_log.push_back({1, 2, 3, 4});
    hle::Bios bios(m.sys);
    bios.counters["sysinfo"] = 1;
    maple::Bus bus(m.sys.scheduler, m.sys.holly_intc, m.sys.memory);
    maple::Controller pad;
    pvr::Core pvr(m.sys.scheduler, m.sys.holly_intc, m.sys.spg, m.sys.memory);
    auto chip = std::make_unique<aica::Aica>(m.sys.scheduler, m.sys.holly_intc, m.sys.memory);
    const std::string text =
        report_text(m.sys, bios, pvr, "returned from the entry function", 1.0, m.image, kLink, bus,
                    &pad, nullptr, *chip, g2, sysblock, dmac);
    const char* order[] = {
        "stop: returned from the entry function\n",
        "interrupts delivered: 31 (max nesting 32), traps: 33\n",
        "task-switching RTEs: 34\n",
        "  rte from pc 0x00000001 sp 0x00000002 -> pc 0x00000003 sp 0x00000004\n",
        "syscalls: sysinfo=1\n",
        "PVR: 0 TA chunks",
        "maple: 0 transfers",
        "ch2 DMA: 11 transfers (12 TA bytes, 13 texture bytes, 14 refused), 15 sort-DMA starts, "
        "16 manual DMAC transfers\n",
        "  first refused: DMAOR 0x00000001 SAR2 0x00000002 C2DSTAT 0x00000003 "
        "C2DLEN 0x4\n",
        "  last refused: DMAOR 0x00000005 SAR2 0x00000006 C2DSTAT 0x00000007 C2DLEN 0x1f\n",
        "image bytes changed in RAM: 0 range(s)\n",
        "G2 DMA: 21 transfers (22 bytes, 23 to sound RAM), 24 refused\n",
        "AICA: arm7 held at pc 0x00000000, 0 samples,",
        "holly: ISTNRM",
        "untranslated call targets: 0\n",
        "interpreted: 41 runs, 42 instructions, 43 native calls\n",
        "unmapped memory accesses: 0\n"};
    std::size_t at = 0;
    for (const char* piece : order) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n--\n" << text;
        at = found + 1;
    }
    EXPECT_EQ(text.substr(text.size() - 28), "unmapped memory accesses: 0\n");
}

}  // namespace
}  // namespace vesta::host
