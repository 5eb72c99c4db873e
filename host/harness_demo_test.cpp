// The demo title run twice through the host program with the same inputs: its write-hash files
// agree line by line, and a write-log window names the same stores as the hash counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run_program.h"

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

}  // namespace
}  // namespace vesta::host
