// The host program's own speed, seen from outside: how long from process start to the first
// guest instruction, and how fast the guest's thread runs the headless demo against real time.
// Not a test: run build/host_bench by hand.
//
//   host_bench [--runs N] [--exe PATH]... [-- ARGS...]
//
// Each run forks, traces the child (ptrace) and execs the program with ARGS (default: the demo
// title's disc configuration). A breakpoint on the host's guest-run entry marks the first guest
// instruction (one on main shows how much of that is exec and the dynamic linker); the guest
// thread's exit gives its wall time and, from the kernel's scheduler statistics, its CPU time.
// The guest seconds come from the run's own report ("guest: ..."), so the real-time factors are
// guest seconds over host seconds. With several --exe the programs are run in turn, run by run,
// so that a busy machine slows each of them alike; best and median of the N runs are printed
// for each.
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Where the program's own code starts, and where the guest's run does.
constexpr const char* kMainSymbol = "main";
constexpr const char* kGuestSymbol = "_ZN5vesta4host7Session9guest_runEv";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "host_bench: %s\n", what.c_str());
    std::exit(1);
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Where two symbols lie relative to the program's first loaded segment, from its ELF symbol
// tables, and whether the program is position independent.
struct Target {
    std::uint64_t main = 0;  // symbol address minus the first PT_LOAD's page-aligned address
    std::uint64_t guest = 0;
    bool pie = false;
    std::uint64_t link_base = 0;
};

std::uint64_t find_symbol(const std::vector<char>& f, const std::string& exe, const char* name,
                          std::uint64_t link_base);

Target find_target(const std::string& exe) {
    const std::vector<char> f = read_file(exe);
    auto at = [&](std::uint64_t off, std::uint64_t n) {
        if (off > f.size() || n > f.size() - off) die(exe + ": truncated ELF file");
        return f.data() + off;
    };
    Elf64_Ehdr eh;
    std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        die(exe + ": not a 64-bit ELF program");
    Target t;
    t.pie = eh.e_type == ET_DYN;
    bool have_base = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, at(eh.e_phoff + std::uint64_t{i} * eh.e_phentsize, sizeof ph), sizeof ph);
        if (ph.p_type == PT_LOAD && (!have_base || ph.p_vaddr < t.link_base)) {
            t.link_base = ph.p_vaddr & ~std::uint64_t{0xFFF};
            have_base = true;
        }
    }
    t.main = find_symbol(f, exe, kMainSymbol, t.link_base);
    t.guest = find_symbol(f, exe, kGuestSymbol, t.link_base);
    const std::uint64_t gap = t.main > t.guest ? t.main - t.guest : t.guest - t.main;
    if (gap < 8) die(exe + ": the two breakpoints share a word");
    return t;
}

std::uint64_t find_symbol(const std::vector<char>& f, const std::string& exe, const char* name,
                          std::uint64_t link_base) {
    auto at = [&](std::uint64_t off, std::uint64_t n) {
        if (off > f.size() || n > f.size() - off) die(exe + ": truncated ELF file");
        return f.data() + off;
    };
    Elf64_Ehdr eh;
    std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, at(eh.e_shoff + std::uint64_t{i} * eh.e_shentsize, sizeof sh), sizeof sh);
        if (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strs;
        std::memcpy(&strs, at(eh.e_shoff + std::uint64_t{sh.sh_link} * eh.e_shentsize, sizeof strs),
                    sizeof strs);
        const char* names = at(strs.sh_offset, strs.sh_size);
        for (std::uint64_t s = 0; s + sizeof(Elf64_Sym) <= sh.sh_size; s += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, at(sh.sh_offset + s, sizeof sym), sizeof sym);
            if (sym.st_name < strs.sh_size && sym.st_value != 0 &&
                std::strcmp(names + sym.st_name, name) == 0) {
                return sym.st_value - link_base;
            }
        }
    }
    die(exe + ": no symbol " + name);
}

// The load address of the program's first segment in a traced process.
std::uint64_t load_base(pid_t pid, const std::string& exe) {
    char real[4096];
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), real, sizeof real - 1);
    if (n <= 0) die("cannot read the child's program path");
    real[n] = 0;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0, off = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx", &lo, &hi, perms, &off) != 4) continue;
        if (off == 0 && line.find(real) != std::string::npos) return lo;
    }
    die("no mapping of " + exe + " in the child");
}

// Nanoseconds a thread has spent on a CPU (the first field of its schedstat).
double thread_cpu_seconds(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                     "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) return -1;
    return ns * 1e-9;
}

struct Sample {
    double to_main = 0;     // fork to main: exec, the dynamic linker, static constructors
    double startup = 0;     // fork to the first guest instruction, seconds
    double guest_wall = 0;  // the guest thread from its first instruction to its exit
    double guest_cpu = 0;
    double process = 0;  // fork to the process's exit
    double guest_seconds = 0;
};

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double guest_seconds_of(const std::string& out) {
    // "guest: 0.572 s (114315394 cycles), ..."
    const std::size_t at = out.find("\nguest: ");
    if (at == std::string::npos) return 0;
    const std::size_t open = out.find('(', at);
    if (open == std::string::npos) return 0;
    return std::strtod(out.c_str() + open + 1, nullptr) / 200e6;
}

Sample run_once(const std::string& exe, const Target& target,
                const std::vector<std::string>& args) {
    char out_path[] = "/tmp/host_bench_XXXXXX";
    const int out_fd = mkstemp(out_path);
    if (out_fd < 0) die("cannot make a temporary file");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Sample s;
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        dup2(out_fd, 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) die("the child did not start");
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    const std::uint64_t base = target.pie ? load_base(pid, exe) : target.link_base;
    struct Breakpoint {
        std::uint64_t addr;
        long word;
        bool hit;
    } points[2] = {{target.main + base, 0, false}, {target.guest + base, 0, false}};
    for (Breakpoint& b : points) {
        errno = 0;
        b.word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(b.addr), nullptr);
        if (errno != 0) die("cannot read a breakpoint's address");
        const long trapped = (b.word & ~0xFFL) | 0xCC;
        ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(b.addr),
               reinterpret_cast<void*>(trapped));
    }
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);

    Clock::time_point t1{};
    pid_t guest_tid = 0;
    for (;;) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0) die("waitpid failed");
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == pid) break;
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        const int sig = WSTOPSIG(status);
        const int event = status >> 16;
        int pass = 0;
        if (event == PTRACE_EVENT_EXIT) {
            if (tid == guest_tid) {
                s.guest_wall = since(t1);
                s.guest_cpu = thread_cpu_seconds(pid, tid);
            }
        } else if (sig == SIGTRAP && event == 0) {
            const Clock::time_point now = Clock::now();
            user_regs_struct regs;
            ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
            Breakpoint* b = nullptr;
            for (Breakpoint& p : points)
                if (!p.hit && regs.rip == p.addr + 1) b = &p;
            if (b) {
                b->hit = true;
                if (b == &points[0]) {
                    s.to_main = std::chrono::duration<double>(now - t0).count();
                } else {
                    t1 = now;
                    s.startup = std::chrono::duration<double>(t1 - t0).count();
                    guest_tid = tid;
                }
                ptrace(PTRACE_POKETEXT, tid, reinterpret_cast<void*>(b->addr),
                       reinterpret_cast<void*>(b->word));
                regs.rip = b->addr;
                ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
            } else {
                pass = sig;
            }
        } else if (sig == SIGTRAP && event != 0) {
            // clone and other events: nothing to pass on
        } else if (sig == SIGSTOP && tid != pid) {
            // a new thread's first stop
        } else {
            pass = sig;
        }
        ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    }
    s.process = since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(exe + " did not exit with 0 (output in " + std::string(out_path) + ")");
    close(out_fd);
    const std::vector<char> out = read_file(out_path);
    unlink(out_path);
    s.guest_seconds = guest_seconds_of(std::string(out.begin(), out.end()));
    if (guest_tid == 0 || s.guest_seconds <= 0 || s.guest_cpu <= 0)
        die(exe + ": no guest run was seen");
    return s;
}

double best(std::vector<double> v, bool lowest) {
    return lowest ? *std::min_element(v.begin(), v.end()) : *std::max_element(v.begin(), v.end());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    std::vector<std::string> exes;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--exe" && i + 1 < argc) {
            exes.push_back(argv[++i]);
        } else if (a == "--") {
            args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "usage: host_bench [--runs N] [--exe PATH]... [-- ARGS...]\n");
            return 2;
        }
    }
    if (exes.empty()) exes.push_back(VESTA_EXE);
    if (args.empty()) args = {"--config", VESTA_DEMO_DISC_TOML};

    std::vector<Target> targets;
    for (const std::string& e : exes) targets.push_back(find_target(e));
    std::vector<std::vector<Sample>> samples(exes.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t e = 0; e < exes.size(); ++e)
            samples[e].push_back(run_once(exes[e], targets[e], args));

    std::printf("%d runs each; best (median)\n", runs);
    for (std::size_t e = 0; e < exes.size(); ++e) {
        std::vector<double> to_main, start, wall, cpu, proc;
        for (const Sample& s : samples[e]) {
            to_main.push_back(s.to_main * 1e3);
            start.push_back(s.startup * 1e3);
            wall.push_back(s.guest_seconds / s.guest_wall);
            cpu.push_back(s.guest_seconds / s.guest_cpu);
            proc.push_back(s.process * 1e3);
        }
        std::printf("%s\n", exes[e].c_str());
        std::printf("  start to main                     %7.2f ms  (%7.2f ms)\n",
                    best(to_main, true), median(to_main));
        std::printf("  start to first guest instruction  %7.2f ms  (%7.2f ms)\n", best(start, true),
                    median(start));
        std::printf("  guest thread, wall                %7.1fx real time  (%7.1fx)\n",
                    best(wall, false), median(wall));
        std::printf("  guest thread, CPU                 %7.1fx real time  (%7.1fx)\n",
                    best(cpu, false), median(cpu));
        std::printf("  whole process                     %7.2f ms  (%7.2f ms), %.3f guest s\n",
                    best(proc, true), median(proc), samples[e].front().guest_seconds);
    }
    return 0;
}
