#pragma once
// Runs one SH-4 program translated (the units sh4recomp wrote, linked into this test) and
// interpreted (devinterp) from the same start, and compares what the two left behind: the
// whole context except pc and deadline, all of main RAM, the accesses that missed RAM and the
// error that ended the run, if any. A mismatch prints both sides with the differing fields.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "devinterp/interp.h"
#include "devinterp/test_memory.h"
#include "sh4/abi.h"

namespace vesta::recomp::test {

// Programs are linked at 0x0C010000, the masked form of 0x8C010000, so that the return
// addresses the interpreter computes from its pc are the masked ones translated code stores.
inline constexpr u32 kEntry = 0x0C010000;

struct Outcome {
    devinterp::TestMemory mem;
    sh4::Ctx ctx{};
    std::string error;  // what ended the run, when it did not return
};

// The calling convention of the test programs (r4 out, r5 scale, r15 stack, pr return).
inline void prepare(Outcome& o, const std::string& image, u32 scale) {
    o.mem.load_image(image, kEntry);
    o.ctx = devinterp::ProgramCall::context(scale);
    o.ctx.pc = kEntry;
}

inline void run_translated(Outcome& o) {
    sh4::write_fpscr(o.ctx, o.ctx.fpscr);
    try {
        sh4::run_guest(o.ctx, o.mem, kEntry);
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    fenv::reset_host();
}

inline void run_interpreted(Outcome& o) {
    sh4::write_fpscr(o.ctx, o.ctx.fpscr);
    try {
        const u8 r = devinterp::run(o.ctx, o.mem, devinterp::ProgramCall::kReturn,
                                    devinterp::Options{.budget = 200'000'000}, nullptr);
        if (r != devinterp::kReachedStop) o.error = "interpreter result " + std::to_string(r);
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    fenv::reset_host();
}

// Empty when the two states agree; otherwise one line per difference, translated first.
// The whole context but pc and deadline, and all of main RAM.
inline std::string compare_state(const sh4::Ctx& a, const u8* ram_a, const sh4::Ctx& b,
                                 const u8* ram_b, bool with_cycles = true) {
    std::ostringstream out;
    out << std::hex;
    const auto field = [&](const std::string& name, u64 x, u64 y) {
        if (x != y)
            out << "  " << name << ": translated 0x" << x << "  interpreted 0x" << y << "\n";
    };
    for (int i = 0; i < 16; ++i) field("r" + std::to_string(i), a.r[i], b.r[i]);
    for (int i = 0; i < 8; ++i) field("r" + std::to_string(i) + "_bank", a.r_bank[i], b.r_bank[i]);
    field("pr", a.pr, b.pr);
    field("gbr", a.gbr, b.gbr);
    field("vbr", a.vbr, b.vbr);
    field("sr", a.sr, b.sr);
    field("ssr", a.ssr, b.ssr);
    field("spc", a.spc, b.spc);
    field("sgr", a.sgr, b.sgr);
    field("dbr", a.dbr, b.dbr);
    field("mach", a.mach, b.mach);
    field("macl", a.macl, b.macl);
    field("fpul", a.fpul, b.fpul);
    field("fpscr", a.fpscr, b.fpscr);
    field("t", a.t, b.t);
    for (int i = 0; i < 16; ++i) field("fr" + std::to_string(i), a.fr[i], b.fr[i]);
    for (int i = 0; i < 16; ++i) field("xf" + std::to_string(i), a.xf[i], b.xf[i]);
    if (with_cycles) field("cycles", a.cycles, b.cycles);
    int shown = 0;
    u32 differing = 0;
    for (u32 off = 0; off < 0x1000000; ++off) {
        if (ram_a[off] == ram_b[off]) continue;
        ++differing;
        if (shown++ < 8)
            out << "  ram[0x" << off << "]: translated 0x" << u32{ram_a[off]} << "  interpreted 0x"
                << u32{ram_b[off]} << "\n";
    }
    if (differing) out << "  " << std::dec << differing << std::hex << " RAM bytes differ\n";
    return out.str();
}

// The same for two test runs, with the accesses that missed RAM and the errors.
inline std::string compare(const Outcome& tr, const Outcome& in, bool with_cycles = true) {
    std::string out = compare_state(tr.ctx, tr.mem.bytes(), in.ctx, in.mem.bytes(), with_cycles);
    if (tr.mem.log != in.mem.log) {
        out += "  accesses missing RAM: translated " + std::to_string(tr.mem.log.size()) +
               ", interpreted " + std::to_string(in.mem.log.size()) + "\n";
        const auto& a = tr.mem.log;
        const auto& b = in.mem.log;
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        const auto show = [](const devinterp::TestMemory::Access& x) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%c 0x%08x value 0x%llx size %u state %016llx", x.kind,
                          x.addr, static_cast<unsigned long long>(x.value), x.size,
                          static_cast<unsigned long long>(x.state));
            return std::string(buf);
        };
        out += "  first difference at access " + std::to_string(i) + ": translated " +
               (i < a.size() ? show(a[i]) : "none") + ", interpreted " +
               (i < b.size() ? show(b[i]) : "none") + "\n";
    }
    if (tr.error != in.error)
        out += "  error: translated \"" + tr.error + "\"  interpreted \"" + in.error + "\"\n";
    return out;
}

}  // namespace vesta::recomp::test
