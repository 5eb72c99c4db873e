#include "devinterp/interp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devinterp/trace_return.h"
#include "sh4/format.h"

namespace vesta::devinterp {

// Every form number, for the tables of per-form code.
// clang-format off
#define VESTA_FORMS_16(X, h) \
    X(h##0) X(h##1) X(h##2) X(h##3) X(h##4) X(h##5) X(h##6) X(h##7) \
    X(h##8) X(h##9) X(h##a) X(h##b) X(h##c) X(h##d) X(h##e) X(h##f)
#define VESTA_FORMS(X) \
    VESTA_FORMS_16(X, 0x0) VESTA_FORMS_16(X, 0x1) VESTA_FORMS_16(X, 0x2) VESTA_FORMS_16(X, 0x3) \
    VESTA_FORMS_16(X, 0x4) VESTA_FORMS_16(X, 0x5) VESTA_FORMS_16(X, 0x6) VESTA_FORMS_16(X, 0x7) \
    VESTA_FORMS_16(X, 0x8) VESTA_FORMS_16(X, 0x9) VESTA_FORMS_16(X, 0xa) VESTA_FORMS_16(X, 0xb) \
    VESTA_FORMS_16(X, 0xc) X(0xd0) X(0xd1) X(0xd2) X(0xd3)
// clang-format on
static_assert(sh4::kOpCount == 0xd4, "one entry per form");

using sh4::Ctx;
using sh4::Instr;
using sh4::Op;

namespace detail {

struct Form {
    Op op;
    u8 n;
    u8 m;     // Rm / FRm
    u8 bank;  // Rn_BANK
    i16 imm;  // not yet scaled
    u16 raw;
};

}  // namespace detail

namespace {

using detail::Form;

constexpr u32 kCodeChunk = 0xFF000000u;  // main RAM's 16 MB mirrors, one of which code runs in

// Memory::in_ram_area depends on address bits 31-26 only: bit k of this mask is its answer for
// the addresses whose top six bits are k, so one shift and one test stand for it.
u64 ram_area_mask() {
    static const u64 mask = [] {
        u64 bits = 0;
        for (u32 k = 0; k < 64; ++k)
            if (Memory::in_ram_area(k << 26)) bits |= u64{1} << k;
        return bits;
    }();
    return mask;
}

// The memory's fast paths as a run holds them: the RAM base, and the area mask for reads while
// `ram` is set and for writes while `fast_writes` is (else 0).
struct Fast {
    u8* ram = nullptr;
    u64 rd = 0;
    u64 wr = 0;
};
Fast fast_of(const Memory& m) {
    const u64 mask = ram_area_mask();
    return {m.ram, m.ram ? mask : 0, m.fast_writes ? mask : 0};
}
[[gnu::always_inline]] inline bool in_area(u64 mask, u32 a) {
    return (mask >> (a >> 26)) & 1;
}

}  // namespace

// What a run keeps in host registers instead of the context and the stats: the pc the context
// holds while the instruction at hand runs (during a delay slot, the branch's), the cycle count,
// the instruction count and the memory's fast-path state; and guest memory as the run reaches
// it, by the rules of Memory's inline accessors. The context and the stats get the live state
// before anything that can read it or throw: a slow access (the machine catches its devices up
// to the cycle count), a call out of the run, an error; and it is taken back after whatever can
// change it, which Memory says is only a guest call or a poll for the fast-path fields. Around
// anything that can start another run on the same stats (an interrupt, a handed-over call,
// TRAPA, RTE, SLEEP) it is given before and taken back after; an exception out of such a call
// ends the run with the context and the stats as that call left them. Every use is inlined into
// the run loop and nothing keeps the object's address, so that the compiler can keep it all in
// registers.
class Machine::Live {
  public:
    [[gnu::always_inline]] Live(Ctx& ctx, Memory& memory, Stats& stats, u64 trace_budget)
        : c(ctx), m(memory), s(stats), trace_to(trace_budget) {
        take();
    }

    Ctx& c;
    Memory& m;
    Stats& s;
    u32 at = 0;
    u64 cycles = 0;
    // The instruction count is cycles - bias: one counter per instruction instead of two; a
    // taken BT or BF, the only cycle that is no instruction, adds to both.
    u64 bias = 0;
    // Where the run loop next looks at the budget and the trace: a cycle count at or before the
    // one at which the instruction count reaches the budget (or the next instruction while
    // tracing; never without a budget). Looking early costs a recount, never a result.
    u64 check = 0;
    u64 budget = ~u64{0};
    u64 trace_to = 0;

    [[gnu::always_inline]] u64 done() const { return cycles - bias; }
    [[gnu::always_inline]] void take() {
        cycles = c.cycles;
        bias = cycles - s.instructions;
        fast = fast_of(m);
        sq = m.sq;
        code_span = 0;
        recheck();
    }
    [[gnu::always_inline]] void recheck() {
        const u64 d = done();
        if (d < trace_to || d >= budget)
            check = cycles;
        else
            check = budget - d > ~cycles ? ~u64{0} : cycles + (budget - d);
    }
    [[gnu::always_inline]] void give() const {
        c.pc = at;
        c.cycles = cycles;
        s.instructions = done();
    }
    [[noreturn, gnu::always_inline]] void refuse(u16 word, u32 pc) const {
        give();
        sh4::unimplemented(c, word, pc);
    }

    [[gnu::always_inline]] u8 read8(u32 a) {
        if (in_area(fast.rd, a)) [[likely]]
            return fast.ram[a & 0xFFFFFF];
        give();
        return m.read8_slow(a);
    }
    [[gnu::always_inline]] u16 read16(u32 a) {
        const u32 off = a & 0xFFFFFF;
        if (in_area(fast.rd, a) && off != 0xFFFFFF) [[likely]] {
            u16 v;
            std::memcpy(&v, fast.ram + off, 2);
            return v;
        }
        give();
        return m.read16_slow(a);
    }
    [[gnu::always_inline]] u32 read32(u32 a) {
        const u32 off = a & 0xFFFFFF;
        if (in_area(fast.rd, a) && off <= 0xFFFFFC) [[likely]] {
            u32 v;
            std::memcpy(&v, fast.ram + off, 4);
            return v;
        }
        give();
        return m.read32_slow(a);
    }
    [[gnu::always_inline]] void write8(u32 a, u8 v) {
        if (in_area(fast.wr, a)) [[likely]] {
            fast.ram[a & 0xFFFFFF] = v;
            return;
        }
        give();
        m.write8_slow(a, v);
    }
    [[gnu::always_inline]] void write16(u32 a, u16 v) {
        const u32 off = a & 0xFFFFFF;
        if (in_area(fast.wr, a) && off != 0xFFFFFF) [[likely]] {
            std::memcpy(fast.ram + off, &v, 2);
            return;
        }
        give();
        m.write16_slow(a, v);
    }
    [[gnu::always_inline]] void write32(u32 a, u32 v) {
        const u32 off = a & 0xFFFFFF;
        if (in_area(fast.wr, a) && off <= 0xFFFFFC) [[likely]] {
            std::memcpy(fast.ram + off, &v, 4);
            return;
        }
        if ((a >> 26) == 0x38 && sq) {
            sq[(a >> 2) & 15] = v;
            return;
        }
        give();
        m.write32_slow(a, v);
    }
    // 64-bit FMOV: two 32-bit accesses, the word at the lower address (the high half) first.
    [[gnu::always_inline]] u64 read_pair(u32 a) {
        const u64 hi = read32(a);
        return (hi << 32) | read32(a + 4);
    }
    [[gnu::always_inline]] void write_pair(u32 a, u64 v) {
        write32(a, static_cast<u32>(v >> 32));
        write32(a + 4, static_cast<u32>(v));
    }
    [[gnu::always_inline]] void sq_flush(u32 a) {
        give();
        m.sq_flush(a);
    }
    // An instruction fetch: read16 by the same rules, through the code window when it holds pc.
    [[gnu::always_inline]] u16 fetch16(u32 pc) {
        const u32 off = pc - code_lo;
        if (off < code_span) [[likely]] {
            u16 v;
            std::memcpy(&v, fast.ram + off, 2);
            return v;
        }
        if (in_area(fast.rd, pc)) {
            // The window ends before the chunk's last byte, where read16 takes the slow path.
            code_lo = pc & kCodeChunk;
            code_span = 0xFFFFFF;
        }
        return read16(pc);
    }

  private:
    Fast fast;
    u32* sq = nullptr;
    // Code at code_lo + off with off < code_span is fetched straight from RAM: one compare per
    // fetch instead of the whole area test. Empty until a fetch finds code in RAM.
    u32 code_lo = 0;
    u32 code_span = 0;
};

namespace {

constexpr u32 kSrQ = 1u << 8;
constexpr u32 kSrM = 1u << 9;
constexpr u32 kSrS = 1u << 1;
constexpr u32 kFpscrPr = 1u << 19;
constexpr u32 kFpscrSz = 1u << 20;

// VESTA_DEVINTERP_TRACE: how many instructions (counted per stats) get a trace line.
u64 trace_budget() {
    static const u64 budget = [] {
        const char* s = std::getenv("VESTA_DEVINTERP_TRACE");
        return s ? static_cast<u64>(std::strtoull(s, nullptr, 0)) : u64{0};
    }();
    return budget;
}

// decode() of every word, computed once (decode_words), so that a fetch is one table load: in
// eight bytes a word (the immediates and displacements all fit 16 bits), so that the loop
// indexes it without a shift and twice as many words share the cache. A table at a fixed
// address costs the run loop no register.
static_assert(sizeof(Form) == 8);

Form form_of(const Instr& in) {
    const Form f{in.op, in.n, in.m, in.bank, static_cast<i16>(in.imm), in.raw};
    // The run loop indexes its labels by the form number and takes the immediate from 16 bits.
    if (static_cast<int>(in.op) >= sh4::kOpCount || f.imm != in.imm) {
        std::fprintf(stderr, "devinterp: word 0x%04x decodes to no form the run loop knows\n",
                     in.raw);
        std::abort();
    }
    return f;
}

Form g_decoded[0x10000];

void decode_words() {
    static const bool filled = [] {
        for (u32 word = 0; word < 0x10000; ++word)
            g_decoded[word] = form_of(sh4::decode(static_cast<u16>(word)));
        return true;
    }();
    (void)filled;
}

// The address a PC-relative form refers to, by the decoder's rule.
[[gnu::always_inline]] inline u32 target_of(const Form& f, u32 pc) {
    Instr in;
    in.op = f.op;
    in.imm = f.imm;
    return sh4::pcrel_target(in, pc);
}

[[gnu::always_inline]] inline float get_f(const Ctx& c, u32 n) {
    return std::bit_cast<float>(c.fr[n]);
}
[[gnu::always_inline]] inline void set_f(Ctx& c, u32 n, float v) {
    c.fr[n] = std::bit_cast<u32>(v);
}

// DRn: FR(n & 14) is the high word, FR((n & 14) + 1) the low word.
[[gnu::always_inline]] inline u64 get_pair(const u32* bank, u32 n) {
    n &= 14;
    return (static_cast<u64>(bank[n]) << 32) | bank[n + 1];
}
[[gnu::always_inline]] inline void set_pair(u32* bank, u32 n, u64 v) {
    n &= 14;
    bank[n] = static_cast<u32>(v >> 32);
    bank[n + 1] = static_cast<u32>(v);
}
[[gnu::always_inline]] inline double get_d(const Ctx& c, u32 n) {
    return std::bit_cast<double>(get_pair(c.fr, n));
}
[[gnu::always_inline]] inline void set_d(Ctx& c, u32 n, double v) {
    set_pair(c.fr, n, std::bit_cast<u64>(v));
}

// Under SZ = 1 an odd register number names the XD pair, an even one the DR pair.
[[gnu::always_inline]] inline u32* pair_bank(Ctx& c, u32 n) {
    return (n & 1) ? c.xf : c.fr;
}

[[gnu::always_inline]] inline u32 uimm(const Form& in) {
    return static_cast<u32>(in.imm);
}

template <typename F>
[[gnu::always_inline]] inline u32 truncate_saturated(F v) {
    if (std::isnan(v)) return 0x80000000u;
    if (v >= F(2147483648.0)) return 0x7FFFFFFFu;
    if (v <= F(-2147483648.0)) return 0x80000000u;
    return static_cast<u32>(static_cast<i32>(v));
}

}  // namespace

Machine::Machine(Ctx& ctx, Memory& memory, const Options& options, Stats& stats)
    : ctx_(ctx), mem_(memory), options_(options), stats_(stats), trace_budget_(trace_budget()) {
    decode_words();
}

void Machine::trace(u32 pc, const Instr& instr) const {
    std::fprintf(stderr,
                 "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n",
                 pc, instr.raw, sh4::format(instr, pc).c_str(), ctx_.r[0], ctx_.r[15], ctx_.pr,
                 sh4::sr_with_t(ctx_), ctx_.spc, ctx_.ssr);
}

// A fetch with its trace line, while the stats' count is below the trace budget.
[[gnu::always_inline]] inline const Form& Machine::fetch_traced(Live& l, u32 pc) {
    const u16 word = l.fetch16(pc);
    if (l.done() < trace_budget_) [[unlikely]] {
        l.give();  // the trace line's text is allocated
        trace(pc, sh4::decode(word));
    }
    return g_decoded[word];
}

Instr Machine::fetch(u32 pc) {
    Live l(ctx_, mem_, stats_, trace_budget_);
    l.at = ctx_.pc;
    return sh4::decode(fetch_traced(l, pc).raw);
}

// Expects l.at to hold the pc the run continues at.
[[gnu::always_inline]] inline void Machine::poll(Live& l) {
    if (l.cycles >= ctx_.deadline) [[unlikely]] {
        l.give();
        sh4::deliver_irq(ctx_, mem_);
        l.take();
    }
}

// One form's execution, made for each form on its own: the switch over the form number folds to
// one case. The run loop inlines it at each form's label; a delay slot and exec come through
// exec_form. With Branches set, the branch forms return false instead of being refused. The
// context and the run's live state come in as arguments so that, inlined into the loop, they
// stay in registers.
template <bool Branches, Op op>
[[gnu::always_inline]] inline bool Machine::exec_op(Ctx& c, Live& m, u32 pc, const Form& in) {
    u32* const r = c.r;
    // The operand fields are read where a form uses them (in.m is the Rm / FRm field), not once
    // for all forms: a value held across a slow access would be kept on the stack for every form.
    switch (op) {
        // ---- data moves ----------------------------------------------------------------------
        // MOV #imm,Rn
        case Op::MovI:
            r[in.n] = uimm(in);
            break;
        // MOV.W @(disp,PC),Rn
        case Op::MovWPc:
            r[in.n] = static_cast<u32>(static_cast<i16>(m.read16(target_of(in, pc))));
            break;
        // MOV.L @(disp,PC),Rn
        case Op::MovLPc:
            r[in.n] = m.read32(target_of(in, pc));
            break;
        // MOV Rm,Rn
        case Op::Mov:
            r[in.n] = r[in.m];
            break;
        // MOV.B Rm,@Rn
        case Op::MovBStore:
            m.write8(r[in.n], static_cast<u8>(r[in.m]));
            break;
        // MOV.W Rm,@Rn
        case Op::MovWStore:
            m.write16(r[in.n], static_cast<u16>(r[in.m]));
            break;
        // MOV.L Rm,@Rn
        case Op::MovLStore:
            m.write32(r[in.n], r[in.m]);
            break;
        // MOV.B @Rm,Rn
        case Op::MovBLoad:
            r[in.n] = static_cast<u32>(static_cast<i8>(m.read8(r[in.m])));
            break;
        // MOV.W @Rm,Rn
        case Op::MovWLoad:
            r[in.n] = static_cast<u32>(static_cast<i16>(m.read16(r[in.m])));
            break;
        // MOV.L @Rm,Rn
        case Op::MovLLoad:
            r[in.n] = m.read32(r[in.m]);
            break;
        // MOV.x Rm,@-Rn: Rn is decremented first, so with Rm = Rn the new address is stored.
        // MOV.B Rm,@-Rn
        case Op::MovBPreDec:
            r[in.n] -= 1;
            m.write8(r[in.n], static_cast<u8>(r[in.m]));
            break;
        // MOV.W Rm,@-Rn
        case Op::MovWPreDec:
            r[in.n] -= 2;
            m.write16(r[in.n], static_cast<u16>(r[in.m]));
            break;
        // MOV.L Rm,@-Rn
        case Op::MovLPreDec:
            r[in.n] -= 4;
            m.write32(r[in.n], r[in.m]);
            break;
        // MOV.x @Rm+,Rn: with Rm = Rn the loaded value wins over the increment.
        // MOV.B @Rm+,Rn
        case Op::MovBPostInc: {
            const u32 v = static_cast<u32>(static_cast<i8>(m.read8(r[in.m])));
            r[in.m] += 1;
            r[in.n] = v;
            break;
        }
        // MOV.W @Rm+,Rn
        case Op::MovWPostInc: {
            const u32 v = static_cast<u32>(static_cast<i16>(m.read16(r[in.m])));
            r[in.m] += 2;
            r[in.n] = v;
            break;
        }
        // MOV.L @Rm+,Rn
        case Op::MovLPostInc: {
            const u32 v = m.read32(r[in.m]);
            r[in.m] += 4;
            r[in.n] = v;
            break;
        }
        // MOV.L Rm,@(disp,Rn)
        case Op::MovLStoreDisp:
            m.write32(r[in.n] + uimm(in) * 4, r[in.m]);
            break;
        // MOV.L @(disp,Rm),Rn
        case Op::MovLLoadDisp:
            r[in.n] = m.read32(r[in.m] + uimm(in) * 4);
            break;
        // MOV.B R0,@(disp,Rn)
        case Op::MovBStoreDisp:
            m.write8(r[in.m] + uimm(in), static_cast<u8>(r[0]));
            break;
        // MOV.W R0,@(disp,Rn)
        case Op::MovWStoreDisp:
            m.write16(r[in.m] + uimm(in) * 2, static_cast<u16>(r[0]));
            break;
        // MOV.B @(disp,Rm),R0
        case Op::MovBLoadDisp:
            r[0] = static_cast<u32>(static_cast<i8>(m.read8(r[in.m] + uimm(in))));
            break;
        // MOV.W @(disp,Rm),R0
        case Op::MovWLoadDisp:
            r[0] = static_cast<u32>(static_cast<i16>(m.read16(r[in.m] + uimm(in) * 2)));
            break;
        // MOV.B Rm,@(R0,Rn)
        case Op::MovBStoreR0:
            m.write8(r[0] + r[in.n], static_cast<u8>(r[in.m]));
            break;
        // MOV.W Rm,@(R0,Rn)
        case Op::MovWStoreR0:
            m.write16(r[0] + r[in.n], static_cast<u16>(r[in.m]));
            break;
        // MOV.L Rm,@(R0,Rn)
        case Op::MovLStoreR0:
            m.write32(r[0] + r[in.n], r[in.m]);
            break;
        // MOV.B @(R0,Rm),Rn
        case Op::MovBLoadR0:
            r[in.n] = static_cast<u32>(static_cast<i8>(m.read8(r[0] + r[in.m])));
            break;
        // MOV.W @(R0,Rm),Rn
        case Op::MovWLoadR0:
            r[in.n] = static_cast<u32>(static_cast<i16>(m.read16(r[0] + r[in.m])));
            break;
        // MOV.L @(R0,Rm),Rn
        case Op::MovLLoadR0:
            r[in.n] = m.read32(r[0] + r[in.m]);
            break;
        // MOV.B R0,@(disp,GBR)
        case Op::MovBStoreGbr:
            m.write8(c.gbr + uimm(in), static_cast<u8>(r[0]));
            break;
        // MOV.W R0,@(disp,GBR)
        case Op::MovWStoreGbr:
            m.write16(c.gbr + uimm(in) * 2, static_cast<u16>(r[0]));
            break;
        // MOV.L R0,@(disp,GBR)
        case Op::MovLStoreGbr:
            m.write32(c.gbr + uimm(in) * 4, r[0]);
            break;
        // MOV.B @(disp,GBR),R0
        case Op::MovBLoadGbr:
            r[0] = static_cast<u32>(static_cast<i8>(m.read8(c.gbr + uimm(in))));
            break;
        // MOV.W @(disp,GBR),R0
        case Op::MovWLoadGbr:
            r[0] = static_cast<u32>(static_cast<i16>(m.read16(c.gbr + uimm(in) * 2)));
            break;
        // MOV.L @(disp,GBR),R0
        case Op::MovLLoadGbr:
            r[0] = m.read32(c.gbr + uimm(in) * 4);
            break;
        // MOVA @(disp,PC),R0
        case Op::Mova:
            r[0] = target_of(in, pc);
            break;
        // MOVT Rn
        case Op::Movt:
            r[in.n] = c.t;
            break;
        // SWAP.B Rm,Rn
        case Op::SwapB:
            r[in.n] = (r[in.m] & 0xFFFF0000u) | ((r[in.m] & 0xFF) << 8) | ((r[in.m] >> 8) & 0xFF);
            break;
        // SWAP.W Rm,Rn
        case Op::SwapW:
            r[in.n] = (r[in.m] >> 16) | (r[in.m] << 16);
            break;
        // XTRCT Rm,Rn
        case Op::Xtrct:
            r[in.n] = (r[in.n] >> 16) | (r[in.m] << 16);
            break;

        // ---- arithmetic ----------------------------------------------------------------------
        // ADD Rm,Rn
        case Op::Add:
            r[in.n] += r[in.m];
            break;
        // ADD #imm,Rn
        case Op::AddI:
            r[in.n] += uimm(in);
            break;
        // ADDC Rm,Rn
        case Op::Addc: {
            const u32 a = r[in.n], sum = a + r[in.m], res = sum + c.t;
            c.t = (sum < a) | (res < sum);
            r[in.n] = res;
            break;
        }
        // ADDV Rm,Rn
        case Op::Addv: {
            const u32 a = r[in.n], b = r[in.m], res = a + b;
            c.t = ((~(a ^ b) & (a ^ res)) >> 31);
            r[in.n] = res;
            break;
        }
        // CMP/EQ #imm,R0
        case Op::CmpEqI:
            c.t = r[0] == uimm(in);
            break;
        // CMP/EQ Rm,Rn
        case Op::CmpEq:
            c.t = r[in.n] == r[in.m];
            break;
        // CMP/HS Rm,Rn
        case Op::CmpHs:
            c.t = r[in.n] >= r[in.m];
            break;
        // CMP/GE Rm,Rn
        case Op::CmpGe:
            c.t = static_cast<i32>(r[in.n]) >= static_cast<i32>(r[in.m]);
            break;
        // CMP/HI Rm,Rn
        case Op::CmpHi:
            c.t = r[in.n] > r[in.m];
            break;
        // CMP/GT Rm,Rn
        case Op::CmpGt:
            c.t = static_cast<i32>(r[in.n]) > static_cast<i32>(r[in.m]);
            break;
        // CMP/PZ Rn
        case Op::CmpPz:
            c.t = static_cast<i32>(r[in.n]) >= 0;
            break;
        // CMP/PL Rn
        case Op::CmpPl:
            c.t = static_cast<i32>(r[in.n]) > 0;
            break;
        // CMP/STR Rm,Rn
        case Op::CmpStr:
            c.t = sh4::cmp_str(r[in.n], r[in.m]);
            break;
        // DIV1 Rm,Rn
        case Op::Div1:
            r[in.n] = sh4::div1(c, r[in.n], r[in.m]);
            break;
        // DIV0S Rm,Rn
        case Op::Div0s: {
            const u32 q = r[in.n] >> 31, mm = r[in.m] >> 31;
            c.sr = (c.sr & ~(kSrQ | kSrM)) | (q ? kSrQ : 0) | (mm ? kSrM : 0);
            c.t = q ^ mm;
            break;
        }
        // DIV0U
        case Op::Div0u:
            c.sr &= ~(kSrQ | kSrM);
            c.t = 0;
            break;
        // DMULS.L Rm,Rn
        case Op::DmulsL: {
            const u64 p = static_cast<u64>(static_cast<i64>(static_cast<i32>(r[in.n])) *
                                           static_cast<i32>(r[in.m]));
            c.mach = static_cast<u32>(p >> 32);
            c.macl = static_cast<u32>(p);
            break;
        }
        // DMULU.L Rm,Rn
        case Op::DmuluL: {
            const u64 p = static_cast<u64>(r[in.n]) * r[in.m];
            c.mach = static_cast<u32>(p >> 32);
            c.macl = static_cast<u32>(p);
            break;
        }
        // DT Rn
        case Op::Dt:
            r[in.n] -= 1;
            c.t = r[in.n] == 0;
            break;
        // EXTS.B Rm,Rn
        case Op::ExtsB:
            r[in.n] = static_cast<u32>(static_cast<i8>(r[in.m]));
            break;
        // EXTS.W Rm,Rn
        case Op::ExtsW:
            r[in.n] = static_cast<u32>(static_cast<i16>(r[in.m]));
            break;
        // EXTU.B Rm,Rn
        case Op::ExtuB:
            r[in.n] = r[in.m] & 0xFF;
            break;
        // EXTU.W Rm,Rn
        case Op::ExtuW:
            r[in.n] = r[in.m] & 0xFFFF;
            break;
        // MAC.L/MAC.W @Rm+,@Rn+: the Rn operand is read (and Rn stepped) first, so with Rm = Rn
        // the two reads are consecutive words.
        // MAC.L @Rm+,@Rn+
        case Op::MacL: {
            const i32 b = static_cast<i32>(m.read32(r[in.n]));
            r[in.n] += 4;
            const i32 a = static_cast<i32>(m.read32(r[in.m]));
            r[in.m] += 4;
            sh4::mac_l(c, a, b);
            break;
        }
        // MAC.W @Rm+,@Rn+
        case Op::MacW: {
            const i16 b = static_cast<i16>(m.read16(r[in.n]));
            r[in.n] += 2;
            const i16 a = static_cast<i16>(m.read16(r[in.m]));
            r[in.m] += 2;
            sh4::mac_w(c, a, b);
            break;
        }
        // MUL.L Rm,Rn
        case Op::MulL:
            c.macl = r[in.n] * r[in.m];
            break;
        // MULS.W Rm,Rn
        case Op::MulsW:
            c.macl = static_cast<u32>(static_cast<i32>(static_cast<i16>(r[in.n])) *
                                      static_cast<i16>(r[in.m]));
            break;
        // MULU.W Rm,Rn
        case Op::MuluW:
            c.macl = (r[in.n] & 0xFFFF) * (r[in.m] & 0xFFFF);
            break;
        // NEG Rm,Rn
        case Op::Neg:
            r[in.n] = 0u - r[in.m];
            break;
        // NEGC Rm,Rn
        case Op::Negc:
            r[in.n] = sh4::negc(c, r[in.m]);
            break;
        // SUB Rm,Rn
        case Op::Sub:
            r[in.n] -= r[in.m];
            break;
        // SUBC Rm,Rn
        case Op::Subc: {
            const u32 a = r[in.n], diff = a - r[in.m], res = diff - c.t;
            c.t = (a < diff) | (diff < res);
            r[in.n] = res;
            break;
        }
        // SUBV Rm,Rn
        case Op::Subv: {
            const u32 a = r[in.n], b = r[in.m], res = a - b;
            c.t = (((a ^ b) & (a ^ res)) >> 31);
            r[in.n] = res;
            break;
        }

        // ---- logic ---------------------------------------------------------------------------
        // AND Rm,Rn
        case Op::And:
            r[in.n] &= r[in.m];
            break;
        // AND #imm,R0
        case Op::AndI:
            r[0] &= uimm(in);
            break;
        // AND.B #imm,@(R0,GBR)
        case Op::AndB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) & uimm(in)));
            break;
        // NOT Rm,Rn
        case Op::Not:
            r[in.n] = ~r[in.m];
            break;
        // OR Rm,Rn
        case Op::Or:
            r[in.n] |= r[in.m];
            break;
        // OR #imm,R0
        case Op::OrI:
            r[0] |= uimm(in);
            break;
        // OR.B #imm,@(R0,GBR)
        case Op::OrB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) | uimm(in)));
            break;
        // TAS.B @Rn
        case Op::TasB: {
            const u8 v = m.read8(r[in.n]);
            c.t = v == 0;
            m.write8(r[in.n], static_cast<u8>(v | 0x80));
            break;
        }
        // TST Rm,Rn
        case Op::Tst:
            c.t = (r[in.n] & r[in.m]) == 0;
            break;
        // TST #imm,R0
        case Op::TstI:
            c.t = (r[0] & uimm(in)) == 0;
            break;
        // TST.B #imm,@(R0,GBR)
        case Op::TstB:
            c.t = (m.read8(c.gbr + r[0]) & uimm(in)) == 0;
            break;
        // XOR Rm,Rn
        case Op::Xor:
            r[in.n] ^= r[in.m];
            break;
        // XOR #imm,R0
        case Op::XorI:
            r[0] ^= uimm(in);
            break;
        // XOR.B #imm,@(R0,GBR)
        case Op::XorB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) ^ uimm(in)));
            break;

        // ---- shifts and rotations --------------------------------------------------------------
        // ROTL Rn
        case Op::Rotl:
            c.t = r[in.n] >> 31;
            r[in.n] = (r[in.n] << 1) | c.t;
            break;
        // ROTR Rn
        case Op::Rotr:
            c.t = r[in.n] & 1;
            r[in.n] = (r[in.n] >> 1) | (c.t << 31);
            break;
        // ROTCL Rn
        case Op::Rotcl: {
            const u32 out = r[in.n] >> 31;
            r[in.n] = (r[in.n] << 1) | c.t;
            c.t = out;
            break;
        }
        // ROTCR Rn
        case Op::Rotcr: {
            const u32 out = r[in.n] & 1;
            r[in.n] = (r[in.n] >> 1) | (c.t << 31);
            c.t = out;
            break;
        }
        // SHAD Rm,Rn
        case Op::Shad: {
            const u32 k = r[in.m] & 31;
            if (!(r[in.m] & 0x80000000u))
                r[in.n] <<= k;
            else
                r[in.n] = static_cast<u32>(static_cast<i32>(r[in.n]) >> (k ? 32 - k : 31));
            break;
        }
        // SHAL Rn
        case Op::Shal:
        // SHLL Rn
        case Op::Shll:
            c.t = r[in.n] >> 31;
            r[in.n] <<= 1;
            break;
        // SHAR Rn
        case Op::Shar:
            c.t = r[in.n] & 1;
            r[in.n] = static_cast<u32>(static_cast<i32>(r[in.n]) >> 1);
            break;
        // SHLD Rm,Rn
        case Op::Shld:
            r[in.n] = sh4::shld(r[in.n], r[in.m]);
            break;
        // SHLL2 Rn
        case Op::Shll2:
            r[in.n] <<= 2;
            break;
        // SHLL8 Rn
        case Op::Shll8:
            r[in.n] <<= 8;
            break;
        // SHLL16 Rn
        case Op::Shll16:
            r[in.n] <<= 16;
            break;
        // SHLR Rn
        case Op::Shlr:
            c.t = r[in.n] & 1;
            r[in.n] >>= 1;
            break;
        // SHLR2 Rn
        case Op::Shlr2:
            r[in.n] >>= 2;
            break;
        // SHLR8 Rn
        case Op::Shlr8:
            r[in.n] >>= 8;
            break;
        // SHLR16 Rn
        case Op::Shlr16:
            r[in.n] >>= 16;
            break;

        // ---- system control --------------------------------------------------------------------
        // CLRMAC
        case Op::Clrmac:
            c.mach = c.macl = 0;
            break;
        // CLRS
        case Op::Clrs:
            c.sr &= ~kSrS;
            break;
        // CLRT
        case Op::Clrt:
            c.t = 0;
            break;
        // SETS
        case Op::Sets:
            c.sr |= kSrS;
            break;
        // SETT
        case Op::Sett:
            c.t = 1;
            break;
        // LDC Rm,SR
        case Op::LdcSr:
            sh4::write_sr(c, r[in.m]);
            break;
        // LDC Rm,GBR
        case Op::LdcGbr:
            c.gbr = r[in.m];
            break;
        // LDC Rm,VBR
        case Op::LdcVbr:
            c.vbr = r[in.m];
            break;
        // LDC Rm,SSR
        case Op::LdcSsr:
            c.ssr = r[in.m];
            break;
        // LDC Rm,SPC
        case Op::LdcSpc:
            c.spc = r[in.m];
            break;
        // LDC Rm,DBR
        case Op::LdcDbr:
            c.dbr = r[in.m];
            break;
        // LDC Rm,Rn_BANK
        case Op::LdcBank:
            c.r_bank[in.bank] = r[in.m];
            break;
        // LDC.L @Rm+,SR
        case Op::LdcLSr: {
            const u32 v = m.read32(r[in.m]);
            sh4::write_sr(c, v);
            r[in.m] += 4;
            break;
        }
        // LDC.L @Rm+,GBR
        case Op::LdcLGbr:
            c.gbr = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDC.L @Rm+,VBR
        case Op::LdcLVbr:
            c.vbr = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDC.L @Rm+,SSR
        case Op::LdcLSsr:
            c.ssr = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDC.L @Rm+,SPC
        case Op::LdcLSpc:
            c.spc = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDC.L @Rm+,DBR
        case Op::LdcLDbr:
            c.dbr = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDC.L @Rm+,Rn_BANK
        case Op::LdcLBank:
            c.r_bank[in.bank] = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDS Rm,MACH
        case Op::LdsMach:
            c.mach = r[in.m];
            break;
        // LDS Rm,MACL
        case Op::LdsMacl:
            c.macl = r[in.m];
            break;
        // LDS Rm,PR
        case Op::LdsPr:
            c.pr = r[in.m];
            break;
        // LDS.L @Rm+,MACH
        case Op::LdsLMach:
            c.mach = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDS.L @Rm+,MACL
        case Op::LdsLMacl:
            c.macl = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDS.L @Rm+,PR
        case Op::LdsLPr:
            c.pr = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // MOVCA.L R0,@Rn
        case Op::MovcaL:
            m.write32(r[in.n], r[0]);
            break;
        // NOP
        case Op::Nop:
        // OCBI @Rn
        case Op::Ocbi:
        // OCBP @Rn
        case Op::Ocbp:
        // OCBWB @Rn
        case Op::Ocbwb:
            break;
        // PREF @Rn
        case Op::Pref:
            if ((r[in.n] >> 26) == 0x38) m.sq_flush(r[in.n]);
            break;
        // SLEEP
        case Op::Sleep:  // nothing could wake a CPU without a pending event
            if (c.deadline == sched::kNever) m.refuse(in.raw, pc);
            m.give();
            c.cycles = std::max(c.cycles, c.deadline);
            sh4::deliver_irq(c, mem_);
            m.take();
            break;
        // STC SR,Rn
        case Op::StcSr:
            r[in.n] = sh4::sr_with_t(c);
            break;
        // STC GBR,Rn
        case Op::StcGbr:
            r[in.n] = c.gbr;
            break;
        // STC VBR,Rn
        case Op::StcVbr:
            r[in.n] = c.vbr;
            break;
        // STC SSR,Rn
        case Op::StcSsr:
            r[in.n] = c.ssr;
            break;
        // STC SPC,Rn
        case Op::StcSpc:
            r[in.n] = c.spc;
            break;
        // STC SGR,Rn
        case Op::StcSgr:
            r[in.n] = c.sgr;
            break;
        // STC DBR,Rn
        case Op::StcDbr:
            r[in.n] = c.dbr;
            break;
        // STC Rm_BANK,Rn
        case Op::StcBank:
            r[in.n] = c.r_bank[in.bank];
            break;
        // STC.L SR,@-Rn
        case Op::StcLSr:
            r[in.n] -= 4;
            m.write32(r[in.n], sh4::sr_with_t(c));
            break;
        // STC.L GBR,@-Rn
        case Op::StcLGbr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.gbr);
            break;
        // STC.L VBR,@-Rn
        case Op::StcLVbr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.vbr);
            break;
        // STC.L SSR,@-Rn
        case Op::StcLSsr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.ssr);
            break;
        // STC.L SPC,@-Rn
        case Op::StcLSpc:
            r[in.n] -= 4;
            m.write32(r[in.n], c.spc);
            break;
        // STC.L SGR,@-Rn
        case Op::StcLSgr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.sgr);
            break;
        // STC.L DBR,@-Rn
        case Op::StcLDbr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.dbr);
            break;
        // STC.L Rm_BANK,@-Rn
        case Op::StcLBank:
            r[in.n] -= 4;
            m.write32(r[in.n], c.r_bank[in.bank]);
            break;
        // STS MACH,Rn
        case Op::StsMach:
            r[in.n] = c.mach;
            break;
        // STS MACL,Rn
        case Op::StsMacl:
            r[in.n] = c.macl;
            break;
        // STS PR,Rn
        case Op::StsPr:
            r[in.n] = c.pr;
            break;
        // STS.L MACH,@-Rn
        case Op::StsLMach:
            r[in.n] -= 4;
            m.write32(r[in.n], c.mach);
            break;
        // STS.L MACL,@-Rn
        case Op::StsLMacl:
            r[in.n] -= 4;
            m.write32(r[in.n], c.macl);
            break;
        // STS.L PR,@-Rn
        case Op::StsLPr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.pr);
            break;
        // TRAPA #imm
        case Op::Trapa:
            m.give();
            c.pc = pc;
            sh4::trapa(c, mem_, uimm(in));
            m.take();
            break;

        // ---- floating point ------------------------------------------------------------------
        // FLDI0 FRn
        case Op::Fldi0:
            c.fr[in.n] = 0x00000000u;
            break;
        // FLDI1 FRn
        case Op::Fldi1:
            c.fr[in.n] = 0x3F800000u;
            break;
        // FMOV FRm,FRn
        case Op::Fmov:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, in.n), in.n, get_pair(pair_bank(c, in.m), in.m));
            else
                c.fr[in.n] = c.fr[in.m];
            break;
        // FMOV.S @Rm,FRn
        case Op::FmovLoad:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, in.n), in.n, m.read_pair(r[in.m]));
            else
                c.fr[in.n] = m.read32(r[in.m]);
            break;
        // FMOV.S FRm,@Rn
        case Op::FmovStore:
            if (c.fpscr & kFpscrSz)
                m.write_pair(r[in.n], get_pair(pair_bank(c, in.m), in.m));
            else
                m.write32(r[in.n], c.fr[in.m]);
            break;
        // FMOV.S @Rm+,FRn
        case Op::FmovPostInc:
            if (c.fpscr & kFpscrSz) {
                set_pair(pair_bank(c, in.n), in.n, m.read_pair(r[in.m]));
                r[in.m] += 8;
            } else {
                c.fr[in.n] = m.read32(r[in.m]);
                r[in.m] += 4;
            }
            break;
        // FMOV.S FRm,@-Rn
        case Op::FmovPreDec:
            if (c.fpscr & kFpscrSz) {
                r[in.n] -= 8;
                m.write_pair(r[in.n], get_pair(pair_bank(c, in.m), in.m));
            } else {
                r[in.n] -= 4;
                m.write32(r[in.n], c.fr[in.m]);
            }
            break;
        // FMOV.S @(R0,Rm),FRn
        case Op::FmovLoadR0:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, in.n), in.n, m.read_pair(r[0] + r[in.m]));
            else
                c.fr[in.n] = m.read32(r[0] + r[in.m]);
            break;
        // FMOV.S FRm,@(R0,Rn)
        case Op::FmovStoreR0:
            if (c.fpscr & kFpscrSz)
                m.write_pair(r[0] + r[in.n], get_pair(pair_bank(c, in.m), in.m));
            else
                m.write32(r[0] + r[in.n], c.fr[in.m]);
            break;
        // FLDS FRm,FPUL
        case Op::Flds:
            c.fpul = c.fr[in.n];
            break;
        // FSTS FPUL,FRn
        case Op::Fsts:
            c.fr[in.n] = c.fpul;
            break;
        // FABS/FNEG touch bit 31 of FRn itself in either precision: for an even n that is the
        // sign of DRn, for an odd n the low word's top bit.
        // FABS FRn
        case Op::Fabs:
            c.fr[in.n] &= 0x7FFFFFFFu;
            break;
        // FNEG FRn
        case Op::Fneg:
            c.fr[in.n] ^= 0x80000000u;
            break;
        // FADD FRm,FRn
        case Op::Fadd:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, sh4::fp_add(get_d(c, in.n), get_d(c, in.m)));
            else
                set_f(c, in.n, sh4::fp_add(get_f(c, in.n), get_f(c, in.m)));
            break;
        // FSUB FRm,FRn
        case Op::Fsub:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, get_d(c, in.n) - get_d(c, in.m));
            else
                set_f(c, in.n, get_f(c, in.n) - get_f(c, in.m));
            break;
        // FMUL FRm,FRn
        case Op::Fmul:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, sh4::fp_mul(get_d(c, in.n), get_d(c, in.m)));
            else
                set_f(c, in.n, sh4::fp_mul(get_f(c, in.n), get_f(c, in.m)));
            break;
        // FDIV FRm,FRn
        case Op::Fdiv:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, get_d(c, in.n) / get_d(c, in.m));
            else
                set_f(c, in.n, get_f(c, in.n) / get_f(c, in.m));
            break;
        // FMAC FR0,FRm,FRn
        case Op::Fmac:
            set_f(c, in.n, std::fma(get_f(c, 0), get_f(c, in.m), get_f(c, in.n)));
            break;
        // FCMP/EQ FRm,FRn
        case Op::FcmpEq:
            c.t = (c.fpscr & kFpscrPr) ? get_d(c, in.n) == get_d(c, in.m)
                                       : get_f(c, in.n) == get_f(c, in.m);
            break;
        // FCMP/GT FRm,FRn
        case Op::FcmpGt:
            c.t = (c.fpscr & kFpscrPr) ? get_d(c, in.n) > get_d(c, in.m)
                                       : get_f(c, in.n) > get_f(c, in.m);
            break;
        // FLOAT FPUL,FRn
        case Op::Float:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, static_cast<double>(static_cast<i32>(c.fpul)));
            else
                set_f(c, in.n, static_cast<float>(static_cast<i32>(c.fpul)));
            break;
        // FTRC FRm,FPUL
        case Op::Ftrc:
            c.fpul = (c.fpscr & kFpscrPr) ? truncate_saturated(get_d(c, in.n))
                                          : truncate_saturated(get_f(c, in.n));
            break;
        // FSQRT FRn
        case Op::Fsqrt:
            if (c.fpscr & kFpscrPr)
                set_d(c, in.n, std::sqrt(get_d(c, in.n)));
            else
                set_f(c, in.n, std::sqrt(get_f(c, in.n)));
            break;
        // FSRRA FRn
        case Op::Fsrra:
            set_f(c, in.n, 1.0f / std::sqrt(get_f(c, in.n)));
            break;  // two roundings
        // FCNVDS DRm,FPUL
        case Op::Fcnvds:
            c.fpul = std::bit_cast<u32>(static_cast<float>(get_d(c, in.n)));
            break;
        // FCNVSD FPUL,DRn
        case Op::Fcnvsd:
            set_d(c, in.n, static_cast<double>(std::bit_cast<float>(c.fpul)));
            break;
        // n = bits 11-10 x 4, m = bits 9-8 x 4 (first FR of FVn, FVm)
        case Op::Fipr: {  // FIPR FVm,FVn: double products and sums, one rounding
            double sum = static_cast<double>(get_f(c, in.m)) * get_f(c, in.n);
            for (u32 i = 1; i < 4; ++i)
                sum += static_cast<double>(get_f(c, in.m + i)) * get_f(c, in.n + i);
            set_f(c, in.n + 3, static_cast<float>(sum));
            break;
        }
        // n = bits 11-10 x 4
        case Op::Ftrv: {  // FTRV XMTRX,FVn: every sum from the old vector
            double v[4];
            for (u32 j = 0; j < 4; ++j) v[j] = get_f(c, in.n + j);
            float res[4];
            for (u32 i = 0; i < 4; ++i) {
                double sum = static_cast<double>(std::bit_cast<float>(c.xf[i])) * v[0];
                for (u32 j = 1; j < 4; ++j)
                    sum += static_cast<double>(std::bit_cast<float>(c.xf[i + 4 * j])) * v[j];
                res[i] = static_cast<float>(sum);
            }
            for (u32 i = 0; i < 4; ++i) set_f(c, in.n + i, res[i]);
            break;
        }
        // FSCA FPUL,DRn
        case Op::Fsca: {
            const sh4::detail::SinCos& e = sh4::detail::fsca_table()[c.fpul & 0xFFFF];
            set_f(c, in.n & 14, e.sin);
            set_f(c, (in.n & 14) + 1, e.cos);
            break;
        }
        // FSCHG
        case Op::Fschg:
            c.fpscr ^= kFpscrSz;
            break;
        // FRCHG
        case Op::Frchg:
            sh4::frchg(c);
            break;
        // LDS Rm,FPUL
        case Op::LdsFpul:
            c.fpul = r[in.m];
            break;
        // LDS Rm,FPSCR
        case Op::LdsFpscr:
            sh4::write_fpscr(c, r[in.m]);
            break;
        // LDS.L @Rm+,FPUL
        case Op::LdsLFpul:
            c.fpul = m.read32(r[in.m]);
            r[in.m] += 4;
            break;
        // LDS.L @Rm+,FPSCR
        case Op::LdsLFpscr:
            sh4::write_fpscr(c, m.read32(r[in.m]));
            r[in.m] += 4;
            break;
        // STS FPUL,Rn
        case Op::StsFpul:
            r[in.n] = c.fpul;
            break;
        // STS FPSCR,Rn
        case Op::StsFpscr:
            r[in.n] = c.fpscr;
            break;
        // STS.L FPUL,@-Rn
        case Op::StsLFpul:
            r[in.n] -= 4;
            m.write32(r[in.n], c.fpul);
            break;
        // STS.L FPSCR,@-Rn
        case Op::StsLFpscr:
            r[in.n] -= 4;
            m.write32(r[in.n], c.fpscr);
            break;

        // Branches and RTE belong to the run loop; LDTLB and the SGR loads are refused.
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
        case Op::Rte:
            if constexpr (Branches) return false;
            m.refuse(in.raw, pc);
        default:
            m.refuse(in.raw, pc);
    }
    return true;
}

// exec_op of the form in.op: each form's code is made on its own, with op known, before the run
// loop inlines it, so that no form's code carries the others'.
template <bool Branches>
[[gnu::always_inline]] inline bool Machine::exec_form(Ctx& c, Live& m, u32 pc, const Form& in) {
    switch (static_cast<int>(in.op)) {
#define VESTA_FORM_CASE(N) \
    case N:                \
        return exec_op<Branches, static_cast<Op>(N)>(c, m, pc, in);
        VESTA_FORMS(VESTA_FORM_CASE)
#undef VESTA_FORM_CASE
    }
    m.refuse(in.raw, pc);
}

void Machine::exec(u32 pc, const Instr& in) {
    Live l(ctx_, mem_, stats_, trace_budget_);
    l.at = ctx_.pc;
    exec_form<false>(ctx_, l, pc, form_of(in));
    ctx_.cycles = l.cycles;
    stats_.instructions = l.done();
}

// find_function may read guest memory (an overlay's signature): the context is whole first.
[[gnu::always_inline]] inline bool Machine::handed_over(u32 target, sh4::EntryFn& fn, Live& l) {
    if (!options_.native_all && !(options_.native_lo <= target && target < options_.native_hi))
        return false;
    l.give();
    fn = sh4::find_function(target, &mem_);
    return fn != nullptr;
}

// Runs the translated function with ctx.pc at the call or jump as it should find it (l.at);
// false when a caught NonLocalReturn redirected ctx.pc.
[[gnu::always_inline]] inline bool Machine::call_native(sh4::EntryFn fn, Live& l) {
    ++stats_.native_calls;
    l.give();
    if (!options_.catch_nonlocal) {
        fn(ctx_, mem_);
        l.take();
        return true;
    }
    try {
        fn(ctx_, mem_);
    } catch (const sh4::NonLocalReturn& ret) {
        ctx_.pc = ret.target;
        l.take();
        return false;
    }
    l.take();
    return true;
}

// Threaded dispatch: each form's code ends in its own fetch and indirect jump to the next form,
// so that the host predicts every jump from the form before it rather than from one shared jump.
// Checked: a budget is set or trace lines may be due, and each instruction looks whether they
// are; without either the loop has no test of its own per instruction.
template <bool Checked>
u8 Machine::loop(u32 stop_pc) {
    Ctx& c = ctx_;
    Live l(ctx_, mem_, stats_, trace_budget_);
    Live& m = l;
#define VESTA_FORM_LABEL(N) &&form_##N,
    static const void* const kForms[sh4::kOpCount] = {VESTA_FORMS(VESTA_FORM_LABEL)};
#undef VESTA_FORM_LABEL
    l.at = c.pc;
    poll(l);
    // No budget is the same as one that is never reached. While trace lines may still be due,
    // every fetch takes the traced path: then one test per instruction serves both.
    if (options_.budget != 0) l.budget = options_.budget;
    l.recheck();
    const Form* inp;

// The instruction at l.at: fetched, counted, and its form's code entered.
#define VESTA_NEXT()                                     \
    do {                                                 \
        if (Checked && l.cycles >= l.check) [[unlikely]] \
            goto checked_fetch;                          \
        inp = &g_decoded[m.fetch16(l.at)];               \
        ++l.cycles;                                      \
        goto* kForms[static_cast<u8>(inp->op)];          \
    } while (false)

next:
    VESTA_NEXT();

checked_fetch:
    if (l.done() >= l.budget) {
        l.give();
        return kBudgetSpent;
    }
    inp = &fetch_traced(l, l.at);
    ++l.cycles;
    l.recheck();
    goto* kForms[static_cast<u8>(inp->op)];

// A form that is not a branch runs here and goes on to the next instruction.
#define VESTA_FORM(N)                                                                 \
    form_##N : if (!exec_op<true, static_cast<Op>(N)>(c, m, l.at, *inp)) goto branch; \
    l.at += 2;                                                                        \
    VESTA_NEXT();
    VESTA_FORMS(VESTA_FORM)
#undef VESTA_FORM
#undef VESTA_NEXT

branch : {
    const Form& in = *inp;
    const u32 pc = l.at;
    if (in.op == Op::Bt || in.op == Op::Bf) {
        if (c.t != (in.op == Op::Bt ? 1u : 0u)) {
            l.at = pc + 2;
            goto next;
        }
        ++l.cycles;
        ++l.bias;
        const u32 target = target_of(in, pc);
        if (target == stop_pc) {
            l.give();
            return kReachedStop;
        }
        l.at = target;
        if (target <= pc) poll(l);
        goto next;
    }

    // A delayed branch: its target and pr are settled before the slot runs.
    u32 target = 0;
    bool taken = true;
    switch (in.op) {
        case Op::BfS:
            taken = c.t == 0;
            target = target_of(in, pc);
            break;
        case Op::BtS:
            taken = c.t == 1;
            target = target_of(in, pc);
            break;
        case Op::Bra:
            target = target_of(in, pc);
            break;
        case Op::Braf:
            target = c.r[in.m] + pc + 4;
            break;
        case Op::Jmp:
            target = c.r[in.m];
            break;
        case Op::Bsr:
            target = target_of(in, pc);
            c.pr = pc + 4;
            break;
        case Op::Bsrf:
            target = c.r[in.m] + pc + 4;
            c.pr = pc + 4;
            break;
        case Op::Jsr:
            target = c.r[in.m];
            c.pr = pc + 4;
            break;
        case Op::Rts:
            target = c.pr;
            break;
        default:
            break;  // RTE: settled after the slot
    }
    // The slot runs with the context's pc still at the branch.
    const Form& slot =
        Checked && l.done() < l.trace_to ? fetch_traced(l, pc + 2) : g_decoded[m.fetch16(pc + 2)];
    ++l.cycles;
    // A branch form in the slot is refused before anything of it runs.
    if (!exec_form<true>(c, m, pc + 2, slot)) [[unlikely]]
        l.refuse(slot.raw, pc + 2);

    sh4::EntryFn fn = nullptr;
    switch (in.op) {
        case Op::Rts:
            sh4::trace_return(c, mem_, pc);
            if (target == stop_pc) {
                l.give();
                return kReachedStop;
            }
            l.at = target;
            poll(l);
            goto next;
        case Op::Bsr:
        case Op::Bsrf:
        case Op::Jsr:
            if (handed_over(target, fn, l)) {
                l.at = pc;
                l.at = call_native(fn, l) ? pc + 4 : c.pc;
                poll(l);
            } else {
                l.at = target;
            }
            goto next;
        case Op::Rte: {
            l.at = pc;
            l.give();
            if (sh4::rte(c, mem_)) return kExceptionEnd;
            l.take();
            target = c.pc;
            break;
        }
        default:
            if (!taken) {
                l.at = pc + 4;
                goto next;
            }
            if (target == stop_pc) {
                l.give();
                return kReachedStop;
            }
            break;
    }
    // A taken BF/S, BT/S, BRA, BRAF, JMP or RTE. A jump into translated code is a tail call:
    // it comes back to pr.
    if (in.op != Op::BfS && in.op != Op::BtS && in.op != Op::Bra && handed_over(target, fn, l)) {
        l.at = target;
        if (call_native(fn, l)) {
            if (c.pr == stop_pc) return kReachedStop;
            l.at = c.pr;
        } else {
            l.at = c.pc;
        }
        poll(l);
        goto next;
    }
    l.at = target;
    if (target <= pc) poll(l);
    goto next;
}
}

u8 Machine::run(u32 stop_pc) {
    ++stats_.runs;
    const sh4::FastReturnBlock block;
    // Trace lines that are not due now never will be in this run: its count only grows.
    if (options_.budget != 0 || stats_.instructions < trace_budget_) return loop<true>(stop_pc);
    return loop<false>(stop_pc);
}

u8 run(Ctx& ctx, Memory& memory, u32 stop_pc, const Options& options, Stats* stats) {
    Stats local;
    Machine machine(ctx, memory, options, stats ? *stats : local);
    return machine.run(stop_pc);
}

}  // namespace vesta::devinterp
