// Whole runs of the host program with the developer harness: the replay checker on translated
// functions that carry its scope (host/harnessprog), the suggested configuration, the stop at
// the first unmapped access with its call chain, the write hash and log, watches, the sampler.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/run_program.h"

namespace vesta::host {
namespace {

using namespace testing;

// Each program goes with its own binary: config falls back to kBin, so a run of kPlainExe has to
// name kPlainBin itself.
constexpr const char* kExe = VESTA_HARNESSPROG_EXE;
constexpr const char* kBin = VESTA_HARNESSPROG_BIN;
constexpr const char* kPlainExe = VESTA_TESTPROG_EXE;  // translated without the scope
constexpr const char* kPlainBin = VESTA_TESTPROG_BIN;

// Entry addresses of the harness program's behaviours.
enum Entry : unsigned {
    // These addresses carry segment bits. Function names in the reports are formed without them:
    // 0x8C0103C0 & 0x1FFFFFFF is 0x0C0103C0, printed as fn_0c0103c0.
    kReplayCalls = 0x8C010000,
    kMissedCode = 0x8C010020,
    kUnmappedStore = 0x8C010040,
    kSpins = 0x8C010060,
    kStores = 0x8C010080,
    kMarksAndWaits = 0x8C0100A0,  // r10 = 0x5A5A1010, T = 0, then a loop at 0x8C0100A4
    kDeepUnmappedStore = 0x8C0100C0,
};

// The whitespace-separated fields of a line.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // After the last field at is npos, and a search from npos finds nothing, so the loop ends;
    // trailing spaces end it the same way. Runs of spaces count as one separator: "  7 ab" gives
    // "7" from index 2 and "ab" from index 4.
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = line.find(' ', at);
        out.push_back(line.substr(at, end == std::string::npos ? end : end - at));
        at = end;
    }
    return out;
}

// The functions the replay tests name: sum3 (a wrong translation), sum2, putc_dev.
const std::string kChecked = "0x8C010200,0x8C010240,0x8C010280";

// Writes a configuration into dir and returns what dir.write gives, which the tests pass to
// --config. extra lands right after the [binary] keys, so it has to open a table of its own or its
// keys would belong to [binary].
std::string config(const TempDir& dir, unsigned entry, const std::string& extra = "",
                   const char* bin = kBin, const std::string& name = "game.toml") {
    // The fixed text and the binary's path together must fit in 511 characters, as snprintf cuts
    // off what is beyond. extra is appended outside the buffer and has no such limit.
    char text[512];
    std::snprintf(text, sizeof text,
                  "[game]\nid = \"harnessprog\"\ntitle = \"harness test program\"\nregion = "
                  "\"Europe\"\n[binary]\npath = \"%s\"\nload_address = 0x8C010000\nlink_address = "
                  "0x8C010000\nentry = 0x%08X\n",
                  bin, entry);
    return dir.write(name, std::string(text) + extra);
}

// Returns the lines that begin with prefix, without their newlines. A last line with no newline
// still counts, and a final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        // rfind from position 0 can match only at the very start of the line. An empty prefix
        // matches there too, so lines_starting(text, "") splits a text into all its lines.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

TEST(HarnessRun, ReplayComparesTheScopedCalls) {
    TempDir dir;
    const Result r =
        run_program(kExe, dir, {"--config", config(dir, kReplayCalls), "--replay-only", kChecked});
    EXPECT_EQ(r.code, 0) << r.err;
    // Position 0 is required: the announcement has to be the first thing on standard output.
    EXPECT_EQ(r.out.rfind("replay: comparing the named functions against the interpreter\n", 0), 0u)
        << r.out;
    // Two calls of sum2 and one of sum3 compared; sum3's translation is wrong in r3 alone.
    EXPECT_TRUE(contains(r.out,
                         "replay: 3 calls compared, 2 skipped (device writes 2, interrupts 0, "
                         "non-local returns 0, too long 0), 1 disagreements\nreplay: 0 calls "
                         "entered in a floating-point mode the emitter did not compile for, in 0 "
                         "functions\n  fn_0c010200: r3: translated 0000000000000bad, interpreted "))
        << r.out;
    // Only a function that disagreed gets a line in the summary, so sum3 stands there alone and
    // the two matching calls of sum2 leave no trace.
    EXPECT_EQ(lines_starting(r.out, "  fn_").size(), 1u) << r.out;
    // The disagreement is also reported on standard error, with the floating-point mode at entry:
    // 0x00080000 is bit 19 alone, shown as pr=1 with sz=0. The expected text stops before the
    // interpreter's value and pins only the translated one.
    EXPECT_TRUE(contains(r.err,
                         "replay: fn_0c010200 disagrees with the interpreter (entry fpscr "
                         "00080000, pr=1 sz=0)\n  r3: translated 0000000000000bad, "))
        << r.err;
    // The device writes of the skipped calls happened once each, and the game went on as if
    // unchecked.
    EXPECT_TRUE(contains(r.out, "serial output (20 bytes):\n!\nreplay entry done\n")) << r.out;
    // The summary stands between the report's start and the write-hash lines' place.
    EXPECT_LT(r.out.find("replay: 3 calls"), r.out.find("stop: "));
}

// Takes the same calls as the test above, but with translated code on both sides. The wrong r3 of
// sum3 comes out the same twice, so the disagreements drop from 1 to 0 while the 3 compared and 2
// skipped calls stay. A disagreement here would come from the checker's own recording or restoring
// of state.
TEST(HarnessRun, ReplaySelfCheckAgreesWithItself) {
    TempDir dir;
    const Result r = run_program(
        kExe, dir,
        {"--config", config(dir, kReplayCalls), "--replay-self-check", "--replay-only", kChecked});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "replay: comparing the named functions against the translated "
                         "code again (self-check)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "replay: 3 calls compared, 2 skipped (device writes 2, "
                         "interrupts 0, non-local returns 0, too long 0), 0 "
                         "disagreements\n"))
        << r.out;
}

TEST(HarnessRun, ReplayOfEveryFunctionRecordsOnlyTheOutermostCall) {
    TempDir dir;
    // The entry function is the outermost scoped call; everything else is part of it, and it
    // writes to the serial port.
    const Result r = run_program(kExe, dir, {"--config", config(dir, kReplayCalls), "--replay"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "replay: comparing every function against the interpreter\n"));
    // The calls that were compared one by one when named now lie inside the entry's call and are
    // not counted. The reason counters count skipped calls, not single writes: the program sends
    // 20 bytes to the serial port, yet device writes stands at 1.
    EXPECT_TRUE(contains(r.out,
                         "replay: 0 calls compared, 1 skipped (device writes 1, interrupts "
                         "0, non-local returns 0, too long 0), 0 disagreements\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "serial output (20 bytes):\n!\nreplay entry done\n")) << r.out;
}

TEST(HarnessRun, ReplayOfAProgramWithoutScopesSeesNoCall) {
    TempDir dir;
    // Written by hand because config fixes the id and a link address of 0x8C010000, while this
    // program is described with 0x0C010000.
    const std::string toml =
        dir.write("plain.toml", std::string("[game]\nid = \"hostprog\"\ntitle = \"t\"\nregion = "
                                            "\"Europe\"\n[binary]\npath = \"") +
                                    kPlainBin +
                                    "\"\nload_address = 0x8C010000\nlink_address = "
                                    "0x0C010000\nentry = 0x8C010000\n");
    const Result r = run_program(kPlainExe, dir, {"--config", toml, "--replay"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "replay: comparing every function against the interpreter\n"))
        << r.out;
    // A program without scopes is no error: the checker starts, announces itself and ends with a
    // summary of zeros. Such a summary therefore means that nothing was checked, not that
    // everything agreed.
    EXPECT_TRUE(contains(r.out,
                         "replay: 0 calls compared, 0 skipped (device writes 0, interrupts 0, "
                         "non-local returns 0, too long 0), 0 disagreements\nreplay: 0 calls "
                         "entered in a floating-point mode the emitter did not compile for, in 0 "
                         "functions\n"))
        << r.out;
}

// The checker's re-runs store too; none of it may reach the hash or the log.
TEST(HarnessRun, ReplayLeavesTheWriteHashAndLogAlone) {
    TempDir dir;
    const std::string game = config(dir, kReplayCalls);
    // Runs the game with both recorders on and returns the hash file and the log file as text. The
    // tag keeps the two runs' files apart, and extra is the only other difference between them, so
    // a mismatch must come from the checker.
    auto files = [&](const std::string& tag, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--config",     game,
                                         "--write-hash", dir.file(tag + ".hash"),
                                         "--write-log",  dir.file(tag + ".log")};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run_program(kExe, dir, args);
        EXPECT_EQ(r.code, 0) << r.err;
        return std::make_pair(slurp(dir.file(tag + ".hash")), slurp(dir.file(tag + ".log")));
    };
    const auto plain = files("plain", {});
    const auto checked = files("checked", {"--replay-only", kChecked});
    // Two empty logs would be equal as well, so the comparison below needs proof that stores were
    // logged.
    EXPECT_FALSE(plain.second.empty());
    EXPECT_EQ(checked.first, plain.first);
    EXPECT_EQ(checked.second, plain.second);
}

TEST(HarnessRun, SuggestedConfigurationFromMissedCode) {
    TempDir dir;
    const std::string out = dir.file("suggested.toml");
    const Result r =
        run_program(kExe, dir, {"--config", config(dir, kMissedCode), "--suggest-config", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "suggest entry done\n")) << r.out;
    // The same block is expected on standard output and in the file, so it is spelled once. It
    // describes 0x40 = 64 bytes copied to 0x8C00C000, which is below the load address 0x8C010000.
    const std::string relocation =
        "  [[relocations]]  # RAM 0x8c00c000 reproduces image 0x8c010340 for 64 bytes\n"
        "  source = 0x8C010340\n  size = 0x40\n  dest = 0x8C00C000\n";
    EXPECT_TRUE(contains(r.out,
                         "run-time copies of image code below the load address (candidate "
                         "relocations):\n" +
                             relocation))
        << r.out;
    EXPECT_TRUE(
        contains(r.out, "wrote " + out + ": config to paste into the game's TOML, then rebuild\n"))
        << r.out;
    // The whole file is compared, so any change to its wording, order or blank lines has to be
    // repeated here. The call target is written without segment bits, as 0x0C010300, while the
    // relocation keeps its 0x8C addresses.
    EXPECT_EQ(slurp(out),
              std::string("# Suggested by ") + kExe +
                  " from a run that stopped: returned from the entry function.\n"
                  "# Call targets this run reached that the translator had not found. Paste "
                  "into the game's\n# TOML, rebuild, and run again: each one seeds discovery, "
                  "which usually finds more than\n# the one function. Addresses are in link "
                  "space, which is what [functions] expects.\n[functions]\n"
                  "extra = [0x0C010300]  # called 1 time\n\n"
                  "# Regions the program copied out of the image and ran from somewhere else.\n" +
                  relocation);
    // Without the file the entry text goes to standard output.
    const Result printed = run_program(kExe, dir, {"--config", config(dir, kMissedCode)});
    // The expected text runs from the heading into the first words of the comment that also opens
    // the file's [functions] part, so both outputs carry the same entry.
    EXPECT_TRUE(contains(printed.out,
                         "call targets discovery never reached (--suggest-config FILE writes "
                         "this as TOML):\n# Call targets this run reached"))
        << printed.out;
}

// The addresses are given in the opposite form to the one the tool suggests: 0x8C010300 for
// 0x0C010300, and 0x0C00C000 for 0x8C00C000. Both entries are recognised only if the comparison
// ignores the segment bits.
TEST(HarnessRun, SuggestedConfigurationWithNothingToAdd) {
    TempDir dir;
    const std::string out = dir.file("suggested.toml");
    // The configuration already has both: the target (named in P1) and the copy (its
    // destination named in link space).
    const std::string game = config(dir, kMissedCode,
                                    "[functions]\nextra = [0x8C010300]\n[[relocations]]\nsource "
                                    "= 0x0C010340\nsize = 0x40\ndest = 0x0C00C000\n");
    const Result r = run_program(kExe, dir, {"--config", game, "--suggest-config", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "candidate relocations")) << r.out;
    EXPECT_TRUE(contains(r.out, "wrote " + out + ": nothing to add\n")) << r.out;
    // With nothing to suggest the file is still written, and it accounts for the targets left out.
    // The one already in extra is 0x8C010300 from the configuration above.
    EXPECT_EQ(slurp(out), std::string("# Suggested by ") + kExe +
                              " from a run that stopped: returned from the entry function.\n"
                              "# Nothing to add, but not every call target this run reached was "
                              "translated: 1 outside the boot image, 1 already in [functions] "
                              "extra, 0 calls not recorded (the log keeps 4096 targets).\n");
    // A file that cannot be written is said so, and the run's exit code stays.
    const Result bad = run_program(
        kExe, dir, {"--config", game, "--suggest-config", dir.file("no/such/folder/s.toml")});
    EXPECT_EQ(bad.code, 0);
    EXPECT_TRUE(contains(bad.err, "cannot write " + dir.file("no/such/folder/s.toml") + "\n"))
        << bad.err;
    // The success line must not appear beside the error.
    EXPECT_FALSE(contains(bad.out, "wrote " + dir.file("no/such/folder/s.toml")));
}

TEST(HarnessRun, AnUnmappedStoreStopsTheRunWithItsCallChain) {
    TempDir dir;
    // The dump at the end reads the same unmapped address: after the run it is only a read.
    const Result r = run_program(
        kExe, dir,
        {"--config", config(dir, kUnmappedStore), "--max-frames", "5", "--dump", "0xA8000000:8"},
        {"VESTA_STOP_ON_UNMAPPED=1"});
    // Stopping at an unmapped access is a requested end of the run, so the exit code is 0 and the
    // reason is told by the stop line.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: first unmapped memory access\n")) << r.out;
    // The report must open standard error and name frame 0: the run stops at the access itself and
    // does not go on to the limit of 5 frames.
    EXPECT_EQ(r.err.rfind("unmapped write32 of 0xa8000000 at frame 0: pc 0x", 0), 0u) << r.err;
    // The registers are those at the store: r1 still holds the address 0xa8000000 that the first
    // line names.
    EXPECT_TRUE(contains(r.err, "\n  r0  00000001  r1  a8000000  r2  ")) << r.err;
    // poke_unmapped inside poke_outer: the innermost first.
    const std::size_t chain = r.err.find("  guest call chain (innermost first):\n");
    // Both searches start at the heading, so a function name printed earlier cannot satisfy them.
    // If the heading is missing, chain is npos, these searches find nothing either, and the
    // assertions below print the output.
    const std::size_t inner = r.err.find("    fn_0c0103c0\n", chain);
    const std::size_t outer = r.err.find("    fn_0c010400\n", chain);
    ASSERT_NE(chain, std::string::npos) << r.err;
    ASSERT_NE(inner, std::string::npos) << r.err;
    ASSERT_NE(outer, std::string::npos) << r.err;
    EXPECT_LT(inner, outer);
    EXPECT_TRUE(contains(r.out, "a8000000: 00000000 00000000\n")) << r.out;
    // This count includes neither the access that stopped the run nor the dump's reads of the same
    // address.
    EXPECT_TRUE(contains(r.out, "unmapped memory accesses: 0\n")) << r.out;
}

// The call chain names the innermost twelve translated frames of a longer chain.
TEST(HarnessRun, TheCallChainShowsTwelveFrames) {
    TempDir dir;
    const Result r =
        run_program(kExe, dir, {"--config", config(dir, kDeepUnmappedStore), "--max-frames", "5"},
                    {"VESTA_STOP_ON_UNMAPPED=1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: first unmapped memory access\n")) << r.out;
    const std::size_t chain = r.err.find("  guest call chain (innermost first):\n");
    ASSERT_NE(chain, std::string::npos) << r.err;
    // Cutting the text at the heading leaves only the chain's own lines to be matched by the
    // indented prefix.
    const std::vector<std::string> names = lines_starting(r.err.substr(chain), "    fn_");
    ASSERT_EQ(names.size(), 12u) << r.err;
    EXPECT_EQ(names[0], "    fn_0c0103c0");
    // The one innermost frame is the storing function; the other eleven are all the same function,
    // which calls itself. A chain cut at the wrong end would lose fn_0c0103c0 from the first
    // place.
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(names[i], "    fn_0c010440") << i;
}

// Without an unmapped access in the run, the stop's hook must not outlive it: the dump of an
// unmapped address at the end is a plain read.
TEST(HarnessRun, TheUnmappedStopEndsWithTheRun) {
    TempDir dir;
    const Result r =
        run_program(kExe, dir, {"--config", config(dir, kStores), "--dump", "0xA8000000:8"},
                    {"VESTA_STOP_ON_UNMAPPED=1"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The variable is set as in the tests above, but kStores touches nothing unmapped, so the run
    // ends by itself and only the dump meets the address.
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\na8000000: 00000000 00000000\n")) << r.out;
    EXPECT_FALSE(contains(r.err, "unmapped ")) << r.err;
}

// --mask-segment with the write log alone: values lose their segment bits, addresses do not.
TEST(HarnessRun, TheWriteLogMasksValuesWithMaskSegment) {
    TempDir dir;
    const std::string game = config(dir, kStores);
    // Index 0 holds the plain log and index 1 the masked one, each line split into its fields.
    std::vector<std::vector<std::string>> logs[2];
    for (int mask = 0; mask < 2; ++mask) {
        const std::string log = dir.file("log" + std::to_string(mask));
        std::vector<std::string> args = {"--config", game, "--write-log", log};
        if (mask) args.push_back("--mask-segment");
        const Result r = run_program(kExe, dir, args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const std::string& line : lines_starting(slurp(log), "")) {
            logs[mask].push_back(fields(line));
            // The comparison below indexes into the fields, so a line of another shape has to end
            // the test here.
            ASSERT_EQ(logs[mask].back().size(), 8u) << line;
        }
    }
    // Lines are paired by index, which makes sense only when both runs logged the same number of
    // stores.
    ASSERT_EQ(logs[0].size(), logs[1].size());
    ASSERT_FALSE(logs[0].empty());
    std::size_t segmented = 0;
    for (std::size_t i = 0; i < logs[0].size(); ++i) {
        const std::vector<std::string>& plain = logs[0][i];
        const std::vector<std::string>& masked = logs[1][i];
        EXPECT_EQ(masked[1], plain[1]);  // the address as stored
        const unsigned long long v = std::stoull(plain[3], nullptr, 16);
        // Only stores of size 4 are masked, since a narrower value cannot hold a whole address. A
        // stored 0x8C010080 is expected as 0x0C010080; a value with its top three bits clear stays
        // as it is.
        const unsigned long long expected = plain[2] == "4" ? v & 0x1FFFFFFF : v;
        EXPECT_EQ(std::stoull(masked[3], nullptr, 16), expected) << plain[3];
        // Adds 1 for each value that masking changes. Without such a value the loop would pass
        // even if the option did nothing, hence the check after it.
        segmented += expected != v;
    }
    EXPECT_GT(segmented, 0u);  // the pushed return address
}

// Each sample holds the context as it stood: the waiting loop's pc, r15, the marked r10, SR
// with the live T bit, pr; in the file and in the summary alike.
TEST(HarnessRun, TheSamplesHoldTheContext) {
    TempDir dir;
    const std::string game = config(dir, kMarksAndWaits);
    const std::string file = dir.file("samples.txt");
    const Result r = run_program(
        kExe, dir,
        {"--config", game, "--max-frames", "1", "--sample", "100000", "--sample-file", file});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> samples = lines_starting(slurp(file), "");
    // Thirty samples 100000 cycles apart need 3000000 cycles, which the single frame of this run
    // has to cover.
    ASSERT_GE(samples.size(), 30u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::vector<std::string> f = fields(samples[i]);
        ASSERT_EQ(f.size(), 6u) << samples[i];
        // The first sample falls at cycle 100000, not at 0, and the spacing is exact: the third
        // line must read 300000.
        EXPECT_EQ(f[0], std::to_string(100000 * (i + 1)));
        // The mask makes the check independent of the segment the pc is reported in. The range
        // takes in the entry at 0x0C0100A0 as well as the loop that starts four bytes later.
        const unsigned long pc = std::stoul(f[1], nullptr, 16) & 0x1FFFFFFF;
        EXPECT_TRUE(pc >= 0x0C0100A0 && pc < 0x0C0100AC) << samples[i];
        EXPECT_EQ(f[3], "5a5a1010") << samples[i];
        // The stack pointer must differ from the marked r10, so the two columns cannot both come
        // from one register.
        EXPECT_NE(f[2], f[3]);
        const unsigned long sr = std::stoul(f[4], nullptr, 16);
        EXPECT_EQ(sr & 1, 0u) << samples[i];  // the live T bit
        EXPECT_NE(sr, 0u) << samples[i];      // and the rest of SR
        // The loop changes neither SR nor pr, so each sample must repeat the first one's values.
        EXPECT_EQ(f[4], fields(samples[0])[4]);
        EXPECT_EQ(f[5], fields(samples[0])[5]);
    }
    // A second run without a sample file has to reproduce the first sample exactly, so this also
    // relies on equal runs sampling at equal points.
    const Result printed =
        run_program(kExe, dir, {"--config", game, "--max-frames", "1", "--sample", "100000"});
    const std::vector<std::string> f = fields(samples[0]);
    char line[128];
    // The summary shows the file's fields in the same order, with the cycle number padded to 12
    // characters.
    std::snprintf(line, sizeof line,
                  "samples (first 40):\n  %12s pc %s r15 %s r10 %s sr %s pr %s\n", f[0].c_str(),
                  f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
    EXPECT_TRUE(contains(printed.out, line)) << printed.out;
}

// Without segment bits the first range ends at 0x0C010000 + 0xF4000000 = 0x100010000. Held in 32
// bits that end would wrap to 0x00010000, below the start, and no store would match.
TEST(HarnessRun, WatchAndWriteLogRangesEndAtTheTopOfTheAddressSpace) {
    TempDir dir;
    const std::string game = config(dir, kStores);
    const std::string log = dir.file("log.txt");
    // Both ranges run past 2^32: they cover everything from 0x0C010000 up (the program's data),
    // nothing below it (the stack at 0x0C00Fxxx).
    const Result r = run_program(kExe, dir, {"--config", game, "--write-log", log},
                                 {"VESTA_WATCH_WRITE=0x8C010000:0xF4000000",
                                  "VESTA_WATCH_ADDR=0x8C010000", "VESTA_WATCH_LEN=0xFFFFFFF0"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> watched = lines_starting(r.err, "watch: write32 0x");
    // The exact count matters in both directions: a wrapped end would lose these stores, and a
    // range that ignored its start would add those to the stack. The log below must hold the same
    // number.
    EXPECT_EQ(watched.size(), 16u) << r.err;
    for (const std::string& w : watched) EXPECT_GE(w.substr(17, 10), "0x8c010000") << w;
    const std::string text = slurp(log);
    const std::vector<std::string> logged = lines_starting(text, "");
    EXPECT_EQ(logged.size(), 16u) << text;
    for (const std::string& l : logged) {
        // The address is the second field, eight hex digits after the first space.
        const std::string addr = l.substr(l.find(' ') + 1, 8);
        EXPECT_GE(std::stoul(addr, nullptr, 16) & 0x1FFFFFFF, 0x0C010000u) << l;
    }
    EXPECT_TRUE(contains(r.out, "wrote " + log + "\n")) << r.out;
}

TEST(HarnessRun, TheSamplerHasAMinimumInterval) {
    TempDir dir;
    const std::string samples = dir.file("samples.txt");
    const Result r = run_program(kExe, dir,
                                 {"--config", config(dir, kSpins), "--max-frames", "1", "--sample",
                                  "10", "--sample-file", samples});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "samples: every 1000 cycles (--sample 10 is below the minimum)\n"))
        << r.out;
    const std::string s = slurp(samples);
    // The first two samples show that the raised interval is really used and not just announced.
    // The space after each number keeps 1000 from matching 10000.
    EXPECT_EQ(s.rfind("1000 ", 0), 0u) << s.substr(0, 100);
    EXPECT_TRUE(contains(s, "\n2000 ")) << s.substr(0, 100);
}

// The cap of 1000000 samples at 1000 cycles each is reached at cycle 1000000000. The time limit
// has to leave room for that many cycles, or the run would end before the cap.
TEST(HarnessRun, TheSamplerStopsAtItsCap) {
    TempDir dir;
    const Result r = run_program(
        kExe, dir, {"--config", config(dir, kSpins), "--max-seconds", "6", "--sample", "1000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "samples: the sampler stopped at its cap of 1000000 samples, at "
                         "cycle 1000000000\nsamples (first 40):\n"))
        << r.out.substr(r.out.find("samples"), 400);
    EXPECT_TRUE(contains(r.out, "samples (last 24):\n"));
    // The last sample is the one at the cap. Its ten digits, padded to 12 after an indent of two,
    // give the four spaces expected here.
    EXPECT_TRUE(contains(r.out, "    1000000000 pc ")) << r.out.substr(r.out.size() - 400);
}

// The dump asks for 0x20 bytes, but only 8 remain between 0xFFFFFFF8 and 2^32, so a single line of
// two words is due.
TEST(HarnessRun, AMemoryDumpEndsAtTheTopOfTheAddressSpace) {
    TempDir dir;
    const Result r =
        run_program(kExe, dir, {"--config", config(dir, kStores), "--dump", "0xFFFFFFF8:0x20"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nfffffff8: 00000000 00000000\n")) << r.out;
    // An address that wrapped past the top would go on with a line for 00000000.
    EXPECT_FALSE(contains(r.out, "\n00000000:")) << r.out;
}

}  // namespace
}  // namespace vesta::host
