#include "tools/sh4recomp/analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

u16 Image::read16(u32 addr) const {
    u16 v;
    std::memcpy(&v, bytes.data() + (addr - base), 2);
    return v;
}

u32 Image::read32(u32 addr) const {
    u32 v;
    std::memcpy(&v, bytes.data() + (addr - base), 4);
    return v;
}

namespace {

bool is_cond_branch(Op op) {
    return op == Op::Bt || op == Op::Bf || op == Op::BtS || op == Op::BfS;
}

// Instructions after which control never falls through to the next word.
bool ends_flow(Op op) {
    return op == Op::Bra || op == Op::Braf || op == Op::Jmp || op == Op::Rts || op == Op::Rte;
}

bool is_call(Op op) {
    return op == Op::Bsr || op == Op::Bsrf || op == Op::Jsr;
}

// Instructions after which the next word starts a block: the code it calls can resume there.
bool ends_block_without_branch(Op op) {
    return op == Op::Trapa || op == Op::Sleep;
}

class Explorer {
  public:
    explicit Explorer(Unit& u) : u_(u), img_(u.spec.image) {}

    // Walks all code reachable from the function starts; returns the starts it found.
    void run(const std::set<u32>& data) {
        data_ = data;
        u_.code.clear();
        u_.delay_slots.clear();
        u_.literals.clear();
        u_.jump_tables.clear();
        branch_sources_.clear();
        // Calls found on the way add starts; walk until none is new.
        std::set<u32> done;
        for (bool more = true; more;) {
            more = false;
            const std::set<u32> now = starts_;
            for (u32 s : now)
                if (done.insert(s).second) {
                    trace(s);
                    more = true;
                }
        }
    }

    bool add_start(u32 a) {
        a = masked(a);
        if (a & 1) return false;
        if (!img_.contains(a, 2) || u_.spec.external.count(a) || excluded_.count(a)) return false;
        return starts_.insert(a).second;
    }

    // Words outside code that hold the address of words not yet known as code or data
    // (function pointer tables, literals loaded far from their call) become function starts
    // when what they point at reads as a complete function.
    bool scan_pointers() {
        bool added = false;
        for (u32 a = (img_.base + 3) & ~3u; img_.contains(a, 4); a += 4) {
            if (u_.code.count(a) || u_.code.count(a + 2)) continue;
            const u32 v = masked(img_.read32(a));
            if ((v & 1) || !img_.contains(v, 2) || found_data_.count(v) || starts_.count(v) ||
                rejected_.count(v) || u_.delay_slots.count(v))
                continue;
            // Code already known (reached by a jump from elsewhere) is taken as it is.
            if (u_.code.count(v) || plausible_function(v))
                added |= add_start(v);
            else
                rejected_.insert(v);
        }
        return added;
    }

    // Code nothing reaches: after each stretch of known code, past its literal pool and any
    // padding, a word that starts a plausible function becomes a start.
    bool sweep() {
        bool added = false;
        for (auto it = u_.code.begin(); it != u_.code.end(); ++it) {
            const auto next = std::next(it);
            u32 a = it->first + 2;
            if (next != u_.code.end() && next->first == a) continue;
            while (img_.contains(a, 2) &&
                   (found_data_.count(a) || img_.read16(a) == 0x0009 || img_.read16(a) == 0x0000))
                a += 2;
            if (!img_.contains(a, 2) || u_.code.count(a) || starts_.count(a) || rejected_.count(a))
                continue;
            if (plausible_function(a))
                added |= add_start(a);
            else
                rejected_.insert(a);
        }
        return added;
    }

    // Every path from start decodes, stays clear of known data and ends in a return, a jump
    // or code already known, within a few thousand instructions.
    bool plausible_function(u32 start) const {
        std::set<u32> seen;
        std::vector<u32> work{start};
        bool ends = false;
        while (!work.empty()) {
            u32 a = work.back();
            work.pop_back();
            for (;;) {
                if (u_.code.count(a)) {
                    ends = true;
                    break;
                }
                if (!seen.insert(a).second) break;
                if (seen.size() > 4096 || !img_.contains(a, 2) || found_data_.count(a) ||
                    data_.count(a))
                    return false;
                const Instr in = sh4::decode(img_.read16(a));
                if (in.op == Op::Unknown) return false;
                if (in.op == Op::Bt || in.op == Op::Bf) work.push_back(sh4::pcrel_target(in, a));
                if (!sh4::has_delay_slot(in.op)) {
                    a += 2;
                    continue;
                }
                if (!img_.contains(a + 2, 2) || is_illegal_slot(sh4::decode(img_.read16(a + 2)).op))
                    return false;
                if (in.op == Op::BtS || in.op == Op::BfS || in.op == Op::Bra)
                    work.push_back(sh4::pcrel_target(in, a));
                if (ends_flow(in.op)) {
                    ends = true;
                    break;
                }
                a += 4;
            }
        }
        return ends;
    }

    std::set<u32> excluded_;
    std::set<u32> starts_;

  private:
    bool is_data(u32 a) const { return data_.count(a) != 0; }

    void mark_literal(u32 addr, u32 size) {
        u_.literals.insert(addr);
        for (u32 i = 0; i < size; i += 2) found_data_.insert(addr + i);
    }

    // Registers known to hold a literal on a path: calls through them name functions.
    struct Path {
        u32 a;
        u32 known[16];
        u16 have;
    };

    void trace(u32 start) {
        std::vector<Path> work{Path{start, {}, 0}};
        while (!work.empty()) {
            Path p = work.back();
            work.pop_back();
            u32 a = p.a;
            u32* known = p.known;
            bool have[16];
            for (int r = 0; r < 16; ++r) have[r] = (p.have >> r) & 1;
            const auto push = [&](u32 t) {
                Path q{t, {}, 0};
                for (int r = 0; r < 16; ++r) {
                    q.known[r] = known[r];
                    if (have[r]) q.have |= static_cast<u16>(1u << r);
                }
                work.push_back(q);
            };
            for (;;) {
                if (u_.code.count(a) || !img_.contains(a, 2) || is_data(a)) break;
                const Instr in = sh4::decode(img_.read16(a));
                u_.code[a] = in;
                if (in.op == Op::Unknown) break;
                if (in.op == Op::MovLPc || in.op == Op::MovWPc) {
                    const u32 lit = sh4::pcrel_target(in, a);
                    const u32 size = in.op == Op::MovLPc ? 4 : 2;
                    if (img_.contains(lit, size)) {
                        mark_literal(lit, size);
                        known[in.n] = in.op == Op::MovLPc
                                          ? img_.read32(lit)
                                          : static_cast<u32>(static_cast<i32>(
                                                static_cast<i16>(img_.read16(lit))));
                        have[in.n] = true;
                        a += 2;
                        continue;
                    }
                }
                // Addresses built from MOVA and literals (position-independent code) too.
                std::optional<u32> value;
                if (in.op == Op::Mova) value = sh4::pcrel_target(in, a);
                if (in.op == Op::Mov && have[in.m]) value = known[in.m];
                if (in.op == Op::Add && have[in.m] && have[in.n]) value = known[in.n] + known[in.m];
                if (in.op == Op::AddI && have[in.n]) value = known[in.n] + static_cast<u32>(in.imm);
                const u32 w = gpr_writes(in);
                for (int r = 0; r < 16; ++r)
                    if (w & (1u << r)) have[r] = false;
                if (value) {
                    const int dst = in.op == Op::Mova ? 0 : in.n;
                    known[dst] = *value;
                    have[dst] = true;
                }
                if (is_cond_branch(in.op) || in.op == Op::Bra)
                    branch_sources_.emplace(sh4::pcrel_target(in, a), a);
                if (!sh4::has_delay_slot(in.op)) {
                    if (in.op == Op::Bt || in.op == Op::Bf) push(sh4::pcrel_target(in, a));
                    a += 2;
                    continue;
                }
                // Delayed branch: its slot is code too.
                const u32 slot = a + 2;
                bool slot_ok = false;
                if (img_.contains(slot, 2) && !is_data(slot)) {
                    const Instr d = sh4::decode(img_.read16(slot));
                    u_.code[slot] = d;
                    u_.delay_slots.insert(slot);
                    slot_ok = !is_illegal_slot(d.op);
                }
                switch (in.op) {
                    case Op::BfS:
                    case Op::BtS:
                    case Op::Bra:
                        push(sh4::pcrel_target(in, a));
                        break;
                    case Op::Braf:
                        if (have[in.m]) {
                            // A far branch: the offset is a constant of the same path.
                            const u32 t = a + 4 + known[in.m];
                            if (!(t & 1) && img_.contains(t, 2)) {
                                u_.jump_tables[a] = JumpTable{{{known[in.m], t}}};
                                push(t);
                            }
                        } else if (const JumpTable* jt = recognise_table(a, in.m)) {
                            for (const auto& c : jt->cases) push(c.second);
                        }
                        break;
                    case Op::Bsr:
                        add_start(sh4::pcrel_target(in, a));
                        break;
                    case Op::Jsr:
                    case Op::Jmp:
                        if (have[in.m]) add_start(known[in.m]);
                        break;
                    default:
                        break;
                }
                if (!slot_ok || ends_flow(in.op)) break;
                // Conditional delayed branches and calls go on after the slot.
                if (slot_ok && img_.contains(slot, 2)) {
                    const u32 sw = gpr_writes(u_.code[slot]);
                    for (int r = 0; r < 16; ++r)
                        if (sw & (1u << r)) have[r] = false;
                }
                // A call keeps R8-R15 (the callee saves them) and nothing else.
                if (is_call(in.op)) std::fill(have, have + 8, false);
                a += 4;
            }
        }
    }

    const Instr* code_at(u32 a) const {
        auto it = u_.code.find(a);
        if (it != u_.code.end()) return &it->second;
        return nullptr;
    }

    // The bound of a gcc switch: CMP/HI Rb,Rx right before the conditional branch that guards
    // the table, with Rb loaded by MOV #N (or a literal) a few instructions earlier.
    std::optional<u32> bound_before(u32 branch) const {
        if (branch < img_.base + 2 || !img_.contains(branch - 2, 2)) return std::nullopt;
        const Instr cmp = sh4::decode(img_.read16(branch - 2));
        if (cmp.op != Op::CmpHi) return std::nullopt;
        for (u32 k = 1; k <= 8; ++k) {
            const u32 a = branch - 2 - 2 * k;
            if (a < img_.base || !img_.contains(a, 2)) break;
            const Instr in = sh4::decode(img_.read16(a));
            if ((in.op == Op::MovI) && in.n == cmp.m) return static_cast<u32>(in.imm);
            if (in.op == Op::MovWPc && in.n == cmp.m) {
                const u32 lit = sh4::pcrel_target(in, a);
                if (img_.contains(lit, 2))
                    return static_cast<u32>(static_cast<i32>(static_cast<i16>(img_.read16(lit))));
            }
            if (in.op == Op::MovLPc && in.n == cmp.m) {
                const u32 lit = sh4::pcrel_target(in, a);
                if (img_.contains(lit, 4)) return img_.read32(lit);
            }
            if (gpr_writes(in) & (1u << cmp.m)) break;
            if (sh4::is_control_flow(in.op)) break;
        }
        return std::nullopt;
    }

    // MOVA table,R0; MOV.B/MOV.W @(R0,Rk),Rm (optionally EXTU); BRAF Rm, with the bound in a
    // CMP/HI before the conditional branch that leads here.
    const JumpTable* recognise_table(u32 braf, u8 reg) {
        u32 mova = 0;
        int size = 0;
        bool zero_extend = false;
        for (u32 k = 1; k <= 10 && braf >= img_.base + 2 * k; ++k) {
            const u32 a = braf - 2 * k;
            const Instr* in = code_at(a);
            if (!in) return nullptr;
            if (size == 0) {
                if ((in->op == Op::ExtuB || in->op == Op::ExtuW) && in->n == reg && in->m == reg) {
                    zero_extend = true;
                    continue;
                }
                if ((in->op == Op::MovBLoadR0 || in->op == Op::MovWLoadR0 ||
                     in->op == Op::MovLLoadR0) &&
                    in->n == reg) {
                    size = in->op == Op::MovBLoadR0 ? 1 : in->op == Op::MovWLoadR0 ? 2 : 4;
                    continue;
                }
                if (gpr_writes(*in) & (1u << reg)) return nullptr;
                continue;
            }
            if (in->op == Op::Mova) {
                mova = a;
                break;
            }
            if (gpr_writes(*in) & 1u) return nullptr;  // R0 changed between MOVA and the load
        }
        if (size == 0 || mova == 0) return nullptr;
        const u32 table = sh4::pcrel_target(u_.code[mova], mova);
        // The guarding branch: just before the MOVA's linear run, or one that targets it.
        std::optional<u32> bound;
        for (u32 k = 1; k <= 8 && !bound; ++k) {
            const u32 a = mova - 2 * k;
            const Instr* in = code_at(a);
            if (in && is_cond_branch(in->op)) bound = bound_before(a);
            if (!in || ends_flow(in->op)) break;
        }
        for (u32 k = 0; k <= 8 && !bound; k += 2) {
            auto [lo, hi] = branch_sources_.equal_range(mova - k);
            for (auto it = lo; it != hi && !bound; ++it) {
                const Instr* src = code_at(it->second);
                if (src && src->op == Op::Bra) {
                    // BT default; BRA table: the guard is the branch before the BRA.
                    const Instr* before = code_at(it->second - 2);
                    if (before && is_cond_branch(before->op)) bound = bound_before(it->second - 2);
                } else {
                    bound = bound_before(it->second);
                }
            }
        }
        if (bound && *bound > 1024) return nullptr;
        // Without a bound the table runs until the first case code that follows it.
        const u32 limit = bound ? *bound + 1 : 1024;
        JumpTable jt;
        u32 code_after = img_.end();
        u32 count = 0;
        for (u32 i = 0; i < limit; ++i) {
            const u32 at = table + i * size;
            if (!img_.contains(at, size)) return nullptr;
            if (!bound && at + size > code_after) break;
            u32 v;
            if (size == 1) {
                const u8 b = img_.bytes[at - img_.base];
                v = zero_extend ? b : static_cast<u32>(static_cast<i32>(static_cast<i8>(b)));
            } else if (size == 4) {
                v = img_.read32(at);
            } else {
                const u16 h = img_.read16(at);
                v = zero_extend ? h : static_cast<u32>(static_cast<i32>(static_cast<i16>(h)));
            }
            const u32 target = braf + 4 + v;
            if (target & 1 || !img_.contains(target, 2)) {
                if (bound) return nullptr;
                break;
            }
            if (target >= table) code_after = std::min(code_after, target);
            jt.cases.emplace_back(v, target);
            ++count;
        }
        if (count == 0) return nullptr;
        for (u32 i = 0; i < count * size; i += 2) found_data_.insert((table + i) & ~1u);
        if (size == 1 && (count & 1)) found_data_.insert(table + count - 1);
        auto [it, inserted] = u_.jump_tables.insert_or_assign(braf, std::move(jt));
        (void)inserted;
        return &it->second;
    }

  public:
    std::set<u32> found_data_;

  private:
    Unit& u_;
    const Image& img_;
    std::set<u32> data_;
    std::set<u32> rejected_;
    std::multimap<u32, u32> branch_sources_;
};

}  // namespace

bool size_dependent(Op op) {
    switch (op) {
        case Op::Fmov:
        case Op::FmovLoad:
        case Op::FmovStore:
        case Op::FmovPostInc:
        case Op::FmovPreDec:
        case Op::FmovLoadR0:
        case Op::FmovStoreR0:
            return true;
        default:
            return false;
    }
}

bool precision_dependent(Op op) {
    switch (op) {
        case Op::Fadd:
        case Op::Fsub:
        case Op::Fmul:
        case Op::Fdiv:
        case Op::Fsqrt:
        case Op::FcmpEq:
        case Op::FcmpGt:
        case Op::Float:
        case Op::Ftrc:
            return true;
        default:
            return false;
    }
}

bool mode_dependent(Op op) {
    return size_dependent(op) || precision_dependent(op);
}

Terminator terminator(const Unit& u, const Block& b) {
    for (size_t i = 0; i < b.insns.size(); ++i) {
        const Op op = u.code.at(b.insns[i]).op;
        if (sh4::has_delay_slot(op) || op == Op::Bt || op == Op::Bf) return {i, true};
    }
    return {b.insns.size() - 1, false};
}

namespace {

// What is known of a general register: its PR and SZ bits, the bits in which it equals FPSCR
// (all of them after STS FPSCR; those a constant does not touch after XOR, AND or OR with it),
// and its whole value when it is a constant.
struct RegMode {
    FpMode bits;
    u32 same = 0;
    bool has_value = false;
    u32 value = 0;
    bool operator==(const RegMode&) const = default;
};

// What is known of FPSCR.PR and FPSCR.SZ, and of every general register (so that gcc's STS
// FPSCR / XOR / LDS FPSCR switch keeps the mode known).
struct ModeState {
    FpMode mode;
    RegMode reg[16];
    bool operator==(const ModeState&) const = default;
};

int meet1(int a, int b) {
    return a == b ? a : -1;
}
FpMode meet(FpMode a, FpMode b) {
    return {meet1(a.pr, b.pr), meet1(a.sz, b.sz)};
}
RegMode meet(const RegMode& a, const RegMode& b) {
    RegMode r{meet(a.bits, b.bits), a.same & b.same, false, 0};
    if (a.has_value && b.has_value && a.value == b.value) r.has_value = true, r.value = a.value;
    return r;
}
FpMode bits_of(u32 v) {
    return {static_cast<int>((v >> 19) & 1), static_cast<int>((v >> 20) & 1)};
}
RegMode constant(u32 v) {
    return {bits_of(v), 0, true, v};
}
int xor1(int a, int b) {
    return a < 0 || b < 0 ? -1 : a ^ b;
}
int and1(int a, int b) {
    return a == 0 || b == 0 ? 0 : (a < 0 || b < 0 ? -1 : 1);
}
int or1(int a, int b) {
    return a == 1 || b == 1 ? 1 : (a < 0 || b < 0 ? -1 : 0);
}

// A logical operation of two registers, or of a register and an immediate. `keep` gives the
// bits of the result that still equal FPSCR's, from one side's equal bits and the other's
// constant value.
template <typename Bit, typename Val, typename Keep>
RegMode logical(const RegMode& x, const RegMode& y, Bit bit, Val val, Keep keep) {
    RegMode r{{bit(x.bits.pr, y.bits.pr), bit(x.bits.sz, y.bits.sz)}, 0, false, 0};
    if (y.has_value) r.same |= keep(x.same, y.value);
    if (x.has_value) r.same |= keep(y.same, x.value);
    if (x.has_value && y.has_value) r.has_value = true, r.value = val(x.value, y.value);
    return r;
}
RegMode xor_of(const RegMode& x, const RegMode& y) {
    return logical(
        x, y, xor1, [](u32 a, u32 b) { return a ^ b; }, [](u32 same, u32 c) { return same & ~c; });
}
RegMode and_of(const RegMode& x, const RegMode& y) {
    return logical(
        x, y, and1, [](u32 a, u32 b) { return a & b; }, [](u32 same, u32 c) { return same & c; });
}
RegMode or_of(const RegMode& x, const RegMode& y) {
    return logical(
        x, y, or1, [](u32 a, u32 b) { return a | b; }, [](u32 same, u32 c) { return same & ~c; });
}

// The unit function a call at `a` reaches for certain, or nothing.
std::optional<u32> callee(const Unit& u, u32 a, const Instr& in) {
    if (in.op == Op::Bsr) {
        const u32 t = sh4::pcrel_target(in, a);
        if (u.is_start(t)) return t;
    } else if (in.op == Op::Jsr) {
        if (auto it = u.direct_calls.find(a); it != u.direct_calls.end()) return it->second;
    }
    return std::nullopt;
}

// The state after one instruction.
void step(const Unit& u, u32 a, const Instr& in, ModeState& s) {
    RegMode& dst = s.reg[in.n];
    const RegMode src = s.reg[in.m];
    const auto fpscr_written = [&](u32 kept) {
        for (RegMode& r : s.reg) r.same &= kept;
    };
    switch (in.op) {
        case Op::StsFpscr:
            dst = {s.mode, 0xFFFFFFFFu, false, 0};
            return;
        case Op::MovI:
            dst = constant(static_cast<u32>(in.imm));
            return;
        case Op::MovLPc:
        case Op::MovWPc: {
            const std::optional<u32> v = built_in_literal(u, a, in);
            dst = v ? constant(*v) : RegMode{};
            return;
        }
        case Op::Mov:
            dst = src;
            return;
        case Op::Xor:
            dst = xor_of(dst, src);
            return;
        case Op::And:
            dst = and_of(dst, src);
            return;
        case Op::Or:
            dst = or_of(dst, src);
            return;
        case Op::AndI:  // an 8-bit mask clears both bits
            s.reg[0] = and_of(s.reg[0], constant(static_cast<u32>(in.imm) & 0xFF));
            return;
        case Op::OrI:  // ... and these leave them
            s.reg[0] = or_of(s.reg[0], constant(static_cast<u32>(in.imm) & 0xFF));
            return;
        case Op::XorI:
            s.reg[0] = xor_of(s.reg[0], constant(static_cast<u32>(in.imm) & 0xFF));
            return;
        case Op::LdsFpscr:
            s.mode = src.bits;
            // FPSCR now holds Rm's low 22 bits.
            fpscr_written(0);
            s.reg[in.m].same = 0x003FFFFFu;
            return;
        case Op::LdsLFpscr:
            s.mode = FpMode{};
            s.reg[in.m] = RegMode{};
            fpscr_written(0);
            return;
        case Op::Fschg:
            if (s.mode.sz >= 0) s.mode.sz ^= 1;
            fpscr_written(~0x00100000u);
            return;
        case Op::Frchg:
            fpscr_written(~0x00200000u);
            return;
        case Op::Bsr:
        case Op::Bsrf:
        case Op::Jsr:
        case Op::Trapa:
        case Op::Sleep: {
            for (RegMode& r : s.reg) r = RegMode{};
            const std::optional<u32> t = callee(u, a, in);
            if (!t || u.functions.at(*t).may_change_mode) s.mode = FpMode{};
            return;
        }
        default:
            break;
    }
    const u32 w = gpr_writes(in);
    for (int r = 0; r < 16; ++r)
        if (w & (1u << r)) s.reg[r] = RegMode{};
}

}  // namespace

std::optional<u32> built_in_literal(const Unit& u, u32 a, const Instr& in) {
    if (in.op != Op::MovLPc && in.op != Op::MovWPc) return std::nullopt;
    const u32 lit = sh4::pcrel_target(in, a);
    const u32 size = in.op == Op::MovLPc ? 4 : 2;
    if (!u.spec.image.contains(lit, size) || u.runtime_literals.count(lit)) return std::nullopt;
    return size == 4 ? u.literal32(lit)
                     : static_cast<u32>(static_cast<i16>(u.spec.image.read16(lit)));
}

Exits exits(const Unit& u, const Block& b) {
    Exits e;
    const Terminator term = terminator(u, b);
    const u32 a = b.insns[term.index];
    const Instr& in = u.code.at(a);
    if (!term.branch) {
        if (in.op == Op::Unknown)
            e.open = true;
        else
            e.to.push_back(b.insns.back() + 2);
        return e;
    }
    switch (in.op) {
        case Op::Bt:
        case Op::Bf:
            e.to = {sh4::pcrel_target(in, a), a + 2};
            break;
        case Op::BtS:
        case Op::BfS:
            e.to = {sh4::pcrel_target(in, a), a + 4};
            break;
        case Op::Bra:
            e.to = {sh4::pcrel_target(in, a)};
            break;
        case Op::Braf:
            e.open = true;
            if (auto it = u.jump_tables.find(a); it != u.jump_tables.end())
                for (const auto& c : it->second.cases) e.to.push_back(c.second);
            break;
        case Op::Bsr:
        case Op::Bsrf:
        case Op::Jsr:
            e.to = {a + 4};
            break;
        case Op::Rts:
            e.returns = true;
            break;
        default:  // JMP, RTE
            e.open = true;
            break;
    }
    return e;
}

std::vector<u32> successors(const Unit& u, const Function& f, const Block& b) {
    std::vector<u32> out;
    for (u32 t : exits(u, b).to)
        if (f.blocks.count(t)) out.push_back(t);
    return out;
}

namespace {

// The state at the start of every block that the flow reaches, and (when `before` is given)
// the mode before every instruction.
std::map<u32, ModeState> flow(const Unit& u, const Function& f, FpMode entry,
                              std::map<u32, FpMode>* before, std::map<u32, u32>* fpscr_same) {
    const bool known = entry.pr >= 0 || entry.sz >= 0;
    ModeState first;
    first.mode = entry;
    std::map<u32, ModeState> at_start{{f.start, first}};
    std::vector<u32> work{f.start};
    if (!known)
        for (const auto& [s, b] : f.blocks) {
            at_start[s] = ModeState{};
            if (s != f.start) work.push_back(s);
        }
    while (!work.empty()) {
        const u32 s = work.back();
        work.pop_back();
        ModeState st = at_start[s];
        const Block& b = f.blocks.at(s);
        for (u32 a : b.insns) {
            const Instr& in = u.code.at(a);
            if (before) (*before)[a] = st.mode;
            if (fpscr_same && in.op == Op::LdsFpscr) (*fpscr_same)[a] = st.reg[in.m].same;
            step(u, a, in, st);
        }
        if (!known) continue;
        for (u32 t : successors(u, f, b)) {
            auto it = at_start.find(t);
            if (it == at_start.end()) {
                at_start[t] = st;
                work.push_back(t);
                continue;
            }
            ModeState merged = it->second;
            merged.mode = meet(merged.mode, st.mode);
            for (int r = 0; r < 16; ++r) merged.reg[r] = meet(merged.reg[r], st.reg[r]);
            if (!(merged == it->second)) {
                it->second = merged;
                work.push_back(t);
            }
        }
    }
    return at_start;
}

// Whether f, entered in `entry`, leaves in that mode wherever it leaves: at its returns, and
// where it jumps or runs into functions that keep the mode. Any other way out (a jump through
// a register, RTE, code that cannot be translated) counts as leaving in an unknown mode.
bool leaves_in(const Unit& u, const Function& f, FpMode entry) {
    for (const auto& [s, st0] : flow(u, f, entry, nullptr, nullptr)) {
        const Block& b = f.blocks.at(s);
        ModeState st = st0;
        for (u32 a : b.insns) {
            const Instr& in = u.code.at(a);
            if (in.op == Op::Unknown) return false;
            step(u, a, in, st);
        }
        const Exits e = exits(u, b);
        if (e.open || (e.returns && !(st.mode == entry))) return false;
        for (u32 t : e.to) {
            const bool kept =
                f.blocks.count(t) ||
                (u.is_start(t) && !u.functions.at(t).may_change_mode && st.mode == entry);
            if (!kept) return false;
        }
    }
    return true;
}

}  // namespace

std::map<u32, FpMode> fp_modes(const Unit& u, const Function& f, FpMode entry,
                               std::map<u32, u32>* fpscr_same) {
    std::map<u32, FpMode> before;
    flow(u, f, entry, &before, fpscr_same);
    return before;
}

namespace {

bool changes_mode(Op op) {
    return op == Op::Fschg || op == Op::LdsFpscr || op == Op::LdsLFpscr;
}

// How a function's code fits one mode at entry: its mode-dependent instructions, those whose
// form the mode it then knows fixes, and those that the mode makes meaningless (odd register
// numbers in double forms; the vector, multiply-add and approximation forms, defined for
// single precision only, with PR set; the conversions, defined for double precision only,
// with PR clear).
struct Fit {
    int forms = 0;
    int known = 0;
    int invalid = 0;
    int calls_fit = 0;  // calls of functions with a variant made in the mode it was written for
    size_t instructions = 0;
    // A second body pays when the mode stays known at most of the forms, and the forms are not
    // so rare among the instructions that their run-time tests cost less than the copy.
    bool useful() const {
        return known > 0 && 2 * known >= forms && 16 * static_cast<size_t>(known) >= instructions;
    }
};

Fit fit(const Unit& u, const Function& f, FpMode entry) {
    Fit r;
    const std::map<u32, FpMode> modes = fp_modes(u, f, entry);
    r.instructions = modes.size();
    for (const auto& [a, mode] : modes) {
        const Instr& in = u.code.at(a);
        if (in.op == Op::Bsr || in.op == Op::Jsr) {
            const std::optional<u32> t = callee(u, a, in);
            const auto slot = modes.find(a + 2);
            if (t && u.functions.at(*t).fp_variant && slot != modes.end() &&
                !changes_mode(u.code.at(a + 2).op) &&
                slot->second == u.functions.at(*t).variant_mode)
                ++r.calls_fit;
        }
        if (mode_dependent(in.op)) {
            ++r.forms;
            r.known += size_dependent(in.op) ? mode.sz >= 0 : mode.pr >= 0;
        }
        const bool odd_n = in.n & 1, odd_m = in.m & 1;
        switch (in.op) {
            case Op::Fadd:
            case Op::Fsub:
            case Op::Fmul:
            case Op::Fdiv:
            case Op::FcmpEq:
            case Op::FcmpGt:
                r.invalid += mode.pr == 1 && (odd_n || odd_m);
                break;
            case Op::Fabs:
            case Op::Fneg:
            case Op::Fsqrt:
            case Op::Float:
            case Op::Ftrc:
                r.invalid += mode.pr == 1 && odd_n;
                break;
            case Op::Fcnvsd:
            case Op::Fcnvds:
                r.invalid += mode.pr == 0 || (mode.pr == 1 && odd_n);
                break;
            case Op::Fipr:
            case Op::Ftrv:
            case Op::Fmac:
            case Op::Fsca:
            case Op::Fsrra:
                r.invalid += mode.pr == 1;
                break;
            default:
                break;
        }
    }
    return r;
}

}  // namespace

bool is_illegal_slot(Op op) {
    return op == Op::Unknown || sh4::has_delay_slot(op) || op == Op::Bt || op == Op::Bf;
}

std::string digits8(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

BaseAccess base_access(const Instr& in, bool single_fmov) {
    const u32 disp = static_cast<u32>(in.imm);
    const auto at = [](int base, u32 size, bool store, u32 d = 0) {
        return BaseAccess{base, static_cast<i32>(d), size, store};
    };
    const auto load = [](BaseAccess x, int dst) {
        x.dst = dst;
        return x;
    };
    const auto pre = [](BaseAccess x) {
        x.pre = true;
        return x;
    };
    const auto post = [](BaseAccess x) {
        x.post = true;
        return x;
    };
    switch (in.op) {
        case Op::MovBStore:
            return at(in.n, 1, true);
        case Op::MovWStore:
            return at(in.n, 2, true);
        case Op::MovLStore:
            return at(in.n, 4, true);
        case Op::MovBLoad:
            return load(at(in.m, 1, false), in.n);
        case Op::MovWLoad:
            return load(at(in.m, 2, false), in.n);
        case Op::MovLLoad:
            return load(at(in.m, 4, false), in.n);
        case Op::MovBPreDec:
            return pre(at(in.n, 1, true));
        case Op::MovWPreDec:
            return pre(at(in.n, 2, true));
        case Op::MovLPreDec:
        case Op::StsLMach:
        case Op::StsLMacl:
        case Op::StsLPr:
            return pre(at(in.n, 4, true));
        case Op::MovBPostInc:
            return post(load(at(in.m, 1, false), in.n));
        case Op::MovWPostInc:
            return post(load(at(in.m, 2, false), in.n));
        case Op::MovLPostInc:
            return post(load(at(in.m, 4, false), in.n));
        case Op::LdsLMach:
        case Op::LdsLMacl:
        case Op::LdsLPr:
            return post(at(in.m, 4, false));
        case Op::MovLStoreDisp:
            return at(in.n, 4, true, disp * 4);
        case Op::MovLLoadDisp:
            return load(at(in.m, 4, false, disp * 4), in.n);
        case Op::MovBStoreDisp:
            return at(in.m, 1, true, disp);
        case Op::MovWStoreDisp:
            return at(in.m, 2, true, disp * 2);
        case Op::MovBLoadDisp:
            return load(at(in.m, 1, false, disp), 0);
        case Op::MovWLoadDisp:
            return load(at(in.m, 2, false, disp * 2), 0);
        case Op::FmovLoad:
            return single_fmov ? at(in.m, 4, false) : BaseAccess{};
        case Op::FmovStore:
            return single_fmov ? at(in.n, 4, true) : BaseAccess{};
        case Op::FmovPostInc:
            return single_fmov ? post(at(in.m, 4, false)) : BaseAccess{};
        case Op::FmovPreDec:
            return single_fmov ? pre(at(in.n, 4, true)) : BaseAccess{};
        default:
            return {};
    }
}

u32 gpr_writes(const Instr& in) {
    switch (in.op) {
        // Forms that write no general register.
        case Op::MovBStore:
        case Op::MovWStore:
        case Op::MovLStore:
        case Op::MovLStoreDisp:
        case Op::MovBStoreDisp:
        case Op::MovWStoreDisp:
        case Op::MovBStoreR0:
        case Op::MovWStoreR0:
        case Op::MovLStoreR0:
        case Op::MovBStoreGbr:
        case Op::MovWStoreGbr:
        case Op::MovLStoreGbr:
        case Op::CmpEqI:
        case Op::CmpEq:
        case Op::CmpHs:
        case Op::CmpGe:
        case Op::CmpHi:
        case Op::CmpGt:
        case Op::CmpPz:
        case Op::CmpPl:
        case Op::CmpStr:
        case Op::Div0s:
        case Op::Div0u:
        case Op::DmulsL:
        case Op::DmuluL:
        case Op::MulL:
        case Op::MulsW:
        case Op::MuluW:
        case Op::AndB:
        case Op::OrB:
        case Op::TasB:
        case Op::Tst:
        case Op::TstI:
        case Op::TstB:
        case Op::XorB:
        case Op::Bf:
        case Op::BfS:
        case Op::Bt:
        case Op::BtS:
        case Op::Bra:
        case Op::Braf:
        case Op::Bsr:
        case Op::Bsrf:
        case Op::Jmp:
        case Op::Jsr:
        case Op::Rts:
        case Op::Clrmac:
        case Op::Clrs:
        case Op::Clrt:
        case Op::LdcGbr:
        case Op::LdcVbr:
        case Op::LdcSsr:
        case Op::LdcSpc:
        case Op::LdcDbr:
        case Op::LdcSgr:
        case Op::LdcBank:
        case Op::LdsMach:
        case Op::LdsMacl:
        case Op::LdsPr:
        case Op::Ldtlb:
        case Op::MovcaL:
        case Op::Nop:
        case Op::Ocbi:
        case Op::Ocbp:
        case Op::Ocbwb:
        case Op::Pref:
        case Op::Sets:
        case Op::Sett:
        case Op::Fldi0:
        case Op::Fldi1:
        case Op::Fmov:
        case Op::FmovLoad:
        case Op::FmovStore:
        case Op::FmovLoadR0:
        case Op::FmovStoreR0:
        case Op::Flds:
        case Op::Fsts:
        case Op::Fabs:
        case Op::Fneg:
        case Op::Fadd:
        case Op::Fsub:
        case Op::Fmul:
        case Op::Fdiv:
        case Op::Fmac:
        case Op::FcmpEq:
        case Op::FcmpGt:
        case Op::Float:
        case Op::Ftrc:
        case Op::Fsqrt:
        case Op::Fsrra:
        case Op::Fcnvds:
        case Op::Fcnvsd:
        case Op::Fipr:
        case Op::Ftrv:
        case Op::Fsca:
        case Op::Fschg:
        case Op::Frchg:
        case Op::LdsFpul:
        case Op::LdsFpscr:
            return 0;
        // R0 as the implicit destination.
        case Op::MovBLoadDisp:
        case Op::MovWLoadDisp:
        case Op::MovBLoadGbr:
        case Op::MovWLoadGbr:
        case Op::MovLLoadGbr:
        case Op::Mova:
        case Op::AndI:
        case Op::OrI:
        case Op::XorI:
            return 1;
        // Writes that may swap the bank of R0-R7.
        case Op::LdcSr:
        case Op::LdcLSr:
        case Op::Rte:
        case Op::Trapa:
        case Op::Sleep:
            return 0xFFFF;
        // Post-increment of the address register only (the destination is FR or a control
        // register).
        case Op::FmovPostInc:
        case Op::LdcLGbr:
        case Op::LdcLVbr:
        case Op::LdcLSsr:
        case Op::LdcLSpc:
        case Op::LdcLDbr:
        case Op::LdcLSgr:
        case Op::LdcLBank:
        case Op::LdsLMach:
        case Op::LdsLMacl:
        case Op::LdsLPr:
        case Op::LdsLFpul:
        case Op::LdsLFpscr:
            return 1u << in.m;
        // Both the loaded register and the incremented one.
        case Op::MovBPostInc:
        case Op::MovWPostInc:
        case Op::MovLPostInc:
        case Op::MacL:
        case Op::MacW:
            return (1u << in.n) | (1u << in.m);
        default:
            return 1u << in.n;
    }
}

void discover(Unit& unit) {
    Explorer ex(unit);
    for (u32 a : unit.spec.external) ex.excluded_.insert(masked(a));
    for (u32 s : unit.spec.seeds) ex.add_start(s);
    // Literal pools and tables found in one pass stop the walk in the next: code that runs
    // into data (after a call that never returns) must not decode the data.
    std::set<u32> data;
    for (int round = 0; round < 8; ++round) {
        ex.found_data_.clear();
        ex.run(data);
        bool more = unit.spec.pointers && ex.scan_pointers();
        if (unit.spec.sweep) more = ex.sweep() || more;
        if (ex.found_data_ == data && !more) break;
        data = ex.found_data_;
    }
    unit.functions.clear();
    for (u32 s : ex.starts_) {
        Function f;
        f.start = s;
        unit.functions.emplace(s, std::move(f));
    }
}

void classify_literals(std::vector<Unit>& units) {
    std::set<u32> pointed;
    for (const Unit& u : units)
        for (const auto& [a, in] : u.code)
            if (in.op == Op::MovLPc) {
                const u32 lit = sh4::pcrel_target(in, a);
                if (u.spec.image.contains(lit, 4)) pointed.insert(masked(u.literal32(lit)));
            }
    for (Unit& u : units) {
        u.runtime_literals.clear();
        for (const auto& [a, in] : u.code) {
            if (in.op != Op::MovLPc && in.op != Op::MovWPc) continue;
            const u32 lit = sh4::pcrel_target(in, a);
            const u32 size = in.op == Op::MovLPc ? 4 : 2;
            if (!u.spec.image.contains(lit, size)) continue;
            bool runtime = pointed.count(lit) != 0;
            if (u.spec.no_fold) {
                // Device-register addresses (P4) stay built in: nothing stores over them.
                runtime = !(size == 4 && u.literal32(lit) >= 0xE0000000u);
            }
            if (runtime) u.runtime_literals.insert(lit);
        }
    }
}

namespace {

struct Builder {
    Unit& u;
    Function& f;
    std::set<u32> insns;
    std::set<u32> leaders;

    bool other_start(u32 a) const { return a != f.start && u.is_start(a); }
    bool in_code(u32 a) const { return u.code.count(a) != 0; }

    // Follows a branch target: a block of this function, or a tail call of another.
    void target(u32 t, std::vector<u32>& work) {
        if (other_start(t)) return;
        if (!in_code(t)) return;  // leaves the unit: the emitter jumps through the runtime
        leaders.insert(t);
        work.push_back(t);
    }

    void walk() {
        std::vector<u32> work{f.start};
        leaders.insert(f.start);
        while (!work.empty()) {
            u32 a = work.back();
            work.pop_back();
            while (in_code(a) && !insns.count(a)) {
                if (a != f.start && other_start(a)) break;
                insns.insert(a);
                const Instr& in = u.code.at(a);
                if (in.op == Op::Unknown) break;
                if (in.op == Op::Rts) f.has_rts = true;
                if (!sh4::has_delay_slot(in.op)) {
                    if (in.op == Op::Bt || in.op == Op::Bf) {
                        target(sh4::pcrel_target(in, a), work);
                        leaders.insert(a + 2);
                    }
                    if (ends_block_without_branch(in.op)) leaders.insert(a + 2);
                    a += 2;
                    continue;
                }
                if (in_code(a + 2)) insns.insert(a + 2);
                const bool slot_ok = in_code(a + 2) && !is_illegal_slot(u.code.at(a + 2).op);
                switch (in.op) {
                    case Op::BfS:
                    case Op::BtS:
                    case Op::Bra:
                        target(sh4::pcrel_target(in, a), work);
                        break;
                    case Op::Braf:
                        if (auto it = u.jump_tables.find(a); it != u.jump_tables.end())
                            for (const auto& c : it->second.cases) target(c.second, work);
                        break;
                    default:
                        break;
                }
                if (!slot_ok || ends_flow(in.op)) break;
                leaders.insert(a + 4);
                a += 4;
            }
        }
        for (u32 r : u.spec.resume)
            if (insns.count(masked(r)) && !u.delay_slots.count(masked(r)))
                leaders.insert(masked(r));
    }

    void split() {
        for (u32 l : leaders) {
            if (!insns.count(l)) continue;
            Block b;
            b.start = l;
            u32 a = l;
            for (;;) {
                b.insns.push_back(a);
                const Instr& in = u.code.at(a);
                if (in.op == Op::Unknown) break;
                if (sh4::has_delay_slot(in.op)) {
                    if (insns.count(a + 2)) b.insns.push_back(a + 2);
                    break;
                }
                if (in.op == Op::Bt || in.op == Op::Bf || ends_block_without_branch(in.op)) break;
                const u32 next = a + 2;
                if (leaders.count(next) && insns.count(next)) break;
                if (other_start(next) || !insns.count(next)) break;
                a = next;
            }
            f.blocks.emplace(l, std::move(b));
        }
        f.end = f.start + 2;
        for (u32 a : insns) f.end = std::max(f.end, a + 2);
    }
};

}  // namespace

void build_functions(Unit& unit) {
    for (auto& [start, f] : unit.functions) {
        Builder b{unit, f, {}, {}};
        b.walk();
        b.split();
    }
    // JSR by a register loaded from a built-in literal earlier in the same block, whose value
    // starts a function of this unit, is a direct call.
    unit.direct_calls.clear();
    for (auto& [start, f] : unit.functions) {
        for (auto& [bs, b] : f.blocks) {
            u32 known[16];
            bool have[16] = {};
            for (u32 a : b.insns) {
                const Instr& in = unit.code.at(a);
                if (in.op == Op::Jsr && have[in.m] && unit.is_start(masked(known[in.m])))
                    unit.direct_calls[a] = masked(known[in.m]);
                const u32 w = gpr_writes(in);
                for (int r = 0; r < 16; ++r)
                    if (w & (1u << r)) have[r] = false;
                if (in.op == Op::MovLPc)
                    if (const std::optional<u32> v = built_in_literal(unit, a, in)) {
                        known[in.n] = *v;
                        have[in.n] = true;
                    }
            }
        }
    }
    // Which functions may return in another mode than they were entered in: those that load
    // FPSCR, flip SZ or call what is not known not to (a function that restores the mode it
    // changed still counts: what it restores is not followed through its returns).
    std::map<u32, bool> depends, local_change, unknown_calls;
    std::map<u32, std::vector<u32>> callees;
    for (auto& [start, f] : unit.functions) {
        for (auto& [bs, b] : f.blocks)
            for (u32 a : b.insns) {
                const Instr& in = unit.code.at(a);
                if (mode_dependent(in.op)) depends[start] = true;
                if (changes_mode(in.op)) local_change[start] = true;
                if (in.op == Op::Bsr || in.op == Op::Jsr) {
                    if (const std::optional<u32> t = callee(unit, a, in))
                        callees[start].push_back(*t);
                    else
                        unknown_calls[start] = true;
                } else if (in.op == Op::Bsrf || in.op == Op::Trapa || in.op == Op::Sleep) {
                    unknown_calls[start] = true;
                }
            }
    }
    for (auto& [start, f] : unit.functions)
        f.may_change_mode = local_change[start] || unknown_calls[start];
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& [start, f] : unit.functions) {
            if (f.may_change_mode) continue;
            for (u32 c : callees[start])
                if (unit.functions.at(c).may_change_mode) {
                    f.may_change_mode = changed = true;
                    break;
                }
        }
    }
    // A function that changes the mode and always puts it back keeps it too (as -m4 code does,
    // which switches PR around its single-precision work): in each of the four modes at entry
    // it leaves in that mode. Each one found may let its callers be found on the next pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& [start, f] : unit.functions) {
            if (!f.may_change_mode || unknown_calls[start]) continue;
            bool keeps = true;
            for (int mode = 0; mode < 4 && keeps; ++mode)
                keeps = leaves_in(unit, f, FpMode{mode & 1, mode >> 1});
            if (keeps) {
                f.may_change_mode = false;
                changed = true;
            }
        }
    }
    // Floating-point variants, for the one entry mode that the function's code fits: where its
    // forms only mean something with PR clear at entry (or only with PR set), and the mode
    // stays known at most of them (only loads of FPSCR from memory or of values not built
    // from the mode lose it, since every call keeps it). Code that fits both modes is taken as
    // written for the mode in which it calls its callees in the modes their variants are
    // written for; failing that, for PR = 0 when it leaves FPSCR alone, and for PR = 1 when it
    // switches the mode itself (an -m4 function enters with PR set and switches to single
    // precision around its single arithmetic). The second pass sees the callees' choices.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& [start, f] : unit.functions) {
            f.fp_variant = false;
            // Its calls must keep the mode: after any other the body would know nothing again.
            bool calls_keep = !unknown_calls[start];
            for (u32 c : callees[start])
                calls_keep = calls_keep && !unit.functions.at(c).may_change_mode;
            if (!depends[start] || !calls_keep) continue;
            const Fit clear = fit(unit, f, FpMode{0, 0}), set = fit(unit, f, FpMode{1, 0});
            const bool clear_ok = clear.invalid == 0 && clear.useful(),
                       set_ok = set.invalid == 0 && set.useful();
            if (!clear_ok && !set_ok) continue;
            int pr;
            if (clear_ok != set_ok)
                pr = set_ok ? 1 : 0;
            else if (clear.calls_fit != set.calls_fit)
                pr = set.calls_fit > clear.calls_fit ? 1 : 0;
            else
                pr = local_change[start] ? 1 : 0;
            f.fp_variant = true;
            f.variant_mode = FpMode{pr, 0};
        }
}

}  // namespace vesta::recomp
