// The demo title run twice through the host program with the same inputs: its write-hash files
// agree line by line, and a write-log window names the same stores as the hash counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run_program.h"
#include "render/display_list.h"

namespace vesta::host {
namespace {

using namespace testing;

constexpr const char* kVesta = VESTA_EXE;
const std::string kDiscToml = VESTA_DEMO_DISC_TOML;

Result run(const TempDir& dir, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--config", kDiscToml, "--rtc-seed", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(kVesta, dir, args);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(HarnessDemo, TwoRunsGiveTheSameWriteHashFile) {
    TempDir dir;
    const Result a = run(dir, {"--write-hash", dir.file("a.txt")});
    const Result b = run(dir, {"--write-hash", dir.file("b.txt")});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    const std::string ha = slurp(dir.file("a.txt"));
    EXPECT_EQ(ha, slurp(dir.file("b.txt")));
    // The header, a line for each frame the watchdog saw and the last line; the demo runs
    // several frames and stores a great deal.
    const std::vector<std::string> l = lines(ha);
    ASSERT_GE(l.size(), 4u) << ha;
    EXPECT_EQ(l[0], "# frame cycles hash writes");
    const std::string last = l.back();
    const u64 writes = std::stoull(last.substr(last.rfind(' ') + 1));
    EXPECT_GT(writes, 10'000u) << last;
    EXPECT_TRUE(contains(
        a.out, "wrote " + dir.file("a.txt") + ": " + std::to_string(writes) + " writes hashed\n"))
        << a.out;
}

TEST(HarnessDemo, TheWriteLogNumbersTheStoresAsTheHashCountsThem) {
    TempDir dir;
    const Result r = run(dir, {"--write-log", dir.file("log.txt"), "--write-log-range", "100:5"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> l = lines(slurp(dir.file("log.txt")));
    ASSERT_EQ(l.size(), 5u);
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i].substr(0, l[i].find(' ')), std::to_string(100 + i)) << l[i];
        EXPECT_TRUE(contains(l[i], " pc ")) << l[i];
    }
    EXPECT_TRUE(contains(r.out, "wrote " + dir.file("log.txt") + "\n")) << r.out;
}

// Renders as the dump's lines name them: file, render number, frame, words.
struct Dumped {
    std::string file;
    u64 render;
    u64 frame;
    std::size_t words;
};

std::vector<Dumped> dumped(const std::string& out) {
    std::vector<Dumped> result;
    for (const std::string& line : lines(out)) {
        char file[512];
        unsigned long long render = 0, frame = 0;
        std::size_t words = 0, chunks = 0;
        if (std::sscanf(
                line.c_str(),
                "wrote %511[^:]: render %llu at frame %llu, %zu parameter words (%zu chunks)", file,
                &render, &frame, &words, &chunks) == 5) {
            EXPECT_EQ(chunks, words / 8) << line;
            result.push_back({file, render, frame, words});
        }
    }
    return result;
}

// The demo renders GFX_RENDERS frames, the last from the display list the core kept of the
// one before the last: its dump is that render's again.
TEST(HarnessDemo, DisplayListDumpsOfItsFrames) {
    TempDir dir;
    const std::string ta = dir.file("ta");
    const Result all = run(dir, {"--dump-ta", ta, "--dump-vram", dir.file("vram")});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::vector<Dumped> d = dumped(all.out);
    ASSERT_EQ(d.size(), 5u) << all.out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].file, ta + ".00" + std::to_string(i));
        EXPECT_EQ(d[i].render, i + 1);
        EXPECT_GT(d[i].words, 512u);
        EXPECT_EQ(slurp(d[i].file).size(), 4 * d[i].words);
    }
    EXPECT_EQ(slurp(d[4].file), slurp(d[2].file));
    EXPECT_NE(slurp(d[3].file), slurp(d[2].file));
    // The words are a display list the render front end reads into polygons.
    const std::string words = slurp(d[0].file);
    render::DisplayList list;
    list.feed_stream(reinterpret_cast<const u32*>(words.data()), words.size() / 4);
    std::size_t polygons = 0;
    for (const auto& l : list.lists) polygons += l.size();
    EXPECT_GT(polygons, 4u);
    EXPECT_GT(list.vertices.size(), 12u);
    EXPECT_EQ(list.strays + list.unknown, 0u);
    // Video memory beside the first dump, and again at the end under its own name.
    EXPECT_TRUE(contains(all.out, "wrote " + ta +
                                      ".000.vram: video memory as it was for that "
                                      "render\n"))
        << all.out;
    EXPECT_EQ(slurp(ta + ".000.vram").size(), 8u << 20);
    EXPECT_EQ(slurp(ta + ".000.vram.regs").size(), 8192u);
    EXPECT_EQ(slurp(dir.file("vram")).size(), 8u << 20);

    // The same renders chosen by number and by guest frame.
    const Result nth = run(dir, {"--dump-ta", dir.file("nth"), "--dump-ta-frame", "4"});
    EXPECT_EQ(dumped(nth.out).size(), 1u) << nth.out;
    EXPECT_EQ(slurp(dir.file("nth")), slurp(d[3].file));
    const Result at = run(dir, {"--dump-ta", dir.file("at"), "--dump-ta-at-frame",
                                std::to_string(d[1].frame), "--dump-ta-count", "2"});
    const std::vector<Dumped> a = dumped(at.out);
    ASSERT_EQ(a.size(), 2u) << at.out;
    EXPECT_EQ(a[0].render, 2u);
    EXPECT_EQ(slurp(dir.file("at.000")), slurp(d[1].file));
    EXPECT_EQ(slurp(dir.file("at.001")), slurp(d[2].file));
}

TEST(HarnessDemo, ADumpThatCannotBeWrittenIsSaidSo) {
    TempDir dir;
    const std::string bad = dir.file("no/such/folder/ta");
    const Result r = run(dir, {"--dump-ta", bad, "--dump-ta-frame", "1"});
    EXPECT_TRUE(contains(r.err, "cannot write " + bad + "\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "wrote " + bad)) << r.out;
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
}

}  // namespace
}  // namespace vesta::host
