// Whole runs of the host program on the host test program (host/testprog): start-up failures
// with their messages and exit codes, every way a run ends, and the end-of-run output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"

namespace vesta::host {
namespace {

using namespace testing;

constexpr const char* kExe = VESTA_TESTPROG_EXE;
constexpr const char* kExtExe = VESTA_TESTPROG_EXT_EXE;
constexpr const char* kBin = VESTA_TESTPROG_BIN;
const std::string kTestdata = VESTA_TESTDATA;

// Entry addresses of the test program's behaviours.
enum Entry : unsigned {
    kReturns = 0x8C010000,
    kSpins = 0x8C010020,
    kUntranslated = 0x8C010040,
    kBadInstruction = 0x8C010060,
    kUnmapped = 0x8C010080,
    kThrows = 0x8C0100A0,
    kNotTranslated = 0x8C0100C0,
    kFpBeforeFpscr = 0x8C0101C0,
};

// Runs the test program (or `exe`).
Result run(const TempDir& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& env = {}, bool close_stdout = false,
           const char* exe = kExe) {
    return run_program(exe, dir, args, env, close_stdout);
}

// A configuration for the test program with the given entry; `extra` is appended.
std::string config(const TempDir& dir, unsigned entry, const std::string& extra = "",
                   const std::string& name = "game.toml") {
    char text[512];
    std::snprintf(text, sizeof text,
                  "[game]\nid = \"hostprog\"\ntitle = \"host test program\"\nregion = \"Europe\"\n"
                  "[binary]\npath = \"%s\"\nload_address = 0x8C010000\nlink_address = 0x0C010000\n"
                  "entry = 0x%08X\n",
                  kBin, entry);
    return dir.write(name, std::string(text) + extra);
}

TEST(HostRun, StartUpFailures) {
    TempDir dir;
    const std::string good = config(dir, kReturns);
    std::filesystem::create_directories(dir.file("folder"));
    dir.sized("flash-small.bin", 1000);
    dir.sized("flash-big.bin", 131073);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string err;  // the start of standard error
    };
    const std::string missing = dir.file("missing.toml");
    const Case cases[] = {
        {"no configuration", {"--config", missing}, 2, "cannot open " + missing + "\n"},
        {"disc not opened", {"--config", good, "--disc", dir.file("nodisc.gdi")}, 2, "disc: "},
        {"--mod without a disc",
         {"--config", good, "--mod", dir.file("folder")},
         2,
         "--mod needs a disc image (--disc or [disc] image)\n"},
        {"missing flash",
         {"--config", good, "--flash", dir.file("noflash.bin")},
         2,
         "--flash " + dir.file("noflash.bin") + ": expected 131072 bytes, got 0\n"},
        {"short flash",
         {"--config", good, "--flash", dir.file("flash-small.bin")},
         2,
         "--flash " + dir.file("flash-small.bin") + ": expected 131072 bytes, got 1000\n"},
        {"long flash",
         {"--config", good, "--flash", dir.file("flash-big.bin")},
         2,
         "--flash " + dir.file("flash-big.bin") + ": expected 131072 bytes, got 131073\n"},
        {"flash is a folder",
         {"--config", good, "--flash", dir.file("folder")},
         2,
         "--flash " + dir.file("folder") + ": expected 131072 bytes, got 0\n"},
        {"write hash not created",
         {"--config", good, "--write-hash", dir.file("no/such/folder/hash.txt")},
         2,
         "cannot write " + dir.file("no/such/folder/hash.txt") + "\n"},
        {"write log not created",
         {"--config", good, "--write-log", dir.file("folder")},
         2,
         "cannot write " + dir.file("folder") + "\n"},
        {"no translated function at the entry",
         {"--config", config(dir, kNotTranslated, "", "untranslated.toml")},
         2,
         "no translated function at entry 0x8c0100c0\n"},
        {"usage error", {"--config", good, "--bogus"}, 2, "unknown option: --bogus\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        // Nothing of the run is printed after a start-up failure.
        EXPECT_FALSE(contains(r.out, "stop: ")) << r.out;
    }
}

TEST(HostRun, BootFileRows) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    int n = 0;
    auto toml = [&](const std::string& binary, const std::string& extra,
                    const std::string& load = "0x8C010000") {
        return dir.write(
            "boot" + std::to_string(n++) + ".toml",
            "[game]\nid = \"t\"\ntitle = \"t\"\nregion = \"Europe\"\n[binary]\npath = \"" + binary +
                "\"\nload_address = " + load + "\nentry = 0x8C010000\n" + extra);
    };
    struct Case {
        const char* what;
        std::string config;
        int code;
        std::string err;
    };
    const std::string gdi = kTestdata + "/disc/gd/disc.gdi";
    const std::string cue_cd = kTestdata + "/disc/cd/disc.cue";
    const std::vector<Case> cases = {
        {"no [binary] file and no disc", toml(dir.file("none.bin"), ""), 2,
         "cannot read " + dir.file("none.bin") + "\n"},
        {"[binary] is a folder and no disc", toml(dir.file("folder"), ""), 2,
         "cannot read " + dir.file("folder") + "\n"},
        {"boot image larger than the RAM above its load address", toml(kBin, "", "0x8CFFFF00"), 2,
         std::string(kBin) + ": the boot file is "},
        {"disc without a boot file",
         toml(dir.file("none.bin"), "[disc]\nimage = \"" + cue_cd + "\"\n"), 2,
         "disc: no boot file in the image's filesystem\n"},
        {"boot file digest differs",
         toml(dir.file("none.bin"), "[disc]\nimage = \"" + gdi + "\"\nsha1_1st_read = \"" +
                                        std::string(40, '0') + "\"\n"),
         3, "disc: 1ST_READ.BIN has SHA-1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(dir, {"--config", c.config});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
}

// Where the boot file comes from decides whether its digest is checked: the [binary] file is
// taken as it is, even with a disc; the disc's boot file is compared with sha1_1st_read when
// one is given, as exact text (lower-case hexadecimal digits).
TEST(HostRun, BootFileDigest) {
    TempDir dir;
    const std::string gdi = kTestdata + "/disc/gd/disc.gdi";
    int n = 0;
    auto toml = [&](const std::string& binary, const std::string& sha1) {
        std::string text =
            "[game]\nid = \"t\"\ntitle = \"t\"\nregion = \"Europe\"\n[binary]\npath = \"" + binary +
            "\"\nload_address = 0x8C010000\nentry = 0x8C010000\n[disc]\nimage = \"" + gdi + "\"\n";
        if (!sha1.empty()) text += "sha1_1st_read = \"" + sha1 + "\"\n";
        return dir.write("digest" + std::to_string(n++) + ".toml", text);
    };
    const std::string wrong(40, '0');
    // The [binary] file runs, whatever the digest says.
    const Result binary = run(dir, {"--config", toml(kBin, wrong)});
    EXPECT_EQ(binary.code, 0) << binary.err;
    EXPECT_TRUE(contains(binary.out, "stop: returned from the entry function\n")) << binary.out;

    const Result mismatch = run(dir, {"--config", toml(dir.file("none.bin"), wrong)});
    EXPECT_EQ(mismatch.code, 3);
    const std::string head = "disc: 1ST_READ.BIN has SHA-1 ";
    ASSERT_EQ(mismatch.err.rfind(head, 0), 0u) << mismatch.err;
    const std::string digest = mismatch.err.substr(head.size(), 40);
    EXPECT_EQ(mismatch.err, head + digest + ", but this build was made from " + wrong +
                                ".\nThis is a different release or revision of the game; it "
                                "cannot run here.\n");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, digest);
    EXPECT_EQ(run(dir, {"--config", toml(dir.file("none.bin"), upper)}).code, 3);
    // The right digest, or none, lets the disc's boot file run (what that code does on this
    // program's translation is another matter).
    for (const std::string& sha1 : {digest, std::string()}) {
        const Result r = run(dir, {"--config", toml(dir.file("none.bin"), sha1)});
        EXPECT_TRUE(contains(r.out, "\nstop: ")) << r.out << r.err;
        EXPECT_FALSE(contains(r.err, "SHA-1")) << r.err;
    }
}

TEST(HostRun, ReturnFromTheEntryWithSerialOutput) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    const Result r = run(dir, {"--config", config(dir, kReturns), "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
    const std::string serial = "hello from the host test program\n";
    EXPECT_TRUE(contains(r.out, "serial output (" + std::to_string(serial.size() + 13) +
                                    " bytes):\n" + serial + std::string(1, '\0') +
                                    "after a NUL\n\n"))
        << r.out;
    // The BIOS booted it.
    EXPECT_TRUE(contains(r.out, "syscalls: sysinfo=1\n"));
    // The report file holds what was printed.
    const std::string printed = printed_report(r.out);
    ASSERT_FALSE(printed.empty()) << r.out;
    EXPECT_EQ(slurp(report), printed);
    // The ARM7 histogram comes before the report, the serial output after it.
    EXPECT_LT(r.out.find("ARM7 pc histogram (per sample tick):\n"), r.out.find("stop: "));
    EXPECT_GT(r.out.find("serial output"), r.out.find("unmapped memory accesses: 0\n"));
}

TEST(HostRun, InterpreterOnlyRunsAnEntryWithoutTranslation) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kNotTranslated), "--interpret"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "after a NUL\n")) << r.out;
}

TEST(HostRun, FrameLimit) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    const Result r =
        run(dir, {"--config", config(dir, kSpins), "--max-frames", "60", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    EXPECT_TRUE(contains(r.out, " 60 frames, pc 0x")) << r.out;
    EXPECT_EQ(slurp(report), printed_report(r.out));
    EXPECT_FALSE(printed_report(r.out).empty());
}

// The first watchdog call comes one frame period after start-up, and sees frame 1.
TEST(HostRun, FrameLimitOfOne) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kSpins), "--max-frames", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    EXPECT_TRUE(contains(r.out, " 1 frames, pc 0x")) << r.out;
}

TEST(HostRun, TimeLimit) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kSpins), "--max-seconds", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: time limit\n")) << r.out;
    // The first watchdog call at or after 200,000,000 cycles: within one frame of it.
    const std::size_t at = r.out.find("guest: ");
    ASSERT_NE(at, std::string::npos);
    const double seconds = std::stod(r.out.substr(at + 7));
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.0 + 3'400'000 / 200e6);
}

TEST(HostRun, UntranslatedCallsWithTheirHints) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kUntranslated)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "untranslated code ran\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "untranslated call targets: 2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "interpreted: 2 runs, ")) << r.out;
    const std::size_t image = std::filesystem::file_size(kBin);
    EXPECT_TRUE(contains(r.out, "  0x0c010100: in the image, " + std::to_string(image - 0x100) +
                                    " bytes of it, but discovery never reached it (add to "
                                    "[functions] extra)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "  0x8c200000: bytes match the image at 0x0c010140 for 64 bytes "
                         "(relocation source = 0x0c010140, dest = 0x8c200000)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  0x8c200000 called from 0x")) << r.out;
}

// The run ends with a fault, and every line of the end-of-run output is still there.
void expect_complete_fault(const Result& r, const std::string& fault) {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("fault: " + fault, 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, " (hooks at fault: 0x")) << r.err;
    EXPECT_TRUE(contains(r.out, "ARM7 pc histogram (per sample tick):\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "stop: fault\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nunmapped memory accesses: 0\n")) << r.out;
}

TEST(HostRun, RuntimeFault) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    const Result r = run(dir, {"--config", config(dir, kBadInstruction), "--report", report});
    expect_complete_fault(r, "unimplemented instruction 0xfffd at 0x0c01");
    EXPECT_EQ(slurp(report), printed_report(r.out));
}

TEST(HostRun, AnExceptionOfNoStandardTypeIsAFaultToo) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kThrows)});
    expect_complete_fault(r, "an exception that is not a standard exception left the run");
}

TEST(HostRun, FirstUnmappedAccess) {
    TempDir dir;
    const Result seen = run(dir, {"--config", config(dir, kUnmapped), "--max-frames", "2"});
    EXPECT_EQ(seen.code, 0) << seen.err;
    EXPECT_TRUE(contains(seen.out, "stop: frame limit\n"));
    EXPECT_EQ(seen.err.rfind("first unmapped access by frame ", 0), 0u) << seen.err;
    EXPECT_TRUE(contains(seen.err, "\n  r0  ")) << seen.err;
    // The first eight of the nine records, in the log's order.
    std::string eight;
    for (unsigned i = 0; i < 8; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\n  read4 0x%08x x1", 0xa8000000 + 4 * i);
        eight += line;
    }
    EXPECT_TRUE(contains(seen.err, eight + "\n")) << seen.err;
    EXPECT_FALSE(contains(seen.err, "0xa8000020")) << seen.err;
    EXPECT_TRUE(contains(seen.out, "unmapped memory accesses: 9\n0xa8000000 r4 x1\n")) << seen.out;
    EXPECT_TRUE(contains(seen.out, "\n0xa8000020 r4 x1\n")) << seen.out;

    const Result stopped = run(dir, {"--config", config(dir, kUnmapped), "--max-frames", "2"},
                               {"VESTA_STOP_ON_UNMAPPED="});
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_TRUE(contains(stopped.out, "stop: first unmapped memory access\n")) << stopped.out;
    EXPECT_EQ(stopped.err.rfind("unmapped read32 of 0xa8000000 at frame 0: pc 0x", 0), 0u)
        << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "  guest call chain (innermost first):\n    fn_0c01"))
        << stopped.err;
    // The access that stopped the run is not counted.
    EXPECT_TRUE(contains(stopped.out, "unmapped memory accesses: 0\n")) << stopped.out;

    // Allowed only from frame 5 on: the access at frame 0 is reported by the watchdog and the
    // run goes on to its frame limit.
    const Result later = run(dir, {"--config", config(dir, kUnmapped), "--max-frames", "3"},
                             {"VESTA_STOP_ON_UNMAPPED=1", "VESTA_STOP_ON_UNMAPPED_AFTER=5"});
    EXPECT_TRUE(contains(later.out, "stop: frame limit\n")) << later.out;
    EXPECT_EQ(later.err.rfind("first unmapped access by frame ", 0), 0u) << later.err;

    // Allowed from frame 1 on: the accesses at frame 0 pass, and the watchdog's first call, at
    // frame 1, reports them and stops the run.
    const Result watchdog = run(dir, {"--config", config(dir, kUnmapped), "--max-frames", "3"},
                                {"VESTA_STOP_ON_UNMAPPED=1", "VESTA_STOP_ON_UNMAPPED_AFTER=1"});
    EXPECT_EQ(watchdog.code, 0) << watchdog.err;
    EXPECT_TRUE(contains(watchdog.out, "stop: first unmapped memory access\n")) << watchdog.out;
    EXPECT_TRUE(contains(watchdog.out, ", 1 frames, pc 0x")) << watchdog.out;
    EXPECT_EQ(watchdog.err.rfind("first unmapped access by frame 1 (", 0), 0u) << watchdog.err;
    EXPECT_TRUE(contains(watchdog.out, "unmapped memory accesses: 9\n")) << watchdog.out;
}

TEST(HostRun, StopOnTaWithoutDisplayListData) {
    TempDir dir;
    const Result r = run(dir, {"--config", config(dir, kReturns), "--stop-on-ta"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n"));
}

TEST(HostRun, EndOfRunFiles) {
    TempDir dir;
    const std::string wav = dir.file("out.wav");
    const std::string flash = dir.file("flash.bin");
    const std::string vram = dir.file("vram.bin");
    const std::string aram = dir.file("aram.bin");
    const std::string hash = dir.file("hash.txt");
    const std::string samples = dir.file("samples.txt");
    const Result r = run(dir, {"--config",      config(dir, kSpins),
                               "--max-frames",  "3",
                               "--wav",         wav,
                               "--dump-flash",  flash,
                               "--dump-vram",   vram,
                               "--dump-aram",   aram,
                               "--write-hash",  hash,
                               "--dump",        "0x8c010000:20",
                               "--sample",      "1000000",
                               "--sample-file", samples});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "wrote " + vram + ": 8388608 bytes of video memory\n"));
    // One stereo frame per AICA sample tick: the recording and the report agree.
    unsigned long long frames = 0, ticks = 0;
    const std::size_t wrote = r.out.find("wrote " + wav + ": ");
    ASSERT_NE(wrote, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + wrote + 8 + wav.size(), "%llu frames", &frames), 1);
    const std::size_t line_at = r.out.find("AICA: arm7 held at pc 0x00000000, ");
    ASSERT_NE(line_at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line_at + 34, "%llu samples", &ticks), 1);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(frames, ticks);
    EXPECT_EQ(std::filesystem::file_size(vram), 8u << 20);
    // Beside it, without a line of its own, the PowerVR core's 2048 register words.
    const std::string regs = slurp(vram + ".regs");
    ASSERT_EQ(regs.size(), 8192u);
    EXPECT_EQ(regs.substr(0, 8), std::string("\xdb\x11\xfd\x17\x11\x00\x00\x00", 8));
    EXPECT_FALSE(contains(r.out, ".regs"));
    EXPECT_EQ(std::filesystem::file_size(aram), 2u << 20);
    EXPECT_EQ(std::filesystem::file_size(flash), 131072u);
    const std::string w = slurp(wav);
    ASSERT_EQ(w.size(), 44u + 4 * frames);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(w.substr(36, 4), "data");
    u32 data_size;
    std::memcpy(&data_size, w.data() + 40, 4);
    EXPECT_EQ(data_size, 4 * frames);
    // The whole header: PCM, 2 channels, 44,100 Hz, 176,400 bytes a second, 4-byte frames of
    // 16-bit samples.
    auto le = [](u32 v, int bytes) {
        std::string t;
        for (int i = 0; i < bytes; ++i) t += static_cast<char>(v >> (8 * i));
        return t;
    };
    const u32 data = static_cast<u32>(4 * frames);
    EXPECT_EQ(w.substr(0, 44), "RIFF" + le(data + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                                   le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) +
                                   "data" + le(data, 4));
    // The flash the BIOS synthesised carries its system area.
    EXPECT_EQ(slurp(flash).substr(0x1A005, 11), "Dreamcast  ");
    // The first words of the image, as in the file.
    const std::string image = slurp(kBin);
    char line[128];
    u32 w0[5];
    std::memcpy(w0, image.data(), sizeof w0);
    std::snprintf(line, sizeof line, "8c010000: %08x %08x %08x %08x\n8c010010: %08x\n", w0[0],
                  w0[1], w0[2], w0[3], w0[4]);
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    // Hash file: its header, a line per frame seen and the last line.
    const std::string h = slurp(hash);
    EXPECT_EQ(h.rfind("# frame cycles hash writes\n", 0), 0u);
    std::size_t lines = 0;
    for (char c : h) lines += c == '\n';
    EXPECT_GE(lines, 4u);
    EXPECT_TRUE(contains(r.out, "wrote " + hash + ": ")) << r.out;
    const std::string s = slurp(samples);
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.rfind("1000000 ", 0), 0u) << s;
}

TEST(HostRun, EndOfRunFilesThatCannotBeWritten) {
    TempDir dir;
    const std::string bad = dir.file("no/such/folder/x");
    for (const char* option :
         {"--report", "--wav", "--dump-flash", "--dump-vram", "--dump-aram", "--sample-file"}) {
        SCOPED_TRACE(option);
        const Result r =
            run(dir, {"--config", config(dir, kReturns), option, bad, "--sample", "1000"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, "cannot write " + bad + "\n")) << r.err;
        EXPECT_FALSE(contains(r.out, "wrote " + bad));
        // The rest of the output is still written.
        EXPECT_TRUE(contains(r.out, "stop: returned from the entry function\n"));
        EXPECT_TRUE(contains(r.out, "serial output ("));
    }
    // A file that cannot be written is exit code 2 also where --stop-on-ta would make it 1.
    const Result ta =
        run(dir, {"--config", config(dir, kReturns), "--stop-on-ta", "--report", bad});
    EXPECT_EQ(ta.code, 2);
    // The registers beside video memory that could not be written are still written.
    std::filesystem::create_directories(dir.file("vram"));
    const Result vram =
        run(dir, {"--config", config(dir, kReturns), "--dump-vram", dir.file("vram")});
    EXPECT_EQ(vram.code, 2);
    EXPECT_EQ(vram.err, "cannot write " + dir.file("vram") + "\n");
    EXPECT_EQ(std::filesystem::file_size(dir.file("vram.regs")), 8192u);
    // A full device fails at the write, not at the open.
    if (std::filesystem::exists("/dev/full")) {
        const Result r = run(dir, {"--config", config(dir, kReturns), "--report", "/dev/full"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, "cannot write /dev/full\n")) << r.err;
    }
}

TEST(HostRun, AClosedStandardOutputDoesNotStopTheFiles) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    const Result r = run(
        dir, {"--config", config(dir, kSpins), "--max-frames", "2", "--report", report}, {}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(report).rfind("stop: frame limit\n", 0), 0u);
}

TEST(HostRun, HelpAndFlashLoaded) {
    TempDir dir;
    const Result help = run(dir, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + kExe + " --config GAME.toml [options]\n", 0),
              0u);

    const std::string flash = dir.sized("flash.bin", 131072);
    const Result r = run(dir, {"--config", config(dir, kReturns), "--flash", flash});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("flash: loaded " + flash + "\n", 0), 0u) << r.out;
}

TEST(HostRun, MemoryCard) {
    TempDir dir;
    const std::string game = config(dir, kReturns);
    const std::string card = dir.file("card.vmu");
    const Result created = run(dir, {"--config", game, "--vmu", card});
    EXPECT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(created.out.rfind("memory card " + card + ": created, formatted and empty\n", 0), 0u)
        << created.out;
    EXPECT_EQ(std::filesystem::file_size(card), 131072u);
    // With a card the report has its line, ahead of the Maple bus's.
    EXPECT_TRUE(contains(created.out,
                         "memory card: 0 block reads, 0 block writes, 0 media-info reads, 0 "
                         "screen writes\nmaple frames by recipient:"))
        << created.out;
    const Result again = run(dir, {"--config", game, "--vmu", card, "--no-create-vmu"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out.rfind("memory card " + card + ": formatted\n", 0), 0u) << again.out;

    std::filesystem::create_directories(dir.file("folder"));
    const std::string small = dir.sized("small.vmu", 4096);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"missing, not to be created",
         {"--vmu", dir.file("none.vmu"), "--no-create-vmu"},
         "no memory card at " + dir.file("none.vmu") + " (drop --no-create-vmu to make one)\n"},
        {"cannot be created",
         {"--vmu", dir.file("no/folder/x.vmu")},
         "cannot create a memory card at " + dir.file("no/folder/x.vmu") + "\n"},
        {"wrong size",
         {"--vmu", small},
         small + " is not a memory card image: a card is exactly 131072 bytes.\nRefusing to "
                 "touch it. Point --vmu at a card, or at a path that does not exist yet and one "
                 "will be made.\n"},
        {"unreadable",
         {"--vmu", dir.file("folder")},
         "cannot read the memory card image " + dir.file("folder") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--config", game};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(dir, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(std::filesystem::file_size(small), 4096u);  // refused, never overwritten
}

TEST(HostRun, ExtensionHooks) {
    TempDir dir;
    const std::string game = config(dir, kSpins);
    const Result r = run(dir, {"--config", game, "--ext-opt", "--max-frames", "--max-frames", "3"},
                         {}, false, kExtExe);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "stop: frame limit\n")) << r.out;
    const std::size_t start = r.err.find("ext: on_start at cycle ");
    const std::size_t vblank = r.err.find("ext: on_vblank on the guest thread\n");
    const std::size_t stop =
        r.out.find("ext: on_stop (frame limit) after 3 vblanks on the main thread\n");
    EXPECT_NE(r.err.find(", opt '--max-frames'\n"), std::string::npos) << r.err;
    ASSERT_NE(start, std::string::npos) << r.err;
    ASSERT_NE(vblank, std::string::npos) << r.err;
    ASSERT_NE(stop, std::string::npos) << r.out;
    EXPECT_LT(start, vblank);
    // The stop comes before any of the end-of-run output.
    EXPECT_EQ(stop, 0u) << r.out;
    // After the run nothing moves: no event runs, no vertical blank comes.
    EXPECT_TRUE(contains(r.err, "ext: a device read after the run moved time by 0 cycles\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "on_vblank after on_stop")) << r.err;

    // on_start comes last in the start-up: a run that cannot start never sees it, nor on_stop.
    const Result none =
        run(dir, {"--config", config(dir, kNotTranslated, "", "none.toml")}, {}, false, kExtExe);
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err, "no translated function at entry 0x8c0100c0\n");
    EXPECT_FALSE(contains(none.out, "ext: ")) << none.out;

    // A consumed count past the end of the line is clamped.
    const Result greedy =
        run(dir, {"--config", config(dir, kReturns), "--ext-greedy"}, {}, false, kExtExe);
    EXPECT_EQ(greedy.code, 0) << greedy.err;
    // An emptied command line still has its program name: the usage names it.
    const Result empty = run(dir, {"--ext-drop-all", "--config", game}, {}, false, kExtExe);
    EXPECT_EQ(empty.code, 2);
    EXPECT_EQ(empty.err, "--config is required\n");
    const Result usage = run(dir, {"--bogus"}, {}, false, kExtExe);
    EXPECT_EQ(usage.code, 2);
    EXPECT_NE(usage.err.find("  --framebuffer-writeback  write rendered frames back into video "
                             "memory\nFollower:\n  --ext-opt V\n"),
              std::string::npos)
        << usage.err;
}

// Guest code that computes before it sets FPSCR does so in the mode the boot left (single
// precision, round toward zero: 1/3 rounds down), on whichever thread runs it.
TEST(HostRun, TheGuestComputesInTheBootsFpuMode) {
    TempDir dir;
    for (const char* mode : {"translated", "interpreted"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"--config", config(dir, kFpBeforeFpscr)};
        if (mode[0] == 'i') args.push_back("--interpret");
        const Result r = run(dir, args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "serial output (12 bytes):\nfp 3eaaaaaa\n")) << r.out;
    }
}

// The words --dump prints for `range`, as one text.
std::string dumped(const Result& r, const std::string& first) {
    const std::size_t at = r.out.find("\n" + first + ":");
    if (at == std::string::npos) return "";
    return r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
}

// The boot image may reach the last byte of RAM above its load address, and not one byte
// further.
TEST(HostRun, BootImageAtTheEndOfRam) {
    TempDir dir;
    const std::string image = slurp(kBin);
    auto toml = [&](const std::string& name, const std::string& binary) {
        return dir.write(name,
                         "[game]\nid = \"t\"\ntitle = \"t\"\nregion = \"Europe\"\n[binary]\n"
                         "path = \"" +
                             binary +
                             "\"\nload_address = 0x8CFFFF00\nlink_address = "
                             "0x0CFFFF00\nentry = 0x8C010000\n");
    };
    // The run starts (what the code finds there is another matter) with the last word in RAM.
    const std::string fits = dir.write("fits.bin", image.substr(0, 252) + "\x78\x56\x34\x12");
    const Result last = run(dir, {"--config", toml("fits.toml", fits), "--dump", "0x8cfffff8:8"});
    EXPECT_TRUE(contains(last.out, "\nstop: ")) << last.out;
    u32 w;
    std::memcpy(&w, image.data() + 248, 4);
    char line[64];
    std::snprintf(line, sizeof line, "8cfffff8: %08x 12345678\n", w);
    EXPECT_EQ(dumped(last, "8cfffff8"), line) << last.out;

    const std::string over = dir.write("over.bin", image.substr(0, 257));
    const Result refused = run(dir, {"--config", toml("over.toml", over)});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, over +
                               ": the boot file is 257 bytes, but only 256 bytes of RAM lie "
                               "above its load address 0x8cffff00\n");
}

// The configuration's region chooses the BIOS's region and broadcast standard, which a flash
// synthesised at boot carries in its system area ('0' + region, language, broadcast).
TEST(HostRun, RegionReachesTheSynthesisedFlash) {
    TempDir dir;
    struct Case {
        const char* region;
        const char* system;
    };
    const Case cases[] = {
        {"Japan", "010"}, {"USA", "110"}, {"Europe", "211"}, {"europe", "110"}, {"", "110"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        const std::string toml =
            dir.write("region" + std::to_string(n) + ".toml",
                      std::string("[game]\nid = \"t\"\ntitle = \"t\"\nregion = \"") + c.region +
                          "\"\n[binary]\npath = \"" + kBin +
                          "\"\nload_address = 0x8C010000\nentry = 0x8C010000\n");
        const std::string flash = dir.file("flash" + std::to_string(n++) + ".bin");
        const Result r = run(dir, {"--config", toml, "--dump-flash", flash});
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string bytes = slurp(flash);
        ASSERT_EQ(bytes.size(), 131072u);
        EXPECT_EQ(bytes.substr(0x1A002, 3), c.system);
    }
}

// A flash image with its system area is the machine's flash for the run, unchanged by the
// boot, and --dump-flash writes back what the run held.
TEST(HostRun, ALoadedFlashIsTheMachinesFlash) {
    TempDir dir;
    const std::string game = config(dir, kReturns);
    const std::string made = dir.file("made.bin");
    ASSERT_EQ(run(dir, {"--config", game, "--dump-flash", made}).code, 0);
    std::string image = slurp(made);
    ASSERT_EQ(image.size(), 131072u);
    for (std::size_t i = 0; i < 64; ++i) image[0x100 + i] = static_cast<char>(i * 37 + 1);
    const std::string mine = dir.write("mine.bin", image);
    const std::string back = dir.file("back.bin");
    const Result r = run(dir, {"--config", game, "--flash", mine, "--dump-flash", back});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("flash: loaded " + mine + "\n", 0), 0u) << r.out;
    EXPECT_FALSE(contains(r.out, "has no system area")) << r.out;
    EXPECT_TRUE(slurp(back) == image);
}

// The console clock starts at the seed plus the seconds from 1950 to 1970 and ticks once per
// 200,000,000 cycles; a seed of 0 takes the host's clock.
TEST(HostRun, ClockSeed) {
    TempDir dir;
    auto seconds = [](const Result& r) {
        unsigned hi = 0, lo = 0;
        const std::size_t at = r.out.find("\na0710000: ");
        if (at == std::string::npos || std::sscanf(r.out.c_str() + at + 11, "%x %x", &hi, &lo) != 2)
            return u64{0};
        return u64{hi} << 16 | lo;
    };
    const Result one =
        run(dir, {"--config", config(dir, kReturns), "--rtc-seed", "1", "--dump", "0xa0710000:8"});
    EXPECT_EQ(seconds(one), 631'152'001u) << one.out;
    const Result later = run(dir, {"--config", config(dir, kSpins), "--rtc-seed", "1",
                                   "--max-seconds", "2", "--dump", "0xa0710000:8"});
    EXPECT_EQ(seconds(later), 631'152'003u) << later.out;
    // Three quarters of a second in: not a tick yet.
    const Result early = run(dir, {"--config", config(dir, kSpins), "--rtc-seed", "1",
                                   "--max-frames", "45", "--dump", "0xa0710000:8"});
    EXPECT_EQ(seconds(early), 631'152'001u) << early.out;
    const u64 before = static_cast<u64>(std::time(nullptr));
    const Result host =
        run(dir, {"--config", config(dir, kReturns), "--rtc-seed", "0", "--dump", "0xa0710000:8"});
    const u64 after = static_cast<u64>(std::time(nullptr));
    EXPECT_GE(seconds(host), (before + 631'152'000) & 0xFFFFFFFF) << host.out;
    EXPECT_LE(seconds(host), (after + 631'152'000) & 0xFFFFFFFF) << host.out;
}

// Every step of the end-of-run output in its order, in one run that has them all.
TEST(HostRun, EndOfRunOrder) {
    TempDir dir;
    const std::string hash = dir.file("hash.txt"), vram = dir.file("vram.bin"),
                      wav = dir.file("out.wav"), report = dir.file("report.txt");
    const Result r = run(
        dir,
        {"--config", config(dir, kSpins), "--max-frames", "2", "--write-hash", hash, "--dump-vram",
         vram, "--wav", wav, "--dump", "0x8c010000:4", "--sample", "1000000", "--report", report},
        {"VESTA_PROFILE=1"}, false, kExtExe);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string order[] = {
        "ext: on_stop (frame limit)",
        "host profile (",
        "wrote " + hash + ": ",
        "wrote " + vram + ": 8388608 bytes of video memory\n",
        "ARM7 pc histogram (per sample tick): 00000000:",
        "wrote " + wav + ": ",
        "stop: frame limit\n",
        "\nunmapped memory accesses: 0\n",
        "8c010000: ",
        "serial output (9 bytes):\nspinning\n\n",
        "samples (first 40):\n",
        "samples (last ",
    };
    std::size_t at = 0;
    for (const std::string& piece : order) {
        const std::size_t found = r.out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after offset " << at << "\n" << r.out;
        at = found + piece.size();
    }
    EXPECT_EQ(slurp(report), printed_report(r.out));
}

// A headless run with sound still ends on SIGINT and SIGTERM as any program does: the sound
// library must not take those signals for a window's quit event that nobody reads.
TEST(HostRun, AHeadlessRunWithSoundStillEndsOnASignal) {
    TempDir dir;
    const std::string game = config(dir, kSpins);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = dir.file("out.txt");
        std::vector<std::string> args = {kExe, "--config", game, "--audio", "--max-seconds", "600"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = {"SDL_AUDIODRIVER=dummy"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("VESTA_", 0) != 0 && std::string(*e).rfind("SDL_", 0) != 0)
                env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, kExe, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Once the sound plays, the run is past its start-up.
        for (int i = 0; i < 500 && !contains(slurp(out), "audio: playing"); ++i) ::usleep(10'000);
        EXPECT_TRUE(contains(slurp(out), "audio: playing")) << slurp(out);
        ::kill(pid, sig);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 500 && done == 0; ++i) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0) ::usleep(10'000);
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run went on after the signal";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
}

}  // namespace
}  // namespace vesta::host
