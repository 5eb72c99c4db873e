#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/session.h"
#include "portkit/extension.h"

namespace vesta::host {

namespace {

// The argument list as the extensions leave it. Parsed text values point into it, so it
// outlives main's frame.
std::vector<std::string> g_args;
std::vector<char*> g_argv;

// Lets each extension rewrite the command line.
void adjust_args(int& argc, char**& argv) {
    if (extensions().empty()) return;
    g_args = rewrite_args(argc, argv);
    g_argv.clear();
    for (std::string& a : g_args) g_argv.push_back(a.data());
    g_argv.push_back(nullptr);
    argc = static_cast<int>(g_args.size());
    argv = g_argv.data();
}

}  // namespace

int host_main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // A report piped into a reader that stops early must not end the run before its files
    // are written: writes to the closed pipe fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    adjust_args(argc, argv);
    static Options options;
    switch (parse_options(argc, argv, options, stdout, stderr)) {
        case ParseResult::kHelp:
            return 0;
        case ParseResult::kUsageError:
            return 2;
        case ParseResult::kRun:
            break;
    }
    Session session(options);
    if (argc > 0 && argv[0]) session.program_name = argv[0];
    if (int rc = session.start_up()) return rc;
    session.run();
    return session.finish();
}

}  // namespace vesta::host
