// Whole runs of `vesta` with the demo port: the settings file turned into options, the start
// line, the usage block, a --set that would break the file, and a settings file the run cannot
// read, which must come out of the run as it went in.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/run_program.h"

namespace vesta::demo {
namespace {

namespace fs = std::filesystem;
using namespace host::testing;

constexpr const char* kVesta = VESTA_EXE;
const std::string kToml = VESTA_DEMO_DISC_TOML;
constexpr const char* kHeader =
    "# portkit settings. Edited by the game's menus; safe to edit by hand while the\n"
    "# game is closed. Delete the file to return to the defaults.\n";

class DemoPortRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The child inherits these: the port's folder lies in the test's own.
        ::setenv("HOME", dir_.file("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir_.file("xdg").c_str(), 1);
        ::unsetenv("PORTKIT_SETTINGS");
        settings_ = dir_.file("xdg/portkit/demo/settings.ini");
    }

    void write_settings(const std::string& text) {
        fs::create_directories(fs::path(settings_).parent_path());
        std::ofstream(settings_) << text;
    }

    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config", kToml, "--max-frames", "2"});
        return run_program(kVesta, dir_, args);
    }

    TempDir dir_;
    std::string settings_;
};

TEST_F(DemoPortRun, StartLineAndAspect) {
    Result r = run({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(
        contains(r.out, "portkit: vesta demo title, settings " + settings_ + ", aspect expanded\n"))
        << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    r = run({"--aspect", "4:3"});
    EXPECT_TRUE(contains(r.out, ", aspect original\n")) << r.out;
    // A headless run builds no frames: the port layer has nothing to count.
    EXPECT_FALSE(contains(r.out, "portkit: sharp 2D")) << r.out;
    EXPECT_FALSE(fs::exists(settings_));  // nothing was changed, nothing saved
}

TEST_F(DemoPortRun, SettingsBecomeOptions) {
    // The saved disc is used: here one that does not exist, which the host refuses.
    write_settings("disc = " + dir_.file("gone.gdi") + "\n");
    const Result r = run({});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(contains(r.err, "gone.gdi")) << r.err;
    // The command line wins over the setting.
    const Result own = run({"--disc", fs::path(kToml).parent_path() / "disc/demo.cue"});
    EXPECT_EQ(own.code, 0) << own.err;
}

TEST_F(DemoPortRun, UsageNamesTheSettingsFile) {
    const Result r = run_program(kVesta, dir_, {"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "\nportkit:\n  --aspect W:H ")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "  --settings FILE        settings file (default: " + settings_ + ")\n"))
        << r.out;
}

TEST_F(DemoPortRun, SaveSettingsKeepsTheOverridesInOrder) {
    write_settings("zeta = 1\nscale = 3\n");
    const Result r = run({"--set", "volume=40", "--set", "alpha=x", "--save-settings"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(settings_),
              std::string(kHeader) + "alpha = x\nscale = 3\nvolume = 40\nzeta = 1\n");
    // Without --save-settings the overrides are for the run only.
    run({"--set", "volume=90"});
    EXPECT_EQ(slurp(settings_),
              std::string(kHeader) + "alpha = x\nscale = 3\nvolume = 40\nzeta = 1\n");
}

TEST_F(DemoPortRun, SetWithALineBreakIsRefused) {
    write_settings("scale = 3\n");
    const Result r =
        run({"--set", "volume=50\nscale = 8", "--set", "rumble=20", "--save-settings"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "portkit: setting \"volume\" not stored: the value holds a line break\n");
    EXPECT_EQ(slurp(settings_), std::string(kHeader) + "rumble = 20\nscale = 3\n");
}

TEST_F(DemoPortRun, LauncherScreenshotEndsTheRun) {
    const Result r = run_program(kVesta, dir_, {"--launcher-screenshot", dir_.file("x.png")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "launcher: this build has no launcher (SDL3 not found)\n");
    EXPECT_FALSE(fs::exists(dir_.file("x.png")));
}

// A run as a user who may not read the settings file (as root, whom permissions do not stop,
// the child drops to "nobody"): the run goes on, says why it will not save, and the file is
// left exactly as it was, though the run asked to save its overrides.
TEST_F(DemoPortRun, UnreadableSettingsSurviveARun) {
    const std::string original = "volume = 30\nscale = 3\nmine = keep me\n";
    write_settings(original);
    ::chmod(settings_.c_str(), 0200);
    // Whoever runs may replace files in the folder.
    ::chmod(fs::path(settings_).parent_path().c_str(), 0777);
    for (const char* p : {"xdg", "xdg/portkit"}) ::chmod(dir_.file(p).c_str(), 0755);
    ::chmod(dir_.file("").c_str(), 0755);

    const std::string out = dir_.file("out.txt"), err = dir_.file("err.txt");
    for (const std::string& f : {out, err}) {
        std::ofstream{f};
        ::chmod(f.c_str(), 0666);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0) {
            const gid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(100);
        }
        ::freopen(out.c_str(), "w", stdout);
        ::freopen(err.c_str(), "w", stderr);
        ::execl(kVesta, kVesta, "--config", kToml.c_str(), "--max-frames", "2", "--set",
                "volume=80", "--save-settings", static_cast<char*>(nullptr));
        ::_exit(101);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "cannot drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(err);
    EXPECT_EQ(slurp(err), "portkit: settings: cannot read " + settings_ +
                              ": Permission denied; it will not be saved over\n"
                              "portkit: settings not saved: " +
                              settings_ + " could not be read at start; it is left as it is\n");
    EXPECT_TRUE(contains(slurp(out), "stop: frame limit\n"));
    ::chmod(settings_.c_str(), 0600);
    EXPECT_EQ(slurp(settings_), original);
    EXPECT_FALSE(fs::exists(settings_ + ".tmp"));
}

}  // namespace
}  // namespace vesta::demo
