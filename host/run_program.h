#pragma once
// Runs a host program as a child process and collects what it printed, for the tests that
// check whole runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdrom/testing/temp_dir.h"

extern char** environ;

namespace vesta::host::testing {

using gdrom::testing::slurp;
using gdrom::testing::TempDir;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program with `args` and extra environment entries ("NAME=value").
// Runs `exe` with `args` in a clean environment (no VESTA_ variables but those of `env`,
// "NAME=value" each); with `close_stdout`, standard output is a pipe nobody reads.
inline Result run_program(const char* exe, const TempDir& dir, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, bool close_stdout = false) {
    const std::string out_path = dir.file("stdout.txt");
    const std::string err_path = dir.file("stderr.txt");
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VESTA_", 0) != 0) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_stdout) {
        // A reader that has gone away: every write to standard output fails with EPIPE.
        EXPECT_EQ(::pipe(pipe_fds), 0);
        ::close(pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid;
    Result r;
    const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    EXPECT_EQ(rc, 0) << "cannot start " << exe;
    if (rc != 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = close_stdout ? "" : slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

inline bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The report printed on standard output: from its first line to the end of its last.
inline std::string printed_report(const std::string& out) {
    const std::size_t from = out.find("stop: ");
    const std::size_t last = out.find("unmapped memory accesses: ", from);
    if (from == std::string::npos || last == std::string::npos) return {};
    std::size_t end = out.find('\n', last) + 1;
    // The unmapped-access log follows its count line.
    while (end < out.size() && out.compare(end, 2, "0x") == 0) end = out.find('\n', end) + 1;
    return out.substr(from, end - from);
}

}  // namespace vesta::host::testing
