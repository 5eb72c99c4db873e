// The PowerVR core driven by guest code: an SH-4 program (testprog/) writes display lists by
// store queues and channel-2 DMA, starts a render and takes the end-of-list and end-of-render
// interrupts through its interrupt entry. It runs interpreted and, when the build has the
// recompiler, translated; every mode must reach the same outcome.
#include <gtest/gtest.h>

#include <vector>

#include "gfx.h"
#include "holly/sysblock.h"
#include "holly/system.h"
#include "holly/testing/machine_program.h"
#include "pvr/core.h"
#include "render/display_list.h"
#include "sh4/dmac.h"

namespace vesta {
namespace {

constexpr u64 kCycleLimit = 20'000'000;

using holly::testing::Mode;
using holly::testing::modes;

const bool g_exit_registered = holly::testing::register_exit_hook<GP_EXIT>();

// The console as the host builds it, with the core's windows and the system block on it.
struct Rig {
    System sys;
    sh4::Dmac dmac{sys.memory, &sys.sh4_intc};
    pvr::Core core{sys.scheduler, sys.holly_intc, sys.spg, sys.memory};
    holly::SysBlock sysblock{dmac, sys.holly_intc, sys.memory, core};
    render::DisplayList list;
    std::vector<std::vector<u32>> rendered;
    std::vector<u64> render_cycles;

    explicit Rig(const Mode& mode) {
        sys.memory.map_mmio(pvr::Core::kRegWindowLo, pvr::Core::kRegWindowHi, &core);
        sys.memory.map_mmio(pvr::Core::kFifoWindowLo, pvr::Core::kFifoWindowHi, &core);
        sys.memory.map_p4(0xFFA00000, 0xFFA00044, &dmac);
        sys.memory.map_mmio(0x005F6800, 0x005F6900, &sysblock);
        core.ctx = &sys.ctx;
        core.render_hook = [this](const std::vector<u32>& words) {
            rendered.push_back(words);
            render_cycles.push_back(sys.ctx.cycles);
            list.reset();
            list.feed_stream(words.data(), words.size());
        };
        holly::testing::start(sys, {VESTA_MACHINE_IMAGE, GP_LINK, GP_STACK, GP_EXIT},
                              mode.translated, kCycleLimit);
        sys.interpret_handlers = mode.interpret_handlers;
    }
    ~Rig() { holly::testing::finish(); }

    gp_results run() {
        EXPECT_TRUE(g_exit_registered);
        sh4::run_guest(sys.ctx, sys.memory, GP_LINK);
        return holly::testing::read_main<gp_results>(sys, GP_RESULTS);
    }
};

TEST(GfxProgram, DisplayListsInterruptsAndTheRenderedFrame) {
    std::vector<std::vector<u32>> streams;
    for (const Mode& mode : modes(true)) {
        SCOPED_TRACE(mode.name);
        Rig rig(mode);
        gp_results r{};
        ASSERT_NO_THROW(r = rig.run());
        EXPECT_EQ(r.done, 1u);
        EXPECT_EQ(r.irq_unknown, 0u);

        // Every list end and the three render ends were taken once, channel 2's end twice.
        for (u32 bit = 0; bit < 32; ++bit) {
            const u32 want = bit == 19 ? 2 : ((GP_IRQ_MASK >> bit) & 1);
            EXPECT_EQ(r.handled[bit], want) << "ISTNRM bit " << bit;
        }
        const std::vector<u32> order(r.order, r.order + std::min(r.order_len, GP_ORDER_MAX));
        EXPECT_EQ(order, (std::vector<u32>{7, 8, 9, 19, 10, 19, 21, 0, 1, 2}));
        // The end of the list is pending as soon as its flush is done; the render takes time.
        EXPECT_TRUE(r.pending_after_flush & (1u << 7));
        EXPECT_EQ(r.pending_before_render_end & 7u, 0u);
        EXPECT_GT(r.spins, 0u);
        EXPECT_EQ(rig.sys.holly_intc.istnrm & GP_IRQ_MASK, 0u);

        // What the core counted.
        const pvr::Core& core = rig.core;
        EXPECT_EQ(core.list_inits, 1u);
        EXPECT_EQ(core.renders, 1u);
        EXPECT_EQ(core.renders_done, 1u);
        EXPECT_EQ(core.ta.blocks, 29u);
        EXPECT_EQ(r.ta_itp_after, 0x00100000u + 29 * 32);
        const pvr::Ta::ListCounts* l = core.ta.lists;
        EXPECT_EQ(l[0].polygons, 1u);
        EXPECT_EQ(l[0].vertices, 3u);
        EXPECT_EQ(l[1].modvols, 1u);
        EXPECT_EQ(l[1].vertices, 1u);
        EXPECT_EQ(l[2].polygons, 1u);
        EXPECT_EQ(l[2].sprites, 1u);
        EXPECT_EQ(l[2].vertices, 5u);
        EXPECT_EQ(l[2].params, 7u);
        EXPECT_EQ(l[3].modvols, 1u);
        EXPECT_EQ(l[4].polygons, 1u);
        EXPECT_EQ(l[4].vertices, 4u);
        for (u32 i = 0; i < 5; ++i) EXPECT_EQ(l[i].ends, 1u) << i;
        EXPECT_EQ(rig.sysblock.ch2_transfers, 2u);
        EXPECT_EQ(rig.sysblock.ch2_ta_bytes, 448u);
        EXPECT_EQ(r.ch2_len_after, 0u);

        // The frame the host builds from the handed-over words.
        ASSERT_EQ(rig.rendered.size(), 1u);
        EXPECT_EQ(rig.rendered[0].size(), 29u * 8);
        const render::Frame& fr = rig.list;
        ASSERT_EQ(fr.lists[0].size(), 1u);
        EXPECT_EQ(fr.lists[0][0].count, 3u);
        EXPECT_EQ(fr.vertices[fr.lists[0][0].first + 2].base, 0xFF0000FFu);
        ASSERT_EQ(fr.lists[2].size(), 2u);
        EXPECT_EQ(fr.lists[2][0].count, 4u);  // the sprite
        const render::Polygon& clipped = fr.lists[2][1];
        EXPECT_EQ(clipped.clip, 2u);
        EXPECT_EQ(clipped.clip_x0, 64);
        EXPECT_EQ(clipped.clip_y0, 32);
        EXPECT_EQ(clipped.clip_x1, 192);
        EXPECT_EQ(clipped.clip_y1, 128);
        ASSERT_EQ(fr.lists[4].size(), 1u);
        const render::Vertex& corner = fr.vertices[fr.lists[4][0].first + 3];
        EXPECT_EQ(corner.u, 1.0f);
        EXPECT_EQ(corner.v, 1.0f);
        ASSERT_EQ(fr.modifiers.size(), 2u);
        EXPECT_EQ(fr.modifiers[0].translucent, 0);
        EXPECT_EQ(fr.modifiers[1].translucent, 1);
        EXPECT_EQ(fr.modifiers[1].volume_bit, 1);
        EXPECT_EQ(fr.strips, 3u);
        EXPECT_EQ(fr.sprites, 1u);
        EXPECT_EQ(fr.z_min, 0.5f);
        EXPECT_EQ(fr.z_max, 5.0f);
        // The render ended no earlier than its delay after the start.
        EXPECT_GE(rig.sys.ctx.cycles, rig.render_cycles[0] + 200'000 + 4 * 29 * 8);
        streams.push_back(rig.rendered[0]);
    }
    for (std::size_t i = 1; i < streams.size(); ++i) EXPECT_EQ(streams[i], streams[0]) << i;
}

}  // namespace
}  // namespace vesta
