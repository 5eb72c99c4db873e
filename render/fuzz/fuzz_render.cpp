// libFuzzer entry: any bytes, taken as 32-bit words, are a tile-accelerator stream fed to the
// PowerVR core through its FIFO and rendered into a frame, a background plane, interpolated
// against a shifted copy, and, from the first words, a texture and framebuffers described and
// decoded from the bytes as video memory. None of it may fault, read outside its buffers or
// loop without end, whatever the words say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pvr/core.h"
#include "render/background.h"
#include "render/display_list.h"
#include "render/fog.h"
#include "render/framebuffer.h"
#include "render/interpolate.h"
#include "render/texture.h"

namespace {

using namespace vesta;

struct Machine {
    sched::Scheduler scheduler;
    sh4::Intc cpu_intc;
    holly::Intc intc{cpu_intc};
    pvr::Spg spg{scheduler, intc};
    mem::DcMemory memory;
    pvr::Core core{scheduler, intc, spg, memory};
    render::DisplayList list;
    render::Frame shifted, blended;
    std::vector<render::StripPair> pairs;

    Machine() {
        core.render_hook = [this](const std::vector<u32>& words) {
            list.reset();
            list.feed_stream(words.data(), words.size());
            render::add_background(list, core.regs, memory.vram, mem::DcMemory::kVramSize);
            shifted = list;
            for (render::Vertex& v : shifted.vertices) v.x += 3, v.y -= 1;
            render::BlendStats stats;
            render::blend_frames(list, shifted, render::BlendOptions{}, pairs, blended, stats);
            for (const auto& l : blended.lists)
                for (const render::Polygon& p : l) (void)render::polygon_tiles(blended, p);
        };
    }
};

u32 word_at(const std::vector<u32>& w, std::size_t i) {
    return i < w.size() ? w[i] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine m;
    std::vector<u32> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);

    // The stream: bursts into the polygon path, now and then a register write the words name.
    m.core.reset();
    m.core.write(0x005F8020, word_at(words, 0) & 0xF00000, 4);
    for (std::size_t i = 0; i + 8 <= words.size(); i += 8) {
        if ((words[i] >> 29) == 3 && words[i + 1] < 0x2000)  // an unknown type: a register write
            m.core.write(0x005F8000 + words[i + 1], words[i + 2], 4);
        else
            m.core.write_burst(pvr::Core::kPolygonPath, words.data() + i);
    }
    m.core.write(0x005F8014, 0, 4);

    // The bytes as video memory: a texture, the displayed and the written framebuffer, fog.
    const u8* vram = data;
    render::TextureInfo t;
    u32 palette_ram[1024], palette[1024];
    for (u32 i = 0; i < 1024; ++i) palette_ram[i] = i * 0x9E3779B9u;
    render::unpack_palette(palette_ram, static_cast<render::PaletteFormat>(word_at(words, 3) & 3),
                           palette);
    if (render::describe_texture(word_at(words, 1), word_at(words, 2) & 0x3F,
                                 (word_at(words, 3) & 0x1F) << 5, t)) {
        std::vector<u32> pixels;
        if (t.width * t.height <= 256 * 256) render::decode_texture(t, vram, size, palette, pixels);
        (void)t.size_bytes();
        (void)t.describe();
    }
    u32 regs[2048] = {};
    regs[0x044 >> 2] = word_at(words, 4);
    regs[0x050 >> 2] = word_at(words, 5);
    regs[0x05C >> 2] = word_at(words, 6) & 0x3FF003FF;  // a few lines at most
    regs[0x048 >> 2] = word_at(words, 7);
    regs[0x04C >> 2] = word_at(words, 8);
    regs[0x060 >> 2] = word_at(words, 9);
    regs[0x068 >> 2] = word_at(words, 10) & 0x00FF0000;
    regs[0x06C >> 2] = word_at(words, 11) & 0x000F0000;
    regs[0x0B8 >> 2] = word_at(words, 12);
    render::FramebufferInfo info;
    std::vector<u32> picture;
    render::describe_framebuffer(regs, info);
    (void)info.describe();
    render::decode_framebuffer(info, vram, size, picture);
    std::vector<u8> copy(data, data + size);
    const u32 image[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    if (render::describe_write_framebuffer(regs, 2, 2, info))
        render::encode_framebuffer(info, image, 2, 2, copy.data(), copy.size());
    (void)render::framebuffer_span(info);
    render::FogSettings fog;
    render::describe_fog(regs, fog);
    float z;
    std::memcpy(&z, &regs[0x0B8 >> 2], 4);
    (void)render::fog_table_value(fog, z);
    return 0;
}
