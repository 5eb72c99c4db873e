/*
 * Turns command-line text into a filled Options and converts the compact values that some options
 * carry. rewrite_args builds an argument list that the registered extensions have edited.
 * parse_options walks an argv, looks each entry up in one table and runs that row's setter; what
 * the table does not take is tested for help, then offered to the extensions, and is otherwise an
 * error. Checks on the finished values and the derived flags come after the loop, so they do not
 * depend on option order. Presses, the dump range and the write-log range stay in Options as text,
 * with separate functions here to convert them.
 */
#include "host/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "portkit/extension.h"

namespace vesta::host {

// Each button has a bit of its own, so press_mask can OR several together: a with start is 0x04 |
// 0x08 = 0x0C. parse_presses compares names exactly, so only lower case matches.
const ButtonName kNames[11] = {
    {"c", 0x01},    {"b", 0x02},     {"a", 0x04},  {"start", 0x08}, {"up", 0x10}, {"down", 0x20},
    {"left", 0x40}, {"right", 0x80}, {"z", 0x100}, {"y", 0x200},    {"x", 0x400},
};

namespace {

// "%s" is the program's name; the text is a format, so "%%" prints as "%".
constexpr const char kUsage[] = R"usage(usage: %s --config GAME.toml [options]

Runs a recompiled title. Without --window it runs headless and prints a report, which is
usually the faster way to find out what happened.

Required:
  --config FILE          the game's TOML (games/<id>/<id>.toml)

Playing:
  --window               open a window and play; implies sound
  --scale N              draw at N times the guest's 640x480 (1 to 8, default 1)
  --render-aspect A      render target shape for anamorphic widescreen (e.g. 1.7778)
  --fullscreen           start fullscreen (Alt+Enter toggles)
  --interpolate          draw a blended frame between two game frames (needs a display
                         above 60 Hz to be seen; docs/INTERPOLATION.md in portkit)
  --interpolate-auto     the same, only when the window's display is above 60 Hz
  --sync-display         pace at the display's rate when it is within 0.5%% of the
                         game's (60 Hz for a 59.94 Hz game: +0.1%% speed, no repeats)
  --fps                  start with the on-screen frame-rate counter showing
  --present-path P       vulkan (default) or dxgi (Windows: flip model, lower latency)
  --present-mode M       vsync (default), mailbox or immediate. The default paces the
                         whole run to the panel, so --unthrottled with a window measures
                         the refresh rate rather than the emulator.
  --bindings FILE        controller bindings; the default is one file per user, shared
                         by every title. F1 (or a pad's select button) opens the screen
                         that edits them, and writes them back here.
  --disc FILE            the disc image (.gdi, .cue or .chd) instead of the config's
                         [disc] image. Without an extracted [binary] path the boot
                         file is read off this disc and checked against
                         [disc] sha1_1st_read.
  --vmu FILE             a 128 KB memory-card image; writes are saved back to it.
  --mod DIR              serve DIR's files in place of the disc's (repeatable; the first
                         --mod providing a file wins; portkit docs/MODS.md)
  --rumble N             controller rumble strength, 0 (off) to 100 percent (default)
  --volume N             master volume, 0 to 100 percent (default 100)
  --soft-clip            round loud peaks off instead of the console's hard clipping
  --texture-pack DIR     replace textures with DIR/**/*_<hash>.png (with --window;
                         portkit docs/TEXTURE-PACKS.md)
  --dump-textures DIR    write each distinct texture once as DIR/<w>x<h>_<fmt>_<hash>.png
  --flash FILE           a 128 KB console flash image; without it one is synthesised
                         Created, blank and formatted, if the path does not exist. A file
                         that is not a card is refused, never overwritten.
  --no-create-vmu        fail instead of creating a missing card
  --unthrottled          run as fast as the host can rather than at the guest's clock
  --hide-until-frame N   keep the window unmapped until guest frame N (a launcher can
                         hide the boot logos and reveal the game when it is ready)
  --unthrottled-until-frame N  run unthrottled until guest frame N, then pace normally
  --show-when ADDR:VALUE  reveal the hidden window when that guest word appears
  --hold-last-frame      show the last rendered frame while the guest displays a buffer the
                         renderer never drew into (instead of black video memory)
  --no-audio / --audio   force sound off, or on for a headless run

In the window: arrow keys are the d-pad, Z X A S are A B X Y, return is start, Q and W
are the triggers, F10 toggles the frame-rate counter, F11 captures the frame, F12 writes
a screenshot, escape quits.

How long to run:
  --max-frames N         stop after N guest frames. Without it, and without
                         --max-seconds or --stop-on-ta, the run continues until you quit
                         or it faults.
  --max-seconds S        stop after S seconds of guest time
  --stop-on-ta           stop at the first display-list write

Reproducing a run:
  --rtc-seed N           fix the console clock so two runs do the same thing
  --press B@F[,B@F...]   hold a button for 8 frames from frame F (a b c x y z start
                         up down left right), to get past screens that wait for input

Reporting what happened:
  --report FILE          write the end-of-run report to a file as well as stdout
  --suggest-config FILE  write the TOML this run earned: the call targets discovery
                         never reached, and the regions the program copied and ran
                         elsewhere. Paste into the game's config and rebuild.
  --dump-ta FILE         capture a render's display list; without --dump-ta-frame or
                         --dump-ta-at-frame it writes the first 64 as FILE.000, .001, ...
  --dump-ta-frame N      capture the Nth render only
  --dump-ta-at-frame N   capture the first render at or after guest frame N
  --dump-ta-count K      with --dump-ta-at-frame: K consecutive renders, FILE.000...
  --dump-vram FILE       video memory and the PVR registers from the same instant
  --dump-aram FILE       the 2 MB of sound RAM at the stop
  --dump FILE            a memory range at the stop
  --screenshot-at N[,N]  write a screenshot at each listed presented frame (F12)
  --capture-at N         write a full frame capture at the Nth (F11 by hand)
  --wav FILE             record the audio as 16-bit stereo 44.1 kHz
  --sample N             sample the CPU every N cycles (--sample-file FILE)
  --profile FILE         sample the game thread's host call stacks (~1 kHz) into FILE;
                         tools/profile.py names them (--profile-interval US)

Finding where two runs diverged (docs/differential-harness.md):
  --write-hash FILE      a rolling hash of every guest write, one line per frame
  --write-log FILE       every store in a window of the write sequence, with call sites
  --write-log-range F:N  which window: N stores from the Fth
  --mask-segment         ignore pointer segment bits when hashing and logging

Development build only:
  --interpret            run everything through the interpreter
  --replay               check each translated call against the interpreter
  --replay-self-check    check the replay harness against itself
  --replay-only ADDR     restrict the replay check to one function
  --validation           turn on Vulkan validation layers
  --framebuffer-writeback  write rendered frames back into video memory
)usage";

// Numbers are read as far as they convert, without error checks: base 0 takes the base from
// the prefix, and text that is no number reads 0.
u64 number(const char* text) {
    // "0x10" reads 16, "010" reads 8 as octal, and a value too large for 64 bits reads UINT64_MAX.
    // Reading stops at the first character that does not fit, so "12:34" gives 12;
    // parse_write_log_range relies on that.
    return std::strtoull(text, nullptr, 0);
}
// Clamps while the value is still 64 bits wide. A plain cast would turn 4294967297 into 1, which
// --scale would then accept; here it becomes UINT32_MAX.
u32 number32(const char* text) {
    return static_cast<u32>(std::min<u64>(number(text), UINT32_MAX));
}
// A decimal percentage with its sign, clamped to 0..100.
int percent(const char* text) {
    // Base 10 is fixed here, unlike in number, so "0x50" stops at the x and reads 0. The clamp
    // works on the long before the narrowing to int: -5 gives 0, 250 gives 100, and text without a
    // number gives 0.
    const long v = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, 0, 100));
}

// The render aspect is a width / height: 0 or less asks for 4:3, a positive value must be one
// a display can have.
constexpr double kAspectMin = 0.25;
// The message in parse_options prints this limit without decimals, so a fractional maximum would
// be shown rounded unless that format changes too.
constexpr double kAspectMax = 4.0;
// strtof accepts "nan" and "inf", so finiteness is tested first; without it, negative infinity
// would pass as a request for 4:3. Both limits are inclusive: 1.7778 and 4 pass, 0.1 and 5 are
// refused.
bool aspect_ok(double a) {
    return std::isfinite(a) && (a <= 0 || (a >= kAspectMin && a <= kAspectMax));
}

// One command-line option. parse_options hands apply a null v when value is false, so a setter
// that reads v must sit in a row marked true. The setters must stay free of captures, because only
// such lambdas convert to this plain function pointer.
struct Row {
    const char* name;
    bool value;  // takes the next entry
    // False: the value is refused (the row has printed why).
    bool (*apply)(Options& o, const char* v, std::FILE* err);
};

// Wraps a setter that cannot fail.
#define SET(body)                                       \
    [](Options& o, const char* v, std::FILE*) -> bool { \
        (void)v;                                        \
        body;                                           \
        return true;                                    \
    }

// When an option is repeated, a plain assignment lets the last one win, while --mod and
// --screenshot-at add to what is already there, and --replay-only clears its list first. In a SET
// body a comma may appear only inside parentheses, since braces do not stop the preprocessor from
// splitting the macro argument there.
const Row kRows[] = {
    {"--config", true, SET(o.config = v)},
    {"--window", false, SET(o.window = true)},
    // Saturated, so that no huge value wraps into the accepted range.
    {"--scale", true, SET(o.scale = number32(v))},
    {"--render-aspect", true, SET(o.render_aspect = std::strtof(v, nullptr))},
    {"--fullscreen", false, SET(o.fullscreen = true)},
    {"--interpolate", false, SET(o.interpolate = true)},
    {"--interpolate-auto", false, SET(o.interpolate_auto = true)},
    {"--sync-display", false, SET(o.sync_display = true)},
    {"--fps", false, SET(o.fps = true)},
    {"--present-path", true,
     SET(o.present_path = std::strcmp(v, "vulkan") == 0 ? 1
                          : std::strcmp(v, "dxgi") == 0 ? 2
                                                        : 0)},
    {"--present-mode", true,
     [](Options& o, const char* v, std::FILE* err) -> bool {
         // Written out instead of using SET because this setter can refuse its value. fifo is
         // accepted as a second name for vsync.
         if (std::strcmp(v, "vsync") == 0 || std::strcmp(v, "fifo") == 0)
             o.present_mode = 0;
         else if (std::strcmp(v, "mailbox") == 0)
             o.present_mode = 1;
         else if (std::strcmp(v, "immediate") == 0)
             o.present_mode = 2;
         else {
             std::fprintf(err, "unknown present mode %s: vsync, mailbox or immediate\n", v);
             return false;
         }
         return true;
     }},
    {"--bindings", true, SET(o.bindings = v; o.bindings_chosen = true)},
    {"--disc", true, SET(o.disc = v)},
    {"--vmu", true, SET(o.vmu = v)},
    {"--no-create-vmu", false, SET(o.no_create_vmu = true)},
    {"--mod", true, SET(o.mods.emplace_back(v))},
    {"--rumble", true, SET(o.rumble = percent(v))},
    {"--volume", true, SET(o.volume = percent(v))},
    {"--soft-clip", false, SET(o.soft_clip = true)},
    {"--texture-pack", true, SET(o.texture_pack = v)},
    {"--dump-textures", true, SET(o.dump_textures = v)},
    {"--flash", true, SET(o.flash = v)},
    {"--dump-flash", true, SET(o.dump_flash = v)},
    {"--unthrottled", false, SET(o.unthrottled = true)},
    {"--hide-until-frame", true, SET(o.hide_until_frame = number(v))},
    {"--unthrottled-until-frame", true, SET(o.unthrottled_until_frame = number(v))},
    {"--show-when", true, SET(if (const char* colon = std::strchr(v, ':')) {
         // Splits at the first colon: "0x8C010000:1" gives that address and the value 1. The
         // separate show_when flag is needed because 0 is a possible address and a possible value.
         // Both casts keep the low 32 bits rather than saturating as number32 does.
         o.show_when = true;
         o.show_when_addr = static_cast<u32>(number(std::string(v, colon).c_str()));
         o.show_when_value = static_cast<u32>(number(colon + 1));
     })},
    {"--audio", false, SET(o.audio = true)},
    {"--no-audio", false, SET(o.no_audio = true)},
    {"--max-frames", true, SET(o.max_frames = number(v))},
    {"--max-seconds", true, SET(o.max_seconds = number(v))},
    {"--stop-on-ta", false, SET(o.stop_on_ta = true)},
    {"--rtc-seed", true, SET(o.rtc_seed = number(v))},
    {"--press", true, SET(o.press = v)},
    {"--report", true, SET(o.report = v)},
    {"--suggest-config", true, SET(o.suggest_config = v)},
    {"--dump-ta", true, SET(o.dump_ta = v)},
    {"--dump-ta-frame", true, SET(o.dump_ta_frame = number(v))},
    {"--dump-ta-at-frame", true, SET(o.dump_ta_at_frame = number(v))},
    {"--dump-ta-count", true, SET(o.dump_ta_count = number32(v))},
    {"--dump-vram", true, SET(o.dump_vram = v)},
    {"--dump-aram", true, SET(o.dump_aram = v)},
    {"--dump", true, SET(o.dump = v)},
    {"--screenshot-at", true,
     SET(for (u64 n
              : parse_number_list(v)) o.screenshot_at.insert(n))},
    {"--screenshot-presented", false, SET(o.screenshot_presented = true)},
    {"--capture-at", true, SET(o.capture_at = number(v))},
    {"--hold-last-frame", false, SET(o.hold_last_frame = true)},
    {"--wav", true, SET(o.wav = v)},
    {"--sample", true, SET(o.sample = number(v))},
    {"--sample-file", true, SET(o.sample_file = v)},
    {"--profile", true, SET(o.profile = v)},
    {"--profile-interval", true, SET(o.profile_interval = number32(v))},
    {"--write-hash", true, SET(o.write_hash = v)},
    {"--write-log", true, SET(o.write_log = v)},
    {"--write-log-range", true, SET(o.write_log_range = v)},
    {"--mask-segment", false, SET(o.mask_segment = true)},
    {"--interpret", false, SET(o.interpret = true)},
    {"--replay", false, SET(o.replay = true)},
    {"--replay-self-check", false, SET(o.replay_self_check = true)},
    {"--replay-only", true,
     SET(o.replay_only.clear();
         for (u64 n
              : parse_number_list(v)) o.replay_only.push_back(static_cast<u32>(n)))},
    {"--validation", false, SET(o.validation = true)},
    {"--framebuffer-writeback", false, SET(o.framebuffer_writeback = true)},
};

#undef SET

// Compares whole names, case included, so neither an abbreviation nor a joined form such as
// "--scale=2" matches. The pointer refers into the static table and stays valid; null means the
// entry is no table option.
const Row* find_row(const char* arg) {
    for (const Row& r : kRows)
        if (std::strcmp(r.name, arg) == 0) return &r;
    return nullptr;
}

}  // namespace

void usage(const char* program, std::FILE* out) {
    // kUsage must keep %s as its only conversion, since program is the only argument passed for
    // it.
    std::fprintf(out, kUsage, program);
    for (Extension* e : extensions()) e->usage(out);
}

std::vector<std::string> rewrite_args(int argc, char** argv) {
    // Copied before the extensions run, so the name survives whatever they do to the list. An argc
    // of 0 or a null argv[0] falls back to "vesta".
    const std::string program = argc > 0 && argv[0] ? argv[0] : "vesta";
    std::vector<std::string> args(argv, argv + std::max(argc, 0));
    for (Extension* e : extensions()) e->adjust_args(args);
    // parse_options starts reading at index 1, so a list without the name would lose its first
    // option. If an extension leaves only "--window", this makes it "vesta", "--window". An entry
    // that has replaced the name is kept and moves to index 1, where it is read as an argument.
    if (args.empty() || args[0] != program) args.insert(args.begin(), program);
    return args;
}

// Stops at the first problem. After kHelp or kUsageError, o may be partly filled and its derived
// flags have not been computed, so its contents are complete only after kRun. Fields whose option
// is absent keep what the caller passed in, apart from present_path, which the environment can
// also set.
ParseResult parse_options(int argc, char** argv, Options& o, std::FILE* out, std::FILE* err) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "vesta";
    // Read before the loop so that --present-path on the command line overrides the variable. A
    // value other than the two names, an empty one included, sets 0, the default path.
    if (const char* path = std::getenv("VESTA_PRESENT_PATH"))
        o.present_path = std::strcmp(path, "vulkan") == 0 ? 1
                         : std::strcmp(path, "dxgi") == 0 ? 2
                                                          : 0;
    // The loop has no increment of its own because one step may consume one entry, two, or as many
    // as an extension claims.
    for (int i = 1; i < argc;) {
        const char* arg = argv[i];
        // A trailing "--scale" therefore falls through to the extensions and, if none takes it,
        // ends as an unknown option.
        const Row* row = find_row(arg);
        // A value option as the last entry has no value: it is not recognised at all.
        if (row && (!row->value || i + 1 < argc)) {
            if (!row->apply(o, row->value ? argv[i + 1] : nullptr, err))
                return ParseResult::kUsageError;
            // The entry after a value option is consumed whatever it looks like: "--report --fps"
            // stores "--fps" as the report file and leaves the counter off.
            i += row->value ? 2 : 1;
            continue;
        }
        // Help is acted on where it stands in the list. An unknown option before it still fails
        // first, but "--scale 9 --help" prints the help, because the range check runs only after
        // the loop. Standing ahead of the extension loop, it also keeps extensions from claiming
        // -h.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            usage(program, out);
            return ParseResult::kHelp;
        }
        // Counts the entries an extension consumed, the option itself included, so an option with
        // one value has to report 2. The first extension to return a positive count ends the
        // search; zero or less means it declined.
        int taken = 0;
        for (Extension* e : extensions()) {
            taken = e->parse_arg(i, argc, argv);
            if (taken > 0) break;
        }
        if (taken <= 0) {
            std::fprintf(err, "unknown option: %s\n\n", arg);
            usage(program, err);
            return ParseResult::kUsageError;
        }
        // An extension cannot consume entries that are not there.
        i += std::min(taken, argc - i);
    }
    // An explicitly empty value counts as missing too.
    if (o.config.empty()) {
        std::fprintf(err, "--config is required\n");
        return ParseResult::kUsageError;
    }
    // Also catches text that is no number, which reads 0, and "-1", which strtoull wraps to a huge
    // value that number32 saturates to UINT32_MAX.
    if (o.scale < 1 || o.scale > 8) {
        std::fprintf(err, "--scale must be 1 to 8\n");
        return ParseResult::kUsageError;
    }
    // Text that is no number was read as 0 and so passes as 4:3. Both limits are exact in float,
    // so "0.25" and "4" are accepted after the widening to double.
    if (!aspect_ok(o.render_aspect)) {
        std::fprintf(err,
                     "--render-aspect must be a width / height from %.2f to %.0f (0 for 4:3)\n",
                     kAspectMin, kAspectMax);
        return ParseResult::kUsageError;
    }
    // Computed from the finished flags so that --no-audio wins wherever it stands: "--no-audio
    // --window --audio" is silent. A headless run has sound only with --audio.
    o.sound = !o.no_audio && (o.audio || o.window);
    o.replay_wanted = o.replay || o.replay_self_check;
    return ParseResult::kRun;
}

// "start@100,a@0x80" gives frame 100 with mask 0x08 and frame 128 with mask 0x04, in the order
// written. Pieces without an @ or with an unknown name are dropped without a message, and spaces
// are not trimmed, so " a@5" matches no button.
std::vector<Press> parse_presses(const std::string& text) {
    std::vector<Press> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, npos is passed on as the length, which substr takes as
        // everything up to the end.
        const std::string piece =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::size_t at = piece.find('@');
        if (at != std::string::npos) {
            const std::string name = piece.substr(0, at);
            for (const ButtonName& b : kNames)
                if (name == b.name) {
                    // With nothing after the @, number reads 0, so "a@" is a press from the first
                    // frame.
                    out.push_back({number(piece.c_str() + at + 1), b.mask});
                    break;
                }
        }
        // Tested only after the piece has been handled, so the last piece, or a single one without
        // commas, still counts.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// "10,0x20" gives 10 and 32. Since strtoull skips leading white space, "10 20" gives two numbers
// as well. In "1,2,,3" only one comma is skipped after the 2, so the list ends there with 1 and 2.
std::vector<u64> parse_number_list(const std::string& text) {
    std::vector<u64> out;
    const char* p = text.c_str();
    for (;;) {
        char* end = nullptr;
        const u64 v = std::strtoull(p, &end, 0);
        // An unmoved end pointer means nothing was converted, at the end of the text or at a
        // character that starts no number. Each pass that goes on has advanced p, so the loop
        // terminates.
        if (end == p) break;
        out.push_back(v);
        p = end;
        if (*p == ',') ++p;
    }
    return out;
}

DumpRange parse_dump_range(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        const u32 v = static_cast<u32>(number(text.c_str()));
        return {v, v};
    }
    // "0x8C010000:0x100" gives that address and a length of 256. The casts keep the low 32 bits,
    // so a length of 0x100000010 becomes 0x10.
    return {static_cast<u32>(number(text.substr(0, colon).c_str())),
            static_cast<u32>(number(text.c_str() + colon + 1))};
}

// "5000:200" gives first 5000 and count 200. The first number needs no substring because its
// conversion stops at the colon. For "5000" alone, count keeps its 0, which selects the default
// window.
LogRange parse_write_log_range(const std::string& text) {
    LogRange r;
    r.first = number(text.c_str());
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) r.count = number(text.c_str() + colon + 1);
    return r;
}

// A press from frame 100 is held through 107, where the difference is 7, and released at 108.
// Testing p.frame <= frame first keeps the unsigned subtraction from wrapping for presses still to
// come, and subtracting instead of adding kPressFrames avoids overflow for very late frames.
// Overlapping presses combine.
u16 press_mask(const std::vector<Press>& presses, u64 frame) {
    u16 mask = 0;
    for (const Press& p : presses)
        if (p.frame <= frame && frame - p.frame < kPressFrames) mask |= p.mask;
    return mask;
}

u64 seconds_to_cycles(u64 seconds) {
    // The k is the constant prefix: the value is in hertz, 200 million cycles per second, so 10
    // seconds give 2,000,000,000. The division finds the largest count that still fits,
    // 92,233,720,368 seconds, before the multiplication could wrap.
    constexpr u64 kHz = 200'000'000;
    return seconds > UINT64_MAX / kHz ? UINT64_MAX : seconds * kHz;
}

// Looks at presence only, so a variable holding "0" or nothing still counts as set; env_on is the
// test that reads the value.
bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// Only the first character decides: "01" is off, while "false" and "no" are on. The null test must
// come first, since getenv returns null for an absent variable.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

}  // namespace vesta::host
