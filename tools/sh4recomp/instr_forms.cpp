// The C++ that every non-branch SH-4 form becomes: the one place where a form's meaning is
// written down for translated code. Branches, calls, returns and RTE are the block writer's
// (emitter.cpp).

#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

namespace {

std::string num(u32 v) {
    return std::to_string(v) + "u";
}

constexpr u32 kPrBit = 0x80000;
constexpr u32 kSzBit = 0x100000;
constexpr u32 kFrBit = 0x200000;
constexpr u32 kModeBits = 0x40003;  // DN and RM: what the host mode follows

}  // namespace

template <typename Emit>
void Writer::by_mode(int known, u32 bit, Emit&& emit) {
    if (known >= 0) {
        emit(known == 1);
        return;
    }
    // Each path starts with what was changed before the test; after it, what either changed.
    const auto before = dirty_;
    const PairState pairs = split_paths();
    std::string outer = std::move(body);
    body.clear();
    ++paths_;
    forget_sites();
    emit(true);
    const PairState pairs_set = split_paths();
    const std::string set = std::move(body);
    body.clear();
    const auto on_set = dirty_;
    dirty_ = before;
    dv_ = pairs.dv;
    fv_ = pairs.fv;
    emit(false);
    --paths_;
    const PairState pairs_clear = join_paths(pairs_set, split_paths());
    dv_ = pairs_clear.dv;
    fv_ = pairs_clear.fv;
    const std::string clear = std::move(body);
    body = std::move(outer);
    dirty_ |= on_set;
    const std::string test = "if (" + use(kFpscr) + (bit == kPrBit ? " & kPR)" : " & kSZ)");
    const auto one_line = [](const std::string& text) {
        return text.find('\n') + 1 == text.size();
    };
    if (one_line(set) && one_line(clear)) {
        // Braced: a form may itself be an if, which would take the else.
        line(test + " { " + set.substr(2, set.size() - 3) + " } else { " +
             clear.substr(2, clear.size() - 3) + " }");
        return;
    }
    line(test + " {");
    body += set;
    line("} else {");
    body += clear;
    line("}");
}

// One word of a 64-bit FMOV pair, as a bit pattern: an even register number names DRn in
// `fr`, an odd one the XD pair in `xf`; half 0 is the high word (the lower address).
std::string Writer::pair_half(int reg, int half) {
    const int k = (reg & 14) + half;
    if (reg & 1) return "c.xf[" + std::to_string(k) + "]";
    return "bits(" + f(k) + ")";
}

// The statement that stores the bit pattern `value` into one word of a pair.
std::string Writer::set_pair_half(int reg, int half, const std::string& value) {
    const int k = (reg & 14) + half;
    if (reg & 1) return "c.xf[" + std::to_string(k) + "] = " + value + ";";
    return fw(k) + " = f32(" + value + ");";
}

void Writer::fmov_reg(const Instr& in) {
    by_mode(mode.sz, kSzBit, [&](bool pair) {
        if (!pair) {
            line(fw(in.n) + " = " + f(in.m) + ";");
            return;
        }
        if (!(in.n & 1) && !(in.m & 1)) {
            pair_copy(in.n, in.m);
            return;
        }
        const std::string x0 = tmp("x"), x1 = tmp("x");
        line("{ const u32 " + x0 + " = " + pair_half(in.m, 0) + ", " + x1 + " = " +
             pair_half(in.m, 1) + "; " + set_pair_half(in.n, 0, x0) + " " +
             set_pair_half(in.n, 1, x1) + " }");
    });
}

// FMOV loads and stores at `addr`, either size.
void Writer::fmov_mem_load(int n, const std::string& addr) {
    by_mode(mode.sz, kSzBit, [&](bool pair) {
        if (!pair) {
            const std::string v = load_float(addr);  // (its stores first, then FRn changes)
            line(fw(n) + " = " + v + ";");
        } else {
            // The even register of the pair names DRn in the FR locals, an odd one XDn.
            const int k = n & 14;
            if (n & 1)
                load_pair(addr, "c.xf[" + std::to_string(k) + "]",
                          "c.xf[" + std::to_string(k + 1) + "]");
            else
                load_pair(addr, f(k), f(k + 1));
            if (!(n & 1)) {
                def(kFr0 + k);  // after the stores that precede the access
                def(kFr0 + k + 1);
            }
        }
    });
}

void Writer::fmov_mem_store(int m, const std::string& addr) {
    by_mode(mode.sz, kSzBit, [&](bool pair) {
        if (!pair)
            store_float(addr, f(m));
        else
            store_pair(addr, pair_half(m, 0), pair_half(m, 1));
    });
}

// The text of one instruction's form with one mode bit taken as `value`, written apart from the
// body and from what was changed before it; `after` takes what the form changes, and the
// writer's changed set is left as it was, for the other path to start from.
// The pairs are in their float locals at the start of that path (split_paths) and at its end,
// where `pairs_after` takes the state; the writer's state is left as it was there too.
std::string Writer::form_with(int FpMode::*bit, int value, const Instr& in, u32 pc, Fields& after,
                              PairState& pairs_after) {
    const Fields before = dirty_;
    const PairState pairs = split_paths();
    std::string outer = std::move(body);
    body.clear();
    mode.*bit = value;
    ++paths_;
    forget_sites();
    instr(in, pc);
    --paths_;
    mode.*bit = -1;
    pairs_after = split_paths();
    std::string text = std::move(body);
    body = std::move(outer);
    after = dirty_;
    dirty_ = before;
    dv_ = pairs.dv;
    fv_ = pairs.fv;
    return text;
}

// An FMOV to or from memory where SZ is unknown: the 32-bit form inline, the 64-bit one a call
// on the context (a program that sets SZ without the code knowing it is rare, and both forms
// inline at every such FMOV would double what the compiler has to take through its passes).
bool Writer::fmov_either_size(const Instr& in, u32 pc) {
    if (mode.sz >= 0) return false;
    const char* how;
    int fr = in.n, reg = in.m;
    switch (in.op) {
        case Op::FmovLoad:
            how = "Load";
            break;
        case Op::FmovPostInc:
            how = "LoadPostInc";
            break;
        case Op::FmovLoadR0:
            how = "LoadIndexed";
            break;
        case Op::FmovStore:
            how = "Store", fr = in.m, reg = in.n;
            break;
        case Op::FmovPreDec:
            how = "StorePreDec", fr = in.m, reg = in.n;
            break;
        case Op::FmovStoreR0:
            how = "StoreIndexed", fr = in.m, reg = in.n;
            break;
        default:
            return false;
    }
    // Each path starts with what was changed before the test; after it, what either changed.
    // The call's path finds everything stored, and takes back only what the move can change:
    // the address register it steps and the DR pair it loads (XD pairs live in the context).
    // The other locals still hold their values, FPSCR's among them, so that the compiler can
    // carry what it knows of the mode past the move.
    Fields after;
    PairState pairs_after;
    const std::string narrow = form_with(&FpMode::sz, 0, in, pc, after, pairs_after);
    line("if (" + use(kFpscr) + " & kSZ) {");
    used_.set(kR0 + reg);
    if (in.op == Op::FmovLoadR0 || in.op == Op::FmovStoreR0) used_.set(kR0);
    if (!(fr & 1)) used_.set(kFr0 + (fr & 14)), used_.set(kFr0 + (fr & 14) + 1);
    std::string reload;
    if (in.op == Op::FmovPostInc || in.op == Op::FmovPreDec)
        reload += " " + field_local(kR0 + reg) + " = " + field_ctx(kR0 + reg) + ";";
    const bool loads = in.op == Op::FmovLoad || in.op == Op::FmovPostInc || in.op == Op::FmovLoadR0;
    if (loads && !(fr & 1))
        for (int k = fr & 14; k <= (fr & 14) + 1; ++k)
            reload += " " + field_local(kFr0 + k) + " = f32(" + field_ctx(kFr0 + k) + ");";
    line(slow_flush() + "fmov_pair(c, m, PairMove::" + how + ", " + std::to_string(fr) + "u, " +
         std::to_string(reg) + "u);" + reload);
    line("} else {");
    body += narrow;
    line("}");
    dirty_ = after;
    dv_ &= pairs_after.dv;
    if (loads && !(fr & 1)) dv_ &= static_cast<u8>(~(1u << ((fr & 14) / 2)));
    return true;
}

// A PR-dependent form where PR is unknown, in a compact body: the single form inline, the
// double one a call on the context after the slow halves' stores, which then takes back only
// what the form writes. Each path starts with what was changed before the test.
bool Writer::precision_either(const Instr& in, u32 pc) {
    if (!compact_modes || mode.pr >= 0 || !precision_dependent(in.op)) return false;
    const char* form = nullptr;
    switch (in.op) {
        case Op::Fadd:
            form = "Add";
            break;
        case Op::Fsub:
            form = "Sub";
            break;
        case Op::Fmul:
            form = "Mul";
            break;
        case Op::Fdiv:
            form = "Div";
            break;
        case Op::FcmpEq:
            form = "CmpEq";
            break;
        case Op::FcmpGt:
            form = "CmpGt";
            break;
        case Op::Float:
            form = "Float";
            break;
        case Op::Ftrc:
            form = "Ftrc";
            break;
        case Op::Fsqrt:
            form = "Sqrt";
            break;
        default:
            return false;
    }
    Fields after;
    PairState pairs_after;
    const std::string single = form_with(&FpMode::pr, 0, in, pc, after, pairs_after);
    const std::string test = "if (" + use(kFpscr) + " & kPR) {";
    const int k = in.n & 14;
    std::string reload;
    if (in.op == Op::FcmpEq || in.op == Op::FcmpGt) {
        used_.set(kT);
        reload = " " + field_local(kT) + " = " + field_ctx(kT) + ";";
    } else if (in.op == Op::Ftrc) {
        used_.set(kFpul);
        reload = " " + field_local(kFpul) + " = " + field_ctx(kFpul) + ";";
    } else {
        for (int i = k; i <= k + 1; ++i) {
            used_.set(kFr0 + i);
            reload += " " + field_local(kFr0 + i) + " = f32(" + field_ctx(kFr0 + i) + ");";
        }
    }
    line(test);
    line(slow_flush() + "fp_double(c, DoubleForm::" + form + ", " + std::to_string(in.n) + "u, " +
         std::to_string(in.m) + "u);" + reload);
    line("} else {");
    body += single;
    line("}");
    dirty_ = after;
    dv_ &= pairs_after.dv;
    if (in.op != Op::FcmpEq && in.op != Op::FcmpGt && in.op != Op::Ftrc)
        dv_ &= static_cast<u8>(~(1u << (k / 2)));
    return true;
}

void Writer::instr(const Instr& in, u32 pc) {
    // (Restored on the way out: the forms with alternatives write their arms through here.)
    struct At {
        u32& at;
        u32 saved;
        ~At() { at = saved; }
    } at_scope{at_, at_};
    at_ = pc;
    if (fmov_either_size(in, pc)) return;
    if (precision_either(in, pc)) return;
    const int n = in.n, m = in.m;
    const u32 imm = static_cast<u32>(in.imm);
    // dst = expr; "Rn = Rn op x" as "Rn op= x".
    const auto assign = [&](const std::string& dst, const std::string& expr) {
        const size_t sp1 = expr.find(' '), sp2 = expr.find(' ', sp1 + 1);
        if (sp1 == dst.size() && expr.compare(0, sp1, dst) == 0 && sp2 != std::string::npos &&
            expr.find(' ', sp2 + 1) == std::string::npos) {
            const std::string op = expr.substr(sp1 + 1, sp2 - sp1 - 1);
            if (op == "+" || op == "-" || op == "&" || op == "|" || op == "^" || op == "<<" ||
                op == ">>") {
                line(dst + " " + op + "= " + expr.substr(sp2 + 1) + ";");
                return;
            }
        }
        line(dst + " = " + expr + ";");
    };
    // Rn = Rn op Rm and the like.
    const auto binop = [&](const char* op) { assign(rw(n), r(n) + " " + op + " " + r(m)); };
    const auto set_t = [&](const std::string& cond) {
        assign(def(kT), "(" + cond + ") ? 1u : 0u");
    };
    // Double-precision view of DRk (PR = 1 forms use k AND 14): its double local.
    const auto dr = [&](int k) { return dr_read(k); };
    const auto set_dr = [&](int k, const std::string& expr) { dr_write(k, expr); };
    // The three steps of an FPSCR write, with the value in `v`: the banks swap in the context
    // (the FR locals go there first and come back swapped), then FPSCR, then the host mode.
    const auto write_fpscr = [&](const std::string& v) {
        line("if ((" + use(kFpscr) + " ^ " + v + ") & " + hex(kFrBit) + ") {");
        call_out("frchg(c)", false);
        line("}");
        assign(def(kFpscr), v + " & 0x003fffffu");
        line("fenv::apply(fpscr_mode(" + v + "));");
    };
    const auto pcrel_literal = [&](int bits, int dst) {
        const u32 lit = sh4::pcrel_target(in, pc);
        const bool inside = unit_->spec.image.contains(lit, bits / 8);
        if (!inside || unit_->runtime_literals.count(lit)) {
            load(bits, hex(lit), r(dst));
            def(kR0 + dst);
        } else if (bits == 16) {
            assign(rw(dst), hex(static_cast<u32>(static_cast<i32>(
                                static_cast<i16>(unit_->spec.image.read16(lit))))));
        } else {
            assign(rw(dst), hex(unit_->spec.image.read32(lit)));
        }
    };
    // Loads into Rn, sign-extended to 32 bits.
    const auto load_to = [&](int bits, const std::string& addr, int dst) {
        load(bits, addr, r(dst));
        def(kR0 + dst);
    };
    // Stores to @-Rn: Rn moves first, so MOV.L R15,@-R15 stores the moved value.
    const auto predec_store = [&](int bits, int reg, const std::string& value_of) {
        assign(rw(reg), r(reg) + " - " + num(bits / 8));
        store(bits, r(reg), value_of.empty() ? r(m) : value_of);
    };
    // MOV @Rm+,Rn: with Rm = Rn the register keeps the loaded value.
    const auto postinc_load = [&](int bits, int from, int dst) {
        load_to(bits, r(from), dst);
        if (from != dst) assign(rw(from), r(from) + " + " + num(bits / 8));
    };
    // LDC.L/LDS.L @Rm+,<field>: a local field, or a context field (negative: `ctx` names it).
    const auto pop_to = [&](int field, const std::string& ctx = "") {
        load(32, r(m), ctx.empty() ? use(field) : ctx);
        if (ctx.empty()) def(field);
        assign(rw(m), r(m) + " + 4u");
    };
    // STC.L/STS.L <value>,@-Rn (the value never involves Rn).
    const auto push = [&](const std::string& value) { predec_store(32, n, value); };
    const auto byte_gbr = [&](const char* op, bool write_back) {
        line("{");
        const std::string a = tmp("ea");
        line("const u32 " + a + " = " + use(kGbr) + " + " + r(0) + ";");
        const std::string v = load_tmp(8, a);
        if (write_back)
            store(8, a, "(" + v + " " + op + " " + num(imm) + ")");
        else
            set_t("(" + v + " & " + num(imm) + ") == 0");
        line("}");
    };

    switch (in.op) {
        // MOV #imm,Rn
        case Op::MovI:
            assign(rw(n), hex(imm));
            break;
        // MOV.W @(disp,PC),Rn
        case Op::MovWPc:
            pcrel_literal(16, n);
            break;
        // MOV.L @(disp,PC),Rn
        case Op::MovLPc:
            pcrel_literal(32, n);
            break;
        // MOV Rm,Rn
        case Op::Mov:
            assign(rw(n), r(m));
            break;
        // MOV.B Rm,@Rn
        case Op::MovBStore:
            store(8, r(n), r(m));
            break;
        // MOV.W Rm,@Rn
        case Op::MovWStore:
            store(16, r(n), r(m));
            break;
        // MOV.L Rm,@Rn
        case Op::MovLStore:
            store(32, r(n), r(m));
            break;
        // MOV.B @Rm,Rn
        case Op::MovBLoad:
            load_to(8, r(m), n);
            break;
        // MOV.W @Rm,Rn
        case Op::MovWLoad:
            load_to(16, r(m), n);
            break;
        // MOV.L @Rm,Rn
        case Op::MovLLoad:
            load_to(32, r(m), n);
            break;
        // MOV.B Rm,@-Rn
        case Op::MovBPreDec:
            predec_store(8, n, "");
            break;
        // MOV.W Rm,@-Rn
        case Op::MovWPreDec:
            predec_store(16, n, "");
            break;
        // MOV.L Rm,@-Rn
        case Op::MovLPreDec:
            predec_store(32, n, "");
            break;
        // MOV.B @Rm+,Rn
        case Op::MovBPostInc:
            postinc_load(8, m, n);
            break;
        // MOV.W @Rm+,Rn
        case Op::MovWPostInc:
            postinc_load(16, m, n);
            break;
        // MOV.L @Rm+,Rn
        case Op::MovLPostInc:
            postinc_load(32, m, n);
            break;
        // MOV.L Rm,@(disp,Rn)
        case Op::MovLStoreDisp:
            store(32, r(n) + " + " + num(imm * 4), r(m));
            break;
        // MOV.L @(disp,Rm),Rn
        case Op::MovLLoadDisp:
            load_to(32, r(m) + " + " + num(imm * 4), n);
            break;
        // MOV.B R0,@(disp,Rn)
        case Op::MovBStoreDisp:
            store(8, r(m) + " + " + num(imm), r(0));
            break;
        // MOV.W R0,@(disp,Rn)
        case Op::MovWStoreDisp:
            store(16, r(m) + " + " + num(imm * 2), r(0));
            break;
        // MOV.B @(disp,Rm),R0
        case Op::MovBLoadDisp:
            load_to(8, r(m) + " + " + num(imm), 0);
            break;
        // MOV.W @(disp,Rm),R0
        case Op::MovWLoadDisp:
            load_to(16, r(m) + " + " + num(imm * 2), 0);
            break;
        // MOV.B Rm,@(R0,Rn)
        case Op::MovBStoreR0:
            store(8, r(0) + " + " + r(n), r(m));
            break;
        // MOV.W Rm,@(R0,Rn)
        case Op::MovWStoreR0:
            store(16, r(0) + " + " + r(n), r(m));
            break;
        // MOV.L Rm,@(R0,Rn)
        case Op::MovLStoreR0:
            store(32, r(0) + " + " + r(n), r(m));
            break;
        // MOV.B @(R0,Rm),Rn
        case Op::MovBLoadR0:
            load_to(8, r(0) + " + " + r(m), n);
            break;
        // MOV.W @(R0,Rm),Rn
        case Op::MovWLoadR0:
            load_to(16, r(0) + " + " + r(m), n);
            break;
        // MOV.L @(R0,Rm),Rn
        case Op::MovLLoadR0:
            load_to(32, r(0) + " + " + r(m), n);
            break;
        // MOV.B R0,@(disp,GBR)
        case Op::MovBStoreGbr:
            store(8, use(kGbr) + " + " + num(imm), r(0));
            break;
        // MOV.W R0,@(disp,GBR)
        case Op::MovWStoreGbr:
            store(16, use(kGbr) + " + " + num(imm * 2), r(0));
            break;
        // MOV.L R0,@(disp,GBR)
        case Op::MovLStoreGbr:
            store(32, use(kGbr) + " + " + num(imm * 4), r(0));
            break;
        // MOV.B @(disp,GBR),R0
        case Op::MovBLoadGbr:
            load_to(8, use(kGbr) + " + " + num(imm), 0);
            break;
        // MOV.W @(disp,GBR),R0
        case Op::MovWLoadGbr:
            load_to(16, use(kGbr) + " + " + num(imm * 2), 0);
            break;
        // MOV.L @(disp,GBR),R0
        case Op::MovLLoadGbr:
            load_to(32, use(kGbr) + " + " + num(imm * 4), 0);
            break;
        // MOVA @(disp,PC),R0: a masked constant
        case Op::Mova:
            assign(rw(0), hex(sh4::pcrel_target(in, pc)));
            break;
        // MOVT Rn
        case Op::Movt:
            assign(rw(n), use(kT));
            break;
        // SWAP.B Rm,Rn
        case Op::SwapB:
            assign(rw(n), "(" + r(m) + " & 0xffff0000u) | ((" + r(m) + " & 0xffu) << 8) | ((" +
                              r(m) + " >> 8) & 0xffu)");
            break;
        // SWAP.W Rm,Rn
        case Op::SwapW:
            assign(rw(n), "(" + r(m) + " >> 16) | (" + r(m) + " << 16)");
            break;
        // XTRCT Rm,Rn
        case Op::Xtrct:
            assign(rw(n), "(" + r(n) + " >> 16) | (" + r(m) + " << 16)");
            break;
        // ADD Rm,Rn
        case Op::Add:
            binop("+");
            break;
        // ADD #imm,Rn
        case Op::AddI:
            if (in.imm < 0)
                assign(rw(n), r(n) + " - " + num(static_cast<u32>(-in.imm)));
            else
                assign(rw(n), r(n) + " + " + num(imm));
            break;
        // ADDC Rm,Rn
        case Op::Addc: {
            const std::string s = tmp("s");
            line("{ const u64 " + s + " = u64(" + r(n) + ") + " + r(m) + " + " + use(kT) + "; " +
                 rw(n) + " = u32(" + s + "); " + def(kT) + " = u32(" + s + " >> 32); }");
            break;
        }
        // ADDV Rm,Rn
        case Op::Addv: {
            const std::string s = tmp("s");
            line("{ const i64 " + s + " = i64(i32(" + r(n) + ")) + i32(" + r(m) + "); " + rw(n) +
                 " = u32(" + s + "); " + def(kT) + " = " + s + " != i32(" + s + ") ? 1u : 0u; }");
            break;
        }
        // CMP/EQ #imm,R0
        case Op::CmpEqI:
            set_t(r(0) + " == " + hex(imm));
            break;
        // CMP/EQ Rm,Rn
        case Op::CmpEq:
            set_t(r(n) + " == " + r(m));
            break;
        // CMP/HS Rm,Rn
        case Op::CmpHs:
            set_t(r(n) + " >= " + r(m));
            break;
        // CMP/GE Rm,Rn
        case Op::CmpGe:
            set_t("i32(" + r(n) + ") >= i32(" + r(m) + ")");
            break;
        // CMP/HI Rm,Rn
        case Op::CmpHi:
            set_t(r(n) + " > " + r(m));
            break;
        // CMP/GT Rm,Rn
        case Op::CmpGt:
            set_t("i32(" + r(n) + ") > i32(" + r(m) + ")");
            break;
        // CMP/PZ Rn
        case Op::CmpPz:
            set_t("i32(" + r(n) + ") >= 0");
            break;
        // CMP/PL Rn
        case Op::CmpPl:
            set_t("i32(" + r(n) + ") > 0");
            break;
        // CMP/STR Rm,Rn
        case Op::CmpStr:
            assign(def(kT), "cmp_str(" + r(n) + ", " + r(m) + ")");
            break;
        // DIV1 Rm,Rn: Q and M are SR bits 8 and 9
        case Op::Div1:
            assign(rw(n),
                   "div1_step(" + def(kSr) + ", " + def(kT) + ", " + r(n) + ", " + r(m) + ")");
            break;
        // DIV0S Rm,Rn
        case Op::Div0s:
            line(def(kSr) + " = (" + use(kSr) + " & ~0x300u) | ((" + r(n) + " >> 31) << 8) | ((" +
                 r(m) + " >> 31) << 9); " + def(kT) + " = (" + r(n) + " >> 31) ^ (" + r(m) +
                 " >> 31);");
            break;
        // DIV0U
        case Op::Div0u:
            line(def(kSr) + " &= ~0x300u; " + def(kT) + " = 0u;");
            break;
        // DMULS.L Rm,Rn
        case Op::DmulsL: {
            const std::string p = tmp("p");
            line("{ const u64 " + p + " = u64(i64(i32(" + r(n) + ")) * i64(i32(" + r(m) + "))); " +
                 def(kMach) + " = u32(" + p + " >> 32); " + def(kMacl) + " = u32(" + p + "); }");
            break;
        }
        // DMULU.L Rm,Rn
        case Op::DmuluL: {
            const std::string p = tmp("p");
            line("{ const u64 " + p + " = u64(" + r(n) + ") * " + r(m) + "; " + def(kMach) +
                 " = u32(" + p + " >> 32); " + def(kMacl) + " = u32(" + p + "); }");
            break;
        }
        // DT Rn
        case Op::Dt:
            assign(rw(n), r(n) + " - 1u");
            set_t(r(n) + " == 0");
            break;
        // EXTS.B Rm,Rn
        case Op::ExtsB:
            assign(rw(n), "sx8(" + r(m) + ")");
            break;
        // EXTS.W Rm,Rn
        case Op::ExtsW:
            assign(rw(n), "sx16(" + r(m) + ")");
            break;
        // EXTU.B Rm,Rn
        case Op::ExtuB:
            assign(rw(n), r(m) + " & 0xffu");
            break;
        // EXTU.W Rm,Rn
        case Op::ExtuW:
            assign(rw(n), r(m) + " & 0xffffu");
            break;
        // MAC.L @Rm+,@Rn+: Rn is read first
        case Op::MacL:
        case Op::MacW: {
            const int bits = in.op == Op::MacL ? 32 : 16;
            line("{");
            const std::string a = load_tmp(bits, r(n));
            assign(rw(n), r(n) + " + " + num(bits / 8));
            const std::string b = load_tmp(bits, r(m));
            assign(rw(m), r(m) + " + " + num(bits / 8));
            if (in.op == Op::MacL)
                call_out("mac_l(c, i32(" + a + "), i32(" + b + "))");
            else
                call_out("mac_w(c, i16(" + a + "), i16(" + b + "))");
            line("}");
            break;
        }
        // MUL.L Rm,Rn
        case Op::MulL:
            assign(def(kMacl), r(n) + " * " + r(m));
            break;
        // MULS.W Rm,Rn
        case Op::MulsW:
            assign(def(kMacl), "u32(i32(i16(" + r(n) + ")) * i32(i16(" + r(m) + ")))");
            break;
        // MULU.W Rm,Rn
        case Op::MuluW:
            assign(def(kMacl), "(" + r(n) + " & 0xffffu) * (" + r(m) + " & 0xffffu)");
            break;
        // NEG Rm,Rn
        case Op::Neg:
            assign(rw(n), "0u - " + r(m));
            break;
        // NEGC Rm,Rn: the helper updates T in the context
        case Op::Negc:
            line("c.t = " + use(kT) + "; " + rw(n) + " = negc(c, " + r(m) + "); " + def(kT) +
                 " = c.t;");
            break;
        // SUB Rm,Rn
        case Op::Sub:
            binop("-");
            break;
        // SUBC Rm,Rn
        case Op::Subc: {
            const std::string d = tmp("d");
            line("{ const u64 " + d + " = u64(" + r(n) + ") - u64(" + r(m) + ") - u64(" + use(kT) +
                 "); " + rw(n) + " = u32(" + d + "); " + def(kT) + " = u32(" + d + " >> 63); }");
            break;
        }
        // SUBV Rm,Rn
        case Op::Subv: {
            const std::string d = tmp("d");
            line("{ const i64 " + d + " = i64(i32(" + r(n) + ")) - i32(" + r(m) + "); " + rw(n) +
                 " = u32(" + d + "); " + def(kT) + " = " + d + " != i32(" + d + ") ? 1u : 0u; }");
            break;
        }
        // AND Rm,Rn
        case Op::And:
            binop("&");
            break;
        // AND #imm,R0
        case Op::AndI:
            assign(rw(0), r(0) + " & " + hex(imm));
            break;
        // AND.B #imm,@(R0,GBR)
        case Op::AndB:
            byte_gbr("&", true);
            break;
        // NOT Rm,Rn
        case Op::Not:
            assign(rw(n), "~" + r(m));
            break;
        // OR Rm,Rn
        case Op::Or:
            binop("|");
            break;
        // OR #imm,R0
        case Op::OrI:
            assign(rw(0), r(0) + " | " + hex(imm));
            break;
        // OR.B #imm,@(R0,GBR)
        case Op::OrB:
            byte_gbr("|", true);
            break;
        // TAS.B @Rn: read, test, write back with bit 7 set (two accesses)
        case Op::TasB: {
            line("{");
            const std::string a = tmp("ea");
            line("const u32 " + a + " = " + r(n) + ";");
            const std::string v = load_tmp(8, a);
            set_t(v + " == 0");
            store(8, a, v + " | 0x80u");
            line("}");
            break;
        }
        // TST Rm,Rn
        case Op::Tst:
            set_t("(" + r(n) + " & " + r(m) + ") == 0");
            break;
        // TST #imm,R0
        case Op::TstI:
            set_t("(" + r(0) + " & " + hex(imm) + ") == 0");
            break;
        // TST.B #imm,@(R0,GBR)
        case Op::TstB:
            byte_gbr("&", false);
            break;
        // XOR Rm,Rn
        case Op::Xor:
            binop("^");
            break;
        // XOR #imm,R0
        case Op::XorI:
            assign(rw(0), r(0) + " ^ " + hex(imm));
            break;
        // XOR.B #imm,@(R0,GBR)
        case Op::XorB:
            byte_gbr("^", true);
            break;
        // ROTL Rn
        case Op::Rotl:
            assign(def(kT), r(n) + " >> 31");
            assign(rw(n), "(" + r(n) + " << 1) | " + use(kT));
            break;
        // ROTR Rn
        case Op::Rotr:
            assign(def(kT), r(n) + " & 1u");
            assign(rw(n), "(" + r(n) + " >> 1) | (" + use(kT) + " << 31)");
            break;
        // ROTCL Rn
        case Op::Rotcl: {
            const std::string o = tmp("o");
            line("{ const u32 " + o + " = " + r(n) + " >> 31; " + rw(n) + " = (" + r(n) +
                 " << 1) | " + use(kT) + "; " + def(kT) + " = " + o + "; }");
            break;
        }
        // ROTCR Rn
        case Op::Rotcr: {
            const std::string o = tmp("o");
            line("{ const u32 " + o + " = " + r(n) + " & 1u; " + rw(n) + " = (" + r(n) +
                 " >> 1) | (" + use(kT) + " << 31); " + def(kT) + " = " + o + "; }");
            break;
        }
        // SHAD Rm,Rn: a negative count shifts right arithmetically, by 32 when its low bits are 0
        case Op::Shad: {
            const std::string s = tmp("s");
            line("{ const i32 " + s + " = i32(" + r(m) + "); if (" + s + " >= 0) " + rw(n) + " = " +
                 r(n) + " << (" + s + " & 31); else if ((" + s + " & 31) == 0) " + rw(n) +
                 " = u32(i32(" + r(n) + ") >> 31); else " + rw(n) + " = u32(i32(" + r(n) +
                 ") >> (32 - (" + s + " & 31))); }");
            break;
        }
        // SHAL Rn, SHLL Rn
        case Op::Shal:
        case Op::Shll:
            assign(def(kT), r(n) + " >> 31");
            assign(rw(n), r(n) + " << 1");
            break;
        // SHAR Rn
        case Op::Shar:
            assign(def(kT), r(n) + " & 1u");
            assign(rw(n), "u32(i32(" + r(n) + ") >> 1)");
            break;
        // SHLD Rm,Rn
        case Op::Shld:
            assign(rw(n), "shld(" + r(n) + ", " + r(m) + ")");
            break;
        // SHLL2/8/16 Rn
        case Op::Shll2:
            assign(rw(n), r(n) + " << 2");
            break;
        case Op::Shll8:
            assign(rw(n), r(n) + " << 8");
            break;
        case Op::Shll16:
            assign(rw(n), r(n) + " << 16");
            break;
        // SHLR Rn
        case Op::Shlr:
            assign(def(kT), r(n) + " & 1u");
            assign(rw(n), r(n) + " >> 1");
            break;
        // SHLR2/8/16 Rn
        case Op::Shlr2:
            assign(rw(n), r(n) + " >> 2");
            break;
        case Op::Shlr8:
            assign(rw(n), r(n) + " >> 8");
            break;
        case Op::Shlr16:
            assign(rw(n), r(n) + " >> 16");
            break;
        // CLRMAC
        case Op::Clrmac:
            line(def(kMach) + " = 0u; " + def(kMacl) + " = 0u;");
            break;
        // CLRS
        case Op::Clrs:
            line(def(kSr) + " &= ~2u;");
            break;
        // CLRT
        case Op::Clrt:
            assign(def(kT), "0u");
            break;
        // SETS
        case Op::Sets:
            line(def(kSr) + " |= 2u;");
            break;
        // SETT
        case Op::Sett:
            assign(def(kT), "1u");
            break;
        // LDC Rm,SR: banks, deadline and T through the helper
        case Op::LdcSr:
            call_out("write_sr(c, " + r(m) + ")");
            break;
        // LDC.L @Rm+,SR: Rm grows in the bank that is current after the write
        case Op::LdcLSr: {
            line("{");
            const std::string v = load_tmp(32, r(m));
            call_out("write_sr(c, " + v + ")");
            assign(rw(m), r(m) + " + 4u");
            line("}");
            break;
        }
        // LDC Rm,GBR / VBR / SSR / SPC / DBR / SGR
        case Op::LdcGbr:
            assign(def(kGbr), r(m));
            break;
        case Op::LdcVbr:
            assign("c.vbr", r(m));
            break;
        case Op::LdcSsr:
            assign("c.ssr", r(m));
            break;
        case Op::LdcSpc:
            assign("c.spc", r(m));
            break;
        case Op::LdcDbr:
            assign("c.dbr", r(m));
            break;
        case Op::LdcSgr:
            assign("c.sgr", r(m));
            break;
        // LDC Rm,Rn_BANK
        case Op::LdcBank:
            assign("c.r_bank[" + std::to_string(in.bank) + "]", r(m));
            break;
        // LDC.L @Rm+,GBR / VBR / SSR / SPC / DBR / SGR / Rn_BANK
        case Op::LdcLGbr:
            pop_to(kGbr);
            break;
        case Op::LdcLVbr:
            pop_to(-1, "c.vbr");
            break;
        case Op::LdcLSsr:
            pop_to(-1, "c.ssr");
            break;
        case Op::LdcLSpc:
            pop_to(-1, "c.spc");
            break;
        case Op::LdcLDbr:
            pop_to(-1, "c.dbr");
            break;
        case Op::LdcLSgr:
            pop_to(-1, "c.sgr");
            break;
        case Op::LdcLBank:
            pop_to(-1, "c.r_bank[" + std::to_string(in.bank) + "]");
            break;
        // LDS Rm,MACH / MACL / PR
        case Op::LdsMach:
            assign(def(kMach), r(m));
            break;
        case Op::LdsMacl:
            assign(def(kMacl), r(m));
            break;
        case Op::LdsPr:
            assign(def(kPr), r(m));
            break;
        // LDS.L @Rm+,MACH / MACL / PR
        case Op::LdsLMach:
            pop_to(kMach);
            break;
        case Op::LdsLMacl:
            pop_to(kMacl);
            break;
        case Op::LdsLPr:
            pop_to(kPr);
            break;
        // LDTLB: no UTLB is reachable from translated code
        case Op::Ldtlb:
            line(flush_text() + "unimplemented(c, " + hex(in.raw) + ", " + hex(pc) + ");");
            break;
        // MOVCA.L R0,@Rn: a plain store
        case Op::MovcaL:
            store(32, r(n), r(0));
            break;
        // NOP, OCBI @Rn, OCBP @Rn, OCBWB @Rn: nothing to do
        case Op::Nop:
        case Op::Ocbi:
        case Op::Ocbp:
        case Op::Ocbwb:
            break;
        // PREF @Rn: flushes a store queue
        case Op::Pref:
            // The flush reaches devices, which change no guest register (Memory's contract).
            line("if ((" + r(n) + " >> 26) == 0x38u) { " + flush_text() + "m.sq_flush(" + r(n) +
                 "); }");
            break;
        // SLEEP: wait for the next event; nothing could ever wake the CPU without one
        case Op::Sleep:
            line("if (c.deadline == sched::kNever) { " + flush_text() + "unimplemented(c, " +
                 hex(in.raw) + ", " + hex(pc) + "); }");
            line("if (" + def(kCyc) + " < c.deadline) cyc = c.deadline;");
            line("c.pc = " + hex(pc + 2) + ";");
            call_out("deliver_irq(c, m)");
            break;
        // TRAPA #imm
        case Op::Trapa:
            line("c.pc = " + hex(pc) + ";");
            call_out("trapa(c, m, " + num(imm) + ")");
            break;
        // STC SR,Rn
        case Op::StcSr:
            assign(rw(n), "(" + use(kSr) + " & ~1u) | " + use(kT));
            break;
        // STC GBR / VBR / SSR / SPC / SGR / DBR,Rn
        case Op::StcGbr:
            assign(rw(n), use(kGbr));
            break;
        case Op::StcVbr:
            assign(rw(n), "c.vbr");
            break;
        case Op::StcSsr:
            assign(rw(n), "c.ssr");
            break;
        case Op::StcSpc:
            assign(rw(n), "c.spc");
            break;
        case Op::StcSgr:
            assign(rw(n), "c.sgr");
            break;
        case Op::StcDbr:
            assign(rw(n), "c.dbr");
            break;
        // STC Rm_BANK,Rn
        case Op::StcBank:
            assign(rw(n), "c.r_bank[" + std::to_string(in.bank) + "]");
            break;
        // STC.L SR / GBR / VBR / SSR / SPC / SGR / DBR / Rm_BANK,@-Rn
        case Op::StcLSr:
            push("(" + use(kSr) + " & ~1u) | " + use(kT));
            break;
        case Op::StcLGbr:
            push(use(kGbr));
            break;
        case Op::StcLVbr:
            push("c.vbr");
            break;
        case Op::StcLSsr:
            push("c.ssr");
            break;
        case Op::StcLSpc:
            push("c.spc");
            break;
        case Op::StcLSgr:
            push("c.sgr");
            break;
        case Op::StcLDbr:
            push("c.dbr");
            break;
        case Op::StcLBank:
            push("c.r_bank[" + std::to_string(in.bank) + "]");
            break;
        // STS MACH / MACL / PR,Rn
        case Op::StsMach:
            assign(rw(n), use(kMach));
            break;
        case Op::StsMacl:
            assign(rw(n), use(kMacl));
            break;
        case Op::StsPr:
            assign(rw(n), use(kPr));
            break;
        // STS.L MACH / MACL / PR,@-Rn
        case Op::StsLMach:
            push(use(kMach));
            break;
        case Op::StsLMacl:
            push(use(kMacl));
            break;
        case Op::StsLPr:
            push(use(kPr));
            break;
        // FLDI0 FRn, FLDI1 FRn
        case Op::Fldi0:
            assign(fw(n), "0.0f");
            break;
        case Op::Fldi1:
            assign(fw(n), "1.0f");
            break;
        // FMOV FRm,FRn (SZ = 1: DRm/XDm to DRn/XDn)
        case Op::Fmov:
            fmov_reg(in);
            break;
        // FMOV.S @Rm,FRn
        case Op::FmovLoad:
            fmov_mem_load(n, r(m));
            break;
        // FMOV.S FRm,@Rn
        case Op::FmovStore:
            fmov_mem_store(m, r(n));
            break;
        // FMOV.S @Rm+,FRn
        case Op::FmovPostInc:
            by_mode(mode.sz, kSzBit, [&](bool pair) {
                const FpMode saved = mode;
                mode.sz = pair ? 1 : 0;
                fmov_mem_load(n, r(m));
                mode = saved;
                assign(rw(m), r(m) + (pair ? " + 8u" : " + 4u"));
            });
            break;
        // FMOV.S FRm,@-Rn
        case Op::FmovPreDec:
            by_mode(mode.sz, kSzBit, [&](bool pair) {
                const FpMode saved = mode;
                mode.sz = pair ? 1 : 0;
                assign(rw(n), r(n) + (pair ? " - 8u" : " - 4u"));
                fmov_mem_store(m, r(n));
                mode = saved;
            });
            break;
        // FMOV.S @(R0,Rm),FRn
        case Op::FmovLoadR0:
            fmov_mem_load(n, r(0) + " + " + r(m));
            break;
        // FMOV.S FRm,@(R0,Rn)
        case Op::FmovStoreR0:
            fmov_mem_store(m, r(0) + " + " + r(n));
            break;
        // FLDS FRm,FPUL
        case Op::Flds:
            assign(def(kFpul), "bits(" + f(n) + ")");
            break;
        // FSTS FPUL,FRn
        case Op::Fsts:
            assign(fw(n), "f32(" + use(kFpul) + ")");
            break;
        // FABS FRn, FNEG FRn: the sign bit of FRn (of DRn for an even n); both are exact
        // sign operations, NaNs included
        case Op::Fabs:
            if (mode.pr == 1 && !(n & 1) && pair_in_double(n))
                set_dr(n, "__builtin_fabs(" + dr(n) + ")");
            else
                assign(fw(n), "__builtin_fabsf(" + f(n) + ")");
            break;
        case Op::Fneg:
            if (mode.pr == 1 && !(n & 1) && pair_in_double(n))
                set_dr(n, "-" + dr(n));
            else
                assign(fw(n), "-" + f(n));
            break;
        // FADD, FSUB, FMUL, FDIV FRm,FRn (PR = 1: DRm,DRn)
        case Op::Fadd:
        case Op::Fsub:
        case Op::Fmul:
        case Op::Fdiv: {
            const char* op = in.op == Op::Fadd   ? " + "
                             : in.op == Op::Fsub ? " - "
                             : in.op == Op::Fmul ? " * "
                                                 : " / ";
            // An add or a multiply takes its NaN rule from the runtime (fp_add, fp_mul).
            const char* call = in.op == Op::Fadd   ? "fp_add("
                               : in.op == Op::Fmul ? "fp_mul("
                                                   : nullptr;
            by_mode(mode.pr, kPrBit, [&](bool dbl) {
                const std::string a = dbl ? dr(n) : f(n), b = dbl ? dr(m) : f(m);
                const std::string v = call ? call + a + ", " + b + ")" : a + op + b;
                if (dbl)
                    set_dr(n, v);
                else
                    assign(fw(n), v);
            });
            break;
        }
        // FMAC FR0,FRm,FRn: one rounding
        case Op::Fmac:
            assign(fw(n), "__builtin_fmaf(" + f(0) + ", " + f(m) + ", " + f(n) + ")");
            break;
        // FCMP/EQ FRm,FRn, FCMP/GT FRm,FRn (unordered: T = 0)
        case Op::FcmpEq:
        case Op::FcmpGt: {
            const char* op = in.op == Op::FcmpEq ? " == " : " > ";
            by_mode(mode.pr, kPrBit,
                    [&](bool dbl) { set_t(dbl ? dr(n) + op + dr(m) : f(n) + op + f(m)); });
            break;
        }
        // FLOAT FPUL,FRn
        case Op::Float:
            by_mode(mode.pr, kPrBit, [&](bool dbl) {
                if (dbl)
                    set_dr(n, "double(i32(" + use(kFpul) + "))");
                else
                    assign(fw(n), "float(i32(" + use(kFpul) + "))");
            });
            break;
        // FTRC FRm,FPUL: truncates and saturates
        case Op::Ftrc:
            by_mode(mode.pr, kPrBit, [&](bool dbl) {
                assign(def(kFpul), "ftrc(" + (dbl ? dr(n) : "double(" + f(n) + ")") + ")");
            });
            break;
        // FSQRT FRn
        case Op::Fsqrt:
            by_mode(mode.pr, kPrBit, [&](bool dbl) {
                if (dbl)
                    set_dr(n, "__builtin_sqrt(" + dr(n) + ")");
                else
                    assign(fw(n), "__builtin_sqrtf(" + f(n) + ")");
            });
            break;
        // FSRRA FRn: a single square root, then a single division
        case Op::Fsrra:
            assign(fw(n), "1.0f / __builtin_sqrtf(" + f(n) + ")");
            break;
        // FCNVDS DRm,FPUL
        case Op::Fcnvds:
            assign(def(kFpul), "bits(float(" + dr(n) + "))");
            break;
        // FCNVSD FPUL,DRn
        case Op::Fcnvsd:
            set_dr(n, "double(f32(" + use(kFpul) + "))");
            break;
        // FIPR FVm,FVn: double products and sums, one rounding into FR(n+3)
        case Op::Fipr:
            assign(fw(n + 3), "fipr(" + f(m) + ", " + f(m + 1) + ", " + f(m + 2) + ", " + f(m + 3) +
                                  ", " + f(n) + ", " + f(n + 1) + ", " + f(n + 2) + ", " +
                                  f(n + 3) + ")");
            break;
        // FTRV XMTRX,FVn: every sum from the old vector
        case Op::Ftrv: {
            std::string v[4], o[4];
            for (int j = 0; j < 4; ++j) v[j] = f(n + j);
            line("{");
            for (int i = 0; i < 4; ++i) {
                o[i] = tmp("o");
                std::string args;
                for (int j = 0; j < 4; ++j)
                    args += "f32(c.xf[" + std::to_string(i + 4 * j) + "]), ";
                for (int j = 0; j < 4; ++j) args += v[j] + (j < 3 ? ", " : "");
                line("const float " + o[i] + " = fipr(" + args + ");");
            }
            for (int i = 0; i < 4; ++i) assign(fw(n + i), o[i]);
            line("}");
            break;
        }
        // FSCA FPUL,DRn: the sine/cosine table
        case Op::Fsca: {
            const std::string e = tmp("sc");
            line("{ const detail::SinCos " + e + " = detail::fsca_table()[" + use(kFpul) +
                 " & 0xffffu]; " + fw(n & 14) + " = " + e + ".sin; " + fw((n & 14) + 1) + " = " +
                 e + ".cos; }");
            break;
        }
        // FSCHG: SZ flips, nothing else
        case Op::Fschg:
            line(def(kFpscr) + " ^= " + hex(kSzBit) + ";");
            break;
        // FRCHG: the banks swap and FR flips; the host mode stays
        case Op::Frchg:
            call_out("frchg(c)");
            break;
        // LDS Rm,FPUL
        case Op::LdsFpul:
            assign(def(kFpul), r(m));
            break;
        // LDS Rm,FPSCR
        case Op::LdsFpscr:
            if ((fpscr_same & (kFrBit | kModeBits)) == (kFrBit | kModeBits)) {
                // A switch of PR or SZ: the banks and the host mode stay as they are.
                assign(def(kFpscr), r(m) + " & 0x003fffffu");
                break;
            }
            write_fpscr(r(m));
            break;
        // LDS.L @Rm+,FPUL
        case Op::LdsLFpul:
            pop_to(kFpul);
            break;
        // LDS.L @Rm+,FPSCR
        case Op::LdsLFpscr: {
            line("{");
            const std::string v = load_tmp(32, r(m));
            assign(rw(m), r(m) + " + 4u");
            write_fpscr(v);
            line("}");
            break;
        }
        // STS FPUL / FPSCR,Rn
        case Op::StsFpul:
            assign(rw(n), use(kFpul));
            break;
        case Op::StsFpscr:
            assign(rw(n), use(kFpscr));
            break;
        // STS.L FPUL / FPSCR,@-Rn
        case Op::StsLFpul:
            push(use(kFpul));
            break;
        case Op::StsLFpscr:
            push(use(kFpscr));
            break;
        // Branches, calls, returns and RTE end blocks (emitter.cpp); an unknown word cannot run.
        default:
            line(flush_text() + "unimplemented(c, " + hex(in.raw) + ", " + hex(pc) + ");");
            break;
    }
}

}  // namespace vesta::recomp
