// The program `vesta` playing the demo title in a window (an X server of the test's own, drawn
// off screen on lavapipe) with a texture-dump folder and a texture pack. Every texture the title
// draws is dumped once, under the XXH64 that libxxhash gives for the bytes the title wrote
// (gfx.c, gfx_scene.h), with the pixels the published texel formats give for them (read back by
// Pillow, checked by pngcheck); a pack made with Pillow replaces one texture, and the screenshots
// and the capture of chosen frames show the replacement where the title draws that texture.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "games/demo/gfx_scene.h"
#include "games/demo/gfx_texels.h"
#include "host/run_program.h"
#include "render/vk/testing/vk_test.h"

namespace vesta::host {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kVesta = VESTA_EXE;
const std::string kDiscToml = VESTA_DEMO_DISC_TOML;

// vesta run in `dir` through the shell, at the title's own 4:3 (the port layer would widen the
// view) and the default scale of 2: the render target is 1280 x 960. Under the sanitizers the
// leak check is off, as for the other runs of the program (the driver is unloaded at exit).
Result run_in(const TempDir& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.file("") + "' && exec '" + kVesta + "' --config '" +
                            kDiscToml + "' --window --no-audio --rtc-seed 1 --aspect 4:3 " + args;
    return run_program("/bin/sh", dir, {"-c", cmd}, {"ASAN_OPTIONS=detect_leaks=0"});
}

Result shell(const TempDir& dir, const std::string& cmd) {
    return run_program("/bin/sh", dir, {"-c", "cd '" + dir.file("") + "' && " + cmd});
}

// ---- The hash input of a texture, built from what the title wrote -----------------------------

// A twiddled position: y in the even bits, x in the odd ones; a rectangle is a row (or column)
// of squares of its shorter side, each twiddled.
u32 morton(u32 x, u32 y, u32 size) {
    u32 index = 0;
    for (u32 bit = 0; (1u << bit) < size; ++bit)
        index |= ((y >> bit) & 1) << (2 * bit) | ((x >> bit) & 1) << (2 * bit + 1);
    return index;
}
u32 twiddled(u32 x, u32 y, u32 w, u32 h) {
    const u32 s = std::min(w, h);
    const u32 block = w > h ? x / s : y / s;
    return block * s * s + morton(x % s, y % s, s);
}

void put32(std::vector<u8>& v, u32 word) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(word >> (8 * i)));
}

// "DCTX", version 1, width, height and the flags word: pixel format, then twiddled (bit 3), VQ
// (4), mip-mapped (5) and stride (6).
std::vector<u8> header(u32 w, u32 h, u32 flags) {
    std::vector<u8> v = {'D', 'C', 'T', 'X'};
    put32(v, 1);
    put32(v, w);
    put32(v, h);
    put32(v, flags);
    return v;
}
constexpr u32 kTwiddled = 8, kVq = 16, kMipmapped = 32, kStride = 64;

// A twiddled 16-bit texture's texels, as gfx.c stores them.
std::vector<u8> texels16(u32 tex, u32 w, u32 h) {
    std::vector<u8> bytes(2 * w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const u16 t = gfx_texel16(tex, 0, x, y);
            const u32 at = 2 * twiddled(x, y, w, h);
            bytes[at] = static_cast<u8>(t);
            bytes[at + 1] = static_cast<u8>(t >> 8);
        }
    return bytes;
}

// The unpacked palette colour of each slot the index bytes use, in slot order.
void used_palette(std::vector<u8>& input, const std::vector<u8>& indices, bool four_bit, u32 base,
                  u32 format) {
    bool used[256] = {};
    for (u8 b : indices) {
        if (four_bit) {
            used[b & 15] = used[b >> 4] = true;
        } else {
            used[b] = true;
        }
    }
    for (u32 i = 0; i < 256; ++i)
        if (used[i]) put32(input, demo::palette_pixel(format, base + i));
}

struct Texture {
    std::string what;
    std::string prefix;  // "<w>x<h>_<format>_"
    std::string name;    // the whole file name; empty when only the prefix is known
    u32 width, height;
    std::vector<u32> pixels;  // what the file must hold
};

std::string file_name(const std::string& prefix, const std::vector<u8>& input) {
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx.png",
                  static_cast<unsigned long long>(XXH64(input.data(), input.size(), 0)));
    return prefix + hash;
}

// Every texture the title draws: each one once, each paletted quad under each of the four
// palette formats its frames use.
std::vector<Texture> title_textures() {
    using namespace demo;
    std::vector<Texture> out;
    auto add = [&](const char* what, u32 tex, const std::string& prefix, std::vector<u8> input,
                   u32 bank = 0, u32 format = 0) {
        out.push_back({what, prefix, input.empty() ? "" : file_name(prefix, input),
                       gfx_textures[tex].width, gfx_textures[tex].height,
                       expected_texture(tex, bank, format)});
    };
    auto plain = [](u32 tex, u32 w, u32 h, u32 flags) {
        std::vector<u8> in = header(w, h, flags);
        const std::vector<u8> t = texels16(tex, w, h);
        in.insert(in.end(), t.begin(), t.end());
        return in;
    };
    add("ARGB1555", GFX_TEX_1555, "16x16_1555_", plain(GFX_TEX_1555, 16, 16, 0 | kTwiddled));
    add("RGB565", GFX_TEX_565, "32x32_565_", plain(GFX_TEX_565, 32, 32, 1 | kTwiddled));
    add("ARGB4444", GFX_TEX_4444, "32x16_4444_", plain(GFX_TEX_4444, 32, 16, 2 | kTwiddled));
    {
        // The top level only, after the smaller levels and the three texels before them.
        std::vector<u8> in = header(16, 16, 0 | kTwiddled | kMipmapped);
        const std::vector<u8> top = texels16(GFX_TEX_MIP, 16, 16);
        in.insert(in.end(), top.begin(), top.end());
        add("mip-mapped ARGB1555", GFX_TEX_MIP, "16x16_1555mm_", in);
    }
    {
        // Rows of GFX_STRIDE texels; the last row ends at the texture's width.
        std::vector<u8> in = header(16, 16, 1 | kStride);
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < (y < 15 ? GFX_STRIDE : 16); ++x) {
                const u16 t = x < 16 ? gfx_texel16(GFX_TEX_STRIDE, 0, x, y) : GFX_STRIDE_FILL;
                in.push_back(static_cast<u8>(t));
                in.push_back(static_cast<u8>(t >> 8));
            }
        add("strided RGB565", GFX_TEX_STRIDE, "16x16_565_", in);
    }
    {
        // The codebook, then one index byte per 2 x 2 block, twiddled.
        std::vector<u8> in = header(32, 32, 1 | kTwiddled | kVq);
        for (u32 e = 0; e < 256; ++e)
            for (u32 k = 0; k < 4; ++k) {
                const u16 c = gfx_vq_code(e, k);
                in.push_back(static_cast<u8>(c));
                in.push_back(static_cast<u8>(c >> 8));
            }
        std::vector<u8> index(256);
        for (u32 by = 0; by < 16; ++by)
            for (u32 bx = 0; bx < 16; ++bx)
                index[twiddled(bx, by, 16, 16)] = static_cast<u8>(gfx_vq_index(bx, by));
        in.insert(in.end(), index.begin(), index.end());
        add("VQ", GFX_TEX_VQ, "32x32_vq565_", in);
    }
    // What the YUV converter made of the macroblocks is the converter's layout: named by size
    // and format only.
    add("YUV422 by DMA", GFX_TEX_YUV, "32x32_yuv422_", {});
    add("YUV422 by store queues", GFX_TEX_YUV_SQ, "16x16_yuv422_", {});

    std::vector<u8> pal4(128), pal8(256);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) {
            const u32 t = twiddled(x, y, 16, 16);
            pal4[t / 2] |= static_cast<u8>(gfx_pal4_index(x, y) << ((t & 1) ? 4 : 0));
            pal8[t] = static_cast<u8>(gfx_pal8_index(x, y));
        }
    for (u32 format = 0; format < 4; ++format) {
        for (u32 bank : {GFX_PAL4_BANK_A, GFX_PAL4_BANK_B}) {
            std::vector<u8> in = header(16, 16, 5 | kTwiddled);
            in.insert(in.end(), pal4.begin(), pal4.end());
            used_palette(in, pal4, true, 16 * bank, format);
            add("4-bit palette", GFX_TEX_PAL4, "16x16_pal4_", in, GFX_TCW_PAL4_BANK(bank), format);
        }
        for (u32 bank : {GFX_PAL8_BANK_A, GFX_PAL8_BANK_B}) {
            // The flags' stride bit is the control word's bit 25, which is also the low bit of
            // an 8-bit palette texture's bank.
            const u32 tcw = GFX_TCW_PAL8_BANK(bank);
            std::vector<u8> in =
                header(16, 16, 6 | kTwiddled | (tcw & GFX_TCW_STRIDE ? kStride : 0));
            in.insert(in.end(), pal8.begin(), pal8.end());
            used_palette(in, pal8, false, 256 * bank, format);
            add("8-bit palette", GFX_TEX_PAL8, "16x16_pal8_", in, tcw, format);
        }
    }
    return out;
}

// The file names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each PNG read by Pillow: its mode and size, and its pixel bytes in `out`/<name>.rgba.
std::map<std::string, std::string> read_with_pillow(const TempDir& dir, const std::string& folder,
                                                    const std::string& out) {
    fs::create_directories(out);
    const Result r = shell(dir,
                           "/usr/bin/python3 -c '\n"
                           "import os, sys\n"
                           "from PIL import Image\n"
                           "for p in sys.argv[2:]:\n"
                           "    im = Image.open(p)\n"
                           "    im.load()\n"
                           "    name = os.path.basename(p)\n"
                           "    print(name, im.mode, im.size[0], im.size[1])\n"
                           "    open(os.path.join(sys.argv[1], name + \".rgba\"), \"wb\")"
                           ".write(im.tobytes())\n"
                           "' '" +
                               out + "' '" + folder + "'/*.png");
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> modes;
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        const std::size_t space = line.find(' ');
        modes[line.substr(0, space)] = line.substr(space + 1);
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return modes;
}

std::string bytes_of(const std::vector<u32>& pixels) {
    std::string s;
    for (u32 p : pixels) s += {char(p), char(p >> 8), char(p >> 16), char(p >> 24)};
    return s;
}

class PacksDemo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(render::vk::vktest::ensure_display()) << "no X server"; }
};

TEST_F(PacksDemo, EveryTextureIsDumpedOnceUnderItsHashWithTheTitlesPixels) {
    TempDir dir;
    const Result r = run_in(dir, "--dump-textures dumps");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "texture dump: writing new textures to dumps\n")) << r.out;
    const std::vector<Texture> want = title_textures();
    ASSERT_EQ(want.size(), 24u);
    EXPECT_TRUE(contains(r.out,
                         "texture pack: 0 indexed, 0 replaced, 0 failed to load, 24 "
                         "dumped; hashing "))
        << r.out;

    // One file per texture: by its whole name where the hash input is known here, else by its
    // size and format.
    const std::vector<std::string> files = names_in(dir.file("dumps"));
    EXPECT_EQ(files.size(), want.size());
    std::map<std::string, const Texture*> file_of;  // file name -> the texture it must hold
    for (const Texture& t : want) {
        std::vector<std::string> found;
        for (const std::string& f : files)
            if (t.name.empty() ? f.rfind(t.prefix, 0) == 0 : f == t.name) found.push_back(f);
        ASSERT_EQ(found.size(), 1u) << t.what << ": " << (t.name.empty() ? t.prefix : t.name);
        file_of[found[0]] = &t;
    }
    EXPECT_EQ(file_of.size(), want.size()) << "two textures in one file";

    const std::map<std::string, std::string> modes =
        read_with_pillow(dir, dir.file("dumps"), dir.file("pixels"));
    for (const auto& [file, t] : file_of) {
        SCOPED_TRACE(file + " (" + t->what + ")");
        const auto mode = modes.find(file);
        ASSERT_NE(mode, modes.end());
        EXPECT_EQ(mode->second,
                  "RGBA " + std::to_string(t->width) + " " + std::to_string(t->height));
        const std::string got = slurp(dir.file("pixels/" + file + ".rgba"));
        const std::string expected = bytes_of(t->pixels);
        ASSERT_EQ(got.size(), expected.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i) wrong += got[i] != expected[i];
        EXPECT_EQ(wrong, 0u) << "bytes differ";
    }
    const Result check = shell(dir, "pngcheck -q dumps/*.png");
    EXPECT_EQ(check.code, 0) << check.out << check.err;

    // A second run into the same folder finds every texture there and writes none again.
    const Result again = run_in(dir, "--dump-textures dumps");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "0 failed to load, 0 dumped; ")) << again.out;
    EXPECT_EQ(names_in(dir.file("dumps")), files);
}

// A PPM screenshot: its size and RGB bytes.
struct Ppm {
    u32 width = 0, height = 0;
    std::string rgb;
    u32 at(u32 x, u32 y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return u8(rgb[i]) | u8(rgb[i + 1]) << 8 | u8(rgb[i + 2]) << 16;
    }
};
Ppm read_ppm(const std::string& path) {
    const std::string s = slurp(path);
    Ppm p;
    int header = 0;
    if (std::sscanf(s.c_str(), "P6\n%u %u\n255\n%n", &p.width, &p.height, &header) == 2)
        p.rgb = s.substr(static_cast<std::size_t>(header));
    if (p.rgb.size() != std::size_t{p.width} * p.height * 3) p = Ppm{};
    return p;
}

TEST_F(PacksDemo, APackReplacesATextureWhereTheTitleDrawsIt) {
    TempDir dir;
    const std::vector<Texture> textures = title_textures();
    const Texture& sea = textures[1];    // the RGB565 texture, the second quad
    const Texture& plain = textures[0];  // the ARGB1555 texture, the first quad
    ASSERT_EQ(sea.prefix, "32x32_565_");
    ASSERT_EQ(plain.prefix, "16x16_1555_");
    // The replacement: 64 x 64, twice the texture's size, four quadrants of one colour each,
    // written by Pillow as an RGB file. A pack file for the other texture does not decode.
    const u32 kQuadrant[4] = {0xE01030, 0x20C040, 0x3050F0, 0xF0F0A0};  // R in the low byte
    fs::create_directories(dir.file("pack/retouched"));
    const std::string replacement = "pack/retouched/sea_" + sea.name.substr(sea.prefix.size());
    const std::string broken = "pack/" + plain.name;
    char script[1024];
    std::snprintf(script, sizeof script,
                  "/usr/bin/python3 -c '\n"
                  "import sys\n"
                  "from PIL import Image\n"
                  "im = Image.new(\"RGB\", (64, 64))\n"
                  "for q, c in enumerate([0x%06x, 0x%06x, 0x%06x, 0x%06x]):\n"
                  "    x, y = 32 * (q %% 2), 32 * (q // 2)\n"
                  "    im.paste((c & 255, c >> 8 & 255, c >> 16), (x, y, x + 32, y + 32))\n"
                  "im.save(sys.argv[1])\n"
                  "' '%s' && echo 'not a picture' > '%s'",
                  kQuadrant[0], kQuadrant[1], kQuadrant[2], kQuadrant[3], replacement.c_str(),
                  broken.c_str());
    const Result made = shell(dir, script);
    ASSERT_EQ(made.code, 0) << made.err;

    const Result r = run_in(dir, "--texture-pack pack --screenshot-at 4,8,12 --capture-at 12");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "texture pack: pack, 2 textures (indexed in ")) << r.out;
    EXPECT_TRUE(contains(r.err, "texture pack: " + broken + ": png: not a PNG file\n")) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "texture pack: 2 indexed, 1 replaced, 1 failed to load, 0 "
                         "dumped; "))
        << r.out;

    // The quads are 80 x 80 guest pixels, 160 x 160 in the render target, at a place that moves
    // GFX_DX a frame; each quadrant of the replacement covers 80 x 80 of them.
    auto quad_x = [](u32 quad, u32 frame) { return u32(2 * GFX_QUAD_X(quad, frame)); };
    const u32 y0 = u32(2 * GFX_QUAD_Y(0));
    // Pixels of the replacement's quadrants (4 pixels in from their edges) that are not theirs,
    // with the quads where frame f draws them.
    auto replacement_wrong = [&](const Ppm& shot, u32 f) {
        u32 wrong = 0;
        for (u32 q = 0; q < 4; ++q)
            for (u32 y = 4; y < 76; ++y)
                for (u32 x = 4; x < 76; ++x)
                    wrong += shot.at(quad_x(1, f) + 80 * (q % 2) + x, y0 + 80 * (q / 2) + y) !=
                             kQuadrant[q];
        return wrong;
    };
    // The texture whose pack file failed is the title's own: the centres of its texels, 10 x 10
    // pixels each, hold its colours.
    auto plain_wrong = [&](const Ppm& shot, u32 f) {
        u32 wrong = 0;
        for (u32 ty = 0; ty < 16; ++ty)
            for (u32 tx = 0; tx < 16; ++tx)
                wrong += shot.at(quad_x(0, f) + 10 * tx + 5, y0 + 10 * ty + 5) !=
                         (plain.pixels[ty * 16 + tx] & 0xFFFFFF);
        return wrong;
    };
    for (const char* name : {"screenshot-000.ppm", "screenshot-001.ppm", "screenshot-002.ppm"}) {
        SCOPED_TRACE(name);
        const Ppm shot = read_ppm(dir.file(name));
        ASSERT_EQ(shot.width, 1280u);
        ASSERT_EQ(shot.height, 960u);
        // The frame shown is the one whose quads fit the picture.
        u32 frame = 0;
        for (u32 f = 1; f < GFX_FRAMES; ++f)
            if (replacement_wrong(shot, f) < replacement_wrong(shot, frame)) frame = f;
        EXPECT_EQ(replacement_wrong(shot, frame), 0u)
            << "the replacement is not where the title draws the texture";
        EXPECT_EQ(plain_wrong(shot, frame), 0u) << "the ARGB1555 texture is drawn otherwise";
    }
    // The capture at the same present holds the same picture, and the title's own texels are
    // still in video memory: the pack changes what is drawn, never the guest's memory.
    EXPECT_TRUE(slurp(dir.file("capture-000.ppm")) == slurp(dir.file("screenshot-002.ppm")));
    const std::string vram = slurp(dir.file("capture-000.vram"));
    ASSERT_EQ(vram.size(), 0x800000u);
    const std::vector<u8> texels = texels16(GFX_TEX_565, 32, 32);
    EXPECT_TRUE(
        vram.compare(GFX_ADDR_565, texels.size(), std::string(texels.begin(), texels.end())) == 0);
}

}  // namespace
}  // namespace vesta::host
