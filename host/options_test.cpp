/*
 * Drives the command-line parser with made-up argument lists and checks the outcome, the filled
 * option record and the printed text. The parser tests go through parse(), which puts a program
 * name in front, hands over two temporary streams and returns everything in one Parsed. The
 * helpers for button presses, number lists, ranges, time limits and environment switches are
 * called directly. The extensions() list and the process environment are shared by the whole
 * process, so a test that adds to either removes its entry again; otherwise later tests would
 * parse under it.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "portkit/extension.h"

namespace vesta::host {
namespace {

// One parse of an argument list, with what it printed.
struct Parsed {
    // The outcome comes first in the checks, since the option values are of use mainly after kRun.
    ParseResult result;
    Options options;
    std::string out;
    std::string err;
};

// Returns what was written to `f` from its beginning, and takes the stream over: it is closed
// here, which also deletes a file made by tmpfile(). The caller must not use `f` afterwards.
std::string read_all(std::FILE* f) {
    // C demands a flush or a reposition between writing and reading the same stream; the rewind
    // also moves back to the first byte, without which nothing would be read.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    // The buffer is not a C string: the append takes the byte count from fread, so no terminator
    // is needed and a longer text arrives in several pieces.
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Runs the parser once with a fresh Options, so nothing carries over from an earlier call. The
// list is taken by value because argv needs writable characters that live until the parser
// returns.
Parsed parse(std::vector<std::string> args) {
    // The name goes in before the pointers are collected: an insert can move the strings, and
    // pointers taken earlier would dangle.
    args.insert(args.begin(), "vesta");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // As for main(), argv ends in a null pointer that argc does not count; the count below
    // therefore comes from `args`, not from `argv`.
    argv.push_back(nullptr);
    Parsed p;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    p.result = parse_options(static_cast<int>(args.size()), argv.data(), p.options, out, err);
    // Reading closes both streams, so they can be read just once, after the parser has finished
    // printing.
    p.out = read_all(out);
    p.err = read_all(err);
    return p;
}

// The smallest list that runs: a config and nothing else. What is checked here is what a user gets
// without asking for anything.
TEST(Options, DefaultsAndDerivedValues) {
    const Parsed p = parse({"--config", "g.toml"});
    // An ASSERT ends the test here, because the option values say little after a refused parse.
    ASSERT_EQ(p.result, ParseResult::kRun);
    EXPECT_EQ(p.options.config, "g.toml");
    EXPECT_EQ(p.options.scale, 1u);
    EXPECT_EQ(p.options.rumble, 100);
    EXPECT_EQ(p.options.volume, 100);
    EXPECT_EQ(p.options.dump_ta_count, 1u);
    EXPECT_EQ(p.options.profile_interval, 1000u);
    // Sound stays off because neither --window nor --audio was given.
    EXPECT_FALSE(p.options.sound);
    EXPECT_TRUE(p.out.empty());
    EXPECT_TRUE(p.err.empty());
}

// One row per refusal. The expected text is a prefix, since an unknown option is followed by the
// whole usage text, which would be tedious to repeat.
TEST(Options, UsageErrorsAndTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    // 4294967297 is 2^32 + 1 and would become 1, a legal scale, if it were cut to 32 bits. 1e40 is
    // finite as a double but beyond the largest float, about 3.4e38. An empty config counts as
    // none, and present modes are matched with their case, so FIFO is refused where fifo is
    // accepted.
    const Case cases[] = {
        {{}, "--config is required\n"},
        {{"--config", ""}, "--config is required\n"},
        {{"--config", "g", "--scale", "0"}, "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "9"}, "--scale must be 1 to 8\n"},
        // Large values must not wrap into the accepted range.
        {{"--config", "g", "--scale", "4294967297"}, "--scale must be 1 to 8\n"},
        {{"--config", "g", "--scale", "-1"}, "--scale must be 1 to 8\n"},
        {{"--config", "g", "--present-mode", "FIFO"},
         "unknown present mode FIFO: vsync, mailbox or immediate\n"},
        {{"--config", "g", "--bogus"}, "unknown option: --bogus\n\nusage: vesta --config"},
        // A value option with no value left is not recognised at all.
        {{"--config", "g", "--max-frames"}, "unknown option: --max-frames\n\nusage: vesta"},
        {{"--config", "g", "--render-aspect", "nan"}, "--render-aspect must be"},
        {{"--config", "g", "--render-aspect", "inf"}, "--render-aspect must be"},
        {{"--config", "g", "--render-aspect", "1e40"}, "--render-aspect must be"},
        {{"--config", "g", "--render-aspect", "100"}, "--render-aspect must be"},
        {{"--config", "g", "--render-aspect", "0.1"}, "--render-aspect must be"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        // Names the row in a failure message, as the checks below look alike for all rows.
        SCOPED_TRACE(c.err_start);
        EXPECT_EQ(p.result, ParseResult::kUsageError);
        // substr() stops at the end of a shorter text, so a message that is too short fails the
        // comparison instead of throwing.
        EXPECT_EQ(p.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(Options, PresentModeIsCheckedWhileParsing) {
    // The bad mode ends the parse before --scale 0 or a missing --config is looked at.
    const Parsed p = parse({"--scale", "0", "--present-mode", "vsync2"});
    EXPECT_EQ(p.result, ParseResult::kUsageError);
    // The whole text is compared: one message and no usage text behind it, unlike the answer to an
    // unknown option.
    EXPECT_EQ(p.err, "unknown present mode vsync2: vsync, mailbox or immediate\n");
}

// Puts many value options into one parse, to check how their text is read and that they do not
// disturb one another.
TEST(Options, ValueForms) {
    const Parsed p =
        parse({"--config",        "g",         "--scale",         "0x8",
               "--rumble",        "-5",        "--volume",        "250",
               "--present-mode",  "immediate", "--render-aspect", "1.7778",
               "--screenshot-at", "10,20,,30", "--mod",           "a",
               "--mod",           "b",         "--show-when",     "0x8c001000:7",
               "--max-frames",    "0x10",      "--replay-only",   "0x8c010000,0x8c010100",
               "--bindings",      "k.txt"});
    ASSERT_EQ(p.result, ParseResult::kRun) << p.err;
    const Options& o = p.options;
    // Hexadecimal is accepted, and 8 is the upper end of the allowed range.
    EXPECT_EQ(o.scale, 8u);
    // Rumble and volume are clamped to 0 to 100 rather than refused: -5 becomes 0 and 250 becomes
    // 100. An out-of-range --scale is an error instead.
    EXPECT_EQ(o.rumble, 0);
    EXPECT_EQ(o.volume, 100);
    // Modes are stored as numbers: 0 for vsync or fifo, 1 for mailbox, 2 for immediate.
    EXPECT_EQ(o.present_mode, 2);
    EXPECT_FLOAT_EQ(o.render_aspect, 1.7778f);
    // The list ends at the first empty entry, so in "10,20,,30" the 30 is dropped without an
    // error.
    EXPECT_EQ(o.screenshot_at, (std::set<u64>{10, 20}));
    EXPECT_EQ(o.mods, (std::vector<std::string>{"a", "b"}));
    // The text is split at the colon into address and value; the flag tells that a complete pair
    // was given.
    EXPECT_TRUE(o.show_when);
    EXPECT_EQ(o.show_when_addr, 0x8c001000u);
    EXPECT_EQ(o.show_when_value, 7u);
    EXPECT_EQ(o.max_frames, 16u);
    EXPECT_EQ(o.replay_only, (std::vector<u32>{0x8c010000, 0x8c010100}));
    // Set together with the path, so that a chosen file can be told from the default.
    EXPECT_TRUE(o.bindings_chosen);
}

// Shows what a repeated option does, which depends on its kind, and which values are worked out
// from several flags together.
TEST(Options, RepeatsAndFlags) {
    const Parsed a = parse({"--config", "a", "--config", "b", "--screenshot-at", "5",
                            "--screenshot-at", "5,6", "--show-when", "12"});
    ASSERT_EQ(a.result, ParseResult::kRun);
    // A plain value is replaced: the last one wins.
    EXPECT_EQ(a.options.config, "b");
    // Screenshot frames add up over repeats, and the set drops duplicates: {5} and then {5, 6}
    // give two entries.
    EXPECT_EQ(a.options.screenshot_at, (std::set<u64>{5, 6}));
    EXPECT_FALSE(a.options.show_when);  // no ':', no effect

    struct Case {
        std::vector<std::string> args;
        bool sound;
    };
    // Sound is derived: a window or --audio turns it on, and --no-audio overrules both.
    const Case sound[] = {
        {{"--config", "g", "--window", "--no-audio"}, false},
        {{"--config", "g", "--audio"}, true},
        {{"--config", "g", "--window"}, true},
        {{"--config", "g", "--audio", "--no-audio"}, false},
    };
    for (const Case& c : sound) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.result, ParseResult::kRun);
        // Entries 0 and 1 are the config pair, so entry 2 is the first option of the row and
        // serves as its label.
        EXPECT_EQ(p.options.sound, c.sound) << c.args[2];
    }
    // An aspect of -1 lies outside 0.25 to 4 but is accepted, so this parse has to run.
    const Parsed r = parse({"--config", "g", "--replay-self-check", "--render-aspect", "-1",
                            "--present-mode", "fifo", "--present-path", "dxgi"});
    ASSERT_EQ(r.result, ParseResult::kRun) << r.err;
    // The self-check alone is enough to make the replay wanted; --replay is not needed beside it.
    EXPECT_TRUE(r.options.replay_wanted);
    EXPECT_EQ(r.options.present_mode, 0);
    EXPECT_EQ(r.options.present_path, 2);
}

// Each option of the table reaches its own value, and only that one: a row per option, the
// value it is given and what must come out.
TEST(Options, EachOptionSetsItsOwnValue) {
    struct Case {
        std::vector<std::string> args;
        // A plain function pointer is enough, as the lambdas below capture nothing. It returns
        // true when the option arrived where it should.
        bool (*holds)(const Options&);
    };
    // Where two options are easily confused, the row also requires the neighbour to be at its
    // default, which exposes two table entries that write to each other's field. An unknown
    // present path, such as "Vulkan" with a capital, quietly gives 0, while an unknown present
    // mode is an error.
    const Case cases[] = {
        {{"--window"}, [](const Options& o) { return o.window && o.sound; }},
        {{"--scale", "3"}, [](const Options& o) { return o.scale == 3; }},
        {{"--render-aspect", "1.5"}, [](const Options& o) { return o.render_aspect == 1.5f; }},
        {{"--fullscreen"}, [](const Options& o) { return o.fullscreen; }},
        {{"--interpolate"}, [](const Options& o) { return o.interpolate; }},
        {{"--interpolate-auto"}, [](const Options& o) { return o.interpolate_auto; }},
        {{"--sync-display"}, [](const Options& o) { return o.sync_display; }},
        {{"--fps"}, [](const Options& o) { return o.fps; }},
        {{"--present-path", "vulkan"}, [](const Options& o) { return o.present_path == 1; }},
        {{"--present-path", "dxgi"}, [](const Options& o) { return o.present_path == 2; }},
        {{"--present-path", "Vulkan"}, [](const Options& o) { return o.present_path == 0; }},
        {{"--present-mode", "vsync"}, [](const Options& o) { return o.present_mode == 0; }},
        {{"--present-mode", "fifo"}, [](const Options& o) { return o.present_mode == 0; }},
        {{"--present-mode", "mailbox"}, [](const Options& o) { return o.present_mode == 1; }},
        {{"--present-mode", "immediate"}, [](const Options& o) { return o.present_mode == 2; }},
        {{"--bindings", "b.txt"},
         [](const Options& o) { return o.bindings == "b.txt" && o.bindings_chosen; }},
        {{"--disc", "d.gdi"}, [](const Options& o) { return o.disc == "d.gdi"; }},
        {{"--vmu", "c.vmu"}, [](const Options& o) { return o.vmu == "c.vmu"; }},
        {{"--no-create-vmu"}, [](const Options& o) { return o.no_create_vmu; }},
        {{"--rumble", "42"}, [](const Options& o) { return o.rumble == 42; }},
        {{"--rumble", "0x30"}, [](const Options& o) { return o.rumble == 0; }},  // decimal only
        {{"--volume", "-7"}, [](const Options& o) { return o.volume == 0; }},
        {{"--volume", "99"}, [](const Options& o) { return o.volume == 99; }},
        {{"--volume", "100"}, [](const Options& o) { return o.volume == 100; }},
        {{"--soft-clip"}, [](const Options& o) { return o.soft_clip; }},
        {{"--texture-pack", "t"}, [](const Options& o) { return o.texture_pack == "t"; }},
        {{"--dump-textures", "u"}, [](const Options& o) { return o.dump_textures == "u"; }},
        {{"--flash", "f.bin"}, [](const Options& o) { return o.flash == "f.bin"; }},
        {{"--dump-flash", "g.bin"}, [](const Options& o) { return o.dump_flash == "g.bin"; }},
        {{"--unthrottled"}, [](const Options& o) { return o.unthrottled; }},
        {{"--hide-until-frame", "0x20"},
         [](const Options& o) {
             // 0x20 is read as hexadecimal, giving 32.
             return o.hide_until_frame == 32 && o.unthrottled_until_frame == 0;
         }},
        {{"--unthrottled-until-frame", "010"},
         [](const Options& o) {
             // A leading zero means octal, so 010 is 8 and not 10.
             return o.unthrottled_until_frame == 8 && o.hide_until_frame == 0;
         }},
        {{"--audio"}, [](const Options& o) { return o.audio && o.sound; }},
        {{"--no-audio"}, [](const Options& o) { return o.no_audio && !o.sound; }},
        {{"--max-frames", "60"}, [](const Options& o) { return o.max_frames == 60; }},
        {{"--max-seconds", "9"},
         [](const Options& o) { return o.max_seconds == 9 && o.max_frames == 0; }},
        {{"--stop-on-ta"}, [](const Options& o) { return o.stop_on_ta; }},
        {{"--rtc-seed", "12345"}, [](const Options& o) { return o.rtc_seed == 12345; }},
        {{"--press", "a@1"}, [](const Options& o) { return o.press == "a@1"; }},
        {{"--report", "r.txt"}, [](const Options& o) { return o.report == "r.txt"; }},
        {{"--suggest-config", "s.toml"},
         [](const Options& o) { return o.suggest_config == "s.toml"; }},
        {{"--dump-ta", "ta"}, [](const Options& o) { return o.dump_ta == "ta"; }},
        {{"--dump-ta-frame", "4"},
         [](const Options& o) { return o.dump_ta_frame == 4 && o.dump_ta_at_frame == 0; }},
        {{"--dump-ta-at-frame", "5"},
         [](const Options& o) { return o.dump_ta_at_frame == 5 && o.dump_ta_frame == 0; }},
        {{"--dump-ta-count", "6"}, [](const Options& o) { return o.dump_ta_count == 6; }},
        {{"--dump-vram", "v"}, [](const Options& o) { return o.dump_vram == "v"; }},
        {{"--dump-aram", "a"}, [](const Options& o) { return o.dump_aram == "a"; }},
        {{"--dump", "0x8c000000:16"}, [](const Options& o) { return o.dump == "0x8c000000:16"; }},
        {{"--screenshot-presented"}, [](const Options& o) { return o.screenshot_presented; }},
        {{"--capture-at", "7"},
         [](const Options& o) { return o.capture_at == 7 && o.sample == 0; }},
        {{"--hold-last-frame"}, [](const Options& o) { return o.hold_last_frame; }},
        {{"--wav", "w.wav"}, [](const Options& o) { return o.wav == "w.wav"; }},
        {{"--sample", "5000"},
         [](const Options& o) { return o.sample == 5000 && o.capture_at == 0; }},
        {{"--sample-file", "s.txt"}, [](const Options& o) { return o.sample_file == "s.txt"; }},
        {{"--profile", "p"}, [](const Options& o) { return o.profile == "p"; }},
        {{"--profile-interval", "250"}, [](const Options& o) { return o.profile_interval == 250; }},
        {{"--write-hash", "h"}, [](const Options& o) { return o.write_hash == "h"; }},
        {{"--write-log", "l"}, [](const Options& o) { return o.write_log == "l"; }},
        {{"--write-log-range", "3:4"}, [](const Options& o) { return o.write_log_range == "3:4"; }},
        {{"--mask-segment"}, [](const Options& o) { return o.mask_segment; }},
        {{"--interpret"}, [](const Options& o) { return o.interpret; }},
        {{"--replay"}, [](const Options& o) { return o.replay && o.replay_wanted; }},
        {{"--replay-self-check"},
         [](const Options& o) { return o.replay_self_check && o.replay_wanted; }},
        // A later list replaces an earlier one; the list alone does not make the checker wanted
        // here (start-up installs it for a non-empty list).
        {{"--replay-only", "1,2", "--replay-only", "3"},
         [](const Options& o) { return o.replay_only == std::vector<u32>{3} && !o.replay_wanted; }},
        {{"--validation"}, [](const Options& o) { return o.validation; }},
        {{"--framebuffer-writeback"}, [](const Options& o) { return o.framebuffer_writeback; }},
    };
    // What a flag must not touch: every other flag keeps its default.
    auto flags = [](const Options& o) {
        // A new flag has to be added to this list by hand, or the count below will not notice it.
        // Derived values such as `sound` and `replay_wanted` stay out: --window also turns sound
        // on, and the count would then be 2.
        return std::vector<bool>{o.window,
                                 o.fullscreen,
                                 o.interpolate,
                                 o.interpolate_auto,
                                 o.sync_display,
                                 o.fps,
                                 o.no_create_vmu,
                                 o.soft_clip,
                                 o.unthrottled,
                                 o.audio,
                                 o.no_audio,
                                 o.stop_on_ta,
                                 o.screenshot_presented,
                                 o.hold_last_frame,
                                 o.mask_segment,
                                 o.interpret,
                                 o.replay,
                                 o.replay_self_check,
                                 o.validation,
                                 o.framebuffer_writeback};
    };
    for (const Case& c : cases) {
        // A copy is extended, because the length of the row itself is needed below to recognise a
        // flag.
        std::vector<std::string> args = c.args;
        // Without a config the parse would end in a usage error before the option under test could
        // be judged.
        args.insert(args.begin(), {"--config", "g"});
        const Parsed p = parse(args);
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(p.result, ParseResult::kRun) << p.err;
        EXPECT_TRUE(c.holds(p.options));
        // A flag sets exactly one flag.
        const std::vector<bool> set = flags(p.options);
        // A row of one entry is an option without a value, which makes it a flag. Options with a
        // value need not set any entry of the list, so they are not counted.
        if (c.args.size() == 1) {
            EXPECT_EQ(std::count(set.begin(), set.end(), true), 1);
        }
    }
}

// Checks the name table of the buttons in one go: each name is pressed at frame 3 and must give
// its own bit.
TEST(Options, EveryButtonName) {
    const struct {
        const char* name;
        u16 mask;
    } rows[] = {{"c", 0x01},  {"b", 0x02},    {"a", 0x04},    {"start", 0x08},
                {"up", 0x10}, {"down", 0x20}, {"left", 0x40}, {"right", 0x80},
                {"z", 0x100}, {"y", 0x200},   {"x", 0x400}};
    std::string text;
    // Builds "c@3,b@3,a@3" and so on. The comma goes in front of an entry unless the text is still
    // empty, because a leading comma would be an empty entry.
    for (const auto& r : rows) text += std::string(text.empty() ? "" : ",") + r.name + "@3";
    const std::vector<Press> p = parse_presses(text);
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(p.size(), std::size(rows));
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].mask, rows[i].mask) << rows[i].name;
        EXPECT_EQ(p[i].frame, 3u) << rows[i].name;
    }
    // The presses are active at the same frame and their bits are combined: the eleven bits from
    // 0x01 to 0x400 make 0x7FF.
    EXPECT_EQ(press_mask(p, 3), 0x7FF);
}

// Widths over heights that a display has are accepted, up to the ends of the range; anything
// else, and what is no number at all, is refused.
TEST(Options, RenderAspectRange) {
    struct Case {
        const char* value;
        bool accepted;
    };
    // Both ends, 0.25 and 4, belong to the range. 0 and -1 are accepted outside it, yet being
    // negative is not enough: -inf is refused.
    const Case cases[] = {{"0", true},      {"-1", true},     {"0.25", true},
                          {"4", true},      {"1.3333", true}, {"0.2499", false},
                          {"4.001", false}, {"-inf", false},  {"-nan", false}};
    for (const Case& c : cases) {
        const Parsed p = parse({"--config", "g", "--render-aspect", c.value});
        EXPECT_EQ(p.result, c.accepted ? ParseResult::kRun : ParseResult::kUsageError) << c.value;
        // A refusal must say something and an accepted value must print nothing.
        EXPECT_EQ(p.err.empty(), c.accepted) << c.value;
    }
}

// Help wins over a bad scale before it, an unknown option after it and the absent config, and it
// prints to the output stream rather than the error stream.
TEST(Options, HelpAnywhereEndsWithTheUsageOnStandardOutput) {
    for (const auto& args : {std::vector<std::string>{"-h"},
                             std::vector<std::string>{"--scale", "0", "--help", "--bogus"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.result, ParseResult::kHelp);
        // rfind() with position 0 can match just at the start, so this is a "starts with" check
        // that does not search the whole text. The name "vesta" is the one parse() put in front.
        EXPECT_EQ(
            p.out.rfind("usage: vesta --config GAME.toml [options]\n\nRuns a recompiled title.", 0),
            0u);
        EXPECT_TRUE(p.err.empty());
    }
}

// Calls usage() directly with a path as program name: it is printed as given, not shortened to its
// last part.
TEST(Options, UsageText) {
    std::FILE* f = std::tmpfile();
    usage("/x/vesta", f);
    const std::string text = read_all(f);
    EXPECT_EQ(text.rfind("usage: /x/vesta --config GAME.toml [options]\n", 0), 0u);
    // "%%" of the format prints as one "%".
    EXPECT_NE(text.find("within 0.5% of the\n"), std::string::npos);
    EXPECT_NE(text.find("(60 Hz for a 59.94 Hz game: +0.1% speed, no repeats)"), std::string::npos);
    EXPECT_NE(text.find("  --hold-last-frame      show the last rendered frame"),
              std::string::npos);
    // These two options are parsed but deliberately absent from the help, so adding them to the
    // text fails here.
    EXPECT_EQ(text.find("--dump-flash"), std::string::npos);
    EXPECT_EQ(text.find("--screenshot-presented"), std::string::npos);
    const std::string last =
        "  --framebuffer-writeback  write rendered frames back into video memory\n";
    // Guards the subtraction below, which is unsigned and would wrap around for a text shorter
    // than the expected line.
    ASSERT_GE(text.size(), last.size());
    // The host's text ends with this line while no extension is registered; an extension's block
    // would come after it.
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(Options, PresentPathDefaultsFromTheEnvironment) {
    ::setenv("VESTA_PRESENT_PATH", "vulkan", 1);
    // The variable is looked up on each parse: the three calls in this one process see its
    // changes.
    const Parsed a = parse({"--config", "g"});
    ::setenv("VESTA_PRESENT_PATH", "metal", 1);
    // An unknown name in the environment is no error and leaves the path at 0.
    const Parsed b = parse({"--config", "g"});
    ::setenv("VESTA_PRESENT_PATH", "vulkan", 1);
    // The option replaces the environment even when its own value is unknown: the result is 0, not
    // the 1 that "vulkan" would give.
    const Parsed c = parse({"--config", "g", "--present-path", "other"});
    ::unsetenv("VESTA_PRESENT_PATH");
    // The checks wait until the variable is unset, so it does not leak into later tests.
    EXPECT_EQ(a.options.present_path, 1);
    EXPECT_EQ(b.options.present_path, 0);
    EXPECT_EQ(c.options.present_path, 0);
}

// Takes "--port-opt VALUE" as a pair, "--greedy" with a count past the end, and says no
// (negatively) to everything else.
class TestExtension : public Extension {
  public:
    const char* name() const override { return "test"; }
    void adjust_args(std::vector<std::string>&) override {}
    // Returns how many entries, counted from `i`, were consumed: 2 for an option with its value. A
    // negative answer stands for a refusal.
    int parse_arg(int i, int argc, char** argv) override {
        // Counts the questions, which lets a test show that the host's own options are not offered
        // to the extension.
        ++asked;
        const std::string a = argv[i];
        // The bound check makes a trailing --port-opt a refusal instead of reading past the last
        // argument.
        if (a == "--port-opt" && i + 1 < argc) {
            value = argv[i + 1];
            return 2;
        }
        if (a == "--greedy") return greedy;
        // A host that added this to its index would step backwards, perhaps forever, so it has to
        // be treated as a refusal.
        return -3;
    }
    void usage(std::FILE* out) override { std::fputs("Port options:\n  --port-opt V\n", out); }
    void on_start(System&) override {}
    void on_vblank(System&) override {}
    void on_frame(render::Frame&) override {}
    void on_stop(System&, const char*) override {}
    bool wants_overlay() override { return false; }

    int asked = 0;
    // Far more than the entries of the lists used here; one test raises it to the largest int.
    int greedy = 1000;
    std::string value;
};

// Registers one extension around each test. The global list holds a pointer to the member, so it
// must be taken out before the fixture is destroyed; TearDown runs even after a failed ASSERT. It
// removes the last entry, so a test must not leave another one behind it.
class OptionsWithExtension : public ::testing::Test {
  protected:
    void SetUp() override { extensions().push_back(&ext); }
    void TearDown() override { extensions().pop_back(); }
    TestExtension ext;
};

TEST_F(OptionsWithExtension, ConsumedPairsAreSkipped) {
    // The entry after the pair is parsed as an option again, even when it looks like a value.
    const Parsed p = parse({"--port-opt", "--max-frames", "--max-frames", "3", "--config", "g"});
    ASSERT_EQ(p.result, ParseResult::kRun) << p.err;
    // The extension's value may look like a host option; it is still consumed as a value.
    EXPECT_EQ(ext.value, "--max-frames");
    EXPECT_EQ(p.options.max_frames, 3u);
    // One question for --port-opt alone: --max-frames and --config were recognised by the host
    // without asking.
    EXPECT_EQ(ext.asked, 1);
}

TEST_F(OptionsWithExtension, NegativeAnswersAreRefusalsAndCountsStopAtTheEnd) {
    const Parsed refused = parse({"--config", "g", "--nope"});
    EXPECT_EQ(refused.result, ParseResult::kUsageError);
    EXPECT_EQ(refused.err.rfind("unknown option: --nope\n\n", 0), 0u);
    // The extension's block follows the host's usage text.
    EXPECT_NE(refused.err.find("memory\nPort options:\n  --port-opt V\n"), std::string::npos);

    // --greedy sits at index 3 of 6 and claims 1000 entries, so x and y are swallowed without an
    // "unknown option".
    const Parsed greedy = parse({"--config", "g", "--greedy", "x", "y"});
    EXPECT_EQ(greedy.result, ParseResult::kRun);
    EXPECT_EQ(greedy.options.config, "g");
    // As many as an int holds: the index must not run past the end (nor overflow).
    ext.greedy = INT_MAX;
    // --greedy is at index 1, and 1 + INT_MAX does not fit an int. It also swallows the --config
    // after it, which is why the parse ends with the config error.
    const Parsed most = parse({"--greedy", "--config", "g"});
    EXPECT_EQ(most.result, ParseResult::kUsageError);
    EXPECT_EQ(most.err, "--config is required\n");
}

// Rewrites the command line as told by its first option.
class Rewriter : public TestExtension {
  public:
    // The size is tested again in each line, because an earlier line may have emptied or shortened
    // the list.
    void adjust_args(std::vector<std::string>& args) override {
        if (args.size() > 1 && args[1] == "--drop-all") args.clear();
        // Removes the program name together with the option, leaving a list that starts with
        // --config.
        if (args.size() > 1 && args[1] == "--drop-name") args.erase(args.begin(), args.begin() + 2);
        // The braces copy args[0] before the assignment replaces the old contents.
        if (args.size() > 1 && args[1] == "--settings") args = {args[0], "--config", "s.toml"};
    }
};

// Whatever an extension does to the list, the result must start with the original program name,
// even if the list came back empty.
TEST(Options, RewrittenArgumentsKeepTheProgramName) {
    Rewriter ext;
    // The list points to a local object, so the pop at the end must be reached; the checks in
    // between are EXPECTs, which do not leave the test early.
    extensions().push_back(&ext);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rewritten;
    };
    const Case cases[] = {
        {{"/bin/vesta", "--drop-all", "--config", "g"}, {"/bin/vesta"}},
        {{"/bin/vesta", "--drop-name", "--config", "g"}, {"/bin/vesta", "--config", "g"}},
        {{"/bin/vesta", "--settings"}, {"/bin/vesta", "--config", "s.toml"}},
        {{"/bin/vesta", "--config", "g"}, {"/bin/vesta", "--config", "g"}},
    };
    // Copied per row, as argv needs writable characters and the table is const.
    for (Case c : cases) {
        std::vector<char*> argv;
        for (std::string& a : c.args) argv.push_back(a.data());
        EXPECT_EQ(rewrite_args(static_cast<int>(argv.size()), argv.data()), c.rewritten)
            << c.args[1];
    }
    extensions().pop_back();
}

TEST(Options, Presses) {
    // Four of the six entries survive, in their order. "start@" has an empty number and means
    // frame 0, "zz" is no button, and "x" is a button but has no '@'.
    const std::vector<Press> p = parse_presses("a@100,start@,zz@5,b@0x20,x,right@7");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].frame, 100u);
    EXPECT_EQ(p[0].mask, 0x04);
    EXPECT_EQ(p[1].frame, 0u);
    EXPECT_EQ(p[1].mask, 0x08);
    EXPECT_EQ(p[2].frame, 32u);
    EXPECT_EQ(p[2].mask, 0x02);
    EXPECT_EQ(p[3].frame, 7u);
    EXPECT_EQ(p[3].mask, 0x80);
    EXPECT_TRUE(parse_presses("").empty());
    EXPECT_TRUE(parse_presses("A@1,Start@2").empty());  // names are case-sensitive

    // A press is held for 8 frames: start covers 10 to 17 and a covers 12 to 19. Both are down
    // from 12, giving 0x08 | 0x04 = 0x0C; from 18 just a is left, and at 20 nothing.
    const std::vector<Press> start = parse_presses("start@10,a@12");
    struct Row {
        u64 frame;
        u16 mask;
    };
    const Row rows[] = {{9, 0},     {10, 0x08}, {11, 0x08}, {12, 0x0C}, {17, 0x0C},
                        {18, 0x04}, {19, 0x04}, {20, 0},    {1000, 0}};
    for (const Row& r : rows) EXPECT_EQ(press_mask(start, r.frame), r.mask) << r.frame;
    // At the largest frame number, adding 8 would wrap around to 7; the press must still be seen
    // at its own frame.
    EXPECT_EQ(press_mask(parse_presses("c@0xFFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFull), 0x01);
}

TEST(Options, NumberListsAndRanges) {
    // The prefix selects the base: 0x10 is 16 and 010 is octal 8.
    EXPECT_EQ(parse_number_list("1,0x10,010"), (std::vector<u64>{1, 16, 8}));
    // An empty first entry ends the list at once, so the 3 is not reached.
    EXPECT_EQ(parse_number_list(",3"), std::vector<u64>{});
    // The number read so far is kept, and the list ends at the first character that is neither
    // part of it nor a comma.
    EXPECT_EQ(parse_number_list("3x4"), std::vector<u64>{3});

    const DumpRange d = parse_dump_range("0x8c010000:64");
    EXPECT_EQ(d.addr, 0x8c010000u);
    EXPECT_EQ(d.len, 64u);
    // Without a colon the same number serves as address and as length.
    const DumpRange same = parse_dump_range("0x20");
    EXPECT_EQ(same.addr, 0x20u);
    EXPECT_EQ(same.len, 0x20u);

    const LogRange a = parse_write_log_range("100:5");
    EXPECT_EQ(a.first, 100u);
    EXPECT_EQ(a.count, 5u);
    // Here an absent second part gives 0, unlike the dump range above, which repeats the first
    // number.
    const LogRange b = parse_write_log_range("100");
    EXPECT_EQ(b.first, 100u);
    EXPECT_EQ(b.count, 0u);
}

// A second is 200,000,000 cycles. 92,233,720,368 seconds is the longest time whose product fits 64
// bits; one second more must give the maximum instead of wrapping to a short limit.
TEST(Options, TimeLimitSaturates) {
    EXPECT_EQ(seconds_to_cycles(0), 0u);
    EXPECT_EQ(seconds_to_cycles(2), 400'000'000u);
    EXPECT_EQ(seconds_to_cycles(92'233'720'368ull), 92'233'720'368ull * 200'000'000ull);
    EXPECT_EQ(seconds_to_cycles(92'233'720'369ull), UINT64_MAX);
    EXPECT_EQ(seconds_to_cycles(UINT64_MAX), UINT64_MAX);
}

TEST(Options, EnvironmentSwitches) {
    struct Case {
        const char* value;  // null: unset
        bool set;
        bool on;
    };
    // Being set and being on are different: an empty value, "0" and "00" are set but off, while
    // "1" and "yes" are on.
    const Case cases[] = {{nullptr, false, false}, {"", true, false}, {"0", true, false},
                          {"00", true, false},     {"1", true, true}, {"yes", true, true}};
    for (const Case& c : cases) {
        // setenv() needs a real string, so the null row removes the variable instead.
        if (c.value)
            ::setenv("VESTA_TEST_SWITCH", c.value, 1);
        else
            ::unsetenv("VESTA_TEST_SWITCH");
        EXPECT_EQ(env_set("VESTA_TEST_SWITCH"), c.set) << (c.value ? c.value : "unset");
        EXPECT_EQ(env_on("VESTA_TEST_SWITCH"), c.on) << (c.value ? c.value : "unset");
    }
    ::unsetenv("VESTA_TEST_SWITCH");
}

}  // namespace
}  // namespace vesta::host
