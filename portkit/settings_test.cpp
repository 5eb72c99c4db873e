// The settings store: reading the file's lines, typed queries, what `set` refuses, the file as
// written, and files that exist but cannot be read, which must never be saved over.
#include "portkit/settings.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "gdrom/testing/temp_dir.h"

namespace portkit {
namespace {

namespace fs = std::filesystem;
using vesta::gdrom::testing::slurp;
using vesta::gdrom::testing::TempDir;

// A second copy of the text in settings.cpp, where it is local to that file; a change to one needs
// the same change in the other.
constexpr const char* kHeader =
    "# portkit settings. Edited by the game's menus; safe to edit by hand while the\n"
    "# game is closed. Delete the file to return to the defaults.\n";

// The store keeps the path inside dir, so dir has to outlive any save made through the result.
Settings loaded(const TempDir& dir, const std::string& text) {
    Settings s;
    EXPECT_TRUE(s.load(dir.write("settings.ini", text)));
    return s;
}

TEST(SettingsFile, LinesAsRead) {
    TempDir dir;
    const Settings s = loaded(dir,
                              "  key=  a = b  \n"
                              "# a comment\n"
                              "   # also a comment\n"
                              "# volume = 5\n"
                              "\t#scale=9\n"
                              "just words\n"
                              "= 5\n"
                              "scale = 2\n"
                              "scale = 3\n"
                              "\tcrlf = yes\r\n"
                              "last=no newline");
    // The first "=" splits, a line without one is dropped, "= 5" has an empty key, the second
    // scale wins, the carriage return is trimmed, and the last line counts without a newline.
    const std::map<std::string, std::string> want = {
        {"key", "a = b"}, {"", "5"}, {"scale", "3"}, {"crlf", "yes"}, {"last", "no newline"}};
    EXPECT_EQ(s.values, want);
    EXPECT_FALSE(s.changed);
    EXPECT_FALSE(s.unreadable);
}

TEST(SettingsFile, MissingFileReadsEmptyWithoutError) {
    TempDir dir;
    Settings s;
    // Old contents are planted first, so the checks below show that load clears them even when
    // there is no file to read.
    s.values["stale"] = "x";
    s.changed = true;
    std::string error;
    EXPECT_TRUE(s.load(dir.file("nothing/settings.ini"), &error));
    EXPECT_TRUE(s.values.empty());
    EXPECT_FALSE(s.changed);
    EXPECT_TRUE(error.empty());
    // The path is kept although nothing is there, which is what lets a later save create the file.
    EXPECT_EQ(s.path, dir.file("nothing/settings.ini"));
}

TEST(SettingsFile, TypedQueries) {
    TempDir dir;
    const Settings s = loaded(dir,
                              "t1 = true\nt2 = 1\nt3 = on\nt4 = yes\n"
                              "f1 = false\nf2 = 0\nf3 = off\nf4 = no\n"
                              "upper = TRUE\nmixed = Yes\nempty =\n"
                              "oct = 010\nhex = 0x10\npx = 12px\nneg = -5\nspace = \t 7\n"
                              "big = 2147483647\nsmall = -2147483648\n"
                              "over = 2147483648\nunder = -2147483649\nhuge = 0x100000000\n"
                              "huger = 99999999999999999999\nxonly = 0x\n"
                              "f = 1.5\nfbad = 1.5x\nfbig = 1e99\n");
    // For the eight accepted words the fallback is the opposite of the wanted result, so a word
    // that was not recognised would show up.
    struct Bool {
        const char* key;
        bool fallback;
        bool want;
    };
    for (const Bool& c : {Bool{"t1", false, true},
                          {"t2", false, true},
                          {"t3", false, true},
                          {"t4", false, true},
                          {"f1", true, false},
                          {"f2", true, false},
                          {"f3", true, false},
                          {"f4", true, false},
                          {"upper", false, false},
                          {"mixed", true, true},
                          {"empty", true, true},
                          {"absent", false, false},
                          {"absent", true, true}}) {
        EXPECT_EQ(s.get_bool(c.key, c.fallback), c.want) << c.key;
    }
    // No entry in the file holds 42, so getting 42 means that the text was refused.
    struct Int {
        const char* key;
        int want;  // with the fallback 42
    };
    // "over" and "under" lie one past the 32-bit limits, "huge" would become 0 if merely cut to 32
    // bits, and "huger" overflows even strtoll. "0x" is refused because the conversion stops at
    // the "x". The tab in "space" is gone before conversion, since parse trims values. The
    // smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    for (const Int& c : {Int{"oct", 8},
                         {"hex", 16},
                         {"px", 42},
                         {"neg", -5},
                         {"space", 7},
                         {"empty", 42},
                         {"absent", 42},
                         {"big", 2147483647},
                         {"small", -2147483647 - 1},
                         {"over", 42},
                         {"under", 42},
                         {"huge", 42},
                         {"huger", 42},
                         {"xonly", 42}}) {
        EXPECT_EQ(s.get_int(c.key, 42), c.want) << c.key;
    }
    EXPECT_EQ(s.get_float("f", 9), 1.5f);
    EXPECT_EQ(s.get_float("fbad", 9), 9.0f);
    // 1e99 is past the range of a float, so strtof returns infinity and reports ERANGE.
    EXPECT_EQ(s.get_float("fbig", 9), 9.0f);
    // A key that is present with no text differs from an absent one, as this line and the next
    // show.
    EXPECT_EQ(s.get("empty", "fb"), "");
    EXPECT_EQ(s.get("absent", "fb"), "fb");
}

TEST(SettingsFile, SetRecordsChangesOnly) {
    Settings s;
    EXPECT_TRUE(s.set("new", ""));
    EXPECT_EQ(s.values.count("new"), 1u);
    EXPECT_FALSE(s.changed);  // a new key starts empty: nothing changed
    EXPECT_TRUE(s.set("new", "1"));
    EXPECT_TRUE(s.changed);
    // Cleared by hand because set does not clear it; storing the same value again must then leave
    // it false.
    s.changed = false;
    EXPECT_TRUE(s.set("new", "1"));
    EXPECT_FALSE(s.changed);
}

// Everything `set` takes must come back from the file as it was stored; what would not is
// refused with a message and leaves the store as it was.
TEST(SettingsFile, SetRefusesWhatTheFileCannotHold) {
    // One attempt to store a pair; why doubles as the expected outcome and the expected end of the
    // message.
    struct Case {
        std::string key, value;
        const char* why;  // empty: stored
    };
    // The accepted odd cases follow from parse: an empty key is written as " = 5" and read back as
    // "= 5", and "=" or "#" inside a value is harmless because the first "=" has already split the
    // line. The refused value "50\nscale = 8" would come back as two settings. Where two rules
    // could apply, as for "50\r", the line break is reported because it is tested first.
    const Case cases[] = {
        {"volume", "50", ""},
        {"", "5", ""},
        {"path", "a = b # not a comment", ""},
        {"inner space", "two words", ""},
        {"volume", "50\nscale = 8", "the value holds a line break"},
        {"volume", "50\r", "the value holds a line break"},
        {"vol\nume", "1", "the key holds a line break"},
        {"a=b", "1", "the key holds \"=\""},
        {"#key", "1", "the key starts with \"#\""},
        {" key", "1", "the key starts or ends with a blank"},
        {"key\t", "1", "the key starts or ends with a blank"},
        {"key", " 1", "the value starts or ends with a blank"},
        {"key", "1 ", "the value starts or ends with a blank"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        // Each case gets its own file, so nothing saved by an earlier one can be read back here.
        const std::string file = dir.file(std::to_string(++n) + ".ini");
        Settings s;
        // The file does not exist yet; loading it gives the store a path to save to.
        s.load(file);
        std::string error;
        const bool stored = s.set(c.key, c.value, &error);
        EXPECT_EQ(stored, std::string(c.why).empty());
        if (!stored) {
            EXPECT_EQ(error, "setting \"" + c.key + "\" not stored: " + c.why);
            // Also catches a refusal that comes too late, after the map lookup has created an
            // empty entry.
            EXPECT_TRUE(s.values.empty());
            EXPECT_FALSE(s.changed);
            continue;
        }
        ASSERT_TRUE(s.save());
        Settings back;
        back.load(file);
        // The whole maps are compared, so an extra line in the file fails as surely as a changed
        // value.
        EXPECT_EQ(back.values, s.values);
    }
}

TEST(SettingsFile, SaveWritesHeaderAndSortedKeys) {
    TempDir dir;
    Settings s = loaded(dir, "zeta = 1\nalpha = 2\n");
    s.set("Beta", "3");
    s.set("beta", "4");
    s.set("", "empty key");
    ASSERT_TRUE(s.save());
    // Keys sort by byte value: the empty key first, then capitals before small letters, so "Beta"
    // precedes "alpha".
    EXPECT_EQ(slurp(dir.file("settings.ini")), std::string(kHeader) +
                                                   " = empty key\n"
                                                   "Beta = 3\n"
                                                   "alpha = 2\n"
                                                   "beta = 4\n"
                                                   "zeta = 1\n");
    EXPECT_TRUE(s.changed);  // saving does not clear it
    Settings back;
    back.load(dir.file("settings.ini"));
    EXPECT_EQ(back.values, s.values);
    // The temporary file that the save goes through must be gone once it has succeeded.
    EXPECT_FALSE(fs::exists(dir.file("settings.ini.tmp")));
}

TEST(SettingsFile, SaveMakesItsFoldersAndKeepsThePermissions) {
    TempDir dir;
    Settings s;
    // Neither folder a nor folder b exists, so the save has to create both.
    s.load(dir.file("a/b/settings.ini"));
    s.set("k", "v");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(dir.file("a/b/settings.ini")), std::string(kHeader) + "k = v\n");

    ::chmod(dir.file("a/b/settings.ini").c_str(), 0640);
    s.set("k", "w");
    // The second save puts a new file in place of the old one, so the 0640 set by hand survives
    // only if it is carried over.
    ASSERT_TRUE(s.save());
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a/b/settings.ini").c_str(), &st), 0);
    // The mask drops the file type bits that stat returns in the same field.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SettingsFile, SaveWithoutPathFails) {
    // Never loaded, so its path is empty and save has nowhere to write.
    Settings s;
    std::string error;
    EXPECT_FALSE(s.save(&error));
    EXPECT_EQ(error, "settings not saved: no settings file");
}

// A leftover temporary file, even a link to another file, is replaced and never written
// through.
TEST(SettingsFile, LeftoverTemporaryLinkIsNotFollowed) {
    TempDir dir;
    const std::string other = dir.write("other.txt", "keep me");
    // The link sits exactly where save puts its temporary file; writing through it would overwrite
    // other.txt.
    fs::create_symlink(other, dir.file("settings.ini.tmp"));
    Settings s;
    s.load(dir.file("settings.ini"));
    s.set("k", "v");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(other), "keep me");
    EXPECT_EQ(slurp(dir.file("settings.ini")), std::string(kHeader) + "k = v\n");
}

TEST(SettingsFile, FailedSaveIsReported) {
    TempDir dir;
    // The temporary name is taken by a folder that cannot be removed.
    fs::create_directories(dir.file("settings.ini.tmp/inside"));
    Settings s;
    s.load(dir.file("settings.ini"));
    s.set("k", "v");
    std::string error;
    EXPECT_FALSE(s.save(&error));
    EXPECT_EQ(error, "settings not saved: cannot write " + dir.file("settings.ini.tmp"));
    // The failure comes before the final step, so no settings file may appear, not even a partial
    // one.
    EXPECT_FALSE(fs::exists(dir.file("settings.ini")));
}

// Runs `body` as an unprivileged user when this process is root (so that file permissions
// apply), and in this process otherwise; the result is `body`'s.
bool without_privileges(const std::function<bool()>& body) {
    // Root may read files whatever their permission bits say, which would make the permission case
    // pass load.
    if (::geteuid() != 0) return body();
    const pid_t pid = ::fork();
    // Privileges are dropped in a child so that the test process stays root. A failed expectation
    // in the child would not reach the parent's results, so body answers with a bool that travels
    // back as the exit status.
    if (pid == 0) {
        const gid_t nobody = 65534;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Status 3 is kept for a failure here, apart from the 1 that means body returned
        // false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "cannot drop privileges";
    // A child ended by a signal counts as false too, so a crash in body is not taken for success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The player's file is there but cannot be read: the store reads as empty, says why, and a
// save (which would replace the player's file with the overrides alone) is refused.
TEST(SettingsFile, UnreadableFileIsNeverSavedOver) {
    // One kind of unreadable path: make puts it in place, and why is the middle part of the
    // message that load must give.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
        std::string content;  // of a regular file, which must be unchanged
    };
    const std::string original = "volume = 30\nscale = 3\n";
    // 22 bytes of settings plus the limit itself gives 1048598 bytes, just over what load accepts.
    const std::string large = original + std::string(Settings::kMaxFileBytes, '#');
    const Case cases[] = {
        {"no read permission",
         [&](const fs::path& p) {
             // The temporary stream closes at the end of this statement, so the text is on disk
             // before the permissions change.
             std::ofstream(p) << original;
             ::chmod(p.c_str(), 0200);
         },
         ": Permission denied", original},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "keep"); },
         ": it is a folder", ""},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         ": Too many levels of symbolic links", ""},
        {"too large", [&](const fs::path& p) { std::ofstream(p) << large; },
         ": larger than 1048576 bytes", large},
        // Opening it must not wait for a writer, and reading nothing from it is no reason to
        // put a file in its place.
        {"a named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); },
         ": not a regular file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.file("cfg");
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);  // the unprivileged user may replace files in it
        const fs::path file = folder / "settings.ini";
        c.make(file);
        // Asks about the entry itself without following links, since following the link to itself
        // would fail.
        const fs::file_type type = fs::symlink_status(file).type();

        const std::string path = file.string();
        const std::string why = c.why;
        // Runs the whole sequence in one process, because the unreadable mark lives in the
        // Settings object and would not come back from the child.
        EXPECT_TRUE(without_privileges([path, why] {
            Settings s;
            std::string error;
            if (s.load(path, &error)) return false;
            if (error != "settings: cannot read " + path + why + "; it will not be saved over")
                return false;
            if (!s.values.empty() || !s.unreadable) return false;
            // Stands in for a command-line override: changing the store in memory still works, and
            // it is save that must refuse.
            s.set("volume", "80");
            std::string save_error;
            if (s.save(&save_error)) return false;
            return save_error == "settings not saved: " + path +
                                     " could not be read at start; it is left as it is";
        }));
        // A save that went ahead would have left a regular file in place of the folder, link or
        // pipe.
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        // Other kinds are not read back: a named pipe, for one, would block until a writer came.
        // The read permission is restored first for the case that took it away.
        if (type == fs::file_type::regular) {
            ::chmod(file.c_str(), 0600);
            EXPECT_EQ(slurp(file), c.content);
        }
        // Looks at the entry itself, so even a dangling link left under the temporary name would
        // be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.ini.tmp")));
    }
}

TEST(SettingsFile, FileOfTheLargestSizeLoads) {
    TempDir dir;
    std::string text = "volume = 30\n";
    // Fills up with one long comment line: 12 bytes, then the limit less 13, then a newline make
    // exactly kMaxFileBytes, which must still load.
    text += std::string(Settings::kMaxFileBytes - text.size() - 1, '#') + "\n";
    Settings s;
    std::string error;
    EXPECT_TRUE(s.load(dir.write("settings.ini", text), &error)) << error;
    EXPECT_FALSE(s.unreadable);
    EXPECT_EQ(s.get("volume", ""), "30");
}

// A write that fails part way (here the file size limit) is reported, and the player's file is
// left as it was: nothing is renamed over it.
TEST(SettingsFile, FailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string original = "scale = 3\n";
    const std::string file = dir.write("settings.ini", original);
    // The size limit applies to a whole process, so it is set in a child and cannot disturb later
    // tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 200 bytes fails with an error instead of ending the
        // process. The 10-byte original still loads, while the value of 1,000 characters cannot be
        // written.
        const rlimit limit{200, 200};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        Settings s;
        // Each step has its own exit status, so the number reported below tells which one went
        // wrong.
        if (!s.load(file)) ::_exit(4);
        s.set("long", std::string(1000, 'x'));
        std::string error;
        if (s.save(&error)) ::_exit(5);
        ::_exit(error == "settings not saved: cannot write " + file + ".tmp" ? 0 : 6);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status has a meaning only if the child ended normally, so the test stops here
    // otherwise.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(file), original);
}

// Every operation waits while another thread holds the store's lock, and runs while its own
// thread holds it (the lock is recursive).
TEST(SettingsFile, OneRecursiveLockGuardsEveryOperation) {
    TempDir dir;
    const std::string file = dir.write("settings.ini", "k = 1\n");
    using Op = std::function<void(Settings&)>;
    const std::pair<const char*, Op> ops[] = {
        {"load", [&](Settings& s) { s.load(file); }},
        {"get", [](Settings& s) { s.get("k", ""); }},
        {"get_bool", [](Settings& s) { s.get_bool("k", false); }},
        {"get_int", [](Settings& s) { s.get_int("k", 0); }},
        {"get_float", [](Settings& s) { s.get_float("k", 0); }},
        {"set", [](Settings& s) { s.set("k", "2"); }},
        {"save", [](Settings& s) { s.save(); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        Settings s;
        // Done before the lock is taken, so each operation starts from a loaded store with a path.
        s.load(file);
        std::unique_lock held(settings_mutex());
        // Runs on the thread that already holds the lock; with a plain mutex it would deadlock
        // here.
        op(s);
        // Written by one thread and read by the other without the settings lock, hence atomic.
        std::atomic<bool> done{false};
        std::thread other([&] {
            op(s);
            done = true;
        });
        // Gives the other thread time to finish if its operation does not wait for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(done) << "ran while another thread held the lock";
        // Has to come before the join, because the other thread cannot end while this one holds
        // the lock.
        held.unlock();
        other.join();
        EXPECT_TRUE(done);
    }
}

TEST(SettingsFile, LoadingAgainClearsTheUnreadableMark) {
    TempDir dir;
    // A folder under the file's name fails to load for any user, root included, so no change of
    // privileges is needed.
    fs::create_directories(dir.file("settings.ini"));
    Settings s;
    EXPECT_FALSE(s.load(dir.file("settings.ini")));
    EXPECT_TRUE(s.unreadable);
    // This file is missing, which counts as a successful load, and the store now points at it; the
    // save below therefore goes to other.ini.
    EXPECT_TRUE(s.load(dir.file("other.ini")));
    EXPECT_FALSE(s.unreadable);
    s.set("k", "v");
    EXPECT_TRUE(s.save());
}

// The default folder follows the XDG base directory rule.
TEST(SettingsFile, DefaultFolder) {
    // One pair of environment values and the folder they should lead to.
    struct Case {
        const char* xdg;   // null: unset
        const char* home;  // null: unset
        std::string want;
    };
    // With neither variable usable, the folder is built on the current directory, so the expected
    // text is made at run time.
    const std::string cwd = fs::current_path().string();
    const Case cases[] = {
        {"/x/config", "/h", "/x/config/portkit/demo"},
        {nullptr, "/h", "/h/.config/portkit/demo"},
        {"", "/h", "/h/.config/portkit/demo"},
        {"relative/config", "/h", "/h/.config/portkit/demo"},
        {nullptr, nullptr, cwd + "/portkit/demo"},
        {nullptr, "", cwd + "/portkit/demo"},
        {"/x", nullptr, "/x/portkit/demo"},
    };
    // Kept because the cases change the environment of the whole test process, which later tests
    // share.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Null has to remove the variable, since unset and empty are separate cases in the table.
        c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(default_config_dir("demo").string(), c.want);
    }
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace portkit
