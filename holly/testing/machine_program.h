#pragma once
// The host side of the machine test programs (vesta_sh4_machine_test): a program linked at its
// VBR is loaded into a System, started with a stack of its own and run until it jumps to the host
// hook that ends the run. The test program's translated build defines VESTA_MACHINE_TRANSLATED
// and runs the program translated as well as interpreted.
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "holly/system.h"
#include "sh4/abi.h"

namespace vesta::holly::testing {

// Registers the host hook at `Exit`, which ends sh4::run_guest there; for a namespace-scope
// constant, so that it is in place before any test runs.
template <u32 Exit>
bool register_exit_hook() {
    static const sh4::FunctionEntry row{
        Exit,   [](sh4::Ctx& c, Memory& m) { sh4::nonlocal_return(c, m, Exit); }, nullptr, 0, 0,
        nullptr};
    sh4::register_functions(&row, 1);
    return true;
}

struct Mode {
    const char* name;
    bool translated;
    bool interpret_handlers;
};

// Interpreted, then translated in the translated build; with `interpret_handlers` each of them
// also with the interrupt and exception handlers run by the interpreter.
inline std::vector<Mode> modes(bool interpret_handlers) {
    std::vector<Mode> out = {{"interpreted", false, false}};
    if (interpret_handlers) out.push_back({"interpreted, interpret_handlers", false, true});
#ifdef VESTA_MACHINE_TRANSLATED
    out.push_back({"translated", true, false});
    if (interpret_handlers) out.push_back({"translated, interpret_handlers", true, true});
#endif
    return out;
}

struct Program {
    const char* image;  // the raw image's path
    u32 link;           // where it is loaded and starts
    u32 stack;          // r15 at the start
    u32 exit;           // pr at the start: the address of the exit hook
};

// Makes `sys` the runtime's machine and sets the program up to start: a watchdog that ends the
// run after `cycle_limit` cycles, the image in main RAM, privileged mode with every interrupt
// masked (the program opens the mask), its stack and its exit. Interpreted modes keep the
// program's own code out of the translated units.
inline void start(System& sys, const Program& p, bool translated, u64 cycle_limit) {
    sys.install();
    const int watchdog = sys.scheduler.add("watchdog", [](u64, u64) {
        throw std::runtime_error("the guest ran past the cycle limit");
    });
    sys.scheduler.request(watchdog, cycle_limit);
    std::ifstream in(p.image, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + p.image);
    const std::vector<char> image{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::memcpy(sys.memory.main_ram + (p.link & 0xFFFFFF), image.data(), image.size());
    sh4::Ctx& c = sys.ctx;
    c.sr = 0x400000F0;  // MD, bank 0, BL clear, IMASK 15
    c.r[15] = p.stack;
    c.pr = p.exit;
    c.pc = p.link;
    if (translated)
        sh4::set_interpret_range(0, 0);
    else
        sh4::set_interpret_range(p.link, p.link + 0x80000);
}

// Undoes what start and the run leave behind in the process.
inline void finish() {
    sh4::set_interpret_range(0, 0);
    fenv::reset_host();
}

// A copy of the `T` at `addr` in main RAM.
template <class T>
T read_main(const System& sys, u32 addr) {
    T out;
    std::memcpy(&out, sys.memory.main_ram + (addr & 0xFFFFFF), sizeof out);
    return out;
}

}  // namespace vesta::holly::testing
