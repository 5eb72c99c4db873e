#pragma once
// The host application's command line: the option table with its defaults, the usage text,
// the value forms that need more than one conversion, and the environment switches.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::host {

// The console pad's buttons that --press names, with their bits in the controller's button
// word (active low there; these are the pressed bits).
struct ButtonName {
    const char* name;
    u16 mask;
};
extern const ButtonName kNames[11];

// One scripted press: the buttons of `mask` held for kPressFrames guest frames from `frame`.
struct Press {
    u64 frame;
    u16 mask;
};
inline constexpr u64 kPressFrames = 8;

struct Options {
    std::string config;
    bool window = false;
    u32 scale = 1;
    float render_aspect = 0;  // 0 or less: 4:3
    bool fullscreen = false;
    bool interpolate = false;
    bool interpolate_auto = false;
    bool sync_display = false;
    bool fps = false;
    int present_path = 0;  // 1 vulkan, 2 dxgi, 0 the default
    int present_mode = 0;  // 0 vsync (fifo), 1 mailbox, 2 immediate
    std::string bindings;
    bool bindings_chosen = false;
    std::string disc;
    std::string vmu;
    bool no_create_vmu = false;
    std::vector<std::string> mods;
    int rumble = 100;
    int volume = 100;
    bool soft_clip = false;
    std::string texture_pack;
    std::string dump_textures;
    std::string flash;
    std::string dump_flash;
    bool unthrottled = false;
    u64 hide_until_frame = 0;
    u64 unthrottled_until_frame = 0;
    bool show_when = false;  // an ADDR:VALUE was given
    u32 show_when_addr = 0;
    u32 show_when_value = 0;
    bool audio = false;
    bool no_audio = false;
    u64 max_frames = 0;
    u64 max_seconds = 0;
    bool stop_on_ta = false;
    u64 rtc_seed = 0;
    std::string press;
    std::string report;
    std::string suggest_config;
    std::string dump_ta;
    u64 dump_ta_frame = 0;
    u64 dump_ta_at_frame = 0;
    u32 dump_ta_count = 1;
    std::string dump_vram;
    std::string dump_aram;
    std::string dump;  // ADDR:LEN, taken apart by parse_dump_range
    std::set<u64> screenshot_at;
    bool screenshot_presented = false;
    u64 capture_at = 0;
    bool hold_last_frame = false;
    std::string wav;
    u64 sample = 0;
    std::string sample_file;
    std::string profile;
    u32 profile_interval = 1000;
    std::string write_hash;
    std::string write_log;
    std::string write_log_range;  // F:N
    bool mask_segment = false;
    bool interpret = false;
    bool replay = false;
    bool replay_self_check = false;
    std::vector<u32> replay_only;
    bool validation = false;
    bool framebuffer_writeback = false;

    // Derived once parsing is done.
    bool sound = false;          // --audio or --window, and not --no-audio
    bool replay_wanted = false;  // --replay or --replay-self-check
};

enum class ParseResult { kRun, kHelp, kUsageError };

// The command line as the registered extensions leave it (each one's adjust_args in turn); the
// program name always stays first, even when an extension removed it or emptied the list.
std::vector<std::string> rewrite_args(int argc, char** argv);

// Reads argv[1..argc) into `options` (which holds the defaults); messages and the usage text
// go to `out` (--help) and `err`. Registered extensions are offered unknown options.
ParseResult parse_options(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err);

// The usage text with `program` in its first line, then each registered extension's block.
void usage(const char* program, std::FILE* out);

// The value forms of the table.
std::vector<Press> parse_presses(const std::string& text);
// Numbers (base 0) one after another, a single comma skipped between two; stops at the end or
// where no number starts.
std::vector<u64> parse_number_list(const std::string& text);
struct DumpRange {
    u32 addr = 0;
    u32 len = 0;
};
DumpRange parse_dump_range(const std::string& text);
struct LogRange {
    u64 first = 0;
    u64 count = 0;  // 0: the default window of 1,000,000 stores
};
LogRange parse_write_log_range(const std::string& text);

// The pressed bits of every press active at guest frame `frame`.
u16 press_mask(const std::vector<Press>& presses, u64 frame);

// `seconds` of guest time in SH-4 cycles, saturating instead of wrapping.
u64 seconds_to_cycles(u64 seconds);

// Environment switches: set when present with any value, on when also its first character is
// neither missing nor '0'.
bool env_set(const char* name);
bool env_on(const char* name);

}  // namespace vesta::host
