// The YUV converter against the reference model of its output, and its texture decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "pvr/core.h"
#include "pvr/test_machine.h"
#include "render/reference.h"
#include "render/texture.h"

namespace vesta::pvr {
namespace {

using Machine = test::CoreMachine;

TEST(YuvConverter, MatchesTheReferenceModel) {
    render::test::Scratch dir;
    struct Case {
        u32 ctrl, base, blocks;
    } cases[] = {{0x0000, 0x000000, 2},
                 {0x0101, 0x100008, 5},
                 {0x0203, 0x7F0000, 12},
                 {0x0002, 0x012340, 3},
                 // 33 macroblocks down: the height field has six bits.
                 {0x2000, 0x200000, 34}};
    u32 seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ctrl << " " << c.base);
        Machine m;
        std::vector<u8> blocks(384 * c.blocks);
        for (u8& b : blocks) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<u8>(seed >> 24);
        }
        m.core.write(0x005F8148, c.base, 4);
        m.core.write(0x005F814C, c.ctrl, 4);
        std::vector<u32> words(blocks.size() / 4);
        std::memcpy(words.data(), blocks.data(), blocks.size());
        for (std::size_t i = 0; i < words.size(); i += 8)
            m.core.write_burst(Core::kYuvPath, words.data() + i);
        dir.write("blocks.bin", blocks.data(), blocks.size());
        char ctrl[16], base[16];
        std::snprintf(ctrl, sizeof ctrl, "%x", c.ctrl);
        std::snprintf(base, sizeof base, "%x", c.base);
        ASSERT_TRUE(dir.python("texture_ref.py",
                               {"yuv420", ctrl, base, dir.path("blocks.bin"), dir.path("w.txt")}));
        const std::vector<u8> raw = dir.read("w.txt");
        std::istringstream in(std::string(raw.begin(), raw.end()));
        // The model lists every write in order; the last write to an offset is what stays.
        std::vector<std::pair<u32, u32>> writes;
        u32 offset, word;
        while (in >> std::hex >> offset >> word) writes.push_back({offset, word});
        ASSERT_EQ(writes.size(), 128u * c.blocks);
        EXPECT_EQ(m.core.texture_words, writes.size());
        std::map<u32, u32> last;
        for (const auto& [o, w] : writes) last[o] = w;
        for (const auto& [o, w] : last) {
            u32 got;
            std::memcpy(&got, m.memory.vram + (o & 0x7FFFFC), 4);
            ASSERT_EQ(got, w) << std::hex << "at " << o;
        }
    }
}

// A 16 x 16 macroblock of flat colour comes out as a YUV422 texture of that colour.
TEST(YuvConverter, FlatMacroblockDecodesToItsColour) {
    Machine m;
    u8 block[384];
    std::memset(block, 128 + 40, 64);       // U
    std::memset(block + 64, 128 - 20, 64);  // V
    std::memset(block + 128, 100, 256);     // Y
    m.core.write(0x005F8148, 0x200000, 4);
    m.core.write(0x005F814C, 0, 4);
    u32 words[96];
    std::memcpy(words, block, sizeof block);
    for (u32 i = 0; i < 96; ++i) m.core.write(Core::kYuvPath, words[i], 4);
    render::TextureInfo t;
    // 16 x 16 linear YUV422 at 0x200000.
    ASSERT_TRUE(render::describe_texture(3u << 27 | 1u << 26 | (0x200000 >> 3), 1 << 3 | 1, 0, t));
    std::vector<u32> out;
    ASSERT_TRUE(render::decode_texture(t, m.memory.vram, mem::DcMemory::kVramSize, nullptr, out));
    // R = 100 + 11 x -20 / 8, G = 100 - (22 x -20 + 11 x 40) / 32, B = 100 + 110 x 40 / 64.
    const u32 want = (100 - 27) | (100 - 0) << 8 | (100 + 68) << 16 | 0xFF000000u;
    for (u32 p : out) ASSERT_EQ(p, want);
}

}  // namespace
}  // namespace vesta::pvr
