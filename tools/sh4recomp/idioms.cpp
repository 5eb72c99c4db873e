#include "tools/sh4recomp/idioms.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sh4/format.h"

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

namespace {

// A closed-form run costs one 64-bit host division and some set-up, about as much as two
// single steps (measured on x86-64): shorter runs stay step by step.
constexpr unsigned kClosedMinSteps = 3;

// General registers an instruction reads and writes (bit n = Rn), for the instructions that
// touch nothing else: no T, no SR, no memory, no other context field. Anything else: none.
struct RegUse {
    u32 reads = 0;
    u32 writes = 0;
};

std::optional<RegUse> register_only(const Unit& u, u32 a, const Instr& in) {
    const u32 n = 1u << in.n, m = 1u << in.m;
    switch (in.op) {
        case Op::Nop:
            return RegUse{};
        case Op::MovI:
            return RegUse{0, n};
        case Op::MovLPc:
        case Op::MovWPc: {
            // A literal built into the code; one read at run time is a memory access.
            if (!built_in_literal(u, a, in)) return std::nullopt;
            return RegUse{0, n};
        }
        case Op::Mova:
            return RegUse{0, 1};
        case Op::Mov:
        case Op::Not:
        case Op::Neg:
        case Op::ExtuB:
        case Op::ExtuW:
        case Op::ExtsB:
        case Op::ExtsW:
        case Op::SwapB:
        case Op::SwapW:
            return RegUse{m, n};
        case Op::Add:
        case Op::Sub:
        case Op::And:
        case Op::Or:
        case Op::Xor:
        case Op::Xtrct:
            return RegUse{m | n, n};
        case Op::AddI:
        case Op::Shll2:
        case Op::Shll8:
        case Op::Shll16:
        case Op::Shlr2:
        case Op::Shlr8:
        case Op::Shlr16:
            return RegUse{n, n};
        case Op::AndI:
        case Op::OrI:
        case Op::XorI:
            return RegUse{1, 1};
        default:
            return std::nullopt;
    }
}

// The plain integer loads and stores (no T, no SR): the registers of their addresses and values.
// Their slow halves store the state, so an idiom that moves one must hand them the right one.
std::optional<RegUse> plain_access(const Instr& in) {
    const u32 n = 1u << in.n, m = 1u << in.m, r0 = 1;
    switch (in.op) {
        case Op::MovBStore:
        case Op::MovWStore:
        case Op::MovLStore:
        case Op::MovLStoreDisp:
            return RegUse{m | n, 0};
        case Op::MovBLoad:
        case Op::MovWLoad:
        case Op::MovLLoad:
        case Op::MovLLoadDisp:
            return RegUse{m, n};
        case Op::MovBPreDec:
        case Op::MovWPreDec:
        case Op::MovLPreDec:
            return RegUse{m | n, n};
        case Op::MovBPostInc:
        case Op::MovWPostInc:
        case Op::MovLPostInc:
            return RegUse{m, m | n};
        case Op::MovBStoreDisp:
        case Op::MovWStoreDisp:
            return RegUse{m | r0, 0};
        case Op::MovBLoadDisp:
        case Op::MovWLoadDisp:
            return RegUse{m, r0};
        case Op::MovBStoreR0:
        case Op::MovWStoreR0:
        case Op::MovLStoreR0:
            return RegUse{m | n | r0, 0};
        case Op::MovBLoadR0:
        case Op::MovWLoadR0:
        case Op::MovLLoadR0:
            return RegUse{m | r0, n};
        case Op::MovWPc:
        case Op::MovLPc:
            return RegUse{0, n};
        default:
            return std::nullopt;
    }
}

// A piece of a run's steps (a string of D for DIV1 and R for ROTCL) from p, within the first
// `len`: n DIV1 steps in a row (D), n ROTCL + DIV1 pairs (P), n DIV1 + ROTCL pairs (Q, where a
// lone DIV1 would otherwise come first), the same with the run's last DIV1 after them, n DIV1
// steps in all (T: n pairs with the last ROTCL undone), or a lone ROTCL (R); at most 32 steps.
// `count` is its number of instructions.
struct Piece {
    char kind;
    size_t n;
    size_t count;
};

Piece piece_at(const std::string& shape, size_t p, size_t len) {
    const auto pairs = [&](char first, char second) {
        size_t n = 0;
        while (n < 32 && p + 2 * n + 1 < len && shape[p + 2 * n] == first &&
               shape[p + 2 * n + 1] == second)
            ++n;
        return n;
    };
    if (shape[p] == 'R') {
        const size_t n = pairs('R', 'D');
        return n ? Piece{'P', n, 2 * n} : Piece{'R', 1, 1};
    }
    size_t n = 0;
    while (n < 32 && p + n < len && shape[p + n] == 'D') ++n;
    if (n == 1)
        if (const size_t q = pairs('D', 'R'); q >= 2) {
            if (q < 32 && p + 2 * q + 1 == len && shape[p + 2 * q] == 'D')
                return Piece{'T', q + 1, 2 * q + 1};
            return Piece{'Q', q, 2 * q};
        }
    return Piece{'D', n, n};
}

// The state before a ROTCL Rq from the state after it: T was what Rq's bit 0 holds now, and
// the bit it shifted out is T now.
std::string undo_rotcl(const std::string& q, const std::string& t) {
    return "{ const u32 o = " + q + " & 1u; " + q + " = (" + q + " >> 1) | (" + t + " << 31); " +
           t + " = o; }";
}

void comment(const Unit& u, u32 a, Writer& w) {
    w.line("// " + digits8(a) + " " + sh4::format(u.code.at(a), a));
}

}  // namespace

size_t emit_div1_run(const Unit& u, const Block& b, size_t i, size_t end, Writer& w,
                     const EmitOne& plain, size_t bra) {
    const Instr& first = u.code.at(b.insns[i]);
    if (first.op != Op::Div1 && first.op != Op::Rotcl) return 0;
    // The run's steps, and the instructions among them that touch neither T nor SR, change none
    // of the registers of the steps before them and read none that those steps change: those
    // can go ahead of those steps (their order with the later steps stays), since nothing in
    // between looks at the guest state but the slow halves of plain accesses, which are handed
    // the state the steps before them leave.
    int dn = -1, dm = -1, rq = -1;
    struct Aside {
        size_t index;
        size_t steps_before;
        bool access;
    };
    std::vector<size_t> steps;
    std::vector<Aside> aside;
    u32 run_regs = 0;    // the registers of the steps so far
    u32 run_writes = 0;  // ... that they change (Rn, Rq)
    // A copy of the divisor made among the steps (MOV Rm,Rx), which later steps may divide by
    // instead: libgcc's routines restore Rm from the stack before their last step and take
    // that step with the copy. From the copy on, Rx is the run's, and Rm may change.
    int alias = -1;
    size_t copy_at = 0;                   // index into b.insns
    std::optional<size_t> dm_changed_at;  // ... of the first instruction set aside that does
    bool by_alias = false;
    const auto take_copy = [&](int reg, size_t at) {
        alias = reg;
        copy_at = at;
        run_regs |= 1u << alias;  // no instruction set aside may change it now
    };
    size_t j = i;
    for (; j < end; ++j) {
        if (j == bra) continue;  // it reads and writes nothing the steps do
        const u32 a = b.insns[j];
        const Instr& in = u.code.at(a);
        if (in.op == Op::Div1) {
            if (dn < 0) {
                if (in.n == in.m || (rq >= 0 && (rq == in.n || rq == in.m))) break;
                dn = in.n;
                dm = in.m;
                // A copy of Rm made before the first step, with neither changed since.
                u32 written = 0;
                for (size_t k = j; k-- > 0 && !(written >> dm & 1);) {
                    const Instr& c = u.code.at(b.insns[k]);
                    if (k < i && c.op == Op::Mov && c.m == dm && c.n != dm && c.n != dn &&
                        c.n != rq && !(written >> c.n & 1)) {
                        take_copy(c.n, k);
                        break;
                    }
                    written |= gpr_writes(c);
                }
            } else if (in.n != dn || (in.m != dm && in.m != alias) ||
                       (in.m == dm && dm_changed_at)) {
                break;
            }
            by_alias |= in.m == alias;
            run_regs |= (1u << dn) | (1u << in.m);
            run_writes |= 1u << dn;
            steps.push_back(j);
            continue;
        }
        if (in.op == Op::Rotcl) {
            if (rq < 0) {
                if (in.n == dn || in.n == dm || in.n == alias) break;
                rq = in.n;
            } else if (in.n != rq) {
                break;
            }
            run_regs |= 1u << rq;
            run_writes |= 1u << rq;
            steps.push_back(j);
            continue;
        }
        auto use = register_only(u, a, in);
        const bool access = !use && (use = plain_access(in));
        const u32 kept = alias >= 0 ? run_regs & ~(1u << dm) : run_regs;
        if (!use || (use->writes & kept) || (use->reads & run_writes)) break;
        if (dn >= 0 && (use->writes >> dm & 1)) {
            if (alias < 0) break;  // (the copy comes first, or the step before it is the last)
            if (!dm_changed_at) dm_changed_at = j;
        }
        aside.push_back({j, steps.size(), access});
        if (dn >= 0 && alias < 0 && in.op == Op::Mov && in.m == dm && in.n != dm)
            take_copy(in.n, j);
    }
    // Instructions set aside after the run's last step stay where they are.
    while (!aside.empty() && !steps.empty() && aside.back().index > steps.back()) aside.pop_back();
    if (dn < 0 || steps.empty()) return 0;
    // Steps as a string of D (DIV1) and R (ROTCL), cut into pieces.
    std::string shape;
    for (size_t k : steps) shape += u.code.at(b.insns[k]).op == Op::Div1 ? 'D' : 'R';
    bool any_long = false;
    for (size_t p = 0; p < shape.size();) {
        const Piece piece = piece_at(shape, p, shape.size());
        any_long |= piece.kind != 'R' && piece.n >= kClosedMinSteps;
        p += piece.count;
    }
    if (!any_long) return 0;

    // The divisor: Rm, or its copy where a step divides by the copy or Rm changes before the
    // last step (the steps are written after every instruction set aside, so the copy then
    // holds what Rm held for all of them).
    const bool use_alias = by_alias || (dm_changed_at && *dm_changed_at < steps.back());
    const std::string rn = w.r(dn), rm = w.r(use_alias ? alias : dm), q = rq >= 0 ? w.r(rq) : "";
    const std::string srl = w.use(kSr), tl = w.use(kT);
    // The first `count` steps one by one, for a slow half (out of line: it is as rare as that),
    // of an access set aside at `index`: before the copy, Rm holds the divisor, after it the copy.
    const auto steps_text = [&](size_t count, size_t index) {
        const std::string rm = w.r(use_alias && index > copy_at ? alias : dm);
        std::string text;
        for (size_t p = 0; p < count;) {
            const Piece piece = piece_at(shape, p, count);
            const std::string k = std::to_string(piece.n) + "u";
            if (piece.kind == 'R')
                text += "{ const u32 o = " + q + " >> 31; " + q + " = (" + q + " << 1) | " + tl +
                        "; " + tl + " = o; } ";
            else if (piece.kind == 'D')
                text += rn + " = div1_steps(" + srl + ", " + tl + ", " + rn + ", " + rm + ", " + k +
                        "); ";
            else
                text += rn + " = " +
                        (piece.kind == 'P' ? "div1_rotcl_steps(" : "div1_then_rotcl_steps(") + srl +
                        ", " + tl + ", " + rn + ", " + rm + ", " + q + ", " + k + "); " +
                        (piece.kind == 'T' ? undo_rotcl(q, tl) : "");
            p += piece.count;
        }
        return text;
    };
    // The slow halves of accesses set aside store the run's registers, T and SR: as changed.
    for (const Aside& s : aside) {
        if (!s.access || !s.steps_before) continue;
        w.def(kSr);
        w.def(kT);
        w.rw(dn);
        if (rq >= 0) w.rw(rq);
    }
    for (const Aside& s : aside) {
        if (s.access && s.steps_before) {
            const bool rot = rq >= 0;
            w.slow_before = "const u32 d1n = " + rn + ", d1t = " + tl + ", d1s = " + srl +
                            (rot ? ", d1q = " + q : std::string()) + "; " +
                            steps_text(s.steps_before, s.index);
            w.slow_after =
                rn + " = d1n; " + tl + " = d1t; " + srl + " = d1s; " + (rot ? q + " = d1q; " : "");
        }
        plain(b.insns[s.index]);
        w.slow_before.clear();
        w.slow_after.clear();
    }
    for (size_t p = 0; p < shape.size();) {
        const Piece piece = piece_at(shape, p, shape.size());
        if (piece.kind == 'R' || piece.n < kClosedMinSteps) {
            for (size_t s = 0; s < piece.count; ++s) {
                const u32 at = b.insns[steps[p + s]];
                if (!use_alias || u.code.at(at).op != Op::Div1) {
                    plain(at);
                    continue;
                }
                // A single step by the copy: Rm may hold something else by now.
                comment(u, at, w);
                const std::string sr = w.def(kSr), t = w.def(kT), dst = w.rw(dn);
                w.line(dst + " = div1_step(" + sr + ", " + t + ", " + w.r(dn) + ", " + rm + ");");
            }
            p += piece.count;
            continue;
        }
        for (size_t s = 0; s < piece.count; ++s) comment(u, b.insns[steps[p + s]], w);
        const std::string sr = w.def(kSr), t = w.def(kT), dst = w.rw(dn),
                          k = std::to_string(piece.n) + "u";
        if (piece.kind == 'D')
            w.line(dst + " = div1_run(" + sr + ", " + t + ", " + w.r(dn) + ", " + rm + ", " + k +
                   ");");
        else
            w.line(dst + " = " + (piece.kind == 'P' ? "div1_rotcl_run(" : "div1_then_rotcl_run(") +
                   sr + ", " + t + ", " + w.r(dn) + ", " + rm + ", " + w.rw(rq) + ", " + k + ");" +
                   (piece.kind == 'T' ? " " + undo_rotcl(w.r(rq), t) : ""));
        p += piece.count;
    }
    return steps.back() - i + 1;
}

void emit_countdown(const Unit& u, const Block& b, Writer& w) {
    // DT Rn and a BF or BF/S back to the block's start, with nothing else but NOPs and ADD #imm
    // to other registers (gcc's -O1 loops count a second register in the slot): each turn
    // changes only Rn, T, those registers by the same amounts and the cycles, and polls at its
    // end.
    int reg = -1;
    size_t len = b.insns.size();
    unsigned period = 0;
    std::map<int, u32> adds;  // register -> what one turn adds
    for (size_t k = 0; k < len; ++k) {
        const u32 a = b.insns[k];
        const Instr& in = u.code.at(a);
        switch (in.op) {
            case Op::Nop:
            case Op::AddI:
                if (period && k + 1 != len) return;  // only the slot follows the branch
                if (in.op == Op::AddI) adds[in.n] += static_cast<u32>(in.imm);
                break;
            case Op::Dt:
                if (reg >= 0 || period) return;
                reg = in.n;
                break;
            case Op::Bf:
            case Op::BfS:
                if (period || sh4::pcrel_target(in, a) != b.start) return;
                if (in.op == Op::Bf ? k + 1 != len : k + 2 != len) return;
                period = static_cast<unsigned>(len) + (in.op == Op::Bf ? 1 : 0);
                break;
            default:
                return;
        }
    }
    if (reg < 0 || !period || adds.count(reg)) return;
    const std::string r = w.r(reg), p = std::to_string(period) + "u";
    std::string more;
    for (const auto& [k, add] : adds)
        if (add) more += " " + w.rw(k) + " += u32(s) * " + hex(add) + ";";
    w.line("// countdown: the turns that end before " + r + " reaches 0 and before the poll");
    w.line("if (cyc < c.deadline) { u64 s" + std::string(" = (c.deadline - cyc - 1u) / ") + p +
           "; if (s > u32(" + r + " - 1u)) s = u32(" + r + " - 1u); " + w.rw(reg) + " -= u32(s); " +
           w.def(kCyc) + " += s * " + p + ";" + more + " }");
}

namespace {

// What is known of the stack: where R15 is, in bytes from where it was at the function's start,
// and the words there whose values their locals hold, by the same count. Where R15 changes by
// an unknown amount the count goes on from the old place, with no word known: the words known
// later lie where the count says relative to R15, which is all that a load needs.
struct StackState {
    i32 r15 = 0;
    std::set<i32> words;
    bool operator==(const StackState&) const = default;
};

// The words that overlap [lo, lo + size).
std::vector<i32> overlapping(const StackState& st, i32 lo, i32 size) {
    std::vector<i32> out;
    for (i32 w : st.words)
        if (w < lo + size && lo < w + 4) out.push_back(w);
    return out;
}

// Instructions that write no memory, call nothing and run nothing else.
bool writes_no_memory(Op op) {
    static constexpr Op kOps[] = {
        Op::MovI,         Op::Mov,         Op::Mova,       Op::Movt,         Op::SwapB,
        Op::SwapW,        Op::Xtrct,       Op::Add,        Op::AddI,         Op::Addc,
        Op::Addv,         Op::CmpEqI,      Op::CmpEq,      Op::CmpHs,        Op::CmpGe,
        Op::CmpHi,        Op::CmpGt,       Op::CmpPz,      Op::CmpPl,        Op::CmpStr,
        Op::Div0s,        Op::Div0u,       Op::Div1,       Op::DmulsL,       Op::DmuluL,
        Op::Dt,           Op::ExtsB,       Op::ExtsW,      Op::ExtuB,        Op::ExtuW,
        Op::MulL,         Op::MulsW,       Op::MuluW,      Op::Neg,          Op::Negc,
        Op::Sub,          Op::Subc,        Op::Subv,       Op::And,          Op::AndI,
        Op::Not,          Op::Or,          Op::OrI,        Op::Tst,          Op::TstI,
        Op::Xor,          Op::XorI,        Op::Rotl,       Op::Rotr,         Op::Rotcl,
        Op::Rotcr,        Op::Shad,        Op::Shal,       Op::Shar,         Op::Shld,
        Op::Shll,         Op::Shll2,       Op::Shll8,      Op::Shll16,       Op::Shlr,
        Op::Shlr2,        Op::Shlr8,       Op::Shlr16,     Op::Clrmac,       Op::Clrs,
        Op::Clrt,         Op::Sets,        Op::Sett,       Op::Nop,          Op::StsMach,
        Op::StsMacl,      Op::StsPr,       Op::LdsMach,    Op::LdsMacl,      Op::LdsPr,
        Op::MovBLoad,     Op::MovWLoad,    Op::MovLLoad,   Op::MovBLoadDisp, Op::MovWLoadDisp,
        Op::MovLLoadDisp, Op::MovBLoadR0,  Op::MovWLoadR0, Op::MovLLoadR0,   Op::MovBPostInc,
        Op::MovWPostInc,  Op::MovLPostInc, Op::MovWPc,     Op::MovLPc,       Op::MovBLoadGbr,
        Op::MovWLoadGbr,  Op::MovLLoadGbr, Op::Bt,         Op::Bf,           Op::BtS,
        Op::BfS,          Op::Bra,         Op::Braf,       Op::Bsr,          Op::Bsrf,
        Op::Jsr,          Op::Jmp,         Op::Rts};
    return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// One instruction's effect on what is known of the stack, recorded in `out` when given.
void stack_step(u32 a, const Instr& in, StackState& st, StackForwards* out) {
    const bool n15 = in.n == 15;
    const auto take = [&](i32 at) {
        if (out && !n15 && st.words.count(at)) out->loads[a] = at;
    };
    // A store of `size` bytes at `at` (R15 already moved): a word takes the value stored, part
    // of a word that a local holds goes into that local as well.
    const auto store = [&](i32 at, i32 size) {
        const std::vector<i32> over = overlapping(st, at, size);
        if (size < 4 && over.size() == 1 && over[0] <= at && at + size <= over[0] + 4) {
            if (out) out->parts[a] = {over[0], (at - over[0]) * 8};
            return;
        }
        for (i32 w : over) st.words.erase(w);
        if (size == 4) {
            st.words.insert(at);
            if (out) out->stores[a] = at;
        }
    };
    // Accesses through R15 (the FMOVs, whose width the count would need, clear what is known
    // below, as other memory writes do).
    if (const BaseAccess x = base_access(in, false); x.base == 15) {
        const i32 size = static_cast<i32>(x.size);
        if (x.store) {
            if (x.pre) st.r15 -= size;
            if (in.op == Op::StsLMach || in.op == Op::StsLMacl || in.op == Op::StsLPr) {
                // (No local holds the value a system register's push stores.)
                for (i32 w : overlapping(st, st.r15 + x.disp, 4)) st.words.erase(w);
                return;
            }
            store(st.r15 + x.disp, size);
            return;
        }
        if (x.post && x.dst != 15) {
            if (size == 4 && x.dst >= 0) take(st.r15);
            st.r15 += size;
            return;
        }
        if (!x.post && size == 4 && x.dst >= 0) take(st.r15 + x.disp);
    }
    if (in.op == Op::AddI && n15) {
        st.r15 += in.imm;
        return;
    }
    if (!writes_no_memory(in.op)) st.words.clear();
    if (gpr_writes(in) >> 15 & 1) st.words.clear();
}

bool is_call(Op op) {
    return op == Op::Bsr || op == Op::Bsrf || op == Op::Jsr;
}

}  // namespace

StackForwards stack_forwards(const Unit& u, const Function& f) {
    // What every path to a block's start leaves known, from the function's start (where R15
    // is where it is and no word is known); a block that no path reaches knows nothing. A call
    // on the way forgets every word (it runs other code; a poll that does clears the flag).
    std::map<u32, StackState> at_start{{f.start, {}}};
    std::vector<u32> work{f.start};
    while (!work.empty()) {
        const u32 s = work.back();
        work.pop_back();
        const Block& b = f.blocks.at(s);
        StackState st = at_start.at(s);
        for (u32 a : b.insns) stack_step(a, u.code.at(a), st, nullptr);
        const Terminator term = terminator(u, b);
        const u32 from = b.insns[term.index];
        const bool call = term.branch && is_call(u.code.at(from).op);
        for (u32 t : successors(u, f, b)) {
            StackState out = st;
            if (call) out.words.clear();
            if (t == f.start) out.words.clear();
            const auto it = at_start.find(t);
            if (it == at_start.end()) {
                at_start.emplace(t, std::move(out));
                work.push_back(t);
                continue;
            }
            // Paths that disagree on where R15 is keep no word (nor the count: one of them).
            StackState met = it->second;
            if (met.r15 != out.r15) {
                met.words.clear();
            } else {
                std::set<i32> both;
                for (i32 w : met.words)
                    if (out.words.count(w)) both.insert(w);
                met.words = std::move(both);
            }
            if (!(met == it->second)) {
                it->second = std::move(met);
                work.push_back(t);
            }
        }
    }
    StackForwards fw;
    for (const auto& [s, st0] : at_start) {
        StackState st = st0;
        for (u32 a : f.blocks.at(s).insns) stack_step(a, u.code.at(a), st, &fw);
    }
    // Only the words that some load takes need their locals.
    for (const auto& [load, at] : fw.loads) fw.words.insert(at);
    std::erase_if(fw.stores, [&](const auto& e) { return !fw.words.count(e.second); });
    std::erase_if(fw.parts, [&](const auto& e) { return !fw.words.count(e.second.first); });
    return fw;
}

}  // namespace vesta::recomp
