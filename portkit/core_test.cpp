// The port core: the argument rewriting from the settings file, its options, and its hooks
// through a run (start line, aspect following, frame corrections, counters and the save).
#include "portkit/core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "gdrom/testing/temp_dir.h"
#include "holly/system.h"
#include "portkit/settings.h"
#include "render/vk/presenter.h"

namespace portkit {
namespace {

namespace fs = std::filesystem;
using vesta::gdrom::testing::slurp;
using vesta::gdrom::testing::TempDir;
using Args = std::vector<std::string>;

// What the hooks of the ports below saw.
struct Seen {
    // Goes up at each vertical blank of a port with an aspect hook, whether or not the aspect
    // changed: 30 blanks give 30 calls.
    int aspect_calls = 0;
    // The values of the last call alone, so a case that checks them sees the aspect in force at
    // its last blank.
    float aspect = 0, base = 0;
    int vblank_calls = 0;
    int start_calls = 0;
};
// The hooks are free functions without a context argument, so what they see has to go into a
// global. SetUp clears it, and a case that wants figures for one part of its run clears it again.
Seen g_seen;

void aspect_hook(vesta::System&, float aspect, float base) {
    ++g_seen.aspect_calls;
    g_seen.aspect = aspect;
    g_seen.base = base;
}
void vblank_hook(vesta::System&, Settings&) {
    ++g_seen.vblank_calls;
}
void start_hook(vesta::System&, Settings&) {
    ++g_seen.start_calls;
}
// Changes a setting during the run, as a title's menu would.
void menu_hook(vesta::System&, Settings& s) {
    // This goes through the settings object, as --set does, but it happens after on_start. That
    // difference is what makes on_stop write the file without --save-settings.
    s.set("volume", "10");
}

// Without an aspect hook this port stays at 4:3 whatever --aspect or the window says, and no
// --render-aspect is added for it. SetUp registers it, so a case that names no port runs with this
// one.
constexpr PortInfo kPlain = {.id = "testport", .title = "Test Port", .tag = 4};
// The full set: it follows the window, widens the render and corrects the HUD. The limit of 32:9
// is about 3.556, low enough for the cases to reach it with 48:9 (5.333) or a window of 9.0.
constexpr PortInfo kWide = {.id = "testport",
                            .title = "Wide Port",
                            .aspect_hook = aspect_hook,
                            .render_follows_aspect = true,
                            .max_aspect = 32.0f / 9.0f,
                            .hud = {.enabled = true},
                            .vblank_hook = vblank_hook,
                            .start_hook = start_hook};
// The view follows the aspect but the render does not: neither the --render-aspect option nor
// set_render_aspect may be used for it. The HUD correction is left at its default, which is off.
constexpr PortInfo kWideNoRender = {
    .id = "testport", .title = "Wide", .aspect_hook = aspect_hook, .render_follows_aspect = false};
// Changes a setting at the first blank, for the case where a change during the run must be saved.
constexpr PortInfo kMenu = {.id = "testport", .title = "Menu", .vblank_hook = menu_hook};

// One machine serves the whole test program, built at the first call. Whatever a hook leaves in it
// is seen by the cases that follow, and the hooks here leave it alone.
vesta::System& machine() {
    static vesta::System sys;
    return sys;
}

// Each case gets a home, a configuration folder and an executable's folder of its own.
class CoreTest : public ::testing::Test {
  protected:
    // The environment comes first because the settings path is derived from it, then the globals
    // that outlive a Core are put back, and the plain port is registered last.
    void SetUp() override {
        // getenv gives null for a variable that is not set, and a std::string must not be built
        // from null.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", dir_.file("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir_.file("xdg").c_str(), 1);
        // Values from the shell that runs the tests would choose another settings file or switch
        // off the corrections the cases count.
        for (const char* v : {"PORTKIT_SETTINGS", "PORTKIT_NO_HUD_FIX", "PORTKIT_NO_SHARP_2D"})
            ::unsetenv(v);
        // The folder is needed for the configuration files the cases put beside the executable.
        // The executable itself is not created, since only its path is used.
        fs::create_directories(dir_.file("bin"));
        exe_ = dir_.file("bin/vesta");
        // The folder under XDG_CONFIG_HOME is named after the port's id. All the ports above share
        // the id "testport", so registering another one keeps this path right.
        settings_ = dir_.file("xdg/portkit/testport/settings.ini");
        config_dir_ = dir_.file("xdg/portkit/testport");
        // Both aspects are process-wide and the rewriting changes them, so a value left by an
        // earlier case would decide the start aspect of this one.
        g_aspect_now = kAspect4x3;
        g_fixed_aspect = 0;
        g_seen = {};
        // An empty control means the host has bound nothing, which the core has to cope with: it
        // then uses the fixed aspect or 16:9.
        vesta::host::host_controls() = {};
        // The constructor does the registering, so the temporary may go at once. A later
        // RegisterPort in a case replaces this port.
        RegisterPort{kPlain};
    }
    void TearDown() override {
        ::setenv("HOME", old_home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        // The cases bind lambdas that refer to their own local variables. Those are gone by now,
        // so the controls must not keep them.
        vesta::host::host_controls() = {};
    }

    // Replaces the whole file, and the stream closes at the end of the statement, so the next
    // rewriting reads complete text. An empty text still leaves a file and creates its folder,
    // which some cases rely on to put other files there.
    void write_settings(const std::string& text) {
        fs::create_directories(config_dir_);
        std::ofstream(settings_) << text;
    }

    // The rewritten command line after the program name.
    Args rewrite(Args args, Core& core) {
        // The search for the configuration starts from the program name, so it has to be the first
        // entry, as in a real command line. It must also come back unchanged, and it is dropped
        // from the result to keep the expected lists short.
        args.insert(args.begin(), exe_);
        core.adjust_args(args);
        EXPECT_EQ(args.at(0), exe_);
        return Args(args.begin() + 1, args.end());
    }
    // For cases that look at the command line alone or at process-wide state: settings() and the
    // two aspects keep their values after this Core is gone. A case that reads the configuration
    // path, the overrides or the counters passes its own Core.
    Args rewrite(Args args) {
        Core core;
        return rewrite(std::move(args), core);
    }

    // Offers every entry the host would not know to parse_arg, as the host does.
    void parse(Core& core, Args args) {
        // The pointers collected below point into these strings, so the list must not grow or
        // shrink after this insertion.
        args.insert(args.begin(), exe_);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // A null entry ends argv as it does for main. It is not counted in argc.
        argv.push_back(nullptr);
        for (int i = 1; i < int(args.size());) {
            const int n = core.parse_arg(i, int(args.size()), argv.data());
            // A positive result is the number of entries taken, so "--set" with its value moves on
            // by two. Zero means the entry is not the core's: it is stepped over alone, and the
            // value of a host option, such as the 70 after --volume, is then offered as well and
            // has to be refused.
            i += n > 0 ? n : 1;
        }
    }

    TempDir dir_;
    std::string old_home_;
    // Not constant: the configuration cases move it to other folders, and rewrite() uses whatever
    // it holds at that moment.
    std::string exe_;
    std::string settings_;
    std::string config_dir_;
};

TEST_F(CoreTest, NoArgumentsBesideTheConfiguration) {
    // Being there is enough for the file to be taken; the rewriting passes its path on without
    // needing anything in it.
    std::ofstream(dir_.file("bin/testport.toml")) << "";
    // With nothing after the program name the window defaults join in, which is why --window,
    // --scale and --vmu are expected after the three presentation options.
    const Args got = rewrite({});
    const Args want = {"--config",
                       dir_.file("bin/testport.toml"),
                       "--interpolate-auto",
                       "--sync-display",
                       "--hold-last-frame",
                       "--window",
                       "--scale",
                       "2",
                       "--vmu",
                       config_dir_ + "/vmu_a1.bin"};
    EXPECT_EQ(got, want);
    // SetUp does not make this folder, so it is the rewriting that created it.
    EXPECT_TRUE(fs::is_directory(config_dir_));
    EXPECT_EQ(settings().path, settings_);
}

TEST_F(CoreTest, ConfigurationCandidates) {
    struct Case {
        const char* exe;                 // relative to the temporary folder
        std::vector<const char*> files;  // the configuration files there are
        const char* found;               // the one taken, or null
        bool dangling = false;           // the files are links to nothing
    };
    // The executable's folder, its "game" folder, and "game" two levels above it (not one),
    // in that order; any kind of entry counts.
    const Case cases[] = {
        {"bin/vesta", {"bin/testport.toml"}, "bin/testport.toml"},
        {"bin/vesta", {"bin/game/testport.toml"}, "bin/game/testport.toml"},
        {"bin/sub/vesta", {"game/testport.toml"}, "game/testport.toml"},
        {"bin/sub/vesta", {}, nullptr},
        {"bin/vesta", {"game/testport.toml"}, nullptr},
        {"bin/sub/vesta",
         {"game/testport.toml", "bin/sub/game/testport.toml", "bin/sub/testport.toml"},
         "bin/sub/testport.toml"},
        {"bin/sub/vesta",
         {"game/testport.toml", "bin/sub/game/testport.toml"},
         "bin/sub/game/testport.toml"},
        {"bin/vesta", {"bin/testport.toml"}, "bin/testport.toml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exe) + " " + (c.found ? c.found : "none"));
        // A root for each case, so a file left by one case cannot be found by the next.
        TempDir root;
        for (const char* file : c.files) {
            fs::create_directories(fs::path(root.file(file)).parent_path());
            // A link to nothing is not there for a check that follows links. The expected result
            // is that it is taken all the same, so a broken link is passed on to the host rather
            // than skipped in favour of a later candidate.
            if (c.dangling)
                fs::create_symlink(root.file("nothing"), root.file(file));
            else
                std::ofstream(root.file(file)) << "";
        }
        exe_ = root.file(c.exe);
        // An argument has to be there, or the window defaults would be added.
        const Args got = rewrite({"--max-frames", "1"});
        EXPECT_EQ(std::count(got.begin(), got.end(), "--config"), c.found ? 1 : 0);
        const auto at = std::find(got.begin(), got.end(), "--config");
        if (c.found) {
            // Stops the case before the next line reads past the end of the list.
            ASSERT_NE(at, got.end());
            EXPECT_EQ(*(at + 1), root.file(c.found));
        }
    }
    // Given on the command line: no search.
    std::ofstream(dir_.file("bin/testport.toml")) << "";
    // The loop left exe_ in another root. Back in bin, there is a configuration beside the
    // executable that a search would find, so its absence from the list shows that no search was
    // made.
    exe_ = dir_.file("bin/vesta");
    // x.toml does not exist: the path given by the player is not checked here.
    EXPECT_EQ(rewrite({"--config", "x.toml"}), (Args{"--config", "x.toml", "--interpolate-auto",
                                                     "--sync-display", "--hold-last-frame"}));
}

TEST_F(CoreTest, ProgramNameWithoutAFolderIsLookedForInTheCurrentFolder) {
    std::ofstream(dir_.file("bin/testport.toml")) << "";
    const fs::path cwd = fs::current_path();
    // A bare program name has no folder part, so the current folder stands in for the
    // executable's.
    fs::current_path(dir_.file("bin"));
    Args args = {"vesta", "--max-frames", "1"};
    Core core;
    // Called directly, because rewrite() would put the full path of exe_ in front.
    core.adjust_args(args);
    // Goes back before the first ASSERT, which leaves the function when it fails and would strand
    // the later cases in a temporary folder.
    fs::current_path(cwd);
    ASSERT_GE(args.size(), 5u);
    // The first three entries are the given ones, so what was added starts at index 3. The path
    // comes out absolute, and so stays right if the current folder changes later.
    EXPECT_EQ(args[3], "--config");
    EXPECT_EQ(args[4], dir_.file("bin/testport.toml"));
}

// A program name with "." or ".." in it names the same folders as its plain form: the
// folder two levels above is that of the executable's real folder.
TEST_F(CoreTest, ProgramNameWithDotsIsTakenAsItsPlainForm) {
    fs::create_directories(dir_.file("game"));
    fs::create_directories(dir_.file("bin/sub"));
    std::ofstream(dir_.file("game/testport.toml")) << "";
    const fs::path cwd = fs::current_path();
    // All three mean bin/sub/vesta when the current folder is bin/sub, and two levels above that
    // is the root with its game folder. Taking two parents off "./././vesta" as text would only
    // remove dots and stay in bin/sub, where there is no game folder.
    for (const char* exe : {"./vesta", "../sub/vesta", "./././vesta"}) {
        SCOPED_TRACE(exe);
        fs::current_path(dir_.file("bin/sub"));
        Args args = {exe, "--max-frames", "1"};
        Core core;
        core.adjust_args(args);
        fs::current_path(cwd);
        ASSERT_GE(args.size(), 5u);
        EXPECT_EQ(args[3], "--config");
        EXPECT_EQ(args[4], dir_.file("game/testport.toml"));
    }
}

// Settings become options; what the command line gives wins.
TEST_F(CoreTest, SettingsBecomeOptions) {
    const std::string cfg = config_dir_;
    // The folders must exist, since a mod without one is reported and not passed on.
    fs::create_directories(cfg + "/mods/a");
    fs::create_directories(cfg + "/mods/b");
    fs::create_directories(cfg + "/mods/has space");
    const std::string interp = "--interpolate-auto", sync = "--sync-display",
                      hold = "--hold-last-frame";
    struct Case {
        std::string settings;
        // These follow "--max-frames 1" on the command line.
        Args args;
        Args added;  // what follows the arguments
    };
    // Numbers are held to their range: rumble 150 becomes 100 and volume -5 becomes 0. An empty
    // rumble adds nothing, while a volume that is no number gives 100. Words must match exactly,
    // so TRUE and Soft have no effect. The fps setting picks the interpolation: 120 asks for
    // --interpolate, 60 for none, and no setting for --interpolate-auto.
    const Case cases[] = {
        {"texture_pack = /packs/p\n", {}, {"--texture-pack", "/packs/p", interp, sync, hold}},
        {"texture_pack = /packs/p\n", {"--texture-pack", "/mine"}, {interp, sync, hold}},
        {"texture_pack = off\n", {}, {interp, sync, hold}},
        {"texture_pack = none\n", {}, {interp, sync, hold}},
        {"dump_textures = true\n",
         {},
         {"--dump-textures", cfg + "/texture_dump", interp, sync, hold}},
        {"dump_textures = TRUE\n", {}, {interp, sync, hold}},
        {"rumble = 150\nvolume = -5\n",
         {},
         {"--rumble", "100", "--volume", "0", interp, sync, hold}},
        {"rumble =\nvolume = loud\n", {}, {"--volume", "100", interp, sync, hold}},
        {"rumble = 40\n", {"--rumble", "90"}, {interp, sync, hold}},
        {"clip = soft\n", {}, {"--soft-clip", interp, sync, hold}},
        {"clip = Soft\n", {}, {interp, sync, hold}},
        {"mods = a, ,b\n",
         {},
         {"--mod", cfg + "/mods/a", "--mod", cfg + "/mods/b", interp, sync, hold}},
        {"mods = \thas space ,a\n",
         {},
         {"--mod", cfg + "/mods/has space", "--mod", cfg + "/mods/a", interp, sync, hold}},
        {"mods = a\n", {"--mod", "/m"}, {interp, sync, hold}},
        {"fullscreen = yes\n", {}, {"--fullscreen", interp, sync, hold}},
        {"fps = 60\n", {}, {sync, hold}},
        {"fps = 120\n", {}, {"--interpolate", sync, hold}},
        {"", {"--interpolate"}, {sync, hold}},
        {"frame_timing = exact\n", {}, {interp, hold}},
        {"", {"--framebuffer-writeback"}, {interp, sync}},
        {"latency = low\n", {}, {interp, sync, hold, "--present-path", "dxgi"}},
        {"latency = low\n", {"--present-path", "vulkan"}, {interp, sync, hold}},
        {"disc = /d/x.gdi\n", {}, {interp, sync, hold, "--disc", "/d/x.gdi"}},
        {"disc = /d/x.gdi\n", {"--disc", "/y.cue"}, {interp, sync, hold}},
        {"unknown = kept\n", {}, {interp, sync, hold}},
        {"texture_pack = false\n", {}, {interp, sync, hold}},
        {"mods = a,\tb\n",
         {},
         {"--mod", cfg + "/mods/a", "--mod", cfg + "/mods/b", interp, sync, hold}},
        // An option already given is not added a second time.
        {"", {"--interpolate-auto"}, {sync, hold}},
        {"", {"--sync-display"}, {interp, hold}},
        {"", {"--hold-last-frame"}, {interp, sync}},
        {"fullscreen = yes\n", {"--fullscreen"}, {interp, sync, hold}},
        {"clip = soft\n", {"--soft-clip"}, {interp, sync, hold}},
        {"dump_textures = true\n", {"--dump-textures", "/d"}, {interp, sync, hold}},
        {"volume = 20\n", {"--volume", "90"}, {interp, sync, hold}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + " / " + (c.args.empty() ? "" : c.args[0]));
        write_settings(c.settings);
        // With no arguments the window defaults would join in.
        Args args = {"--max-frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The given arguments must stay first and untouched, with the additions behind them. The
        // lists are compared whole, so the order of the additions counts too: the interpolation,
        // sync and hold options come after the ones for textures, sound and mods, and before
        // --present-path and --disc.
        Args want = args;
        want.insert(want.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(rewrite(args), want);
    }
}

TEST_F(CoreTest, DefaultTexturePackIsTheSettingsFoldersTextures) {
    // The folder's presence is what turns the default on; there is no settings file at this point.
    fs::create_directories(config_dir_ + "/textures");
    Args got = rewrite({});
    ASSERT_GE(got.size(), 2u);
    // No configuration exists in this case, so the texture pack is the first option added.
    EXPECT_EQ(got[0], "--texture-pack");
    EXPECT_EQ(got[1], config_dir_ + "/textures");
    // "off" has to beat the default folder, which is still there, and not just mean that no path
    // was chosen.
    write_settings("texture_pack = off\n");
    got = rewrite({"--max-frames", "1"});
    EXPECT_EQ(std::count(got.begin(), got.end(), "--texture-pack"), 0);
}

// A mod is a folder in <settings dir>/mods: other names are refused, and a missing folder is
// reported.
TEST_F(CoreTest, ModNames) {
    fs::create_directories(config_dir_ + "/mods/ok");
    // From the mods folder, four levels up lead through testport, portkit and xdg to the case's
    // own root, so the first name in the list does reach this folder. It exists, which proves that
    // the name is refused for its form and not because nothing was found.
    fs::create_directories(dir_.file("outside"));
    write_settings("mods = ../../../../outside, /abs, a/b, .., ., missing, ok\n");
    ::testing::internal::CaptureStderr();
    const Args got = rewrite({"--max-frames", "1"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string mods = config_dir_ + "/mods";
    // The messages come in the order of the list. A name with a separator, "." or ".." gets the
    // first kind of message, and a proper name without a folder the second.
    EXPECT_EQ(err, "portkit: mod ../../../../outside: not a folder name (mods are folders in " +
                       mods +
                       ")\n"
                       "portkit: mod /abs: not a folder name (mods are folders in " +
                       mods +
                       ")\n"
                       "portkit: mod a/b: not a folder name (mods are folders in " +
                       mods +
                       ")\n"
                       "portkit: mod ..: not a folder name (mods are folders in " +
                       mods +
                       ")\n"
                       "portkit: mod .: not a folder name (mods are folders in " +
                       mods +
                       ")\n"
                       "portkit: mod missing: no folder " +
                       mods + "/missing\n");
    // A refused name is left out alone; the list is read on to its end and the good mod still gets
    // its option.
    EXPECT_EQ(std::count(got.begin(), got.end(), "--mod"), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), mods + "/ok"), got.end());
}

TEST_F(CoreTest, WindowDefaults) {
    struct Case {
        std::string settings;
        Args args;
        Args window;  // what the window defaults add
    };
    // The default card lies in the port's folder and is passed on although the file does not exist
    // yet.
    const std::string card = config_dir_ + "/vmu_a1.bin";
    // The scale is held to 1 to 8, so 0 becomes 1 and 20 becomes 8, and text that is no number
    // gives 2. --launcher brings the window defaults even beside other arguments, and then
    // --window itself is among them.
    const Case cases[] = {
        {"", {"--window"}, {"--scale", "2", "--vmu", card}},
        {"", {"--launcher", "--max-frames", "1"}, {"--window", "--scale", "2", "--vmu", card}},
        {"", {"--max-frames", "1"}, {}},
        {"scale = 0\n", {"--window"}, {"--scale", "1", "--vmu", card}},
        {"scale = 1\n", {"--window"}, {"--scale", "1", "--vmu", card}},
        {"scale = 5\n", {"--window"}, {"--scale", "5", "--vmu", card}},
        {"scale = 20\n", {"--window"}, {"--scale", "8", "--vmu", card}},
        {"scale = big\n", {"--window"}, {"--scale", "2", "--vmu", card}},
        {"", {"--window", "--scale", "3"}, {"--vmu", card}},
        {"vmu = " + dir_.file("cards/mine.bin") + "\n",
         {"--window"},
         {"--scale", "2", "--vmu", dir_.file("cards/mine.bin")}},
        {"", {"--window", "--vmu", "/c.bin"}, {"--scale", "2"}},
        // --no-launcher goes, but it was an argument: no window defaults.
        {"", {"--no-launcher"}, {}},
        // The default memory card is in the port's own folder, wherever the settings are.
        {"",
         {"--window", "--settings", dir_.file("elsewhere/settings.ini")},
         {"--scale", "2", "--vmu", card}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + " / " + c.args[0]);
        write_settings(c.settings);
        Args want = c.args;
        // Both launcher options are removed by the rewriting, so they must not be expected in the
        // result. In the cases that have one it is the first argument.
        if (want[0] == "--launcher" || want[0] == "--no-launcher") want.erase(want.begin());
        for (const char* t : {"--interpolate-auto", "--sync-display", "--hold-last-frame"})
            want.push_back(t);
        // The window defaults come last, after the presentation options.
        want.insert(want.end(), c.window.begin(), c.window.end());
        EXPECT_EQ(rewrite(c.args), want);
    }
    // The folder of a card named in the settings is created by the rewriting, so that the card can
    // be written there later.
    EXPECT_TRUE(fs::is_directory(dir_.file("cards")));
}

TEST_F(CoreTest, LauncherOptionsAreTakenOut) {
    // The options that take a value must lose it too, or "mods" and "800x600" would be left behind
    // as arguments of their own. The remaining "--max-frames 1" keeps the window defaults out.
    const Args got =
        rewrite({"--no-launcher", "--launcher-tab", "mods", "--launcher-screen", "settings/sound",
                 "--launcher-size", "800x600", "--max-frames", "1", "--launcher-screenshot"});
    // A last --launcher-screenshot has no value: it is dropped alone and nothing is written.
    EXPECT_EQ(got, (Args{"--max-frames", "1", "--interpolate-auto", "--sync-display",
                         "--hold-last-frame"}));
}

TEST_F(CoreTest, LauncherScreenshotEndsTheProcess) {
    // The statement runs in a child process, so the exit does not end the test program. The
    // expected text is a regular expression, hence the escaped brackets. The message and the code
    // 1 are those of a build without the launcher.
    EXPECT_EXIT(rewrite({"--launcher-screenshot", "x.png"}), ::testing::ExitedWithCode(1),
                "launcher: this build has no launcher \\(SDL3 not found\\)\n");
}

TEST_F(CoreTest, SettingsFileChoice) {
    // The four files hold different volumes, but the check is on the path the settings remember,
    // which is also where they would be saved.
    const std::string a = dir_.write("a.ini", "volume = 1\n");
    const std::string b = dir_.write("b.ini", "volume = 2\n");
    const std::string env = dir_.write("env.ini", "volume = 3\n");
    write_settings("volume = 4\n");
    struct Case {
        Args args;
        const char* env;
        std::string want;
    };
    // The first --settings wins over a second one, then comes the environment variable, then the
    // default path. A variable that is set but empty counts as not set.
    for (const Case& c : {Case{{"--settings", a, "--settings", b}, nullptr, a},
                          Case{{"--settings", b}, env.c_str(), b}, Case{{}, env.c_str(), env},
                          Case{{}, "", settings_}, Case{{}, nullptr, settings_}}) {
        SCOPED_TRACE(c.want);
        c.env ? ::setenv("PORTKIT_SETTINGS", c.env, 1) : ::unsetenv("PORTKIT_SETTINGS");
        Args args = c.args;
        args.insert(args.end(), {"--max-frames", "1"});
        // The file is chosen during the rewriting, before parse_arg has seen any option, because
        // the settings in it decide what is added.
        const Args got = rewrite(args);
        EXPECT_EQ(settings().path, c.want);
        // --settings stays for parse_arg.
        EXPECT_EQ(std::count(got.begin(), got.end(), "--settings"),
                  std::count(c.args.begin(), c.args.end(), "--settings"));
    }
}

TEST_F(CoreTest, EarlyOverridesAndParsedSets) {
    write_settings("");
    Core core;
    // One early key, one key that is not early, one that on_start reads, and one entry without an
    // equals sign.
    const Args args = {"--set", "volume=70",      "--set", "disc=x.gdi",
                       "--set", "sharp_2d=false", "--set", "noequals"};
    // Just the rewriting so far. The --set entries stay in the result, so that parse() below can
    // offer them again.
    const Args got = rewrite(args, core);
    // volume is an early key: it becomes --volume; disc is not: no --disc.
    EXPECT_NE(std::find(got.begin(), got.end(), "--volume"), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "--disc"), got.end());
    // A key that is not early is not even stored yet, so the rewriting could not have acted on it
    // by mistake.
    EXPECT_EQ(settings().get("disc", "none"), "none");
    // The second pass stores the rest. It has to come before on_start, which copies settings such
    // as sharp_2d into the Core.
    parse(core, got);
    EXPECT_EQ(settings().get("disc", "none"), "x.gdi");
    // The entry and its value were taken from the command line, but without an equals sign there
    // is nothing to store.
    EXPECT_EQ(settings().get("noequals", "none"), "none");
    core.on_start(machine());
    EXPECT_FALSE(core.sharp_2d);
}

// Only the early keys of a --set reach the options the rewriting adds; the others are stored
// by parse_arg, after the rewriting.
TEST_F(CoreTest, EarlyKeysOfSet) {
    fs::create_directories(config_dir_ + "/mods/a");
    const std::string interp = "--interpolate-auto", sync = "--sync-display",
                      hold = "--hold-last-frame", card = config_dir_ + "/vmu_a1.bin";
    struct Case {
        const PortInfo* info;
        Args args;  // after --set and its value
        std::string set;
        Args added;
    };
    // The value starts after the first equals sign, so "texture_pack=/p=q" gives the path "/p=q".
    // The two early and late ways to ask for 4:3 differ: "aspect=original" removes
    // --render-aspect, while "widescreen=false" arrives too late and the render is still widened
    // to 1.777778.
    const Case cases[] = {
        {&kPlain, {}, "texture_pack=/p=q", {"--texture-pack", "/p=q", interp, sync, hold}},
        {&kPlain,
         {},
         "dump_textures=1",
         {"--dump-textures", config_dir_ + "/texture_dump", interp, sync, hold}},
        {&kPlain, {}, "rumble=30", {"--rumble", "30", interp, sync, hold}},
        {&kPlain, {}, "volume=20", {"--volume", "20", interp, sync, hold}},
        {&kPlain, {}, "clip=soft", {"--soft-clip", interp, sync, hold}},
        {&kPlain, {}, "mods=a", {"--mod", config_dir_ + "/mods/a", interp, sync, hold}},
        {&kPlain, {}, "fullscreen=on", {"--fullscreen", interp, sync, hold}},
        {&kPlain, {}, "fps=120", {"--interpolate", sync, hold}},
        {&kPlain, {}, "frame_timing=exact", {interp, hold}},
        {&kPlain, {}, "latency=low", {interp, sync, hold, "--present-path", "dxgi"}},
        {&kPlain, {"--window"}, "scale=5", {interp, sync, hold, "--scale", "5", "--vmu", card}},
        {&kWide, {}, "aspect=original", {interp, sync, hold}},
        // Not early.
        {&kPlain, {}, "disc=/d.gdi", {interp, sync, hold}},
        {&kPlain, {"--window"}, "vmu=/c.bin", {interp, sync, hold, "--scale", "2", "--vmu", card}},
        {&kWide, {}, "widescreen=false", {"--render-aspect", "1.777778", interp, sync, hold}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        RegisterPort{*c.info};
        // The file is read afresh at each rewriting, so the key set by the case before does not
        // carry over.
        write_settings("");
        Args args = {"--set", c.set};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // --set is left in place for parse_arg, so it is part of the expected list.
        Args want = args;
        want.insert(want.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(rewrite(args), want);
    }
}

TEST_F(CoreTest, ParseArgResults) {
    struct Case {
        Args args;  // the entry is the first
        int want;
    };
    // The result is the number of entries used: 1 for a switch, 2 for an option with its value,
    // and 0 for an unknown option or one whose value is missing. "--set ab" is still 2, so that
    // "ab" is not taken for another argument. --launcher gives 0 because the rewriting handles it
    // and takes it out.
    const Case cases[] = {
        {{"--widescreen"}, 1},        {{"--no-widescreen"}, 1},
        {{"--aspect", "16:9"}, 2},    {{"--aspect"}, 0},
        {{"--fit", "crop"}, 2},       {{"--fit"}, 0},
        {{"--settings", "s.ini"}, 2}, {{"--settings"}, 0},
        {{"--save-settings"}, 1},     {{"--set", "a=b"}, 2},
        {{"--set", "ab"}, 2},         {{"--set"}, 0},
        {{"--unknown"}, 0},           {{"--launcher"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Core core;
        Args args = c.args;
        args.insert(args.begin(), exe_);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argc counts the program name and the case's entries. For a lone "--aspect" it is 2, so
        // index 2 is out of range and the option must not read the null there as its value.
        EXPECT_EQ(core.parse_arg(1, int(args.size()), argv.data()), c.want);
    }
    Core core;
    // The value of --fit goes to the process-wide settings, while --save-settings is remembered in
    // the Core.
    parse(core, {"--fit", "stretch", "--save-settings"});
    EXPECT_EQ(settings().get("fit", ""), "stretch");
    EXPECT_TRUE(core.save_settings);
}

// A --set whose value holds a line break would add lines to the file: it is refused, and the
// saved file has exactly the lines it had plus the good override.
TEST_F(CoreTest, SetWithALineBreakIsRefused) {
    write_settings("scale = 3\n");
    Core core;
    // Stored as it is, the first value would write a line "scale = 8" of its own, and the next
    // start would read it as a setting. Both refused keys are early ones, so they pass through the
    // rewriting as well as parse_arg.
    const Args args = {"--set",     "volume=50\nscale = 8", "--set", "mods=a\nfit=x", "--set",
                       "rumble=20", "--save-settings"};
    ::testing::internal::CaptureStderr();
    parse(core, rewrite(args, core));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One message for each refused entry, although both passes see it.
    EXPECT_EQ(err,
              "portkit: setting \"volume\" not stored: the value holds a line break\n"
              "portkit: setting \"mods\" not stored: the value holds a line break\n");
    core.on_start(machine());
    ::testing::internal::CaptureStdout();
    core.on_stop(machine(), "frame limit");
    ::testing::internal::GetCapturedStdout();
    // The whole file is compared: the scale is still 3, the good rumble is there, and neither
    // refused key has left a line.
    EXPECT_EQ(slurp(settings_),
              "# portkit settings. Edited by the game's menus; safe to edit by hand while the\n"
              "# game is closed. Delete the file to return to the defaults.\n"
              "rumble = 20\n"
              "scale = 3\n");
}

TEST_F(CoreTest, AspectOptions) {
    struct Case {
        Args args;
        float fixed;
    };
    // The result is width over height, so 21:9 gives 2.333. A value without a height, with a
    // negative width or with a height of zero fixes nothing. 4:3 + 0.01 is about 1.3433, so 1.34
    // is too narrow and 1.35 is enough. The last --aspect decides, so "expanded" clears an earlier
    // 21:9, but --widescreen leaves it in force.
    for (const Case& c : {Case{{"--aspect", "16:9"}, 16.0f / 9.0f}, Case{{"--aspect", "4:3"}, 0},
                          Case{{"--aspect", "16"}, 0}, Case{{"--aspect", "expanded"}, 0},
                          Case{{"--aspect", "-16:9"}, 0}, Case{{"--aspect", "16:0"}, 0},
                          Case{{"--aspect", "21:9", "--aspect", "expanded"}, 0},
                          Case{{"--aspect", "21:9", "--widescreen"}, 21.0f / 9.0f},
                          // Wider than 4:3 means above 4:3 + 0.01.
                          Case{{"--aspect", "1.34:1"}, 0}, Case{{"--aspect", "1.35:1"}, 1.35f}}) {
        SCOPED_TRACE(c.args[1]);
        // The value would otherwise stay from the case before, and a case that expects 0 could
        // fail or pass for the wrong reason.
        g_fixed_aspect = 0;
        const Args got = rewrite(c.args);
        EXPECT_FLOAT_EQ(g_fixed_aspect, c.fixed);
        // This port has no aspect hook: the view stays 4:3 and the render is not widened.
        EXPECT_EQ(g_aspect_now, kAspect4x3);
        EXPECT_EQ(std::find(got.begin(), got.end(), "--render-aspect"), got.end());
    }
    // The switches are stored as the aspect setting during the rewriting already, since the start
    // aspect is chosen there and cannot wait for parse_arg.
    rewrite({"--widescreen"});
    EXPECT_EQ(settings().get("aspect", ""), "16:9");
    rewrite({"--no-widescreen"});
    EXPECT_EQ(settings().get("aspect", ""), "4:3");
}

TEST_F(CoreTest, StartAspectOfAWidePort) {
    struct Case {
        const PortInfo* info;
        std::string settings;
        Args args;
        float aspect;
        const char* render;  // the --render-aspect added, or null
    };
    // 48:9 is 5.333 and is held to the port's 32:9, about 3.555556. The aspect setting goes before
    // the older-style widescreen switch when both are there, and a widescreen value that is
    // neither yes nor no leaves the default, which is wide. A given --render-aspect stops the
    // option but not the view.
    const Case cases[] = {
        {&kWide, "", {}, 16.0f / 9.0f, "1.777778"},
        {&kWide, "", {"--aspect", "21:9"}, 21.0f / 9.0f, "2.333333"},
        {&kWide, "", {"--aspect", "48:9"}, 32.0f / 9.0f, "3.555556"},
        {&kWide, "", {"--aspect", "21:9", "--render-aspect", "2"}, 21.0f / 9.0f, nullptr},
        {&kWide, "aspect = original\n", {}, kAspect4x3, nullptr},
        {&kWide, "", {"--no-widescreen"}, kAspect4x3, nullptr},
        {&kWide, "widescreen = false\n", {}, kAspect4x3, nullptr},
        {&kWide, "aspect = expanded\nwidescreen = false\n", {}, 16.0f / 9.0f, "1.777778"},
        {&kWide, "widescreen = maybe\n", {}, 16.0f / 9.0f, "1.777778"},
        {&kWide, "aspect = 4:3\n", {}, kAspect4x3, nullptr},
        {&kWideNoRender, "", {}, 16.0f / 9.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + (c.args.empty() ? "" : c.args.back()));
        RegisterPort{*c.info};
        write_settings(c.settings);
        g_fixed_aspect = 0;
        Args args = c.args;
        args.insert(args.end(), {"--max-frames", "1"});
        const Args got = rewrite(args);
        EXPECT_FLOAT_EQ(g_aspect_now, c.aspect);
        // The search starts behind the case's own arguments, so a --render-aspect given there is
        // not mistaken for an added one.
        const auto at = std::find(got.begin() + long(c.args.size()), got.end(), "--render-aspect");
        if (c.render) {
            ASSERT_NE(at, got.end());
            // Compared as text: the option carries six decimals.
            EXPECT_EQ(*(at + 1), c.render);
        } else {
            EXPECT_EQ(at, got.end());
        }
    }
}

TEST_F(CoreTest, HudOverridesFromThePortAndThePlayer) {
    fs::create_directories(dir_.file("game"));
    const std::string config = dir_.write("game/testport.toml", "");
    // The port's overrides are looked for in the folder of the configuration file, so no option
    // names them.
    dir_.write("game/hud_overrides.ini", "rect=0,0,10,10 anchor=left\n");
    // Also creates the settings folder, which the stream on the next line would not do.
    write_settings("");
    // The second line has three numbers instead of four. Loading stops there with a message that
    // names the line: the entry before it is kept, and the good third line is not read. That is
    // why the player's count is 1.
    std::ofstream(config_dir_ + "/hud_overrides.ini")
        << "rect=0,0,20,20 anchor=right\nrect=1,2,3 anchor=left\nrect=0,0,30,30 anchor=center\n";
    Core core;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    rewrite({"--config", config}, core);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "portkit: HUD overrides: 1 from the port, 1 from the player\n");
    EXPECT_EQ(err, "portkit: " + config_dir_ +
                       "/hud_overrides.ini:2: expected rect=x0,y0,x1,y1 anchor=... [tcw=...] "
                       "[full=1]\n");
    EXPECT_EQ(core.config_path, config);
    EXPECT_EQ(core.port_overrides_path, dir_.file("game/hud_overrides.ini"));
    EXPECT_EQ(core.player_overrides_path, config_dir_ + "/hud_overrides.ini");
    // The port's entry comes first and the player's after it. Later entries win, so this order
    // lets the player override the port.
    ASSERT_EQ(core.overrides.entries.size(), 2u);
    EXPECT_EQ(core.overrides.entries[0].anchor, hud::Anchor::kLeft);
    EXPECT_EQ(core.overrides.entries[1].anchor, hud::Anchor::kRight);

    // The lists are emptied before they are loaded.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    rewrite({"--config", config}, core);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "portkit: HUD overrides: 1 from the port, 1 from the player\n");
    // Loading a second time into the same Core without emptying would give two entries here, and
    // four in the joined list.
    EXPECT_EQ(core.port_overrides.entries.size(), 1u);
    EXPECT_EQ(core.player_overrides.entries.size(), 1u);
    EXPECT_EQ(core.overrides.entries.size(), 2u);
}

TEST_F(CoreTest, UsageNamesTheSettingsFile) {
    // Finds the settings file first; the help text prints that path. A second Core can print it
    // because the path belongs to the process-wide settings.
    rewrite({"--max-frames", "1"});
    Core core;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    core.usage(out);
    // Closing the stream completes the text and its size, so both may be read only after this. The
    // buffer comes from malloc, which is why it is given back with free below.
    std::fclose(out);
    const std::string usage(text, size);
    std::free(text);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(usage.rfind("\nportkit:\n  --aspect W:H ", 0), 0u) << usage;
    EXPECT_NE(usage.find("  --settings FILE        settings file (default: " + settings_ + ")\n"),
              std::string::npos);
    const std::string last = "  window with the saved settings (disc, scale, memory card).\n";
    // Both sizes are unsigned: with a shorter text the subtraction below would wrap round to a
    // huge position.
    ASSERT_GT(usage.size(), last.size());
    EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
}

TEST_F(CoreTest, StartResetsThePresentation) {
    // Values other than the defaults, so that the reset in on_start can be seen.
    vesta::render::vk::present_options() = {2, 2.5f};
    Core core;
    parse(core, rewrite({"--fit", "stretch"}, core));
    ::testing::internal::CaptureStdout();
    core.on_start(machine());
    ::testing::internal::GetCapturedStdout();
    // The settings hold "stretch" here, and the presentation still goes back to 0.
    EXPECT_EQ(vesta::render::vk::present_options().fit, 0);
    EXPECT_EQ(vesta::render::vk::present_options().aspect, 0.0f);
}

TEST_F(CoreTest, StartLine) {
    write_settings("hud_layout = center\nsharp_2d = no\n");
    struct Case {
        const PortInfo* info;
        std::string line;
    };
    // The line names the aspect mode and not a number: "original" for the port without an aspect
    // hook, "expanded" for the wide one, although the settings file says nothing about the aspect.
    for (const Case& c :
         {Case{&kPlain, "portkit: Test Port, settings " + settings_ + ", aspect original\n"},
          Case{&kWide, "portkit: Wide Port, settings " + settings_ + ", aspect expanded\n"}}) {
        RegisterPort{*c.info};
        Core core;
        rewrite({"--max-frames", "1"}, core);
        ::testing::internal::CaptureStdout();
        core.on_start(machine());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        // Both switches start as true in a new Core, so the false values come from the settings
        // file.
        EXPECT_FALSE(core.hud_edges);
        EXPECT_FALSE(core.sharp_2d);
        EXPECT_TRUE(core.hud_fix);
    }
    // Two ports were started but only the wide one has a start hook, so one call shows that it ran
    // once and that a missing hook is skipped.
    EXPECT_EQ(g_seen.start_calls, 1);
    ::setenv("PORTKIT_NO_HUD_FIX", "", 1);
    // The variable was set to an empty text: being set is enough. It is read in on_start, and no
    // new rewriting is needed because the settings are still loaded.
    Core core;
    ::testing::internal::CaptureStdout();
    core.on_start(machine());
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(core.hud_fix);
}

// A new window shape takes effect once it has held for 15 vertical blanks after the one that
// first saw it; jitter below 0.005 never starts a change.
TEST_F(CoreTest, VblankFollowsAStableWindowShape) {
    RegisterPort{kWide};
    Core core;
    // Chooses the start aspect of 16:9. on_vblank compares the window with this value.
    rewrite({"--max-frames", "1"}, core);
    ASSERT_FLOAT_EQ(g_aspect_now, 16.0f / 9.0f);
    float window = 0;
    std::vector<float> render_aspects;
    auto& controls = vesta::host::host_controls();
    // The lambda refers to the local variable, so each new value of it below acts as a resized
    // window.
    controls.window_aspect = [&] { return window; };
    controls.set_render_aspect = [&](float a) { render_aspects.push_back(a); };

    window = 0;  // no size yet: 16:9
    // The hook is called at each blank with the current aspect, so the title can rely on it
    // without keeping the value.
    for (int i = 0; i < 30; ++i) core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, 16.0f / 9.0f);
    EXPECT_EQ(g_seen.aspect_calls, 30);
    EXPECT_EQ(g_seen.vblank_calls, 30);
    EXPECT_FLOAT_EQ(g_seen.aspect, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(g_seen.base, kAspect4x3);

    window = 16.0f / 9.0f + 0.004f;  // jitter
    for (int i = 0; i < 30; ++i) core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, 16.0f / 9.0f);

    window = 2.0f;
    for (int i = 0; i < 15; ++i) core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, 16.0f / 9.0f);  // the first blank only starts watching
    // The first blank with 2.0 starts the watch at a count of 0, and the next 14 bring it to 14.
    // This sixteenth one makes it 15, and the shape takes effect.
    core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, 2.0f);
    // One entry after 76 blanks: the renderer is told at a change and not at every blank.
    EXPECT_EQ(render_aspects, std::vector<float>{2.0f});
    EXPECT_FLOAT_EQ(g_seen.aspect, 2.0f);

    // A shape that keeps changing never takes effect.
    for (int i = 0; i < 40; ++i) {
        // The two shapes are 0.5 apart, so each blank starts the watch again and the count does
        // not get near 15.
        window = i % 2 ? 2.5f : 3.0f;
        core.on_vblank(machine());
    }
    EXPECT_FLOAT_EQ(g_aspect_now, 2.0f);

    window = 1.0f;  // narrower than 4:3: 4:3
    // 16 blanks are the least that work: one to start the watch and 15 for the shape to hold.
    for (int i = 0; i < 16; ++i) core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, kAspect4x3);
    EXPECT_FLOAT_EQ(g_seen.aspect, kAspect4x3);

    window = 9.0f;  // held to the port's widest
    for (int i = 0; i < 16; ++i) core.on_vblank(machine());
    EXPECT_FLOAT_EQ(g_aspect_now, 32.0f / 9.0f);
}

TEST_F(CoreTest, VblankAspectChoices) {
    struct Case {
        const char* name;
        const PortInfo* info;
        std::string settings;
        Args args;
        std::function<float(int)> window;  // the window's aspect at each blank
        float aspect;                      // g_aspect_now after 40 blanks
        std::vector<float> render;         // what set_render_aspect was asked for
    };
    // The start aspect reaches the renderer through --render-aspect, so the lists hold later
    // changes alone and are empty where the view keeps its start value. The drifting window goes
    // from 2.0 to 2.195 in 40 blanks, but each step restarts the watch, so a window being dragged
    // slowly changes nothing until it stops.
    const Case cases[] = {
        {"the fixed aspect wins over the window",
         &kWide,
         "",
         {"--aspect", "21:9"},
         [](int) { return 3.0f; },
         21.0f / 9.0f,
         {}},
        {"the original aspect ignores the window",
         &kWide,
         "aspect = original\n",
         {},
         [](int) { return 2.0f; },
         kAspect4x3,
         {}},
        {"a shape that keeps drifting by 0.005 never settles",
         &kWide,
         "",
         {},
         [](int i) { return 2.0f + 0.005f * float(i); },
         16.0f / 9.0f,
         {}},
        {"a shape that flickers by 0.01 never settles",
         &kWide,
         "",
         {},
         [](int i) { return i % 2 ? 2.01f : 2.0f; },
         16.0f / 9.0f,
         {}},
        {"a settled shape without a wider render",
         &kWideNoRender,
         "",
         {},
         [](int) { return 2.0f; },
         2.0f,
         {}},
        {"a settled shape with a wider render",
         &kWide,
         "",
         {},
         [](int) { return 2.0f; },
         2.0f,
         {2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterPort{*c.info};
        write_settings(c.settings);
        g_fixed_aspect = 0;  // only an --aspect of the rewriting sets it
        Core core;
        rewrite(c.args, core);
        // Declared outside the loop because the window lambda reads it by reference to know which
        // blank it is.
        int blank = 0;
        std::vector<float> render;
        auto& controls = vesta::host::host_controls();
        controls.window_aspect = [&] { return c.window(blank); };
        controls.set_render_aspect = [&](float a) { render.push_back(a); };
        g_seen = {};
        for (blank = 0; blank < 40; ++blank) core.on_vblank(machine());
        EXPECT_FLOAT_EQ(g_aspect_now, c.aspect);
        EXPECT_EQ(render, c.render);
        // The hook must get the same aspect as the one the HUD correction uses, or the view and
        // the HUD would not fit each other.
        EXPECT_FLOAT_EQ(g_seen.aspect, c.aspect);
        // The lambdas refer to variables of this turn of the loop, so they are removed before
        // those end.
        controls = {};
    }
}

TEST_F(CoreTest, VblankWithoutTheWindowOrAnAspectHook) {
    RegisterPort{kWide};
    Core core;
    rewrite({"--aspect", "21:9"}, core);
    for (int i = 0; i < 20; ++i) core.on_vblank(machine());  // unbound controls: fixed aspect
    EXPECT_FLOAT_EQ(g_aspect_now, 21.0f / 9.0f);

    // Replaces the wide port in the middle of the case. The fixed 21:9 is not cleared here, so the
    // port without an aspect hook has to end at 4:3 in spite of it.
    RegisterPort{kPlain};
    Core plain;
    rewrite({"--max-frames", "1"}, plain);
    g_seen = {};
    for (int i = 0; i < 20; ++i) plain.on_vblank(machine());
    EXPECT_EQ(g_seen.aspect_calls, 0);
    EXPECT_EQ(g_aspect_now, kAspect4x3);
}

// A frame with a one-texel-per-pixel sprite and two HUD sprites at one depth.
vesta::render::Frame hud_frame() {
    namespace render = vesta::render;
    render::Frame f;
    auto quad = [&](float x0, float x1, float y0, float y1, float u1, float v1) {
        render::Polygon p;
        // Taken before the four vertices are added, so it is the index of the quad's first one.
        // The third quad therefore has vertices 8 to 11.
        p.first = u32(f.vertices.size());
        p.count = 4;
        p.pcw = (5u << 29) | render::pcw::kTextured;
        p.tsp = 0x2000 | (3u << 3) | 2u;  // 64 x 32, bilinear
        p.tcw = 0x1000;
        // The order is that of a triangle strip: the two corners at y1, then the two at y0. All
        // lie at depth 5, which makes the three quads one layer for the HUD correction.
        f.vertices.push_back({x0, y1, 5, 0, v1});
        f.vertices.push_back({x1, y1, 5, u1, v1});
        f.vertices.push_back({x0, y0, 5, 0, 0});
        f.vertices.push_back({x1, y0, 5, u1, 0});
        f.lists[render::kListTranslucent].push_back(p);
    };
    quad(600, 620, 10, 20, 0.25f, 0.5f);  // 20 x 10 over 16 x 16 texels: stays bilinear
    quad(600, 620, 400, 410, 0.25f, 0.5f);
    // On the 64 x 32 texture, 0.5 and 0.5 span 32 x 16 texels, the same as the quad's size in
    // pixels. The two quads above span 0.25 x 64 = 16 by 0.5 x 32 = 16 texels over 20 x 10 pixels.
    quad(100, 132, 200, 216, 0.5f, 0.5f);  // 32 x 16, one texel per pixel
    return f;
}

TEST_F(CoreTest, FrameCorrectionsAndCounters) {
    RegisterPort{kWide};
    // Overrides far from the frame's pieces: only the snapshot's counts see them.
    fs::create_directories(dir_.file("game"));
    const std::string config = dir_.write("game/testport.toml", "");
    dir_.write("game/hud_overrides.ini", "rect=0,0,1,1 anchor=left\nrect=0,0,1,1 anchor=left\n");
    write_settings("");
    std::ofstream(config_dir_ + "/hud_overrides.ini") << "rect=0,0,1,1 anchor=right\n";
    Core core;
    ::testing::internal::CaptureStdout();
    rewrite({"--config", config}, core);
    ::testing::internal::GetCapturedStdout();
    core.on_start(machine());
    vesta::render::Frame f = hud_frame();
    core.on_frame(f);
    // Just the third quad has one texel per pixel. The narrowing of the HUD would break that
    // match, so the count is of sizes as the title drew them.
    EXPECT_EQ(core.sharp_quads, 1u);
    // 16:9: the right-hand sprites move to 610..625; the one in the middle of the left half
    // (a layer of three at one depth) is pinned to the left edge.
    EXPECT_EQ(f.vertices[0].x, 610);
    // At 16:9 the pieces shrink to 4:3 over 16:9, which is 0.75, towards their edge. From the
    // right edge at 640: 640 - 40 x 0.75 = 610 and 640 - 20 x 0.75 = 625. From the left edge: 100
    // x 0.75 = 75.
    EXPECT_EQ(f.vertices[1].x, 625);
    EXPECT_EQ(f.vertices[8].x, 75);
    EXPECT_EQ(core.hud_corrected, 3u);
    // No snapshot is built unless one is wanted.
    EXPECT_FALSE(core.snapshot_ready);

    core.snapshot_wanted = true;
    core.editor_text = "editing";
    // on_frame changes the vertices in place, so a second pass needs a fresh frame; the first one
    // is already corrected.
    vesta::render::Frame g = hud_frame();
    core.on_frame(g);
    // The counters run on over the frames: three pieces each time.
    EXPECT_EQ(core.hud_corrected, 6u);
    ASSERT_TRUE(core.snapshot_ready);
    // This is the second frame drawn but the first with a snapshot, and the number counts the
    // latter.
    EXPECT_EQ(core.snapshot.frame, 1u);
    EXPECT_EQ(core.snapshot.pieces.size(), 3u);
    EXPECT_EQ(core.snapshot.editor_text, "editing");
    EXPECT_FLOAT_EQ(core.snapshot.aspect, 16.0f / 9.0f);
    EXPECT_EQ(core.snapshot.player_path, config_dir_ + "/hud_overrides.ini");
    // The two files are counted apart here, although the correction works with the joined list.
    EXPECT_EQ(core.snapshot.port_count, 2u);
    EXPECT_EQ(core.snapshot.player_count, 1u);

    ::testing::internal::CaptureStdout();
    // The counters are printed as totals of both frames: two times three pieces and two times one
    // quad.
    core.on_stop(machine(), "frame limit");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "portkit: widescreen HUD: 6 primitives corrected\n"
              "portkit: sharp 2D: 2 one-texel-per-pixel quads point sampled\n");
}

TEST_F(CoreTest, FrameWithoutHudCorrection) {
    struct Case {
        const PortInfo* info;
        const char* env;  // set for the run
        Args args;
    };
    // A port without the correction, the environment switch, and a 4:3 view.
    for (const Case& c :
         {Case{&kPlain, nullptr, {}}, Case{&kWide, "PORTKIT_NO_HUD_FIX", {}},
          Case{&kWide, nullptr, {"--no-widescreen"}}, Case{&kWideNoRender, nullptr, {}}}) {
        SCOPED_TRACE(c.info->title);
        RegisterPort{*c.info};
        // Set before on_start, which reads it into the Core. The empty value is enough to switch
        // the correction off.
        if (c.env) ::setenv(c.env, "", 1);
        Core core;
        Args args = c.args;
        args.insert(args.end(), {"--max-frames", "1"});
        rewrite(args, core);
        core.on_start(machine());
        vesta::render::Frame f = hud_frame();
        core.on_frame(f);
        // The corrected position would be 610, so 600 means that the piece was left alone.
        EXPECT_EQ(f.vertices[0].x, 600);
        EXPECT_EQ(core.hud_corrected, 0u);
        // Sharp 2D does not depend on the HUD correction or on the aspect, so it still finds its
        // one quad.
        EXPECT_EQ(core.sharp_quads, 1u);
        if (c.env) ::unsetenv(c.env);
    }
    ::setenv("PORTKIT_NO_SHARP_2D", "1", 1);
    // A new Core, since the variable takes effect in on_start. SetUp removes it again before the
    // next case.
    Core core;
    rewrite({"--max-frames", "1"}, core);
    core.on_start(machine());
    vesta::render::Frame f = hud_frame();
    core.on_frame(f);
    EXPECT_EQ(core.sharp_quads, 0u);
}

TEST_F(CoreTest, WhenTheSettingsAreSaved) {
    struct Case {
        const char* name;
        const PortInfo* info;
        Args args;
        bool saved;
    };
    // An override is in the settings before on_start and is not a change of the run, so it alone
    // does not cause a save. The menu port sets its value at a blank, after on_start.
    const Case cases[] = {
        {"command-line overrides alone are not kept", &kPlain, {"--set", "volume=5"}, false},
        {"--save-settings keeps them", &kPlain, {"--set", "volume=5", "--save-settings"}, true},
        {"a change during the run is kept", &kMenu, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterPort{*c.info};
        // Written without the header comment, so that a saved file can be told from an untouched
        // one.
        write_settings("scale = 3\n");
        Core core;
        Args args = c.args;
        args.insert(args.end(), {"--max-frames", "1"});
        parse(core, rewrite(args, core));
        core.on_start(machine());
        // One blank is enough to let the menu port's hook change its setting.
        core.on_vblank(machine());
        core.on_stop(machine(), "frame limit");
        const std::string text = slurp(settings_);
        // A save writes the header first. If the text does not start with it, the file is still
        // the one written above.
        EXPECT_EQ(text.find("# portkit settings.") == 0, c.saved) << text;
    }
}

TEST_F(CoreTest, FailedSaveIsReported) {
    // A folder in the place of the temporary file makes opening it for writing fail. The entry
    // inside keeps it from being removed as an empty folder.
    fs::create_directories(config_dir_ + "/settings.ini.tmp/x");
    Core core;
    parse(core, rewrite({"--set", "volume=5", "--save-settings"}, core));
    core.on_start(machine());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    core.on_stop(machine(), "frame limit");
    ::testing::internal::GetCapturedStdout();
    // The save goes to a file with ".tmp" added to the name, so the message names that path and
    // not the settings file.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "portkit: settings not saved: cannot write " + settings_ + ".tmp\n");
}

TEST_F(CoreTest, UnreadableSettingsAreReportedAndKept) {
    // A folder where the settings file should be: it is there but cannot be read, which is not the
    // same as a missing file, where the defaults apply and saving is allowed.
    fs::create_directories(settings_ + "/inside");
    Core core;
    ::testing::internal::CaptureStderr();
    // The capture starts before the rewriting, because the first of the two messages comes when
    // the file is loaded.
    parse(core, rewrite({"--set", "volume=5", "--save-settings"}, core));
    core.on_start(machine());
    ::testing::internal::CaptureStdout();
    core.on_stop(machine(), "frame limit");
    ::testing::internal::GetCapturedStdout();
    // The failure to read is remembered until the end: --save-settings is refused then, since
    // writing would replace content that was not loaded.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "portkit: settings: cannot read " + settings_ +
                  ": it is a folder; it will not be saved over\n"
                  "portkit: settings not saved: " +
                  settings_ + " could not be read at start; it is left as it is\n");
    EXPECT_TRUE(fs::is_directory(settings_ + "/inside"));
}

TEST_F(CoreTest, NameAndOverlay) {
    Core core;
    EXPECT_STREQ(core.name(), "portkit");
    EXPECT_FALSE(core.wants_overlay());
    // The core does not override this or the two calls below, so these are the answers of the
    // host's base class.
    EXPECT_FALSE(core.overlay_open());
    EXPECT_FALSE(core.guest_paused());
    // Starts as true, so that the check below shows the call clearing it.
    bool changed = true;
    EXPECT_EQ(core.overlay_image(640, 480, changed), nullptr);
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace portkit
