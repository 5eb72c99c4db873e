/*
 * Merges saved settings, the command line and the port's defaults into one set of host options,
 * then steers picture width, HUD correction and 2D sharpening while the game runs. adjust_args has
 * to come first: it loads the settings and appends options to the argument list that parse_arg
 * later walks one entry at a time. on_start reads the settings that parse_arg may still have
 * changed. From then on on_vblank decides the aspect and on_frame applies it to each picture, with
 * g_aspect_now as the link between them. on_stop prints the totals and saves the settings when
 * that is called for.
 */
#include "portkit/core.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "portkit/settings.h"
#include "portkit/sharp_2d.h"
#include "render/vk/presenter.h"

namespace portkit {

namespace fs = std::filesystem;

// The aspect in force. adjust_args sets the first value, on_vblank moves it once a new target has
// settled, and on_frame reads it; a value not above kAspectWider is treated as plain 4:3.
constinit float g_aspect_now = kAspect4x3;
// Zero means no fixed aspect. A positive value, taken from --aspect W:H, beats the window's own
// proportions in on_vblank.
constinit float g_fixed_aspect = 0;

namespace {

// A new target is noted on one vblank and must then hold for this many more, so a window being
// dragged does not change the view at every step.
constexpr u32 kStableVblanks = 15;

// This is a printf format: usage() fills the one %s with the settings path, so a literal percent
// sign added here must be doubled.
constexpr const char* kUsage = R"(
portkit:
  --aspect W:H           4:3 (original), 16:9, 21:9 or 32:9: a wider view, not
                         a stretch (ports with widescreen support), fixed for
                         this run (clamped to the port's maximum); `expanded`
                         follows the window
  --widescreen / --no-widescreen  shorthand for --aspect 16:9 / 4:3
  --fit MODE             letterbox, crop or stretch (default crop: no bars)
  --set KEY=VALUE        override one setting for this run
  --save-settings        keep this run's overrides
  --settings FILE        settings file (default: %s)
  --launcher             open the launcher window first (the default
                         when started with no arguments)
  --no-launcher          skip it (also PORTKIT_NO_LAUNCHER=1)
  --launcher-screenshot FILE.png  write the frontend's screens as PNGs, exit
  --launcher-screen NAME launcher, or settings/TAB (general, controls,
                         graphics, sound, mods)
  In a window, Escape or a pad's Select/Back opens the settings panel over
  the running game; PORTKIT_NO_OVERLAY=1 turns that off.
  --launcher-size WxH    launcher window size (default 1280x720)
  Settings rumble=0..100, volume=0..100 and mods=a,b add --rumble,
  --volume and --mod
  <settings dir>/mods/<name> (first wins).
  Settings texture_pack=DIR|off and dump_textures=true add --texture-pack
  and --dump-textures (default pack: <settings dir>/textures if present).
  Started with no arguments, the launcher opens; Start Game plays in a
  window with the saved settings (disc, scale, memory card).
)";

// The settings that the argument rewriting applies before the host parses the options.
constexpr const char* kEarlyKeys[] = {"texture_pack", "dump_textures", "aspect",       "fullscreen",
                                      "scale",        "rumble",        "mods",         "volume",
                                      "clip",         "fps",           "frame_timing", "latency"};

// The name serves both as the default settings folder and as the stem of the .toml file, so it
// must not be empty even without a port.
std::string port_id() {
    const PortInfo* info = port();
    return info && info->id ? info->id : "portkit";
}

// Looks for a whole argument after the program name. The min keeps the start iterator valid when
// the list is empty.
bool present(const std::vector<std::string>& args, const char* option) {
    return std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), option) !=
           args.end();
}

// The first occurrence wins. An option that stands last has no value and gives the same empty
// string as an absent one.
std::string flag_value(const std::vector<std::string>& args, const char* name) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

// Removes every occurrence. After an erase the index stays put, because the next argument has
// moved into that place.
void drop_flag(std::vector<std::string>& args, const char* name, bool takes_value) {
    for (std::size_t i = 1; i < args.size();) {
        if (args[i] != name) {
            ++i;
            continue;
        }
        // A flag that is last in the list has no value to take along, so only the flag itself
        // goes.
        const std::size_t n = takes_value && i + 1 < args.size() ? 2 : 1;
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + n));
    }
}

// A bare program name without a slash resolves against the current directory, so the result is
// then that directory, not the place where a PATH search found the program.
fs::path exe_dir(const std::string& argv0) {
    std::error_code ec;
    // Plain, so that "./vesta" has the folder itself as its parent, not a "." whose parent is
    // the folder again.
    const fs::path exe = fs::absolute(argv0, ec).lexically_normal();
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return fs::current_path(ec);
}

// Any kind of entry, a dangling link included.
bool exists_at(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself. A dangling link to a configuration therefore ends
    // the search instead of letting a later candidate win unnoticed.
    const fs::file_type type = fs::symlink_status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Follows links, unlike exists_at, and counts any error as "no folder".
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void append(std::vector<std::string>& args, const char* option) {
    args.emplace_back(option);
}

void append(std::vector<std::string>& args, const char* option, const std::string& value) {
    args.emplace_back(option);
    args.push_back(value);
}

// A mod is named by its folder under <settings dir>/mods: a name that could lead anywhere
// else is refused.
bool plain_folder_name(const std::string& name) {
    // A slash matters twice over: it could climb out of the folder, and an absolute name would
    // replace the whole path when joined with operator/. An empty name passes here; the caller
    // skips it beforehand.
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// For " a\t" the first kept index is 1 and the last is 1, so one character remains. Text of blanks
// alone gives an empty string.
std::string trim_blanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool has_value(int i, int argc, char** argv) {
    return i + 1 < argc && argv[i + 1] != nullptr;
}

// Stores a setting from the command line, saying why when it cannot be stored.
void store(const std::string& key, const std::string& value) {
    // A refused value is reported and the run goes on without it.
    std::string error;
    if (!settings().set(key, value, &error)) std::fprintf(stderr, "portkit: %s\n", error.c_str());
}

// The aspect a wider view aims at: the fixed one, else the window's when asked for, else 16:9;
// then held to 4:3 .. the port's maximum.
float clamp_aspect(float candidate, float max_aspect) {
    // Only the limits are applied here; on_vblank picks the candidate. A window narrower than 4:3
    // still gets the 4:3 view.
    if (candidate < kAspect4x3) return kAspect4x3;
    return std::min(candidate, max_aspect);
}

}  // namespace

// Says whether the view may be wider than 4:3, not how wide. A port without an aspect hook cannot
// widen its view, so the settings do not matter there.
bool expanded_aspect() {
    const PortInfo* info = port();
    if (!info || !info->aspect_hook) return false;
    Settings& s = settings();
    // Unset, "aspect" means "expanded"; only a non-empty stored text decides by itself.
    const std::string aspect = s.get("aspect", "");
    if (aspect == "original" || aspect == "4:3") return false;
    // Any other text, "16:9" included, only switches the wide view on; the ratio is not read from
    // the setting here.
    if (!aspect.empty()) return true;
    if (!s.get("widescreen", "").empty()) return s.get_bool("widescreen", true);
    return true;
}

const char* Core::name() const {
    return "portkit";
}

// The order of the steps matters: load the settings file, lay this run's overrides over it, and
// only then turn settings into options. An option is appended only if the command line lacks it.
void Core::adjust_args(std::vector<std::string>& args) {
    const PortInfo* info = port();
    const std::string id = port_id();
    Settings& s = settings();

    // Launcher options: this system has no launcher; they are noted and taken out.
    const bool launcher = present(args, "--launcher");
    // Taken before anything is removed or appended, since the size of the list says nothing about
    // the player's input afterwards.
    const bool no_arguments = args.size() <= 1;
    const std::string screenshot = flag_value(args, "--launcher-screenshot");
    drop_flag(args, "--launcher", false);
    drop_flag(args, "--no-launcher", false);
    for (const char* f :
         {"--launcher-screenshot", "--launcher-tab", "--launcher-screen", "--launcher-size"})
        drop_flag(args, f, true);
    (void)std::getenv("PORTKIT_NO_LAUNCHER");

    // The settings file.
    std::string settings_file = flag_value(args, "--settings");
    // The order is --settings, then PORTKIT_SETTINGS if not empty, then the default folder. The
    // option stays in the list, and parse_arg steps over it.
    if (settings_file.empty()) {
        const char* env = std::getenv("PORTKIT_SETTINGS");
        if (env && env[0]) settings_file = env;
    }
    const fs::path settings_path =
        settings_file.empty() ? default_config_dir(id) / "settings.ini" : fs::path(settings_file);
    std::string error;
    if (!s.load(settings_path, &error)) std::fprintf(stderr, "portkit: %s\n", error.c_str());

    // The title's configuration beside the executable.
    if (!present(args, "--config") && !args.empty()) {
        // For /a/build/bin/vesta the search covers /a/build/bin, /a/build/bin/game and /a/game,
        // and the first hit is used.
        const fs::path dir = exe_dir(args[0]);
        const std::string file = id + ".toml";
        for (const fs::path& candidate :
             {dir / file, dir / "game" / file, dir.parent_path().parent_path() / "game" / file}) {
            if (exists_at(candidate)) {
                append(args, "--config", candidate.string());
                break;
            }
        }
    }

    // Ends with status 1 so that a script waiting for the PNG files sees a failure and not a
    // running game.
    if (!screenshot.empty()) {
        std::fprintf(stderr, "launcher: this build has no launcher (SDL3 not found)\n");
        std::exit(1);
    }

    // Early overrides; every --set is stored (and a refusal reported) by parse_arg later.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--set") continue;
        const std::string& v = args[i + 1];
        // The split is at the first '=', so "a=b=c" stores "b=c" under "a".
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = v.substr(0, eq);
        for (const char* k : kEarlyKeys)
            if (key == k) s.set(key, v.substr(eq + 1));
    }

    // Aspect options; later entries win.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--widescreen") {
            s.set("aspect", "16:9");
        } else if (args[i] == "--no-widescreen") {
            s.set("aspect", "4:3");
        } else if (args[i] == "--aspect" && i + 1 < args.size()) {
            const std::string& v = args[i + 1];
            // A refusal is reported here and only once, because parse_arg passes over --aspect
            // without storing it.
            store("aspect", v);
            float w = 0, h = 0;
            float fixed = 0;
            // 21:9 gives about 2.33. A word such as `expanded`, or a ratio not above kAspectWider,
            // leaves zero, which also cancels a fixed aspect from an earlier --aspect.
            if (std::sscanf(v.c_str(), "%f:%f", &w, &h) == 2 && w > 0 && h > 0) {
                const float q = w / h;
                if (q > kAspectWider) fixed = q;
            }
            g_fixed_aspect = fixed;
        }
    }

    // Settings become options; what the command line already gives wins.
    const fs::path dir = settings_path.parent_path();
    if (!present(args, "--texture-pack")) {
        std::string pack = s.get("texture_pack", "");
        // The default folder is tried only when the setting is empty. The text "off" is not empty,
        // so it skips this step and is cleared on the next line, leaving no pack at all.
        if (pack.empty() && is_dir(dir / "textures")) pack = (dir / "textures").string();
        if (pack == "off" || pack == "none" || pack == "false") pack.clear();
        if (!pack.empty()) append(args, "--texture-pack", pack);
    }
    if (!present(args, "--dump-textures") && s.get_bool("dump_textures", false))
        append(args, "--dump-textures", (dir / "texture_dump").string());
    using Pair = std::pair<const char*, const char*>;
    // An unset value adds no option and leaves the host's own default in place. A number out of
    // range is held to the limits: volume=150 becomes --volume 100.
    for (const auto& [key, option] : {Pair{"rumble", "--rumble"}, Pair{"volume", "--volume"}}) {
        if (present(args, option) || s.get(key, "").empty()) continue;
        append(args, option, std::to_string(std::clamp(s.get_int(key, 100), 0, 100)));
    }
    if (!present(args, "--soft-clip") && s.get("clip", "hard") == "soft")
        append(args, "--soft-clip");
    // A --mod on the command line replaces the whole saved list; the two are not merged.
    if (!present(args, "--mod")) {
        const std::string mods = s.get("mods", "");
        std::size_t p = 0;
        // With "a, b" the pieces are "a" and " b", and p then becomes 5, past the size of 4, which
        // ends the loop. An empty list yields one empty piece, which is skipped.
        while (p <= mods.size()) {
            std::size_t comma = mods.find(',', p);
            if (comma == std::string::npos) comma = mods.size();
            const std::string mod = trim_blanks(mods.substr(p, comma - p));
            p = comma + 1;
            if (mod.empty()) continue;
            const fs::path folder = dir / "mods" / mod;
            if (!plain_folder_name(mod)) {
                std::fprintf(stderr,
                             "portkit: mod %s: not a folder name (mods are folders in %s)\n",
                             mod.c_str(), (dir / "mods").c_str());
            } else if (is_dir(folder)) {
                append(args, "--mod", folder.string());
            } else {
                std::fprintf(stderr, "portkit: mod %s: no folder %s\n", mod.c_str(),
                             folder.c_str());
            }
        }
    }
    // expanded_aspect() is true only with a port present, so info needs no check in this branch.
    // The value is a starting point: without a fixed aspect, on_vblank later follows the window.
    if (expanded_aspect()) {
        const float candidate = g_fixed_aspect > 0 ? g_fixed_aspect : kAspect16x9;
        if (candidate < kAspect4x3) {
            g_aspect_now = kAspect4x3;
        } else {
            g_aspect_now = std::min(candidate, info->max_aspect);
            if (g_aspect_now > kAspectWider && info->render_follows_aspect &&
                !present(args, "--render-aspect")) {
                char text[64];
                std::snprintf(text, sizeof text, "%.6f", double(g_aspect_now));
                append(args, "--render-aspect", text);
            }
        }
    } else {
        g_aspect_now = kAspect4x3;
    }
    if (!present(args, "--fullscreen") && s.get_bool("fullscreen", false))
        append(args, "--fullscreen");
    // Either interpolation option on the command line settles the matter. Otherwise "auto" and
    // "120" each add their option, and any other text adds none.
    if (!present(args, "--interpolate") && !present(args, "--interpolate-auto")) {
        const std::string fps = s.get("fps", "auto");
        if (fps == "auto")
            append(args, "--interpolate-auto");
        else if (fps == "120")
            append(args, "--interpolate");
    }
    if (!present(args, "--sync-display") && s.get("frame_timing", "display") != "exact")
        append(args, "--sync-display");
    if (!present(args, "--hold-last-frame") && !present(args, "--framebuffer-writeback"))
        append(args, "--hold-last-frame");
    if (s.get("latency", "standard") == "low" && !present(args, "--present-path"))
        append(args, "--present-path", "dxgi");

    // HUD overrides: the port's beside the configuration, the player's beside the settings.
    config_path = flag_value(args, "--config");
    port_overrides_path.clear();
    player_overrides_path.clear();
    if (!config_path.empty()) port_overrides_path = config_path.parent_path() / "hud_overrides.ini";
    if (!settings_path.empty()) player_overrides_path = dir / "hud_overrides.ini";
    // Emptied first, so that a repeated call does not keep entries from the previous one.
    port_overrides.entries.clear();
    player_overrides.entries.clear();
    using Source = std::pair<const fs::path*, hud::Overrides*>;
    for (const auto& [path, list] : {Source{&port_overrides_path, &port_overrides},
                                     Source{&player_overrides_path, &player_overrides}}) {
        if (path->empty()) continue;
        if (!list->load(*path, &error)) std::fprintf(stderr, "portkit: %s\n", error.c_str());
    }
    // The port's entries come first, then the player's. The separate lists are kept as well,
    // because on_frame reports their sizes.
    overrides.entries = port_overrides.entries;
    overrides.entries.insert(overrides.entries.end(), player_overrides.entries.begin(),
                             player_overrides.entries.end());
    if (!overrides.entries.empty())
        std::printf("portkit: HUD overrides: %zu from the port, %zu from the player\n",
                    port_overrides.entries.size(), player_overrides.entries.size());

    if (!present(args, "--disc")) {
        const std::string disc = s.get("disc", "");
        if (!disc.empty()) append(args, "--disc", disc);
    }

    // Window defaults: a player who starts the program with no arguments gets a windowed run
    // with the saved scale and memory card.
    if (no_arguments || launcher || present(args, "--window")) {
        if (!present(args, "--window")) append(args, "--window");
        if (!present(args, "--scale")) {
            int scale = s.get_int("scale", 2);
            // Held to 1 through 8: a saved 0 becomes 1 and a saved 12 becomes 8.
            scale = scale < 2 ? 1 : std::min(scale, 8);
            append(args, "--scale", std::to_string(scale));
        }
        if (!present(args, "--vmu")) {
            std::string vmu = s.get("vmu", "");
            if (vmu.empty()) vmu = (default_config_dir(id) / "vmu_a1.bin").string();
            // The error code keeps a failed folder creation from throwing; the path is passed on
            // either way.
            std::error_code ec;
            if (fs::path(vmu).has_parent_path())
                fs::create_directories(fs::path(vmu).parent_path(), ec);
            append(args, "--vmu", vmu);
        }
    }
}

// Returns how many arguments were consumed: 1 for a plain flag, 2 for an option with its value, 0
// when the argument is not handled here.
int Core::parse_arg(int i, int argc, char** argv) {
    const char* arg = argv[i];
    if (!arg) return 0;
    const std::string entry = arg;
    if (entry == "--widescreen" || entry == "--no-widescreen") return 1;
    if (entry == "--save-settings") {
        save_settings = true;
        return 1;
    }
    // Everything below needs a value; without one the option is left unclaimed.
    if (!has_value(i, argc, argv)) return 0;
    if (entry == "--aspect" || entry == "--settings") return 2;
    if (entry == "--fit") {
        store("fit", argv[i + 1]);
        return 2;
    }
    if (entry == "--set") {
        const std::string v = argv[i + 1];
        const std::size_t eq = v.find('=');
        // Keys that adjust_args set early are stored once more here, this time with a refusal
        // reported. Text without '=' is consumed but stores nothing.
        if (eq != std::string::npos) store(v.substr(0, eq), v.substr(eq + 1));
        return 2;
    }
    return 0;
}

void Core::usage(std::FILE* out) {
    std::fprintf(out, kUsage, settings().path.c_str());
}

void Core::on_start(vesta::System& system) {
    Settings& s = settings();
    // Remembers whether the settings already differed before the game ran, so on_stop can tell
    // this run's overrides from changes made during play.
    changed_at_start = s.changed;
    // The mere presence of the variable turns the fix off, even with an empty value;
    // PORTKIT_NO_SHARP_2D works the same way.
    hud_fix = std::getenv("PORTKIT_NO_HUD_FIX") == nullptr;
    hud_edges = s.get("hud_layout", "edges") != "center";
    sharp_2d = s.get_bool("sharp_2d", true) && std::getenv("PORTKIT_NO_SHARP_2D") == nullptr;
    // The whole picture in the window at its own proportions, whatever --fit stored.
    vesta::render::vk::present_options() = {0, 0.0f};
    const PortInfo* info = port();
    if (info && info->start_hook) info->start_hook(system, s);
    std::printf("portkit: %s, settings %s%s\n", info && info->title ? info->title : "?",
                s.path.c_str(), expanded_aspect() ? ", aspect expanded" : ", aspect original");
}

void Core::on_vblank(vesta::System& system) {
    const PortInfo* info = port();
    if (!info) return;
    if (info->aspect_hook) {
        float target = kAspect4x3;
        if (expanded_aspect()) {
            float candidate = kAspect16x9;
            const auto& window_aspect = vesta::host::host_controls().window_aspect;
            if (g_fixed_aspect > 0) {
                candidate = g_fixed_aspect;
            } else if (window_aspect) {
                const float w = window_aspect();
                // A zero or negative answer is ignored and the candidate stays 16:9.
                if (w > 0) candidate = w;
            }
            target = clamp_aspect(candidate, info->max_aspect);
        }
        // Differences under 0.005 count as already reached, so rounding in the window size starts
        // no change.
        if (std::fabs(target - g_aspect_now) < 0.005f) {
            stable_vblanks = 0;
        } else if (std::fabs(target - pending_aspect) > 0.002f) {
            // A target that moves by more than 0.002 restarts the count. If a window goes from
            // 1.78 to 2.00 and stays there, this vblank records 2.00, the next fifteen count up,
            // and the fifteenth of them applies it.
            pending_aspect = target;
            stable_vblanks = 0;
        } else if (++stable_vblanks >= kStableVblanks) {
            stable_vblanks = 0;
            g_aspect_now = target;
            const auto& set_render_aspect = vesta::host::host_controls().set_render_aspect;
            if (info->render_follows_aspect && set_render_aspect) set_render_aspect(target);
        }
        // The hook is called on every vblank, not just after a change, and gets exactly 4:3
        // whenever the view is not wide.
        info->aspect_hook(system, g_aspect_now > kAspectWider ? g_aspect_now : kAspect4x3,
                          kAspect4x3);
    }
    if (info->vblank_hook) info->vblank_hook(system, settings());
}

void Core::on_frame(vesta::render::Frame& frame) {
    // Runs ahead of hud::correct, so it judges the quads as the game drew them.
    if (sharp_2d) sharp_quads += sharpen_2d(frame);
    const PortInfo* info = port();
    const float shown = g_aspect_now > kAspectWider ? g_aspect_now : kAspect4x3;
    hud::Snapshot fresh;
    if (info && info->hud.enabled) {
        const bool widescreen = g_aspect_now > kAspectWider && hud_fix;
        // A wanted snapshot needs this pass even at 4:3; the aspect passed is then 4:3 and the
        // widescreen flag is false.
        if (widescreen || snapshot_wanted) {
            hud::Stats stats;
            hud::correct(frame, info->hud, widescreen ? g_aspect_now : kAspect4x3, hud_edges,
                         widescreen, overrides, snapshot_wanted ? &fresh : nullptr, stats);
            hud_corrected += stats.corrected;
        }
    }
    if (!snapshot_wanted) return;
    fresh.aspect = shown;
    // Counts frames with a snapshot, not all frames shown.
    fresh.frame = ++snapshot_frames;
    fresh.port_count = port_overrides.entries.size();
    fresh.player_count = player_overrides.entries.size();
    fresh.editor_flag = editor_flag;
    fresh.editor_text = editor_text;
    fresh.player_path = player_overrides_path.string();
    // The snapshot is built in a local first, so the lock is held only for the move and the ready
    // flag.
    std::lock_guard lock(snapshot_lock);
    snapshot = std::move(fresh);
    snapshot_ready = true;
}

void Core::on_stop(vesta::System&, const char*) {
    if (hud_corrected != 0)
        std::printf("portkit: widescreen HUD: %llu primitives corrected\n",
                    static_cast<unsigned long long>(hud_corrected));
    if (sharp_quads != 0)
        std::printf("portkit: sharp 2D: %llu one-texel-per-pixel quads point sampled\n",
                    static_cast<unsigned long long>(sharp_quads));
    Settings& s = settings();
    // Without --save-settings, changes made during play are saved only if nothing had changed by
    // the start; otherwise the save would also make this run's --set values permanent.
    if (save_settings || (s.changed && !changed_at_start)) {
        std::string error;
        if (!s.save(&error)) std::fprintf(stderr, "portkit: %s\n", error.c_str());
    }
}

bool Core::wants_overlay() {
    return false;
}

Core& core() {
    // Built on the first call and shared by all callers; the language makes that first
    // construction thread-safe.
    static Core instance;
    return instance;
}

}  // namespace portkit
