// The demo title's graphics section on the machine with the PowerVR core (demo_machine.h): the
// frames the render front end builds from the words the core handed to its render hook hold
// what the title drew (gfx_scene.h says what that is), its textures decode to the texels it
// made, its palettes, background plane, fog and CPU-drawn framebuffer read back as written, and
// the translated and the interpreted title hand over the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "games/demo/demo_machine.h"
#include "games/demo/gfx_scene.h"
#include "games/demo/gfx_texels.h"
#include "render/background.h"
#include "render/display_list.h"
#include "render/fog.h"
#include "render/framebuffer.h"
#include "render/texture.h"

namespace vesta::demo {
namespace {

using render::Frame;
using render::Polygon;
using render::Vertex;

constexpr std::size_t kVram = mem::DcMemory::kVramSize;

// The title run translated, keeping video memory at each render, and interpreted (handlers
// too); each once per test program, when a test first asks for it.
const MachineRun& run() {
    // The function-local static is built at the first call and kept until the program ends, so the
    // tests share one finished run. They get it as const and must not depend on its order of use.
    // A failed run is not caught here: m->error keeps the message, and a test that needs a good
    // run has to check it.
    static const std::unique_ptr<MachineRun> r = [] {
        auto m = std::make_unique<MachineRun>(VESTA_DEMO_BIN, false, false);
        // This has to be set before m->run(), since the copies are made as each render happens.
        // BackgroundPlaneAndFog and the texture test decode from r.vram and would have nothing to
        // read without it.
        m->renders.keep_vram = true;
        m->run();
        return m;
    }();
    return *r;
}

const MachineRun& interpreted_run() {
    // keep_vram stays unset here, so this run can be compared with the other by the words and
    // registers of each render, but by video memory only as it stands at the end.
    static const std::unique_ptr<MachineRun> r = [] {
        auto m = std::make_unique<MachineRun>(VESTA_DEMO_BIN, true, true);
        m->run();
        return m;
    }();
    return *r;
}

// Feeds the captured words through a new display list at each call, so the caller owns the result
// and may change it, as BackgroundPlaneAndFog does when it adds a polygon.
Frame frame_of(const Render& r) {
    render::DisplayList list;
    list.feed_stream(r.words.data(), r.words.size());
    return list;
}

u32 reg(const Render& r, u32 offset) {
    // Offsets are in bytes and the snapshot is an array of 32-bit words: offset 0x20 is regs[8].
    return r.regs[offset >> 2];
}

std::string at(u32 f) {
    return "frame " + std::to_string(f);
}

TEST(DemoGraphics, RendersEveryFrameAndTheKeptOneAgain) {
    const MachineRun& m = run();
    ASSERT_EQ(m.error, "");
    EXPECT_NE(m.serial.text.find("done\n"), std::string::npos) << m.serial.text;
    EXPECT_EQ(m.serial.text.find("gfx renders     skipped"), std::string::npos);
    const pvr::Core& core = m.core;
    // An assertion that stops the test, because the loops below index renders up to GFX_RENDERS -
    // 1. That is one more than the frames drawn: index GFX_FRAMES is the repeated render.
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    EXPECT_EQ(core.renders, GFX_RENDERS);
    EXPECT_EQ(core.renders_done, GFX_RENDERS);
    // One fewer than the renders: the repeat starts no new list and is served from the kept copy,
    // which the single kept hit confirms.
    EXPECT_EQ(core.list_inits, GFX_FRAMES);
    EXPECT_EQ(core.kept_hits, 1u);
    // Each frame waits for a vertical blank after its render: the next one starts later, in a
    // guest frame no earlier.
    for (u32 f = 1; f < GFX_RENDERS; ++f) {
        const Render& r = m.renders.renders[f];
        const Render& before = m.renders.renders[f - 1];
        // Cycles must grow by more than the base cost of a render, while the guest frame number
        // may stay equal, since two renders can start within one guest frame.
        EXPECT_GT(r.cycles, before.cycles + core.render_base) << at(f);
        EXPECT_GE(r.frame, before.frame) << at(f);
    }
    // From the first to the last drawn frame there are GFX_FRAMES - 1 steps, and one of them may
    // fall within a single guest frame. With 8 frames, for example, the last must be at least 6
    // guest frames after the first.
    EXPECT_GE(m.renders.renders[GFX_FRAMES - 1].frame, m.renders.renders[0].frame + GFX_FRAMES - 2);
    // The last render is the frame before the last frame, from the copy the core kept.
    const Render& again = m.renders.renders[GFX_FRAMES];
    EXPECT_EQ(again.words, m.renders.renders[GFX_FRAMES - 2].words);
    // Without this the check above would prove little: if the last two frames had equal words, a
    // core that merely repeated its latest list would pass too.
    EXPECT_NE(again.words, m.renders.renders[GFX_FRAMES - 1].words);
    EXPECT_EQ(reg(again, pvr::reg::PARAM_BASE), GFX_TA_BASE(GFX_FRAMES - 2));
    for (u32 f = 0; f < GFX_RENDERS; ++f) {
        const Render& r = m.renders.renders[f];
        SCOPED_TRACE(at(f));
        EXPECT_EQ(r.words.size() % 8, 0u);
        // The repeated render is left out because it points back at an earlier frame's list,
        // already checked above. Its framebuffer target still follows its own index f, so the
        // checks below cover it as well.
        if (f < GFX_FRAMES) {
            EXPECT_EQ(reg(r, pvr::reg::PARAM_BASE), GFX_TA_BASE(f));
        }
        render::FramebufferInfo target;
        ASSERT_TRUE(render::describe_write_framebuffer(r.regs.data(), 640, 480, target));
        EXPECT_EQ(target.address, GFX_FB_RENDER(f));
        EXPECT_EQ(target.format, 1u);  // RGB565
        EXPECT_EQ(target.modulus, 0u);
    }
    // Channel 2 carried the translucent lists, three textures and the YUV macroblocks.
    EXPECT_EQ(m.sysblock.ch2_transfers, 3 + 2 * GFX_FRAMES);
    EXPECT_EQ(m.sysblock.ch2_refused, 0u);
    // A 4:2:0 macroblock is 256 bytes of luma and twice 64 of chroma, 384 bytes or 96 words. One
    // block is counted beyond the grid, so a grid of 2 by 2 would give 96 * 5 = 480 words.
    EXPECT_EQ(core.yuv_words,
              384u / 4 * (GFX_YUV_BLOCKS_X * GFX_YUV_BLOCKS_Y + 1));  // by DMA and by SQ
    EXPECT_EQ(m.sys.memory.faults.total, 0u) << m.sys.memory.faults.format();
}

// The report words: what the interrupts counted, and checksums the host computes again.
TEST(DemoGraphics, ReportedWords) {
    const MachineRun& m = run();
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    // Five lists end in each drawn frame: opaque, punch-through, translucent and the two modifier
    // volume lists. The repeated render sends none, hence GFX_FRAMES and not GFX_RENDERS.
    EXPECT_EQ(m.word(kWordGfx + 1), 5 * GFX_FRAMES);      // list ends
    EXPECT_EQ(m.word(kWordGfx + 2), 3 + 2 * GFX_FRAMES);  // channel-2 ends
    EXPECT_EQ(m.word(kWordGfx + 3), GFX_RENDERS);         // render ends
    const std::size_t last_blocks = m.renders.renders[GFX_FRAMES - 1].words.size() / 8;
    // The reported address is where the last frame's list stopped. Eight words make a 32-byte
    // block, so 800 captured words would be 100 blocks and end 3,200 bytes after the base.
    EXPECT_EQ(m.word(kWordGfx + 4), GFX_TA_BASE(GFX_FRAMES - 1) + 32 * last_blocks);
    EXPECT_GE(m.word(kWordGfx + 5), GFX_FRAMES + 1);  // vertical blanks
    // Every interrupt but the timer section's and the sound program's reports.
    EXPECT_EQ(m.word(kWordGfxIrqs),
              m.sys.interrupts_delivered - DEMO_TIMER_IRQS - m.word(kWordSound));

    // Both sums run over video memory as the finished run left it, not over a snapshot, so they
    // agree only while the title leaves these areas alone after taking its own sums.
    const u8* vram = m.sys.memory.vram;
    u32 sum = GFX_SUM_SEED;
    for (u32 o = 0; o < GFX_TEXTURE_END; o += 4) {
        u32 w;
        std::memcpy(&w, vram + o, 4);
        sum = gfx_sum_step(sum, w);
    }
    EXPECT_EQ(m.word(kWordGfxTextures), sum);
    sum = GFX_SUM_SEED;
    // Two bytes a pixel: 320 x 240 gives 153,600 bytes, or 38,400 steps. The texture loop above
    // reads by plain offset, but framebuffer addresses must go through vram_map32 to find each
    // word's place in the array.
    for (u32 o = 0; o < 2 * GFX_FB_CPU_WIDTH * GFX_FB_CPU_HEIGHT; o += 4) {
        u32 w;
        std::memcpy(&w, vram + mem::DcMemory::vram_map32(GFX_FB_CPU + o), 4);
        sum = gfx_sum_step(sum, w);
    }
    EXPECT_EQ(m.word(kWordGfxFramebuffer), sum);
}

// Floats are compared exactly, without a tolerance. An expected position must therefore come from
// arithmetic that rounds to the same value as the title's.
void expect_vertex(const Vertex& v, float x, float y, float z, u32 base) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.base, base) << std::hex << v.base;
}

TEST(DemoGraphics, FramesHoldWhatTheTitleDrew) {
    const MachineRun& m = run();
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    for (u32 f = 0; f < GFX_FRAMES; ++f) {
        SCOPED_TRACE(at(f));
        const Frame fr = frame_of(m.renders.renders[f]);
        const float dx = GFX_DX * static_cast<float>(f);
        EXPECT_EQ(fr.strays, 0u);
        EXPECT_EQ(fr.unknown, 0u);
        EXPECT_EQ(fr.sprites, 1u);

        // Opaque: the textured quads, then the three triangles.
        const std::vector<Polygon>& opaque = fr.lists[render::kListOpaque];
        // Polygons keep the order in which they were drawn, so quad i is at index i and triangle k
        // at GFX_QUADS + k. A change of drawing order in the scene moves these indices.
        ASSERT_EQ(opaque.size(), GFX_QUADS + 3);
        for (u32 i = 0; i < GFX_QUADS; ++i) {
            const Polygon& p = opaque[i];
            const gfx_texture& t = gfx_textures[gfx_quads[i].tex];
            ASSERT_EQ(p.count, 4u) << "quad " << i;
            // The bank bits are ORed onto the texture's own control word, so quads can share one
            // texture and differ in palette bank.
            EXPECT_EQ(p.tcw, t.tcw | gfx_quads[i].bank) << "quad " << i;
            // Only the low six bits, the texture size, are compared; the other bits of the word
            // are not checked here.
            EXPECT_EQ(p.tsp & 0x3F, t.tsp_size) << "quad " << i;
            for (u32 k = 0; k < 4; ++k) {
                const Vertex& v = fr.vertices[p.first + k];
                // Bit 0 of k selects the right edge and bit 1 the bottom one, so the strip runs
                // top left, top right, bottom left, bottom right. For k = 2, u is 0 and v is 1.
                const float du = static_cast<float>(k & 1), dv = static_cast<float>(k >> 1);
                expect_vertex(v, GFX_QUAD_X(i, f) + GFX_QUAD_SIZE * du,
                              GFX_QUAD_Y(i) + GFX_QUAD_SIZE * dv, GFX_QUAD_Z(i), GFX_QUAD_COLOUR);
                EXPECT_EQ(v.u, du);
                EXPECT_EQ(v.v, dv);
            }
        }
        // A row for each triangle, a column for each vertex. In whichever form a colour was sent,
        // the front end must deliver it as the same packed base colour.
        const u32 colours[3][3] = {{GFX_GOURAUD_0, GFX_GOURAUD_1, GFX_GOURAUD_2},
                                   {GFX_FLOAT_COLOUR, GFX_FLOAT_COLOUR, GFX_FLOAT_COLOUR},
                                   {GFX_INTENSITY_0, GFX_INTENSITY_1, GFX_INTENSITY_2}};
        for (u32 k = 0; k < 3; ++k) {
            const Polygon& p = opaque[GFX_QUADS + k];
            ASSERT_EQ(p.count, 3u);
            const float x = GFX_TRI_X(k, f);
            expect_vertex(fr.vertices[p.first], x, GFX_TRI_Y0, 1.0f, colours[k][0]);
            expect_vertex(fr.vertices[p.first + 1], x + 100, GFX_TRI_Y0, 1.0f, colours[k][1]);
            expect_vertex(fr.vertices[p.first + 2], x + 50, GFX_TRI_Y1, 1.0f, colours[k][2]);
        }

        // Punch-through: the ARGB1555 quad with 16-bit texture coordinates.
        ASSERT_EQ(fr.lists[render::kListPunchThrough].size(), 1u);
        const Polygon& pt = fr.lists[render::kListPunchThrough][0];
        EXPECT_EQ(pt.tcw, gfx_textures[GFX_TEX_1555].tcw);
        for (u32 k = 0; k < 4; ++k) {
            const Vertex& v = fr.vertices[pt.first + k];
            const float du = static_cast<float>(k & 1), dv = static_cast<float>(k >> 1);
            expect_vertex(v, GFX_PT_X0(f) + GFX_PT_SIZE * du, GFX_PT_Y0 + GFX_PT_SIZE * dv,
                          GFX_PT_Z, GFX_QUAD_COLOUR);
            // Exact equality holds for the 16-bit coordinates too: they are the upper halves of
            // floats, and 0.0 and 1.0 (0x3F800000) have nothing in the lower half to lose.
            EXPECT_EQ(v.u, du);
            EXPECT_EQ(v.v, dv);
        }

        // Translucent: the clipped quad, the fogged triangle and the sprite.
        const std::vector<Polygon>& tr = fr.lists[render::kListTranslucent];
        ASSERT_EQ(tr.size(), 3u);
        EXPECT_EQ(tr[0].clip, 2u);  // inside
        EXPECT_EQ(tr[0].clip_x0, 32 * GFX_CLIP_TILES_X0);
        EXPECT_EQ(tr[0].clip_y0, 32 * GFX_CLIP_TILES_Y0);
        // The last tile is inclusive, so the pixel edge is one tile further: tiles 2 to 5 would
        // clip to pixels 64 up to 192.
        EXPECT_EQ(tr[0].clip_x1, 32 * (GFX_CLIP_TILES_X1 + 1));
        EXPECT_EQ(tr[0].clip_y1, 32 * (GFX_CLIP_TILES_Y1 + 1));
        EXPECT_EQ(fr.vertices[tr[0].first].base, GFX_CLIPPED_COLOUR);
        EXPECT_EQ((tr[1].tsp >> 22) & 3, 0u);  // table fog
        EXPECT_EQ(fr.vertices[tr[1].first].base, GFX_FOGGED_COLOUR);
        EXPECT_EQ(fr.vertices[tr[1].first].x, 320.0f + dx);
        const Polygon& sprite = tr[2];
        ASSERT_EQ(sprite.count, 4u);
        EXPECT_EQ(sprite.tcw, gfx_textures[GFX_TEX_4444].tcw);
        // Corners D, C, A, B: bottom left, bottom right, top left, top right.
        const float x0 = GFX_SPRITE_X0(f), x1 = x0 + GFX_SPRITE_W;
        const float y0 = GFX_SPRITE_Y0, y1 = y0 + GFX_SPRITE_H;
        // Each row is x, y, u, v. The strip begins at the bottom edge, unlike the quads above, so
        // the k & 1 and k >> 1 pattern would give the wrong v here.
        const float corners[4][4] = {
            {x0, y1, 0, 1}, {x1, y1, 1, 1}, {x0, y0, 0, 0}, {x1, y0, 1, 0}};
        for (u32 k = 0; k < 4; ++k) {
            const Vertex& v = fr.vertices[sprite.first + k];
            expect_vertex(v, corners[k][0], corners[k][1], GFX_SPRITE_Z, GFX_SPRITE_COLOUR);
            EXPECT_EQ(v.u, corners[k][2]) << "corner " << k;
            EXPECT_EQ(v.v, corners[k][3]) << "corner " << k;
        }

        // The modifier volumes: two opaque triangles closing their volume, one translucent.
        ASSERT_EQ(fr.modifiers.size(), 3u);
        for (u32 k = 0; k < 2; ++k) {
            const render::ModifierTriangle& t = fr.modifiers[k];
            EXPECT_EQ(t.translucent, 0);
            EXPECT_EQ(t.isp, GFX_MOD_ISP);
            for (u32 c = 0; c < 3; ++c) {
                // Tests only that each corner lies on a corner of the rectangle, not which one, so
                // the order of the vertices is free.
                EXPECT_TRUE(t.x[c] == GFX_MOD_X0 || t.x[c] == GFX_MOD_X1);
                EXPECT_TRUE(t.y[c] == GFX_MOD_Y0 || t.y[c] == GFX_MOD_Y1);
                EXPECT_EQ(t.z[c], GFX_MOD_Z);
            }
        }
        EXPECT_EQ(fr.modifiers[0].volume, fr.modifiers[1].volume);
        EXPECT_EQ(fr.modifiers[2].translucent, 1);
        EXPECT_EQ(fr.modifiers[2].volume_bit, 1);
        EXPECT_EQ(fr.modifiers[2].x[1], 640.0f);
        EXPECT_EQ(fr.modifiers[2].y[2], 480.0f);
        // The depth range spans the whole frame, with the fogged triangle and the sprite at its
        // ends. Anything new drawn outside that range changes these two values. The background
        // plane is not part of it, as frame_of does not add one.
        EXPECT_EQ(fr.z_min, GFX_FOGGED_Z);
        EXPECT_EQ(fr.z_max, GFX_SPRITE_Z);
    }
}

TEST(DemoGraphics, BackgroundPlaneAndFog) {
    const MachineRun& m = run();
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    for (u32 f = 0; f < GFX_FRAMES; ++f) {
        SCOPED_TRACE(at(f));
        const Render& r = m.renders.renders[f];
        ASSERT_EQ(r.vram.size(), kVram);
        // Not const, because add_background inserts into it.
        Frame fr = frame_of(r);
        const std::size_t before = fr.lists[render::kListOpaque].size();
        ASSERT_TRUE(render::add_background(fr, r.regs.data(), r.vram.data(), r.vram.size()));
        ASSERT_EQ(fr.lists[render::kListOpaque].size(), before + 1);
        // The background goes in at the front of the opaque list and moves the title's own
        // polygons up by one. The other tests can count quads from 0 because their frames have no
        // background added.
        const Polygon& bg = fr.lists[render::kListOpaque][0];
        ASSERT_EQ(bg.count, 4u);
        // The plane is 256 pixels wider than the 640-pixel screen on each side, and exactly as
        // high as the 480 lines.
        const float xs[4] = {-256, 896, -256, 896}, ys[4] = {0, 0, 480, 480};
        for (u32 k = 0; k < 4; ++k) {
            const Vertex& v = fr.vertices[bg.first + k];
            EXPECT_EQ(v.x, xs[k]);
            EXPECT_EQ(v.y, ys[k]);
            // The plane lies slightly behind the depth in the register, and the floor keeps it
            // above zero: a depth of 0 would come out as 1e-11.
            EXPECT_EQ(v.z, std::max(GFX_BG_DEPTH - 1e-6f, 1e-11f));
            EXPECT_EQ(v.base, GFX_BG_COLOUR(f)) << std::hex << v.base;
        }

        render::FogSettings fog;
        render::describe_fog(r.regs.data(), fog);
        EXPECT_EQ(fog.density, 255.0f);
        EXPECT_EQ(fog.table_color, rgba(0x80, 0x80, 0x80, 255));
        EXPECT_EQ(fog.vertex_color, rgba(0xFF, 0x40, 0x00, 255));
        for (u32 i = 0; i < 128; ++i) {
            // Each fog word holds two table bytes, which the front end separates into two halves
            // of 128. A word 0x1234 at i = 5 would give table[5] = 0x12 and table[133] = 0x34.
            EXPECT_EQ(fog.table[i], gfx_fog_word(i) >> 8) << i;
            EXPECT_EQ(fog.table[128 + i], gfx_fog_word(i) & 255) << i;
        }
    }
}

// Every textured polygon's texture, described from its own words and decoded from video memory
// with the palette as it stood at that render, is what the title made.
TEST(DemoGraphics, TexturesDecodeToTheTexelsTheTitleMade) {
    const MachineRun& m = run();
    ASSERT_EQ(m.renders.renders.size(), GFX_RENDERS);
    for (u32 f = 0; f < GFX_FRAMES; ++f) {
        SCOPED_TRACE(at(f));
        const Render& r = m.renders.renders[f];
        const Frame fr = frame_of(r);
        // The palette format can differ from frame to frame, so it is read from this render's
        // registers, and the same value goes to both the decoder and expected_texture.
        const u32 format = reg(r, pvr::reg::PAL_RAM_CTRL) & 3;
        EXPECT_EQ(format, GFX_PALETTE_FORMAT(f));
        std::vector<u32> palette(render::kPaletteEntries);
        render::unpack_palette(&r.regs[pvr::kPaletteWord],
                               static_cast<render::PaletteFormat>(format), palette.data());
        // The low five bits count units of 32 texels: a field of 2 would be a stride of 64.
        const u32 stride = (reg(r, pvr::reg::TEXT_CONTROL) & 31) * 32;
        EXPECT_EQ(stride, GFX_STRIDE);
        // Points into fr, which outlives the list of uses within each pass of the loop.
        struct Use {
            const Polygon* p;
            u32 tex;
        };
        std::vector<Use> uses;
        for (u32 i = 0; i < GFX_QUADS; ++i)
            uses.push_back({&fr.lists[render::kListOpaque][i], gfx_quads[i].tex});
        uses.push_back({&fr.lists[render::kListPunchThrough][0], GFX_TEX_1555});
        uses.push_back({&fr.lists[render::kListTranslucent][2], GFX_TEX_4444});
        for (const Use& u : uses) {
            const gfx_texture& t = gfx_textures[u.tex];
            render::TextureInfo info;
            ASSERT_TRUE(render::describe_texture(u.p->tcw, u.p->tsp, stride, info));
            EXPECT_EQ(info.width, t.width);
            EXPECT_EQ(info.height, t.height);
            std::vector<u32> pixels;
            ASSERT_TRUE(
                render::decode_texture(info, r.vram.data(), r.vram.size(), palette.data(), pixels))
                << info.describe();
            // The mask keeps bits 21 to 26, the palette selection, so the expected texels are
            // looked up in the same bank as the polygon's.
            const std::vector<u32> want = expected_texture(u.tex, u.p->tcw & 0x07E00000, format);
            ASSERT_EQ(pixels.size(), want.size());
            // Wrong texels are counted, so that a bad texture gives one failure with the index of
            // its first difference and not one for each texel.
            u32 wrong = 0;
            for (std::size_t i = 0; i < want.size(); ++i) wrong += pixels[i] != want[i];
            EXPECT_EQ(wrong, 0u)
                << info.describe() << ": first at "
                << (std::mismatch(pixels.begin(), pixels.end(), want.begin()).first -
                    pixels.begin());
        }
    }
}

// The smaller mip levels precede the largest one, the smallest first from texel 3, twiddled.
TEST(DemoGraphics, MipLevelsAndStrideRows) {
    const u8* vram = run().sys.memory.vram;
    auto texel = [&](u32 byte) { return static_cast<u16>(vram[byte] | vram[byte + 1] << 8); };
    // Counts texels and hides the function of the same name. The levels start at 3, 4, 8, 24 and
    // 88, for sizes 1 to 16, while level falls from 4 to 0. After the loop it is 88 + 256 = 344,
    // which the size check below relies on.
    u32 at = 3;
    for (u32 size = 1, level = 4; size <= 16; size <<= 1, --level) {
        for (u32 y = 0; y < size; ++y)
            for (u32 x = 0; x < size; ++x)
                EXPECT_EQ(texel(GFX_ADDR_MIP + 2 * (at + render::twiddle_index(x, y, size, size))),
                          gfx_texel16(GFX_TEX_MIP, level, x, y))
                    << size << "x" << size << " (" << x << ", " << y << ")";
        at += size * size;
    }
    render::TextureInfo info;
    ASSERT_TRUE(render::describe_texture(gfx_textures[GFX_TEX_MIP].tcw,
                                         gfx_textures[GFX_TEX_MIP].tsp_size, 0, info));
    // Texel 88 is where the 16x16 level starts, at two bytes a texel.
    EXPECT_EQ(info.level_offset(), 2 * 88u);
    EXPECT_EQ(info.size_bytes(), 2 * at);
    // What the strided texture holds past its width is never read.
    for (u32 y = 0; y < 16; ++y)
        EXPECT_EQ(texel(GFX_ADDR_STRIDE + 2 * (y * GFX_STRIDE + 16)), GFX_STRIDE_FILL);
}

TEST(DemoGraphics, TheFramebufferTheCpuDrewIsOnDisplay) {
    const MachineRun& m = run();
    const u32* regs = m.core.regs;
    render::FramebufferInfo info;
    ASSERT_TRUE(render::describe_framebuffer(regs, info));
    EXPECT_EQ(info.describe(), "320x240 RGB565 at 0x380000, stride +0");
    std::vector<u32> pixels;
    ASSERT_TRUE(render::decode_framebuffer(info, m.sys.memory.vram, kVram, pixels));
    ASSERT_EQ(pixels.size(), std::size_t{GFX_FB_CPU_WIDTH} * GFX_FB_CPU_HEIGHT);
    u32 wrong = 0;
    for (u32 y = 0; y < GFX_FB_CPU_HEIGHT; ++y)
        for (u32 x = 0; x < GFX_FB_CPU_WIDTH; ++x) {
            // The expected colours are shifted up with their low bits left zero, not stretched to
            // the full range: a white pixel is 248, 252, 248.
            const u32 p = gfx_fb_pixel(x, y);
            wrong += pixels[y * GFX_FB_CPU_WIDTH + x] !=
                     rgba((p >> 11) << 3, (p >> 5 & 63) << 2, (p & 31) << 3, 255);
        }
    EXPECT_EQ(wrong, 0u);
    // Shown only from a vertical blank after each render: one swap a frame and one for it.
    EXPECT_EQ(m.core.frame_swaps, GFX_FRAMES + 1);
}

TEST(DemoGraphics, TranslatedAndInterpretedHandOverTheSameFrames) {
    const MachineRun& a = run();
    const MachineRun& b = interpreted_run();
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    // Shows that the second run really went through the interpreter; otherwise the comparison
    // could pass by setting two translated runs side by side.
    EXPECT_GT(b.sys.interpreted.instructions, 0u);
    ASSERT_EQ(a.renders.renders.size(), b.renders.renders.size());
    for (std::size_t i = 0; i < a.renders.renders.size(); ++i) {
        EXPECT_EQ(a.renders.renders[i].words, b.renders.renders[i].words) << "render " << i;
        // The register snapshots include the palette, so this covers the colours at each render as
        // well as the control registers.
        EXPECT_EQ(a.renders.renders[i].regs, b.renders.renders[i].regs) << "render " << i;
        EXPECT_EQ(a.renders.renders[i].frame, b.renders.renders[i].frame) << "render " << i;
    }
    EXPECT_EQ(std::memcmp(a.sys.memory.vram, b.sys.memory.vram, kVram), 0);
    EXPECT_EQ(a.serial.text, b.serial.text);
    EXPECT_EQ(a.sys.ctx.cycles, b.sys.ctx.cycles);
    EXPECT_EQ(a.sys.interrupts_delivered, b.sys.interrupts_delivered);
}

}  // namespace
}  // namespace vesta::demo
