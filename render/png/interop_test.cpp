// The codec against outside references: Python's zlib inflates what we compress and we inflate
// what it compresses at every level and strategy; we decode Pillow's PNG files of every colour
// type to the pixels Pillow reads, refuse the forms we do not take with their texts; Pillow and
// pngcheck accept what we write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "render/png/png.h"
#include "render/png/testing/temp_dir.h"
#include "render/png/zlib.h"

namespace vesta::render::png {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::TempDir;

// `status` is what pclose returned, or -1 if the command could not be started; `output` holds
// standard output and standard error together.
struct Result {
    int status;
    std::string output;
};

Result run(const std::string& command) {
    Result r{-1, {}};
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // Reads to the end before pclose, since closing the pipe early would make a child that is
    // still writing fail. Appending with a length keeps zero bytes.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    // A wait status, not a plain exit code: on Linux exit code 1 arrives as 256. Compare it with 0
    // only.
    r.status = pclose(p);
    return r;
}

// VESTA_PNG_INTEROP must be a string literal from the build, as it is joined to its neighbours at
// compile time. The script gets a subcommand and the directory through which both sides exchange
// files.
Result interop(const std::string& command, const fs::path& dir) {
    return run("/usr/bin/python3 '" VESTA_PNG_INTEROP "' " + command + " '" + dir.string() + "'");
}

// A file that cannot be opened reads as empty, so it shows up in the caller's comparison and not
// here.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is flushed and closed on return, so a process started afterwards sees the whole file.
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Copies the pixels in memory order: on a little-endian machine 0x80402010 becomes 10 20 40 80,
// the byte order in which the .rgba files are compared.
Bytes bytes_of_pixels(const std::vector<std::uint32_t>& px) {
    Bytes b(px.size() * 4);
    std::memcpy(b.data(), px.data(), b.size());
    return b;
}

TEST(ZlibInterop, WeInflateWhatPythonCompresses) {
    TempDir dir;
    const Result made = interop("zlib-make", dir.path());
    ASSERT_EQ(made.status, 0) << made.output;
    int streams = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() != ".z") continue;
        const std::string name = e.path().filename().string();
        // Cuts at the first dot, not the last: a stream named a.b.z belongs to a.raw, so many
        // streams can share one input.
        const Bytes raw = read_bytes(dir.path() / (name.substr(0, name.find('.')) + ".raw"));
        const Bytes z = read_bytes(e.path());
        // Once unlimited, once with the exact size as the limit.
        for (std::size_t limit : {std::size_t{0}, raw.size()}) {
            // For an empty input the exact size is 0 as well, so both passes then run without a
            // limit.
            Bytes out;
            std::string error;
            ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, limit, &error))
                << name << ": " << error;
            EXPECT_EQ(out, raw) << name;
        }
        ++streams;
    }
    // 7 inputs at 10 levels, 5 strategies and 2 window sizes, and each once with flushes.
    EXPECT_EQ(streams, 7 * (10 * 5 * 2 + 1));
}

TEST(ZlibInterop, PythonInflatesWhatWeCompress) {
    TempDir dir;
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::vector<std::pair<std::string, Bytes>> inputs;
    inputs.emplace_back("empty", Bytes{});
    inputs.emplace_back("byte", Bytes{0});
    inputs.emplace_back("pair", Bytes{0xFF, 0xFF});
    Bytes noise(50000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    inputs.emplace_back("noise", noise);
    // One DEFLATE match covers at most 258 bytes, so a run this long needs at least 256 of them.
    inputs.emplace_back("run", Bytes(66000, 0x80));
    Bytes mixed;
    // Slices of noise alternate with runs of one byte, both of changing length. A slice starts at
    // 299 * 131 = 39169 at most and is no longer than 96 bytes, so it stays inside the noise;
    // starts are 131 apart, so slices do not overlap.
    for (int i = 0; i < 300; ++i) {
        mixed.insert(mixed.end(), noise.begin() + (i * 131) % 40000,
                     noise.begin() + (i * 131) % 40000 + i % 97);
        mixed.insert(mixed.end(), static_cast<std::size_t>(i % 300), static_cast<std::uint8_t>(i));
    }
    inputs.emplace_back("mixed", mixed);
    // From index 32767 on, the start comes back with the lowest bit of each byte flipped:
    // far[32767] is noise[0] ^ 1. The data looks like a distant repeat but is not one.
    Bytes far(40000);
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = noise[i % 32767] ^ static_cast<std::uint8_t>(i / 32767);
    inputs.emplace_back("far", far);
    for (const auto& [name, data] : inputs) {
        write_bytes(dir.path() / (name + ".raw"), data);
        write_bytes(dir.path() / (name + ".z"), zlib_compress(data.data(), data.size()));
    }
    const Result checked = interop("zlib-check", dir.path());
    EXPECT_EQ(checked.status, 0) << checked.output;
    // The seven inputs above; adding one means changing this number. The exit status alone would
    // not show that files were overlooked.
    EXPECT_NE(checked.output.find("checked 7 streams"), std::string::npos) << checked.output;
}

// The compressor's choices are fixed by its description (hash, chain walk, nearest of equal
// matches, window limit, positions entered): its streams equal a model written from it byte for
// byte, which a stream that merely inflates correctly would not show.
TEST(ZlibCompress, EqualsTheModelOfItsMatchFinder) {
    TempDir dir;
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, Bytes>> inputs;
    inputs.emplace_back("empty", Bytes{});
    // The shortest DEFLATE match is 3 bytes and the first byte has nothing before it, so this
    // input leaves no room for a match.
    inputs.emplace_back("three", Bytes{9, 9, 9});
    std::string text;
    // The two numbers repeat together only after 17 * 23 = 391 steps, so no two of the 300 phrases
    // are equal, though they share long pieces.
    for (int i = 0; i < 300; ++i)
        text += "tile " + std::to_string(i % 17) + " of strip " + std::to_string(i * 7 % 23) + ";";
    inputs.emplace_back("text", Bytes(text.begin(), text.end()));
    // Many equal-length candidates at once: the chain limit and the nearest-wins rule decide.
    Bytes chains;
    // 4000 records of 6 bytes make 24000, less than the 32768-byte window, so distance never rules
    // out an earlier record.
    for (int i = 0; i < 4000; ++i) {
        const char* s = "abcab";
        chains.insert(chains.end(), s, s + 5);
        chains.push_back(static_cast<std::uint8_t>('0' + rng() % 3));
    }
    inputs.emplace_back("chains", chains);
    // Noise repeated at distances 32767, 32768 and 32769: only the first is in the window.
    Bytes far(8000), window;
    for (auto& b : far) b = static_cast<std::uint8_t>(rng());
    window = far;
    for (std::size_t gap :
         {std::size_t{32767 - 8000}, std::size_t{32768 - 8000}, std::size_t{32769 - 8000}}) {
        // The filler completes the distance: 8000 bytes of noise and 24767 of 0x11 put the next
        // copy 32767 after the previous one.
        window.resize(window.size() + gap, 0x11);
        window.insert(window.end(), far.begin(), far.end());
    }
    inputs.emplace_back("window", window);
    // Row 0 is all zeros, row 1 keeps each value for 32 bytes and row 47 steps by 1 or 2 at every
    // byte, so the repeats range from long to short.
    Bytes rows;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 300; ++x) rows.push_back(static_cast<std::uint8_t>((x * y) >> 5));
    inputs.emplace_back("rows", rows);
    for (const auto& [name, data] : inputs) {
        const fs::path in = dir.path() / (name + ".raw"), out = dir.path() / (name + ".z");
        write_bytes(in, data);
        const Result r = run("/usr/bin/python3 '" VESTA_DEFLATE_MODEL "' '" + in.string() + "' '" +
                             out.string() + "'");
        ASSERT_EQ(r.status, 0) << name << ": " << r.output;
        const Bytes mine = zlib_compress(data.data(), data.size());
        const Bytes model = read_bytes(out);
        // Must stop the test on a mismatch, because the loop below indexes both streams by the
        // size of one.
        ASSERT_EQ(mine.size(), model.size()) << name;
        // The size itself stands for "no difference" and keeps the loop going until a byte
        // differs.
        std::size_t first = mine.size();
        for (std::size_t i = 0; i < mine.size() && first == mine.size(); ++i)
            if (mine[i] != model[i]) first = i;
        EXPECT_EQ(first, mine.size()) << name << ": first difference at byte " << first;
    }
}

TEST(PngInterop, WeDecodeWhatPillowWritesAndRefuseWhatWeDoNotTake) {
    TempDir dir;
    const Result made = interop("png-make", dir.path());
    ASSERT_EQ(made.status, 0) << made.output;
    int decoded = 0, refused = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() != ".png") continue;
        const std::string name = e.path().stem().string();
        Image img;
        std::string error;
        const bool ok = read_file(e.path(), img, &error);
        const fs::path expect = dir.path() / (name + ".rgba");
        // The files beside each image decide what is expected: with a .rgba it must decode to
        // those pixels, without one it must fail with the text in .refused.
        if (fs::exists(expect)) {
            ASSERT_TRUE(ok) << name << ": " << error;
            EXPECT_EQ(bytes_of_pixels(img.pixels), read_bytes(expect)) << name;
            ++decoded;
        } else {
            const Bytes text = read_bytes(dir.path() / (name + ".refused"));
            EXPECT_FALSE(ok) << name;
            // The whole message is compared, so rewording a decoder error or adding a newline to
            // the script's text fails here.
            EXPECT_EQ(error, std::string(text.begin(), text.end())) << name;
            ++refused;
        }
    }
    EXPECT_EQ(decoded, 15);
    EXPECT_EQ(refused, 6);
}

TEST(PngInterop, PillowAndPngcheckAcceptWhatWeWrite) {
    TempDir dir;
    std::mt19937 rng(17);
    // Writes each image twice, as our PNG and as the raw pixels to check it against. A failed
    // ASSERT leaves only this lambda, not the test; the image count below then catches the gap.
    auto image = [&](const std::string& name, std::uint32_t w, std::uint32_t h, auto pixel) {
        std::vector<std::uint32_t> px;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) px.push_back(pixel(x, y));
        ASSERT_TRUE(write_file(dir.path() / (name + ".png"), px, w, h)) << name;
        write_bytes(dir.path() / (name + ".rgba"), bytes_of_pixels(px));
    };
    // Four different bytes, so swapped channels would show.
    image("one", 1, 1, [](std::uint32_t, std::uint32_t) { return 0x80402010u; });
    image("clear", 9, 4, [](std::uint32_t, std::uint32_t) { return 0u; });
    image("noise", 61, 33,
          [&](std::uint32_t, std::uint32_t) { return static_cast<std::uint32_t>(rng()); });
    // x fills the three low bytes without a carry, as it ends at 255; y << 26 steps the top byte
    // by 4, from 0 to 252.
    image("ramp", 256, 64,
          [](std::uint32_t x, std::uint32_t y) { return x * 0x010101u + (y << 26); });
    image("checker", 128, 128, [](std::uint32_t x, std::uint32_t y) {
        return ((x / 8 + y / 8) & 1) ? 0xFF00FF00u : 0x80FF0000u;
    });
    // The product wraps at 32 bits, scattering the values along a row, while the two rows differ
    // only in the lowest bit of each pixel.
    image("wide", 1500, 2, [](std::uint32_t x, std::uint32_t y) { return (x * 2654435761u) ^ y; });
    const Result pillow = interop("png-check", dir.path());
    EXPECT_EQ(pillow.status, 0) << pillow.output;
    EXPECT_NE(pillow.output.find("checked 6 images"), std::string::npos) << pillow.output;

    std::string files;
    // The .rgba files lie in the same directory and must not reach pngcheck.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".png") files += " '" + e.path().string() + "'";
    const Result check = run("pngcheck" + files);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No errors were detected in 6 of the 6 files"), std::string::npos)
        << check.output;
}

}  // namespace
}  // namespace vesta::render::png
