#include "pvr/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pvr/test_machine.h"
#include "pvr/test_words.h"

namespace vesta::pvr {
namespace {

using namespace test;
using holly::Irq;

constexpr u32 kReg = 0x005F8000;

struct Machine : CoreMachine {
    std::vector<std::vector<u32>> rendered;

    Machine() {
        holly.reset();
        core.render_hook = [this](const std::vector<u32>& w) { rendered.push_back(w); };
    }
    void reg_write(u32 offset, u32 value, u32 size = 4) { core.write(kReg + offset, value, size); }
    u32 reg_read(u32 offset, u32 size = 4) { return core.read(kReg + offset, size); }
    void burst(const Block& b) { core.write_burst(Core::kPolygonPath, b.data()); }
    void burst(const std::vector<u32>& words) {
        for (std::size_t i = 0; i + 8 <= words.size(); i += 8)
            core.write_burst(Core::kPolygonPath + 0x20 * (i / 8 % 4), words.data() + i);
    }
    bool raised(Irq irq) const { return holly.raised(irq); }
    u64 render_deadline() const {
        return sched.deadlines[static_cast<std::size_t>(core.render_event)];
    }
};

std::vector<u32> triangle_list(u32 list = 0) {
    std::vector<u32> w;
    append(w, header(list));
    for (int i = 0; i < 3; ++i) append(w, vertex(i == 2));
    append(w, end_of_list());
    return w;
}

TEST(PvrCore, ResetValuesAndReadOnlyRegisters) {
    Machine m;
    struct Row {
        u32 offset, value;
    } rows[] = {
        {0x000, 0x17FD11DB}, {0x004, 0x00000011}, {0x008, 0x00000007}, {0x07C, 0x0007DF77},
        {0x080, 0x00000007}, {0x098, 0x00402000}, {0x0A0, 0x00000020}, {0x0A4, 0x0000001F},
        {0x0A8, 0x15F28997}, {0x0E8, 0x00000108}, {0x0EC, 0x0000009D}, {0x0F0, 0x00150015},
        {0x0F4, 0x00000400}, {0x110, 0x00090639}, {0x11C, 0x000000FF}, {0x020, 0},
        {0x044, 0},          {0x128, 0},          {0x1000, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(m.reg_read(r.offset), r.value) << std::hex << r.offset;
    m.reg_write(0x000, 0);
    m.reg_write(0x004, 0);
    EXPECT_EQ(m.reg_read(0x000), 0x17FD11DBu);
    EXPECT_EQ(m.reg_read(0x004), 0x11u);
    // Outside the register file the window reads 0.
    EXPECT_EQ(m.core.read(Core::kPolygonPath, 4), 0u);
    EXPECT_EQ(m.core.read(0x11000000, 4), 0u);
}

TEST(PvrCore, StoredRegistersAndMasks) {
    Machine m;
    struct Row {
        u32 offset, written, stored;
    } rows[] = {
        {0x050, 0xFFFFFFFF, 0xFFFFFC},
        {0x054, 0x12345677, 0x345674},
        {0x060, 0xFFFFFFFF, 0x1FFFFFC},
        {0x064, 0x03000005, 0x1000004},
        {0x020, 0x00123456, 0x00123456},
        {0x200, 0xABCD, 0xABCD},
        {0x1FFC, 0xCAFEF00D, 0xCAFEF00D},
        {0x150, 0x55, 0},  // TA_YUV_TEX_CNT ignores writes
        {0x144, 0x7FFFFFFF, 0},
        {0x160, 0xFFFFFFFF, 0},  // not stored
        {0x014, 0x1, 0},
    };
    for (const Row& r : rows) {
        m.reg_write(r.offset, r.written);
        EXPECT_EQ(m.reg_read(r.offset), r.stored) << std::hex << r.offset;
        EXPECT_EQ(m.core.regs[r.offset >> 2], r.stored) << std::hex << r.offset;
    }
    EXPECT_EQ(m.core.frame_swaps, 1u);
    EXPECT_EQ(m.core.list_inits, 0u);  // bit 31 clear
    // Any size stores the whole value at the word holding the address; reads ignore the low
    // bits.
    m.reg_write(0x103, 0xDEADBEEF, 1);
    EXPECT_EQ(m.core.regs[0x100 >> 2], 0xDEADBEEFu);
    EXPECT_EQ(m.reg_read(0x102, 2), 0xDEADBEEFu);
}

TEST(PvrCore, SoftResetAndListInitBits) {
    Machine m;
    m.burst(header(0));
    m.reg_write(0x008, 0x6);  // bit 0 clear: only stored
    EXPECT_EQ(m.reg_read(0x008), 0x6u);
    EXPECT_EQ(m.core.ta.stream.size(), 8u);
    m.reg_write(0x144, 0x7FFFFFFF);  // bit 31 clear: nothing
    EXPECT_EQ(m.core.ta.stream.size(), 8u);
    EXPECT_EQ(m.core.list_inits, 0u);
    m.reg_write(0x008, 0x1);
    EXPECT_TRUE(m.core.ta.stream.empty());
    EXPECT_TRUE(m.core.kept_contexts.empty());  // no end of list: nothing kept
    m.burst(triangle_list());
    m.reg_write(0x160, 0);  // TA_LIST_CONT: a TA reset that keeps nothing
    EXPECT_TRUE(m.core.ta.stream.empty());
    EXPECT_TRUE(m.core.kept_contexts.empty());
}

TEST(PvrCore, ListInitSetsTaPointers) {
    Machine m;
    m.reg_write(0x128, 0x00345678);  // TA_ISP_BASE
    m.reg_write(0x164, 0x00200000);  // TA_NEXT_OPB_INIT
    m.reg_write(0x144, 0x80000000);
    EXPECT_EQ(m.core.list_inits, 1u);
    EXPECT_EQ(m.core.ta_base, 0x300000u);
    EXPECT_EQ(m.reg_read(0x134), 0x00200000u);
    EXPECT_EQ(m.reg_read(0x138), 0x00345678u);
    m.burst(header(0));
    m.burst(vertex());
    EXPECT_EQ(m.reg_read(0x138), 0x00345678u + 64);
    // The key keeps bits 20-23: an ISP base in the upper 8 MB has its own.
    m.reg_write(0x128, 0x00B45678);
    m.reg_write(0x144, 0x80000000);
    EXPECT_EQ(m.core.ta_base, 0xB00000u);
}

TEST(PvrCore, TriangleRaisesListEndDuringTheWrite) {
    Machine m;
    std::vector<u32> w = triangle_list();
    m.burst(std::vector<u32>(w.begin(), w.end() - 8));
    EXPECT_FALSE(m.raised(Irq::ListEndOpaque));
    m.burst(end_of_list());
    EXPECT_TRUE(m.raised(Irq::ListEndOpaque));
    EXPECT_EQ(m.holly.istnrm, 1u << 7);
    const Ta::ListCounts& c = m.core.ta.lists[0];
    EXPECT_EQ(c.polygons, 1u);
    EXPECT_EQ(c.vertices, 3u);
    EXPECT_EQ(c.params, 4u);
    EXPECT_EQ(c.ends, 1u);
    EXPECT_EQ(m.core.ta.stream, w);
}

TEST(PvrCore, ListEndInterruptsByList) {
    const Irq expected[5] = {Irq::ListEndOpaque, Irq::ListEndOpaqueMod, Irq::ListEndTranslucent,
                             Irq::ListEndTranslucentMod, Irq::ListEndPunchThrough};
    for (u32 list = 0; list < 5; ++list) {
        Machine m;
        m.burst(end_of_list(list));
        EXPECT_EQ(m.holly.istnrm, 1u << static_cast<u32>(expected[list])) << list;
    }
}

TEST(PvrCore, SingleWordFifoWrites) {
    Machine m;
    const std::vector<u32> w = triangle_list();
    // Words go to the FIFO slot of their address; slot 7 completes a block.
    for (std::size_t i = 0; i < w.size(); ++i)
        m.core.write(Core::kPolygonPath + 0x1000 + 4 * static_cast<u32>(i), w[i], 4);
    EXPECT_EQ(m.core.ta.stream, w);
    EXPECT_TRUE(m.raised(Irq::ListEndOpaque));
    // A block starts where the slots say: slot 7 alone feeds the words the FIFO holds.
    m.core.write(Core::kPolygonPath + 0x1C, 0x11, 2);
    EXPECT_EQ(m.core.ta.stream.size(), w.size() + 8);
    EXPECT_EQ(m.core.ta.stream.back(), 0x11u);
}

TEST(PvrCore, FirstBlockHookRunsOncePerRun) {
    Machine m;
    int calls = 0;
    m.core.first_block_hook = [&] { ++calls; };
    sh4::Ctx ctx{};
    ctx.pc = 0x0C001234;
    m.core.ctx = &ctx;
    u32 seen_pc = 0;
    m.core.ta.header_hook = [&](u32 pc, u32, u32) { seen_pc = pc; };
    m.burst(triangle_list());
    m.reg_write(0x144, 0x80000000);
    m.burst(triangle_list());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_pc, 0x0C001234u);
    m.core.reset();
    EXPECT_TRUE(m.core.ta.stream.empty());
    EXPECT_EQ(m.core.ta.lists[0].polygons, 0u);
    m.burst(header(0));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m.core.ta.stream.size(), 8u);
}

TEST(PvrCore, RenderHandsTheStreamAndCompletesLater) {
    Machine m;
    const std::vector<u32> w = triangle_list();
    m.burst(w);
    m.holly.write(0x005F6900, 0xFFFFFFFF, 4);
    m.sched.advance_to(1000);
    m.reg_write(0x014, 0);
    ASSERT_EQ(m.rendered.size(), 1u);
    EXPECT_EQ(m.rendered[0], w);
    EXPECT_EQ(m.core.renders, 1u);
    const u64 due = 1000 + 200'000 + 4 * w.size();
    EXPECT_EQ(m.render_deadline(), due);
    m.sched.advance_to(due - 1);
    EXPECT_EQ(m.core.renders_done, 0u);
    EXPECT_EQ(m.holly.istnrm, 0u);
    m.sched.advance_to(due);
    EXPECT_EQ(m.core.renders_done, 1u);
    EXPECT_EQ(m.holly.istnrm, 7u);  // TSP, ISP and video end of render
    // A second start before completion re-arms the event.
    m.core.render_base = 10;
    m.core.render_per_word = 1;
    m.reg_write(0x014, 0);
    m.sched.advance_to(due + 5);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.render_deadline(), due + 5 + 10 + w.size());
    m.sched.advance_to(due + 100);
    EXPECT_EQ(m.core.renders_done, 2u);
    EXPECT_EQ(m.core.renders, 3u);
}

TEST(PvrCore, KeptContexts) {
    Machine m;
    // A stream without an end of list is not kept.
    m.reg_write(0x128, 0x00100000);
    m.reg_write(0x144, 0x80000000);
    m.burst(header(0));
    m.reg_write(0x128, 0x00200000);
    m.reg_write(0x144, 0x80000000);
    EXPECT_TRUE(m.core.kept_contexts.empty());

    // A finished one is kept under the old TA base when the next list init comes.
    const std::vector<u32> first = triangle_list();
    m.burst(first);
    m.reg_write(0x128, 0x00300000);
    m.reg_write(0x144, 0x80000000);
    ASSERT_EQ(m.core.kept_contexts.count(0x200000), 1u);
    EXPECT_EQ(m.core.kept_contexts[0x200000], first);
    const std::vector<u32> second = triangle_list(2);
    m.burst(second);

    // PARAM_BASE in the kept megabyte while the TA base differs renders the kept copy.
    m.reg_write(0x020, 0x00280000);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back(), first);
    EXPECT_EQ(m.core.kept_hits, 1u);
    EXPECT_EQ(m.render_deadline(), 200'000 + 4 * first.size());
    // PARAM_BASE in the TA base's megabyte renders the stream being built, finished or not.
    m.reg_write(0x020, 0x00300000);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back(), second);
    m.burst(header(0));
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back().size(), second.size() + 8);
    // No kept context under the key: the current stream.
    m.reg_write(0x020, 0x00700000);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back().size(), second.size() + 8);
    EXPECT_EQ(m.core.kept_hits, 1u);
    // A soft reset keeps too, and replaces by key.
    m.reg_write(0x008, 1);
    EXPECT_EQ(m.core.kept_contexts[0x300000].size(), second.size() + 8);
}

// A list init in the same megabyte keeps the finished stream under the key the new one is built
// under: a render there takes the new stream, never the kept copy, and its delay follows the
// words it renders.
TEST(PvrCore, KeptContextUnderTheCurrentBaseIsNotRendered) {
    Machine m;
    m.reg_write(0x128, 0x00100000);
    m.reg_write(0x144, 0x80000000);
    const std::vector<u32> first = triangle_list();
    m.burst(first);
    m.reg_write(0x144, 0x80000000);
    ASSERT_EQ(m.core.kept_contexts.count(0x100000), 1u);
    std::vector<u32> second = triangle_list(2);
    append(second, header(2));
    m.burst(second);
    m.reg_write(0x020, 0x00100000);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back(), second);
    EXPECT_EQ(m.core.kept_hits, 0u);
    EXPECT_EQ(m.render_deadline(), 200'000 + 4 * second.size());
    // From another megabyte the kept copy is what renders, and only its words count.
    m.reg_write(0x128, 0x00500000);
    m.reg_write(0x144, 0x80000000);
    m.burst(second);
    m.burst(second);
    m.reg_write(0x014, 0);
    EXPECT_EQ(m.rendered.back(), second);
    EXPECT_EQ(m.core.kept_hits, 1u);
    EXPECT_EQ(m.render_deadline(), 200'000 + 4 * second.size());
}

TEST(PvrCore, VclkDivFollowsFbRCtrlBit23) {
    Machine m;
    const u64 slow = m.spg.line_cycles;
    m.reg_write(0x044, 1u << 23);
    EXPECT_TRUE(m.spg.vclk_div);
    EXPECT_EQ(m.spg.line_cycles, slow / 2);
    m.spg.vclk_div = false;  // a write that leaves the bit alone does not call the generator
    m.reg_write(0x044, (1u << 23) | 1);
    EXPECT_FALSE(m.spg.vclk_div);
    m.reg_write(0x044, 1);
    EXPECT_FALSE(m.spg.vclk_div);
    EXPECT_EQ(m.spg.line_cycles, slow);
}

TEST(PvrCore, SpgRegistersGoToTheGenerator) {
    Machine m;
    EXPECT_EQ(m.reg_read(0x0D8), m.spg.load);
    m.reg_write(0x0D8, 0x01060300);
    EXPECT_EQ(m.spg.load, 0x01060300u);
    EXPECT_EQ(m.core.regs[0x0D8 >> 2], 0u);
    EXPECT_EQ(m.reg_read(0x0DA, 2), 0x01060300u);
    EXPECT_EQ(m.reg_read(0x10C), m.spg.read(Spg::kStatus, 4));
    // The window's first and last registers, SPG_HBLANK_INT and SPG_WIDTH.
    m.reg_write(0x0C8, 0x03450000);
    EXPECT_EQ(m.spg.hblank_int, 0x03450000u);
    m.reg_write(0x0E0, 0x07F1933E);
    EXPECT_EQ(m.spg.width, 0x07F1933Eu);
    EXPECT_EQ(m.core.regs[0x0E0 >> 2], 0u);
    EXPECT_EQ(m.reg_read(0x0E0), 0x07F1933Eu);
    EXPECT_EQ(m.reg_read(0x0E4), 0u);  // TEXT_CONTROL is the core's
    m.reg_write(0x0E4, 0x1F);
    EXPECT_EQ(m.reg_read(0x0E4), 0x1Fu);
}

TEST(PvrCore, DirectTexturePath) {
    Machine m;
    m.core.write(0x11000010, 0xA1B2C3D4, 4);
    u32 got;
    std::memcpy(&got, m.memory.vram + 0x10, 4);
    EXPECT_EQ(got, 0xA1B2C3D4u);
    const u32 words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m.core.write_burst(0x11400020, words);  // eight single writes, linear layout
    for (u32 i = 0; i < 8; ++i) {
        std::memcpy(&got, m.memory.vram + 0x400020 + 4 * i, 4);
        EXPECT_EQ(got, i + 1);
    }
    EXPECT_EQ(m.core.texture_words, 9u);
    EXPECT_TRUE(m.memory.vram_any_dirty);
    EXPECT_EQ(m.core.ta.blocks, 0u);
}

// The converter's output for one macroblock, built from the layout of the YUV420 input: 64 bytes
// of U, 64 of V, then four 8 x 8 blocks of Y.
void expect_macroblock(const mem::DcMemory& memory, u32 origin, u32 pitch, const u8* in) {
    for (u32 r = 0; r < 16; ++r)
        for (u32 c = 0; c < 16; c += 2) {
            const u32 at = origin + r * pitch + c * 2;
            const u8* p = memory.vram + at;
            const u32 block = (r / 8) * 2 + c / 8;
            const u8 y0 = in[128 + 64 * block + 8 * (r % 8) + c % 8];
            const u8 y1 = in[128 + 64 * block + 8 * (r % 8) + (c + 1) % 8];
            SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
            EXPECT_EQ(p[0], in[(r / 2) * 8 + c / 2]);       // U
            EXPECT_EQ(p[1], y0);                            // Y0
            EXPECT_EQ(p[2], in[64 + (r / 2) * 8 + c / 2]);  // V
            EXPECT_EQ(p[3], y1);                            // Y1
        }
}

void feed_macroblock(Core& core, const u8* in, bool burst) {
    u32 words[96];
    std::memcpy(words, in, sizeof words);
    if (burst)
        for (u32 i = 0; i < 96; i += 8) core.write_burst(Core::kYuvPath, words + i);
    else
        for (u32 i = 0; i < 96; ++i) core.write(Core::kYuvPath + 4 * i, words[i], 4);
}

TEST(PvrCore, YuvConverterLaysOutMacroblocks) {
    Machine m;
    u8 in[3][384];
    for (u32 b = 0; b < 3; ++b)
        for (u32 i = 0; i < 384; ++i) in[b][i] = static_cast<u8>(i * 7 + b * 31 + (i >> 6));
    m.reg_write(0x148, 0x00100004);  // base, low three bits dropped
    m.reg_write(0x14C, 0x00000101);  // 2 x 2 macroblocks: 32 x 32 texels, pitch 64 bytes
    feed_macroblock(m.core, in[0], true);
    EXPECT_EQ(m.reg_read(0x150), 1u);
    feed_macroblock(m.core, in[1], false);
    feed_macroblock(m.core, in[2], true);
    EXPECT_EQ(m.reg_read(0x150), 3u);
    // Each register write restarts the converter at the first macroblock: the base as well.
    m.reg_write(0x148, 0x00100004);
    EXPECT_EQ(m.reg_read(0x150), 0u);
    EXPECT_EQ(m.core.yuv_block, 0u);
    for (u32 b = 0; b < 3; ++b) feed_macroblock(m.core, in[b], b != 1);
    EXPECT_EQ(m.reg_read(0x150), 3u);
    expect_macroblock(m.memory, 0x100000, 64, in[0]);
    expect_macroblock(m.memory, 0x100000 + 32, 64, in[1]);
    expect_macroblock(m.memory, 0x100000 + 16 * 64, 64, in[2]);
    EXPECT_EQ(m.core.yuv_words, 6u * 96);
    EXPECT_EQ(m.core.texture_words, 6u * 128);
    feed_macroblock(m.core, in[0], true);
    EXPECT_EQ(m.reg_read(0x150), 0u);  // wrapped after w x h
    // A register write restarts the converter mid-block.
    m.core.write(Core::kYuvPath, 0, 4);
    EXPECT_EQ(m.core.yuv_len, 4u);
    m.reg_write(0x14C, 0x00000101);
    EXPECT_EQ(m.core.yuv_len, 0u);
}

TEST(PvrCore, YuvControlZeroPutsEveryBlockAtTheBase) {
    Machine m;
    u8 in[2][384];
    for (u32 i = 0; i < 384; ++i) {
        in[0][i] = static_cast<u8>(i);
        in[1][i] = static_cast<u8>(255 - i);
    }
    m.reg_write(0x148, 0x00200000);
    m.reg_write(0x14C, 0);
    feed_macroblock(m.core, in[0], true);
    EXPECT_EQ(m.reg_read(0x150), 0u);
    feed_macroblock(m.core, in[1], true);
    EXPECT_EQ(m.reg_read(0x150), 0u);
    expect_macroblock(m.memory, 0x200000, 32, in[1]);
}

}  // namespace
}  // namespace vesta::pvr
