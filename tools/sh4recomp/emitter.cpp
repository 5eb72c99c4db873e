#include "tools/sh4recomp/emitter.h"

#include <cstdio>

#include "sh4/format.h"
#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

namespace {

std::string label(u32 a) {
    return "L_" + digits8(a);
}

constexpr const char* kParams = "(vesta::sh4::Ctx& c, vesta::Memory& m)";

// Helpers every unit carries: the fast-path tests of vesta::Memory's inline accessors (split
// from their slow calls, see Writer::load) and the floating-point forms of more than a line.
constexpr const char* kPrologue = R"(namespace {
using vesta::u8;
using vesta::u16;
using vesta::u32;
using vesta::u64;
using vesta::i8;
using vesta::i16;
using vesta::i32;
using vesta::i64;
using vesta::Memory;

// Area 3 (main RAM and its mirrors) in U0/P0-P3 is address bits 31-26 = 3, 11, 19, 27, 35,
// 43 or 51 (Memory::in_ram_area). A function keeps this mask for reads while Memory::ram is
// set and for writes while Memory::fast_writes is, and 0 otherwise, so that one shift tests
// both the address and the memory's state; only calls out of translated code change them.
constexpr u64 kArea3 = 0x0008080808080808ull;
inline u64 fast_mask(bool on) { return on ? kArea3 : 0; }
inline bool in3(u64 mask, u32 a) { return (mask >> (a >> 26)) & 1; }
inline bool fast8(u64 mask, u32 a) { return in3(mask, a); }
inline bool fast16(u64 mask, u32 a) { return in3(mask, a) && (a & 0xffffffu) != 0xffffffu; }
inline bool fast32(u64 mask, u32 a) { return in3(mask, a) && (a & 0xffffffu) <= 0xfffffcu; }
inline bool sq32(const Memory& m, u32 a) { return (a >> 26) == 0x38u && m.sq; }
inline u32 ld8(const u8* ram, u32 a) { return ram[a & 0xffffffu]; }
inline u32 ld16(const u8* ram, u32 a) {
    u16 v;
    std::memcpy(&v, ram + (a & 0xffffffu), 2);
    return v;
}
inline u32 ld32(const u8* ram, u32 a) {
    u32 v;
    std::memcpy(&v, ram + (a & 0xffffffu), 4);
    return v;
}
inline void st8(u8* ram, u32 a, u32 v) { ram[a & 0xffffffu] = u8(v); }
inline void st16(u8* ram, u32 a, u32 v) {
    const u16 h = u16(v);
    std::memcpy(ram + (a & 0xffffffu), &h, 2);
}
inline void st32(u8* ram, u32 a, u32 v) { std::memcpy(ram + (a & 0xffffffu), &v, 4); }

inline u32 sx8(u32 v) { return u32(i32(i8(v))); }
inline u32 sx16(u32 v) { return u32(i32(i16(v))); }
inline float f32(u32 v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline u32 bits(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
}
inline double f64(u32 hi, u32 lo) {
    const u64 v = u64(hi) << 32 | lo;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
inline u64 bits64(double d) {
    u64 v;
    std::memcpy(&v, &d, 8);
    return v;
}
// FTRC: truncation toward zero that saturates; NaN gives the negative limit.
inline u32 ftrc(double v) {
    if (v != v) return 0x80000000u;
    if (v >= 2147483648.0) return 0x7fffffffu;
    if (v <= -2147483648.0) return 0x80000000u;
    return u32(i32(v));
}
// FIPR: products and sums in double precision, in order, one rounding to single.
inline float fipr(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3) {
    double s = double(a0) * double(b0);
    s = s + double(a1) * double(b1);
    s = s + double(a2) * double(b2);
    s = s + double(a3) * double(b3);
    return float(s);
}
}  // namespace
)";

// Where a block's code ends: the branch that closes it, or nothing (it runs on).
struct Terminator {
    size_t index = 0;  // of the closing instruction in Block::insns
    bool branch = false;
};

Terminator terminator(const Unit& u, const Block& b) {
    for (size_t i = 0; i < b.insns.size(); ++i) {
        const Op op = u.code.at(b.insns[i]).op;
        if (sh4::has_delay_slot(op) || op == Op::Bt || op == Op::Bf) return {i, true};
    }
    return {b.insns.size() - 1, false};
}

class FunctionEmitter {
  public:
    FunctionEmitter(const Unit& u, const Function& f, bool variant)
        : u_(u), f_(f), variant_(variant), w_(u) {}

    std::string emit() {
        if (variant_) compute_modes();
        w_.line("switch_placeholder");
        emit_block(f_.blocks.at(f_.start));
        for (const auto& [start, b] : f_.blocks)
            if (start != f_.start) emit_block(b);
        std::string head;
        const std::string name = function_name(u_, f_.start);
        const std::string start = hex(f_.start);
        if (f_.has_rts) head += "    const u32 entry_pr = c.pr;\n";
        if (variant_) {
            head += "    if (c.cycles >= c.deadline) { c.pc = " + start +
                    "; vesta::sh4::deliver_irq(c, m); }\n";
        } else {
            head += "    if (c.cycles >= c.deadline) { c.pc = pc != 0u ? pc : " + start +
                    "; vesta::sh4::deliver_irq(c, m); }\n";
        }
        std::string dispatch;
        if (variant_) {
            dispatch = "    goto " + label(f_.start) + ";\n";
        } else if (f_.blocks.size() == 1) {
            dispatch = "    if (pc != 0u && pc != " + start +
                       ") { vesta::sh4::resume_miss(c, m, pc); return; }\n";
        } else {
            dispatch = "    switch (pc) {\n    case 0u: case " + start + ": goto " +
                       label(f_.start) + ";\n";
            for (const auto& [s, b] : f_.blocks)
                if (s != f_.start) dispatch += "    case " + hex(s) + ": goto " + label(s) + ";\n";
            dispatch += "    default: vesta::sh4::resume_miss(c, m, pc); return;\n    }\n";
        }
        std::string body = w_.finish();
        const std::string ph = "    switch_placeholder\n";
        const size_t at = body.find(ph);
        body.replace(at, ph.size(), dispatch);
        // The locals come after the entry poll: the poll may change the context.
        return head + body;
    }

  private:
    void compute_modes() {
        modes_[f_.start] = FpMode{0, 0};
        std::vector<u32> work{f_.start};
        while (!work.empty()) {
            const u32 s = work.back();
            work.pop_back();
            FpMode m = modes_[s];
            const Block& b = f_.blocks.at(s);
            for (u32 a : b.insns) {
                const Op op = u_.code.at(a).op;
                if (op == Op::Fschg && m.sz >= 0) m.sz ^= 1;
                if (op == Op::LdsFpscr || op == Op::LdsLFpscr) m = FpMode{};
            }
            for (u32 t : successors(b)) {
                auto it = modes_.find(t);
                if (it == modes_.end()) {
                    modes_[t] = m;
                    work.push_back(t);
                } else {
                    FpMode merged = it->second;
                    if (merged.pr != m.pr) merged.pr = -1;
                    if (merged.sz != m.sz) merged.sz = -1;
                    if (!(merged == it->second)) {
                        it->second = merged;
                        work.push_back(t);
                    }
                }
            }
        }
    }

    // Blocks of this function that control can reach from the end of b.
    std::vector<u32> successors(const Block& b) const {
        std::vector<u32> out;
        const auto add = [&](u32 t) {
            if (f_.blocks.count(t)) out.push_back(t);
        };
        const Terminator term = terminator(u_, b);
        const u32 a = b.insns[term.index];
        const Instr& in = u_.code.at(a);
        if (!term.branch) {
            if (in.op != Op::Unknown) add(b.insns.back() + 2);
            return out;
        }
        switch (in.op) {
            case Op::Bt:
            case Op::Bf:
                add(sh4::pcrel_target(in, a));
                add(a + 2);
                break;
            case Op::BtS:
            case Op::BfS:
                add(sh4::pcrel_target(in, a));
                add(a + 4);
                break;
            case Op::Bra:
                add(sh4::pcrel_target(in, a));
                break;
            case Op::Braf:
                if (auto it = u_.jump_tables.find(a); it != u_.jump_tables.end())
                    for (const auto& c : it->second.cases) add(c.second);
                break;
            case Op::Bsr:
            case Op::Bsrf:
            case Op::Jsr:
                add(a + 4);
                break;
            default:
                break;
        }
        return out;
    }

    void comment(u32 a, const Instr& in) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "// %08x  %04x  ", a, in.raw);
        w_.line(buf + sh4::format(in, a));
    }

    // Continues at a branch target: a block here (with the branch poll when it is not above
    // the branch), another function's start (a tail call), or the runtime's lookup.
    void jump_to(u32 t, u32 branch) {
        if (f_.blocks.count(t)) {
            if (t <= branch)
                w_.line("if (__builtin_expect(cyc >= c.deadline, 0)) { c.pc = " + hex(t) +
                        "; vesta::sh4::deliver_irq(c, m); " + Writer::kReload + " }");
            w_.line("goto " + label(t) + ";");
        } else if (u_.is_start(t)) {
            w_.line(function_name(u_, t) + "(c, m); return;");
        } else {
            w_.line("c.pc = " + hex(branch) + "; vesta::sh4::call_indirect(c, m, " + hex(t) +
                    "); return;");
        }
    }

    // Code that runs on past a block's end, with no branch taken.
    void run_on(u32 next) {
        if (f_.blocks.count(next)) {
            w_.line("goto " + label(next) + ";");
        } else if (u_.is_start(next)) {
            w_.line(function_name(u_, next) + "(c, m); return;");
        } else if (u_.spec.image.contains(next, 2)) {
            w_.line("vesta::sh4::unimplemented(c, " + hex(u_.spec.image.read16(next)) + ", " +
                    hex(next) + ");");
        } else {
            w_.line("c.pc = " + hex(next) + "; vesta::sh4::call_indirect(c, m, " + hex(next) +
                    "); return;");
        }
    }

    // A block with floating-point forms and no known mode tests the mode once: PR = SZ = 0
    // (where -m4 code does its single-precision work) runs a copy whose forms need no test;
    // any other mode runs the copy in which each form tests the bit itself. FPSCR cannot
    // change inside a block but through the forms that write it, after which both copies
    // test again, so every form still performs the form that the mode at that point selects.
    void emit_block(const Block& b) {
        const FpMode known = variant_ ? modes_[b.start] : FpMode{};
        w_.line(label(b.start) + ": {");
        bool split = false;
        if (known.pr < 0 && known.sz < 0)
            for (u32 a : b.insns) split |= mode_dependent(u_.code.at(a).op);
        if (split) {
            w_.line("if ((" + w_.use(kFpscr) + " & 0x00180000u) == 0u) {");
            emit_body(b, FpMode{0, 0});
            w_.line("}");
        }
        emit_body(b, known);
        w_.line("}");
    }

    // The block's code from its start to its end (a jump, a return or a tail call).
    void emit_body(const Block& b, FpMode mode) {
        w_.mode = mode;
        w_.clear_dirty();
        const std::string length = std::to_string(b.insns.size());
        const Terminator term = terminator(u_, b);
        for (size_t i = 0; i < b.insns.size(); ++i) {
            const u32 a = b.insns[i];
            const Instr& in = u_.code.at(a);
            comment(a, in);
            if (in.op == Op::Unknown) {
                // Data among code: the block's length is not counted.
                w_.line(w_.flush_text() + "vesta::sh4::unimplemented(c, " + hex(in.raw) + ", " +
                        hex(a) + ");");
                return;
            }
            if (term.branch && i == term.index) {
                w_.add_cycles(length);
                branch(b, i);
                return;
            }
            if (i + 1 == b.insns.size() && (in.op == Op::Trapa || in.op == Op::Sleep))
                w_.add_cycles(length);
            w_.instr(in, a);
        }
        const Op last = u_.code.at(b.insns.back()).op;
        if (last != Op::Trapa && last != Op::Sleep) w_.add_cycles(length);
        w_.flush();
        run_on(b.insns.back() + 2);
    }

    void branch(const Block& b, size_t i) {
        const u32 a = b.insns[i];
        const Instr& in = u_.code.at(a);
        if (in.op == Op::Bt || in.op == Op::Bf) {
            w_.flush();
            w_.line("if (" + w_.use(kT) + (in.op == Op::Bt ? " != 0u" : " == 0u") +
                    ") { cyc += 1u; c.cycles = cyc;");
            jump_to(sh4::pcrel_target(in, a), a);
            w_.line("}");
            run_on(a + 2);
            return;
        }
        // Delayed forms: what the branch reads is read before its slot runs.
        std::string taken, target;
        switch (in.op) {
            case Op::BtS:
            case Op::BfS:
                taken = w_.tmp("taken");
                w_.line("const bool " + taken + " = " + w_.use(kT) +
                        (in.op == Op::BtS ? " != 0u;" : " == 0u;"));
                break;
            case Op::Braf:
            case Op::Jsr:
            case Op::Jmp:
                target = w_.tmp("tg");
                w_.line("const u32 " + target + " = " + w_.r(in.m) + ";");
                break;
            case Op::Bsrf:
                target = w_.tmp("tg");
                w_.line("const u32 " + target + " = " + hex(a + 4) + " + " + w_.r(in.m) + ";");
                break;
            case Op::Rts:
                target = w_.tmp("tg");
                w_.line("const u32 " + target + " = " + w_.use(kPr) + ";");
                break;
            default:
                break;
        }
        if (in.op == Op::Bsr || in.op == Op::Bsrf || in.op == Op::Jsr)
            w_.line(w_.def(kPr) + " = " + hex(a + 4) + ";");
        const u32 slot = a + 2;
        const bool has_slot = i + 1 < b.insns.size();
        if (!has_slot || is_illegal_slot(u_.code.at(slot).op)) {
            const u16 word = u_.spec.image.contains(slot, 2) ? u_.spec.image.read16(slot) : 0;
            if (has_slot) comment(slot, u_.code.at(slot));
            w_.line(w_.flush_text() + "vesta::sh4::unimplemented(c, " + hex(word) + ", " +
                    hex(slot) + ");");
            return;
        }
        comment(slot, u_.code.at(slot));
        w_.instr(u_.code.at(slot), slot);
        w_.flush();
        const auto call = [&](const std::string& how) {
            w_.line("c.pc = " + hex(a) + "; " + how + "; " + Writer::kReload);
            run_on(a + 4);
        };
        switch (in.op) {
            case Op::BtS:
            case Op::BfS:
                w_.line("if (" + taken + ") {");
                jump_to(sh4::pcrel_target(in, a), a);
                w_.line("}");
                run_on(a + 4);
                break;
            case Op::Bra:
                jump_to(sh4::pcrel_target(in, a), a);
                break;
            case Op::Braf: {
                if (auto it = u_.jump_tables.find(a); it != u_.jump_tables.end()) {
                    w_.line("switch (" + target + ") {");
                    std::set<u32> seen;
                    for (const auto& [off, t] : it->second.cases) {
                        if (!seen.insert(off).second) continue;
                        w_.line("case " + hex(off) + ": {");
                        jump_to(t, a);
                        w_.line("}");
                    }
                    w_.line("default: break;");
                    w_.line("}");
                }
                w_.line("c.pc = " + hex(a) + "; vesta::sh4::call_indirect(c, m, " + hex(a + 4) +
                        " + " + target + "); return;");
                break;
            }
            case Op::Bsr: {
                const u32 t = sh4::pcrel_target(in, a);
                call(u_.is_start(t) ? function_name(u_, t) + "(c, m)"
                                    : "vesta::sh4::call_indirect(c, m, " + hex(t) + ")");
                break;
            }
            case Op::Bsrf:
                call("vesta::sh4::call_indirect(c, m, " + target + ")");
                break;
            case Op::Jsr:
                if (auto it = u_.direct_calls.find(a); it != u_.direct_calls.end())
                    call(function_name(u_, it->second) + "(c, m)");
                else
                    call("vesta::sh4::call_indirect(c, m, " + target + ")");
                break;
            case Op::Jmp:
                w_.line("c.pc = " + hex(a) + "; vesta::sh4::call_indirect(c, m, " + target +
                        "); return;");
                break;
            case Op::Rts:
                w_.line(std::string("if (") + (variant_ ? "" : "pc == 0u && ") + target +
                        " != entry_pr) vesta::sh4::nonlocal_return(c, m, " + target + ");");
                w_.line("return;");
                break;
            case Op::Rte:
                w_.line("c.pc = " + hex(a) + "; if (vesta::sh4::rte(c, m)) return;");
                w_.line("vesta::sh4::nonlocal_return(c, m, c.pc);");
                break;
            default:
                break;
        }
    }

    const Unit& u_;
    const Function& f_;
    bool variant_;
    Writer w_;
    std::map<u32, FpMode> modes_;
};

}  // namespace

std::string function_name(const Unit& unit, u32 start) {
    return "fn_" + digits8(start) + unit.spec.suffix;
}

std::string emit_unit(const Unit& unit, const std::string& origin) {
    std::string out;
    out += "// Generated by sh4recomp from " + origin + ": translation unit " + unit.spec.name +
           ".\n// Do not edit; regenerate it from the configuration.\n";
    out += "#include <cmath>\n#include <cstring>\n\n#include \"sh4/abi.h\"\n\n";
    out += "namespace vesta::gen {\n";
    out += kPrologue;
    out += "\n";
    const char* twin_attr = "static inline __attribute__((always_inline)) void ";
    for (const auto& [start, f] : unit.functions) {
        const std::string name = function_name(unit, start);
        out += "void " + name + kParams + ";\n";
        out += twin_attr + name + "__resume(vesta::sh4::Ctx& c, vesta::Memory& m, u32 pc);\n";
        if (f.fp_variant)
            out += "static void " + name + "__fpd(vesta::sh4::Ctx& c, vesta::Memory& m, u32);\n";
    }
    for (const auto& [start, f] : unit.functions) {
        const std::string name = function_name(unit, start);
        out += "\n" + std::string(twin_attr) + name +
               "__resume(vesta::sh4::Ctx& c, vesta::Memory& m, u32 pc) {\n";
        out += FunctionEmitter(unit, f, false).emit();
        out += "}\n";
        if (f.fp_variant) {
            out += "\nstatic void " + name + "__fpd(vesta::sh4::Ctx& c, vesta::Memory& m, u32) {\n";
            out += FunctionEmitter(unit, f, true).emit();
            out += "}\n";
        }
        out += "\nvoid " + name + kParams + " {\n";
        // Both floating-point forms sit behind the one dispatch: the scope's mode is "any".
        if (unit.spec.replay_scope)
            out += "    vesta::sh4::ReplayScope scope(" + hex(start) + ", 0u);\n";
        if (f.fp_variant) {
            out += "    if (c.fpscr & 0x00180000u) {\n        " + name +
                   "__resume(c, m, 0u);\n        return;\n    }\n    " + name +
                   "__fpd(c, m, 0u);\n";
        } else {
            out += "    " + name + "__resume(c, m, 0u);\n";
        }
        out += "}\n";
    }
    out += "\nnamespace {\n";
    if (unit.spec.overlay) {
        for (const auto& [start, f] : unit.functions) {
            const u32 len = std::min<u32>((f.end - start) / 2, 32);
            out += "const u16 kSig_" + function_name(unit, start) + "[] = {";
            for (u32 i = 0; i < len; ++i) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%s0x%04x", i ? ", " : "",
                              unit.spec.image.read16(start + 2 * i));
                out += buf;
            }
            out += "};\n";
        }
    }
    if (unit.functions.empty()) {
        // Nothing was found to translate: a unit without a table registers nothing.
        out += "}  // namespace\n}  // namespace vesta::gen\n";
        return out;
    }
    out += "const vesta::sh4::FunctionEntry kTable[] = {\n";
    for (const auto& [start, f] : unit.functions) {
        const std::string name = function_name(unit, start);
        const u32 len = unit.spec.overlay ? std::min<u32>((f.end - start) / 2, 32) : 0;
        out += "    {" + hex(start) + ", &" + name + ", " +
               (unit.spec.overlay ? "kSig_" + name : std::string("nullptr")) + ", " +
               std::to_string(len) + "u, " + hex(f.end) + ", &" + name + "__resume},\n";
    }
    out += "};\n";
    out += "struct Registration {\n    Registration() { vesta::sh4::register_functions(kTable, " +
           std::to_string(unit.functions.size()) + "); }\n};\nconst Registration kRegistration;\n";
    out += "}  // namespace\n}  // namespace vesta::gen\n";
    return out;
}

}  // namespace vesta::recomp
