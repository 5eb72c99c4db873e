// The display-list dump's choice of renders and names, with files kept in memory.
#include "host/ta_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mem/dc_memory.h"
#include "pvr/regs.h"

namespace vesta::host {
namespace {

// Drives TaDump with renders of chosen sizes and checks the names, bytes and messages that come
// out, without touching the disk. Rig owns what the dump reads: the frame counter and registers
// are handed over at construction and filled or changed afterwards, so the dump must look at them
// at each render. The writer callback records into files and order, or fails for a name in refuse.
// The dump is declared last because its constructor uses members above it, and the callback
// captures this, so a Rig must stay where it was built.
struct Rig {
    u64 frames = 0;
    std::vector<u8> vram = std::vector<u8>(mem::DcMemory::kVramSize, 0x5A);
    u32 regs[pvr::kRegWords] = {};
    std::map<std::string, std::string> files;  // what was written, by name
    std::vector<std::string> order;
    std::set<std::string> refuse;  // names that cannot be written
    TaDump dump;

    explicit Rig(TaDump::Settings s)
        : dump(std::move(s), frames, vram.data(), regs,
               [this](const std::string& path, const void* data, std::size_t size) {
                   // Refused names return before anything is recorded, so files and order hold
                   // successful writes alone.
                   if (refuse.count(path)) return false;
                   files[path].assign(static_cast<const char*>(data), size);
                   order.push_back(path);
                   return true;
               }) {
        for (u32 i = 0; i < pvr::kRegWords; ++i) regs[i] = i * 3;
    }

    // A render of `n` words, each its render's number.
    std::string render(std::size_t n) {
        // The dump counts a render inside its own render call, so the number this one will get is
        // renders + 1.
        const std::vector<u32> words(n, static_cast<u32>(dump.renders + 1));
        ::testing::internal::CaptureStdout();
        dump.render(words);
        return ::testing::internal::GetCapturedStdout();
    }
};

TaDump::Settings settings(std::string path, u64 frame = 0, u64 at = 0, u32 count = 1,
                          std::string vram = "") {
    return {std::move(path), frame, at, count, std::move(vram)};
}

TEST(TaDump, NumberedModeWritesTheFirst64LargeRenders) {
    Rig rig(settings("ta"));
    rig.frames = 7;
    EXPECT_EQ(rig.render(512), "");  // small: counted, not written
    EXPECT_EQ(rig.render(520),
              "wrote ta.000: render 2 at frame 7, 520 parameter words (65 chunks)\n");
    // Even i gives 600 words and odd i gives 8, so 70 more large renders follow ta.000, enough to
    // run past the limit of 64.
    for (int i = 0; i < 140; ++i) rig.render(i % 2 ? 8 : 600);
    EXPECT_EQ(rig.files.size(), 64u);
    EXPECT_TRUE(rig.files.count("ta.063"));
    EXPECT_FALSE(rig.files.count("ta.064"));
    EXPECT_EQ(rig.dump.renders, 142u);  // the renders go on being counted
    EXPECT_FALSE(rig.dump.done);
    // Raw little-endian words: ta.001 is the third render.
    const std::string& f = rig.files["ta.001"];
    ASSERT_EQ(f.size(), 600u * 4);
    u32 w;
    std::memcpy(&w, f.data(), 4);
    EXPECT_EQ(w, 3u);
}

TEST(TaDump, TheNthRenderWhateverItsSize) {
    Rig rig(settings("ta", 5));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.render(600), "");
    // 3 words make 0 chunks because the count is divided by 8 and rounded down.
    EXPECT_EQ(rig.render(3), "wrote ta: render 5 at frame 0, 3 parameter words (0 chunks)\n");
    EXPECT_TRUE(rig.dump.done);
    rig.render(600);
    EXPECT_EQ(rig.order, std::vector<std::string>{"ta"});
    EXPECT_EQ(rig.dump.renders, 5u);  // done: nothing is counted any more
}

TEST(TaDump, FromAGuestFrameOnForKRenders) {
    struct Case {
        u32 count;
        u64 frame;  // --dump-ta-frame as well
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {3, 0, {"ta.000", "ta.001", "ta.002"}},
        {1, 0, {"ta"}},
        {0, 0, {"ta"}},
        {3, 2, {"ta.000"}},  // both given: the at-frame rule names it, and it is the only one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Rig rig(settings("ta", c.frame, 100, c.count));
        // The render at frame 99 is too early to be written but still counts, so in the last case
        // render 2 is the first one at frame 100.
        rig.frames = 99;
        rig.render(600);
        rig.frames = 100;
        for (int i = 0; i < 5; ++i) rig.render(4);  // any size
        EXPECT_EQ(rig.order, c.names);
        EXPECT_TRUE(rig.dump.done);
    }
}

TEST(TaDump, AtFrameWithoutAPathUsesTheEmptyName) {
    Rig one(settings("", 0, 1, 1, "v"));
    one.frames = 1;
    one.refuse = {""};  // the empty name does not open
    EXPECT_EQ(one.render(10), "wrote .vram: video memory as it was for that render\n");
    EXPECT_EQ(one.order, (std::vector<std::string>{".vram", ".vram.regs"}));
    Rig two(settings("", 0, 1, 2));
    two.frames = 1;
    two.render(10);
    two.render(10);
    EXPECT_EQ(two.order, (std::vector<std::string>{".000", ".001"}));
}

TEST(TaDump, VideoMemoryAndRegistersBesideTheFirstDumpOnly) {
    // The vram setting acts as a switch here: the file is named after the dump, ta.000, and not
    // after this text.
    Rig rig(settings("ta", 0, 0, 1, "anything"));
    const std::string out = rig.render(600);
    EXPECT_EQ(out,
              "wrote ta.000: render 1 at frame 0, 600 parameter words (75 chunks)\n"
              "wrote ta.000.vram: video memory as it was for that render\n");
    rig.render(600);
    EXPECT_EQ(rig.order,
              (std::vector<std::string>{"ta.000", "ta.000.vram", "ta.000.vram.regs", "ta.001"}));
    EXPECT_EQ(rig.files["ta.000.vram"].size(), mem::DcMemory::kVramSize);
    EXPECT_EQ(rig.files["ta.000.vram"][100], 0x5A);
    const std::string& regs = rig.files["ta.000.vram.regs"];
    ASSERT_EQ(regs.size(), 8192u);
    u32 r;
    // Register 10 was filled with 10 * 3, so the word at byte 40 must read 30.
    std::memcpy(&r, regs.data() + 4 * 10, 4);
    EXPECT_EQ(r, 30u);
}

TEST(TaDump, NothingIsSaidWrittenThatWasNot) {
    Rig rig(settings("ta", 0, 0, 1, "v"));
    // The refused ta.000 still uses up its number, so the next render goes to ta.001, and the
    // registers are written although the video memory was not.
    rig.refuse = {"ta.000", "ta.000.vram"};
    EXPECT_EQ(rig.render(600), "");
    EXPECT_EQ(rig.order, std::vector<std::string>{"ta.000.vram.regs"});
    EXPECT_TRUE(rig.dump.vram_written);  // tried once, not again
    EXPECT_EQ(rig.render(600),
              "wrote ta.001: render 2 at frame 0, 600 parameter words (75 chunks)\n");
}

TEST(TaDump, LongNamesStayDistinct) {
    // A name cut to a fixed length would lose its suffix and make both dumps the same file.
    const std::string path(700, 'd');
    Rig rig(settings(path));
    rig.render(600);
    rig.render(600);
    EXPECT_EQ(rig.order, (std::vector<std::string>{path + ".000", path + ".001"}));
}

}  // namespace
}  // namespace vesta::host
