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

using sh4::Ctx;
using sh4::Instr;
using sh4::Op;

namespace {

// The run keeps its instruction count in a register. Around anything that could start another
// run on the same stats (an interrupt, a handed-over call, TRAPA, RTE) the count goes into the
// stats and comes back from them, however that call ends.
class CountHandOver {
  public:
    CountHandOver(u64& done, Stats& stats) : done_(done), stats_(stats) {
        stats_.instructions = done_;
    }
    ~CountHandOver() { done_ = stats_.instructions; }
    CountHandOver(const CountHandOver&) = delete;
    CountHandOver& operator=(const CountHandOver&) = delete;

  private:
    u64& done_;
    Stats& stats_;
};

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

// decode() of every word, computed once: a fetch is then one table load.
const Instr* decoded_words() {
    static const std::unique_ptr<Instr[]> table = [] {
        auto t = std::make_unique<Instr[]>(0x10000);
        for (u32 word = 0; word < 0x10000; ++word) t[word] = sh4::decode(static_cast<u16>(word));
        return t;
    }();
    return table.get();
}

float get_f(const Ctx& c, u32 n) {
    return std::bit_cast<float>(c.fr[n]);
}
void set_f(Ctx& c, u32 n, float v) {
    c.fr[n] = std::bit_cast<u32>(v);
}

// DRn: FR(n & 14) is the high word, FR((n & 14) + 1) the low word.
u64 get_pair(const u32* bank, u32 n) {
    n &= 14;
    return (static_cast<u64>(bank[n]) << 32) | bank[n + 1];
}
void set_pair(u32* bank, u32 n, u64 v) {
    n &= 14;
    bank[n] = static_cast<u32>(v >> 32);
    bank[n + 1] = static_cast<u32>(v);
}
double get_d(const Ctx& c, u32 n) {
    return std::bit_cast<double>(get_pair(c.fr, n));
}
void set_d(Ctx& c, u32 n, double v) {
    set_pair(c.fr, n, std::bit_cast<u64>(v));
}

// Under SZ = 1 an odd register number names the XD pair, an even one the DR pair.
u32* pair_bank(Ctx& c, u32 n) {
    return (n & 1) ? c.xf : c.fr;
}

template <typename F>
u32 truncate_saturated(F v) {
    if (std::isnan(v)) return 0x80000000u;
    if (v >= F(2147483648.0)) return 0x7FFFFFFFu;
    if (v <= F(-2147483648.0)) return 0x80000000u;
    return static_cast<u32>(static_cast<i32>(v));
}

}  // namespace

Machine::Machine(Ctx& ctx, Memory& memory, const Options& options, Stats& stats)
    : ctx_(ctx),
      mem_(memory),
      options_(options),
      stats_(stats),
      decoded_(decoded_words()),
      trace_budget_(trace_budget()) {}

void Machine::trace(u32 pc, const Instr& instr) const {
    std::fprintf(stderr,
                 "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n",
                 pc, instr.raw, sh4::format(instr, pc).c_str(), ctx_.r[0], ctx_.r[15], ctx_.pr,
                 sh4::sr_with_t(ctx_), ctx_.spc, ctx_.ssr);
}

[[gnu::always_inline]] inline const Instr& Machine::fetch_word(Memory& m, const Instr* decoded,
                                                               u32 pc, u64 done) {
    const Instr& instr = decoded[m.read16(pc)];
    if (done < trace_budget_) [[unlikely]]
        trace(pc, instr);
    return instr;
}

Instr Machine::fetch(u32 pc) {
    return fetch_word(mem_, decoded_, pc, stats_.instructions);
}

[[gnu::always_inline]] inline void Machine::poll(u64& done) {
    if (ctx_.cycles >= ctx_.deadline) [[unlikely]] {
        const CountHandOver count(done, stats_);
        sh4::deliver_irq(ctx_, mem_);
    }
}

// The run loop's own dispatch: with Branches set, the branch forms return false from the same
// switch, so that a plain instruction costs one indirect jump instead of two tests and a call.
// The context and memory come in as arguments so that, inlined into the loop, they stay in
// registers: a store to guest RAM could alias the members they would otherwise be reloaded from.
// done is the run's count of instructions, kept in a register: it is stored into the stats
// before an entry that could start another run and read back after it.
template <bool Branches>
[[gnu::always_inline]] inline bool Machine::exec_form(Ctx& c, Memory& m, u32 pc, const Instr& in,
                                                      u64& done) {
    u32* const r = c.r;
    const u32 n = in.n;
    const u32 s = in.m;  // the Rm / FRm field
    const u32 imm = static_cast<u32>(in.imm);
    switch (in.op) {
        // ---- data moves ----------------------------------------------------------------------
        // MOV #imm,Rn
        case Op::MovI:
            r[n] = imm;
            break;
        // MOV.W @(disp,PC),Rn
        case Op::MovWPc:
            r[n] = static_cast<u32>(static_cast<i16>(m.read16(sh4::pcrel_target(in, pc))));
            break;
        // MOV.L @(disp,PC),Rn
        case Op::MovLPc:
            r[n] = m.read32(sh4::pcrel_target(in, pc));
            break;
        // MOV Rm,Rn
        case Op::Mov:
            r[n] = r[s];
            break;
        // MOV.B Rm,@Rn
        case Op::MovBStore:
            m.write8(r[n], static_cast<u8>(r[s]));
            break;
        // MOV.W Rm,@Rn
        case Op::MovWStore:
            m.write16(r[n], static_cast<u16>(r[s]));
            break;
        // MOV.L Rm,@Rn
        case Op::MovLStore:
            m.write32(r[n], r[s]);
            break;
        // MOV.B @Rm,Rn
        case Op::MovBLoad:
            r[n] = static_cast<u32>(static_cast<i8>(m.read8(r[s])));
            break;
        // MOV.W @Rm,Rn
        case Op::MovWLoad:
            r[n] = static_cast<u32>(static_cast<i16>(m.read16(r[s])));
            break;
        // MOV.L @Rm,Rn
        case Op::MovLLoad:
            r[n] = m.read32(r[s]);
            break;
        // MOV.x Rm,@-Rn: Rn is decremented first, so with Rm = Rn the new address is stored.
        // MOV.B Rm,@-Rn
        case Op::MovBPreDec:
            r[n] -= 1;
            m.write8(r[n], static_cast<u8>(r[s]));
            break;
        // MOV.W Rm,@-Rn
        case Op::MovWPreDec:
            r[n] -= 2;
            m.write16(r[n], static_cast<u16>(r[s]));
            break;
        // MOV.L Rm,@-Rn
        case Op::MovLPreDec:
            r[n] -= 4;
            m.write32(r[n], r[s]);
            break;
        // MOV.x @Rm+,Rn: with Rm = Rn the loaded value wins over the increment.
        // MOV.B @Rm+,Rn
        case Op::MovBPostInc: {
            const u32 v = static_cast<u32>(static_cast<i8>(m.read8(r[s])));
            r[s] += 1;
            r[n] = v;
            break;
        }
        // MOV.W @Rm+,Rn
        case Op::MovWPostInc: {
            const u32 v = static_cast<u32>(static_cast<i16>(m.read16(r[s])));
            r[s] += 2;
            r[n] = v;
            break;
        }
        // MOV.L @Rm+,Rn
        case Op::MovLPostInc: {
            const u32 v = m.read32(r[s]);
            r[s] += 4;
            r[n] = v;
            break;
        }
        // MOV.L Rm,@(disp,Rn)
        case Op::MovLStoreDisp:
            m.write32(r[n] + imm * 4, r[s]);
            break;
        // MOV.L @(disp,Rm),Rn
        case Op::MovLLoadDisp:
            r[n] = m.read32(r[s] + imm * 4);
            break;
        // MOV.B R0,@(disp,Rn)
        case Op::MovBStoreDisp:
            m.write8(r[s] + imm, static_cast<u8>(r[0]));
            break;
        // MOV.W R0,@(disp,Rn)
        case Op::MovWStoreDisp:
            m.write16(r[s] + imm * 2, static_cast<u16>(r[0]));
            break;
        // MOV.B @(disp,Rm),R0
        case Op::MovBLoadDisp:
            r[0] = static_cast<u32>(static_cast<i8>(m.read8(r[s] + imm)));
            break;
        // MOV.W @(disp,Rm),R0
        case Op::MovWLoadDisp:
            r[0] = static_cast<u32>(static_cast<i16>(m.read16(r[s] + imm * 2)));
            break;
        // MOV.B Rm,@(R0,Rn)
        case Op::MovBStoreR0:
            m.write8(r[0] + r[n], static_cast<u8>(r[s]));
            break;
        // MOV.W Rm,@(R0,Rn)
        case Op::MovWStoreR0:
            m.write16(r[0] + r[n], static_cast<u16>(r[s]));
            break;
        // MOV.L Rm,@(R0,Rn)
        case Op::MovLStoreR0:
            m.write32(r[0] + r[n], r[s]);
            break;
        // MOV.B @(R0,Rm),Rn
        case Op::MovBLoadR0:
            r[n] = static_cast<u32>(static_cast<i8>(m.read8(r[0] + r[s])));
            break;
        // MOV.W @(R0,Rm),Rn
        case Op::MovWLoadR0:
            r[n] = static_cast<u32>(static_cast<i16>(m.read16(r[0] + r[s])));
            break;
        // MOV.L @(R0,Rm),Rn
        case Op::MovLLoadR0:
            r[n] = m.read32(r[0] + r[s]);
            break;
        // MOV.B R0,@(disp,GBR)
        case Op::MovBStoreGbr:
            m.write8(c.gbr + imm, static_cast<u8>(r[0]));
            break;
        // MOV.W R0,@(disp,GBR)
        case Op::MovWStoreGbr:
            m.write16(c.gbr + imm * 2, static_cast<u16>(r[0]));
            break;
        // MOV.L R0,@(disp,GBR)
        case Op::MovLStoreGbr:
            m.write32(c.gbr + imm * 4, r[0]);
            break;
        // MOV.B @(disp,GBR),R0
        case Op::MovBLoadGbr:
            r[0] = static_cast<u32>(static_cast<i8>(m.read8(c.gbr + imm)));
            break;
        // MOV.W @(disp,GBR),R0
        case Op::MovWLoadGbr:
            r[0] = static_cast<u32>(static_cast<i16>(m.read16(c.gbr + imm * 2)));
            break;
        // MOV.L @(disp,GBR),R0
        case Op::MovLLoadGbr:
            r[0] = m.read32(c.gbr + imm * 4);
            break;
        // MOVA @(disp,PC),R0
        case Op::Mova:
            r[0] = sh4::pcrel_target(in, pc);
            break;
        // MOVT Rn
        case Op::Movt:
            r[n] = c.t;
            break;
        // SWAP.B Rm,Rn
        case Op::SwapB:
            r[n] = (r[s] & 0xFFFF0000u) | ((r[s] & 0xFF) << 8) | ((r[s] >> 8) & 0xFF);
            break;
        // SWAP.W Rm,Rn
        case Op::SwapW:
            r[n] = (r[s] >> 16) | (r[s] << 16);
            break;
        // XTRCT Rm,Rn
        case Op::Xtrct:
            r[n] = (r[n] >> 16) | (r[s] << 16);
            break;

        // ---- arithmetic ----------------------------------------------------------------------
        // ADD Rm,Rn
        case Op::Add:
            r[n] += r[s];
            break;
        // ADD #imm,Rn
        case Op::AddI:
            r[n] += imm;
            break;
        // ADDC Rm,Rn
        case Op::Addc: {
            const u32 a = r[n], sum = a + r[s], res = sum + c.t;
            c.t = (sum < a) | (res < sum);
            r[n] = res;
            break;
        }
        // ADDV Rm,Rn
        case Op::Addv: {
            const u32 a = r[n], b = r[s], res = a + b;
            c.t = ((~(a ^ b) & (a ^ res)) >> 31);
            r[n] = res;
            break;
        }
        // CMP/EQ #imm,R0
        case Op::CmpEqI:
            c.t = r[0] == imm;
            break;
        // CMP/EQ Rm,Rn
        case Op::CmpEq:
            c.t = r[n] == r[s];
            break;
        // CMP/HS Rm,Rn
        case Op::CmpHs:
            c.t = r[n] >= r[s];
            break;
        // CMP/GE Rm,Rn
        case Op::CmpGe:
            c.t = static_cast<i32>(r[n]) >= static_cast<i32>(r[s]);
            break;
        // CMP/HI Rm,Rn
        case Op::CmpHi:
            c.t = r[n] > r[s];
            break;
        // CMP/GT Rm,Rn
        case Op::CmpGt:
            c.t = static_cast<i32>(r[n]) > static_cast<i32>(r[s]);
            break;
        // CMP/PZ Rn
        case Op::CmpPz:
            c.t = static_cast<i32>(r[n]) >= 0;
            break;
        // CMP/PL Rn
        case Op::CmpPl:
            c.t = static_cast<i32>(r[n]) > 0;
            break;
        // CMP/STR Rm,Rn
        case Op::CmpStr:
            c.t = sh4::cmp_str(r[n], r[s]);
            break;
        // DIV1 Rm,Rn
        case Op::Div1:
            r[n] = sh4::div1(c, r[n], r[s]);
            break;
        // DIV0S Rm,Rn
        case Op::Div0s: {
            const u32 q = r[n] >> 31, mm = r[s] >> 31;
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
            const u64 p =
                static_cast<u64>(static_cast<i64>(static_cast<i32>(r[n])) * static_cast<i32>(r[s]));
            c.mach = static_cast<u32>(p >> 32);
            c.macl = static_cast<u32>(p);
            break;
        }
        // DMULU.L Rm,Rn
        case Op::DmuluL: {
            const u64 p = static_cast<u64>(r[n]) * r[s];
            c.mach = static_cast<u32>(p >> 32);
            c.macl = static_cast<u32>(p);
            break;
        }
        // DT Rn
        case Op::Dt:
            r[n] -= 1;
            c.t = r[n] == 0;
            break;
        // EXTS.B Rm,Rn
        case Op::ExtsB:
            r[n] = static_cast<u32>(static_cast<i8>(r[s]));
            break;
        // EXTS.W Rm,Rn
        case Op::ExtsW:
            r[n] = static_cast<u32>(static_cast<i16>(r[s]));
            break;
        // EXTU.B Rm,Rn
        case Op::ExtuB:
            r[n] = r[s] & 0xFF;
            break;
        // EXTU.W Rm,Rn
        case Op::ExtuW:
            r[n] = r[s] & 0xFFFF;
            break;
        // MAC.L/MAC.W @Rm+,@Rn+: the Rn operand is read (and Rn stepped) first, so with Rm = Rn
        // the two reads are consecutive words.
        // MAC.L @Rm+,@Rn+
        case Op::MacL: {
            const i32 b = static_cast<i32>(m.read32(r[n]));
            r[n] += 4;
            const i32 a = static_cast<i32>(m.read32(r[s]));
            r[s] += 4;
            sh4::mac_l(c, a, b);
            break;
        }
        // MAC.W @Rm+,@Rn+
        case Op::MacW: {
            const i16 b = static_cast<i16>(m.read16(r[n]));
            r[n] += 2;
            const i16 a = static_cast<i16>(m.read16(r[s]));
            r[s] += 2;
            sh4::mac_w(c, a, b);
            break;
        }
        // MUL.L Rm,Rn
        case Op::MulL:
            c.macl = r[n] * r[s];
            break;
        // MULS.W Rm,Rn
        case Op::MulsW:
            c.macl =
                static_cast<u32>(static_cast<i32>(static_cast<i16>(r[n])) * static_cast<i16>(r[s]));
            break;
        // MULU.W Rm,Rn
        case Op::MuluW:
            c.macl = (r[n] & 0xFFFF) * (r[s] & 0xFFFF);
            break;
        // NEG Rm,Rn
        case Op::Neg:
            r[n] = 0u - r[s];
            break;
        // NEGC Rm,Rn
        case Op::Negc:
            r[n] = sh4::negc(c, r[s]);
            break;
        // SUB Rm,Rn
        case Op::Sub:
            r[n] -= r[s];
            break;
        // SUBC Rm,Rn
        case Op::Subc: {
            const u32 a = r[n], diff = a - r[s], res = diff - c.t;
            c.t = (a < diff) | (diff < res);
            r[n] = res;
            break;
        }
        // SUBV Rm,Rn
        case Op::Subv: {
            const u32 a = r[n], b = r[s], res = a - b;
            c.t = (((a ^ b) & (a ^ res)) >> 31);
            r[n] = res;
            break;
        }

        // ---- logic ---------------------------------------------------------------------------
        // AND Rm,Rn
        case Op::And:
            r[n] &= r[s];
            break;
        // AND #imm,R0
        case Op::AndI:
            r[0] &= imm;
            break;
        // AND.B #imm,@(R0,GBR)
        case Op::AndB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) & imm));
            break;
        // NOT Rm,Rn
        case Op::Not:
            r[n] = ~r[s];
            break;
        // OR Rm,Rn
        case Op::Or:
            r[n] |= r[s];
            break;
        // OR #imm,R0
        case Op::OrI:
            r[0] |= imm;
            break;
        // OR.B #imm,@(R0,GBR)
        case Op::OrB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) | imm));
            break;
        // TAS.B @Rn
        case Op::TasB: {
            const u8 v = m.read8(r[n]);
            c.t = v == 0;
            m.write8(r[n], static_cast<u8>(v | 0x80));
            break;
        }
        // TST Rm,Rn
        case Op::Tst:
            c.t = (r[n] & r[s]) == 0;
            break;
        // TST #imm,R0
        case Op::TstI:
            c.t = (r[0] & imm) == 0;
            break;
        // TST.B #imm,@(R0,GBR)
        case Op::TstB:
            c.t = (m.read8(c.gbr + r[0]) & imm) == 0;
            break;
        // XOR Rm,Rn
        case Op::Xor:
            r[n] ^= r[s];
            break;
        // XOR #imm,R0
        case Op::XorI:
            r[0] ^= imm;
            break;
        // XOR.B #imm,@(R0,GBR)
        case Op::XorB:
            m.write8(c.gbr + r[0], static_cast<u8>(m.read8(c.gbr + r[0]) ^ imm));
            break;

        // ---- shifts and rotations --------------------------------------------------------------
        // ROTL Rn
        case Op::Rotl:
            c.t = r[n] >> 31;
            r[n] = (r[n] << 1) | c.t;
            break;
        // ROTR Rn
        case Op::Rotr:
            c.t = r[n] & 1;
            r[n] = (r[n] >> 1) | (c.t << 31);
            break;
        // ROTCL Rn
        case Op::Rotcl: {
            const u32 out = r[n] >> 31;
            r[n] = (r[n] << 1) | c.t;
            c.t = out;
            break;
        }
        // ROTCR Rn
        case Op::Rotcr: {
            const u32 out = r[n] & 1;
            r[n] = (r[n] >> 1) | (c.t << 31);
            c.t = out;
            break;
        }
        // SHAD Rm,Rn
        case Op::Shad: {
            const u32 k = r[s] & 31;
            if (!(r[s] & 0x80000000u))
                r[n] <<= k;
            else
                r[n] = static_cast<u32>(static_cast<i32>(r[n]) >> (k ? 32 - k : 31));
            break;
        }
        // SHAL Rn
        case Op::Shal:
        // SHLL Rn
        case Op::Shll:
            c.t = r[n] >> 31;
            r[n] <<= 1;
            break;
        // SHAR Rn
        case Op::Shar:
            c.t = r[n] & 1;
            r[n] = static_cast<u32>(static_cast<i32>(r[n]) >> 1);
            break;
        // SHLD Rm,Rn
        case Op::Shld:
            r[n] = sh4::shld(r[n], r[s]);
            break;
        // SHLL2 Rn
        case Op::Shll2:
            r[n] <<= 2;
            break;
        // SHLL8 Rn
        case Op::Shll8:
            r[n] <<= 8;
            break;
        // SHLL16 Rn
        case Op::Shll16:
            r[n] <<= 16;
            break;
        // SHLR Rn
        case Op::Shlr:
            c.t = r[n] & 1;
            r[n] >>= 1;
            break;
        // SHLR2 Rn
        case Op::Shlr2:
            r[n] >>= 2;
            break;
        // SHLR8 Rn
        case Op::Shlr8:
            r[n] >>= 8;
            break;
        // SHLR16 Rn
        case Op::Shlr16:
            r[n] >>= 16;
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
            sh4::write_sr(c, r[s]);
            break;
        // LDC Rm,GBR
        case Op::LdcGbr:
            c.gbr = r[s];
            break;
        // LDC Rm,VBR
        case Op::LdcVbr:
            c.vbr = r[s];
            break;
        // LDC Rm,SSR
        case Op::LdcSsr:
            c.ssr = r[s];
            break;
        // LDC Rm,SPC
        case Op::LdcSpc:
            c.spc = r[s];
            break;
        // LDC Rm,DBR
        case Op::LdcDbr:
            c.dbr = r[s];
            break;
        // LDC Rm,Rn_BANK
        case Op::LdcBank:
            c.r_bank[in.bank] = r[s];
            break;
        // LDC.L @Rm+,SR
        case Op::LdcLSr: {
            const u32 v = m.read32(r[s]);
            sh4::write_sr(c, v);
            r[s] += 4;
            break;
        }
        // LDC.L @Rm+,GBR
        case Op::LdcLGbr:
            c.gbr = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDC.L @Rm+,VBR
        case Op::LdcLVbr:
            c.vbr = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDC.L @Rm+,SSR
        case Op::LdcLSsr:
            c.ssr = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDC.L @Rm+,SPC
        case Op::LdcLSpc:
            c.spc = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDC.L @Rm+,DBR
        case Op::LdcLDbr:
            c.dbr = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDC.L @Rm+,Rn_BANK
        case Op::LdcLBank:
            c.r_bank[in.bank] = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDS Rm,MACH
        case Op::LdsMach:
            c.mach = r[s];
            break;
        // LDS Rm,MACL
        case Op::LdsMacl:
            c.macl = r[s];
            break;
        // LDS Rm,PR
        case Op::LdsPr:
            c.pr = r[s];
            break;
        // LDS.L @Rm+,MACH
        case Op::LdsLMach:
            c.mach = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDS.L @Rm+,MACL
        case Op::LdsLMacl:
            c.macl = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDS.L @Rm+,PR
        case Op::LdsLPr:
            c.pr = m.read32(r[s]);
            r[s] += 4;
            break;
        // MOVCA.L R0,@Rn
        case Op::MovcaL:
            m.write32(r[n], r[0]);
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
            if ((r[n] >> 26) == 0x38) m.sq_flush(r[n]);
            break;
        // SLEEP
        case Op::Sleep:  // nothing could wake a CPU without a pending event
            if (c.deadline == sched::kNever) sh4::unimplemented(c, in.raw, pc);
            c.cycles = std::max(c.cycles, c.deadline);
            {
                const CountHandOver count(done, stats_);
                sh4::deliver_irq(c, m);
            }
            break;
        // STC SR,Rn
        case Op::StcSr:
            r[n] = sh4::sr_with_t(c);
            break;
        // STC GBR,Rn
        case Op::StcGbr:
            r[n] = c.gbr;
            break;
        // STC VBR,Rn
        case Op::StcVbr:
            r[n] = c.vbr;
            break;
        // STC SSR,Rn
        case Op::StcSsr:
            r[n] = c.ssr;
            break;
        // STC SPC,Rn
        case Op::StcSpc:
            r[n] = c.spc;
            break;
        // STC SGR,Rn
        case Op::StcSgr:
            r[n] = c.sgr;
            break;
        // STC DBR,Rn
        case Op::StcDbr:
            r[n] = c.dbr;
            break;
        // STC Rm_BANK,Rn
        case Op::StcBank:
            r[n] = c.r_bank[in.bank];
            break;
        // STC.L SR,@-Rn
        case Op::StcLSr:
            r[n] -= 4;
            m.write32(r[n], sh4::sr_with_t(c));
            break;
        // STC.L GBR,@-Rn
        case Op::StcLGbr:
            r[n] -= 4;
            m.write32(r[n], c.gbr);
            break;
        // STC.L VBR,@-Rn
        case Op::StcLVbr:
            r[n] -= 4;
            m.write32(r[n], c.vbr);
            break;
        // STC.L SSR,@-Rn
        case Op::StcLSsr:
            r[n] -= 4;
            m.write32(r[n], c.ssr);
            break;
        // STC.L SPC,@-Rn
        case Op::StcLSpc:
            r[n] -= 4;
            m.write32(r[n], c.spc);
            break;
        // STC.L SGR,@-Rn
        case Op::StcLSgr:
            r[n] -= 4;
            m.write32(r[n], c.sgr);
            break;
        // STC.L DBR,@-Rn
        case Op::StcLDbr:
            r[n] -= 4;
            m.write32(r[n], c.dbr);
            break;
        // STC.L Rm_BANK,@-Rn
        case Op::StcLBank:
            r[n] -= 4;
            m.write32(r[n], c.r_bank[in.bank]);
            break;
        // STS MACH,Rn
        case Op::StsMach:
            r[n] = c.mach;
            break;
        // STS MACL,Rn
        case Op::StsMacl:
            r[n] = c.macl;
            break;
        // STS PR,Rn
        case Op::StsPr:
            r[n] = c.pr;
            break;
        // STS.L MACH,@-Rn
        case Op::StsLMach:
            r[n] -= 4;
            m.write32(r[n], c.mach);
            break;
        // STS.L MACL,@-Rn
        case Op::StsLMacl:
            r[n] -= 4;
            m.write32(r[n], c.macl);
            break;
        // STS.L PR,@-Rn
        case Op::StsLPr:
            r[n] -= 4;
            m.write32(r[n], c.pr);
            break;
        // TRAPA #imm
        case Op::Trapa:
            c.pc = pc;
            {
                const CountHandOver count(done, stats_);
                sh4::trapa(c, m, imm);
            }
            break;

        // ---- floating point ------------------------------------------------------------------
        // FLDI0 FRn
        case Op::Fldi0:
            c.fr[n] = 0x00000000u;
            break;
        // FLDI1 FRn
        case Op::Fldi1:
            c.fr[n] = 0x3F800000u;
            break;
        // FMOV FRm,FRn
        case Op::Fmov:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, n), n, get_pair(pair_bank(c, s), s));
            else
                c.fr[n] = c.fr[s];
            break;
        // FMOV.S @Rm,FRn
        case Op::FmovLoad:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, n), n, sh4::read_pair(m, r[s]));
            else
                c.fr[n] = m.read32(r[s]);
            break;
        // FMOV.S FRm,@Rn
        case Op::FmovStore:
            if (c.fpscr & kFpscrSz)
                sh4::write_pair(m, r[n], get_pair(pair_bank(c, s), s));
            else
                m.write32(r[n], c.fr[s]);
            break;
        // FMOV.S @Rm+,FRn
        case Op::FmovPostInc:
            if (c.fpscr & kFpscrSz) {
                set_pair(pair_bank(c, n), n, sh4::read_pair(m, r[s]));
                r[s] += 8;
            } else {
                c.fr[n] = m.read32(r[s]);
                r[s] += 4;
            }
            break;
        // FMOV.S FRm,@-Rn
        case Op::FmovPreDec:
            if (c.fpscr & kFpscrSz) {
                r[n] -= 8;
                sh4::write_pair(m, r[n], get_pair(pair_bank(c, s), s));
            } else {
                r[n] -= 4;
                m.write32(r[n], c.fr[s]);
            }
            break;
        // FMOV.S @(R0,Rm),FRn
        case Op::FmovLoadR0:
            if (c.fpscr & kFpscrSz)
                set_pair(pair_bank(c, n), n, sh4::read_pair(m, r[0] + r[s]));
            else
                c.fr[n] = m.read32(r[0] + r[s]);
            break;
        // FMOV.S FRm,@(R0,Rn)
        case Op::FmovStoreR0:
            if (c.fpscr & kFpscrSz)
                sh4::write_pair(m, r[0] + r[n], get_pair(pair_bank(c, s), s));
            else
                m.write32(r[0] + r[n], c.fr[s]);
            break;
        // FLDS FRm,FPUL
        case Op::Flds:
            c.fpul = c.fr[n];
            break;
        // FSTS FPUL,FRn
        case Op::Fsts:
            c.fr[n] = c.fpul;
            break;
        // FABS/FNEG touch bit 31 of FRn itself in either precision: for an even n that is the
        // sign of DRn, for an odd n the low word's top bit.
        // FABS FRn
        case Op::Fabs:
            c.fr[n] &= 0x7FFFFFFFu;
            break;
        // FNEG FRn
        case Op::Fneg:
            c.fr[n] ^= 0x80000000u;
            break;
        // FADD FRm,FRn
        case Op::Fadd:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, get_d(c, n) + get_d(c, s));
            else
                set_f(c, n, get_f(c, n) + get_f(c, s));
            break;
        // FSUB FRm,FRn
        case Op::Fsub:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, get_d(c, n) - get_d(c, s));
            else
                set_f(c, n, get_f(c, n) - get_f(c, s));
            break;
        // FMUL FRm,FRn
        case Op::Fmul:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, get_d(c, n) * get_d(c, s));
            else
                set_f(c, n, get_f(c, n) * get_f(c, s));
            break;
        // FDIV FRm,FRn
        case Op::Fdiv:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, get_d(c, n) / get_d(c, s));
            else
                set_f(c, n, get_f(c, n) / get_f(c, s));
            break;
        // FMAC FR0,FRm,FRn
        case Op::Fmac:
            set_f(c, n, std::fma(get_f(c, 0), get_f(c, s), get_f(c, n)));
            break;
        // FCMP/EQ FRm,FRn
        case Op::FcmpEq:
            c.t = (c.fpscr & kFpscrPr) ? get_d(c, n) == get_d(c, s) : get_f(c, n) == get_f(c, s);
            break;
        // FCMP/GT FRm,FRn
        case Op::FcmpGt:
            c.t = (c.fpscr & kFpscrPr) ? get_d(c, n) > get_d(c, s) : get_f(c, n) > get_f(c, s);
            break;
        // FLOAT FPUL,FRn
        case Op::Float:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, static_cast<double>(static_cast<i32>(c.fpul)));
            else
                set_f(c, n, static_cast<float>(static_cast<i32>(c.fpul)));
            break;
        // FTRC FRm,FPUL
        case Op::Ftrc:
            c.fpul = (c.fpscr & kFpscrPr) ? truncate_saturated(get_d(c, n))
                                          : truncate_saturated(get_f(c, n));
            break;
        // FSQRT FRn
        case Op::Fsqrt:
            if (c.fpscr & kFpscrPr)
                set_d(c, n, std::sqrt(get_d(c, n)));
            else
                set_f(c, n, std::sqrt(get_f(c, n)));
            break;
        // FSRRA FRn
        case Op::Fsrra:
            set_f(c, n, 1.0f / std::sqrt(get_f(c, n)));
            break;  // two roundings
        // FCNVDS DRm,FPUL
        case Op::Fcnvds:
            c.fpul = std::bit_cast<u32>(static_cast<float>(get_d(c, n)));
            break;
        // FCNVSD FPUL,DRn
        case Op::Fcnvsd:
            set_d(c, n, static_cast<double>(std::bit_cast<float>(c.fpul)));
            break;
        // n = bits 11-10 x 4, m = bits 9-8 x 4 (first FR of FVn, FVm)
        case Op::Fipr: {  // FIPR FVm,FVn: double products and sums, one rounding
            double sum = static_cast<double>(get_f(c, s)) * get_f(c, n);
            for (u32 i = 1; i < 4; ++i)
                sum += static_cast<double>(get_f(c, s + i)) * get_f(c, n + i);
            set_f(c, n + 3, static_cast<float>(sum));
            break;
        }
        // n = bits 11-10 x 4
        case Op::Ftrv: {  // FTRV XMTRX,FVn: every sum from the old vector
            double v[4];
            for (u32 j = 0; j < 4; ++j) v[j] = get_f(c, n + j);
            float res[4];
            for (u32 i = 0; i < 4; ++i) {
                double sum = static_cast<double>(std::bit_cast<float>(c.xf[i])) * v[0];
                for (u32 j = 1; j < 4; ++j)
                    sum += static_cast<double>(std::bit_cast<float>(c.xf[i + 4 * j])) * v[j];
                res[i] = static_cast<float>(sum);
            }
            for (u32 i = 0; i < 4; ++i) set_f(c, n + i, res[i]);
            break;
        }
        // FSCA FPUL,DRn
        case Op::Fsca: {
            const sh4::detail::SinCos& e = sh4::detail::fsca_table()[c.fpul & 0xFFFF];
            set_f(c, n & 14, e.sin);
            set_f(c, (n & 14) + 1, e.cos);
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
            c.fpul = r[s];
            break;
        // LDS Rm,FPSCR
        case Op::LdsFpscr:
            sh4::write_fpscr(c, r[s]);
            break;
        // LDS.L @Rm+,FPUL
        case Op::LdsLFpul:
            c.fpul = m.read32(r[s]);
            r[s] += 4;
            break;
        // LDS.L @Rm+,FPSCR
        case Op::LdsLFpscr:
            sh4::write_fpscr(c, m.read32(r[s]));
            r[s] += 4;
            break;
        // STS FPUL,Rn
        case Op::StsFpul:
            r[n] = c.fpul;
            break;
        // STS FPSCR,Rn
        case Op::StsFpscr:
            r[n] = c.fpscr;
            break;
        // STS.L FPUL,@-Rn
        case Op::StsLFpul:
            r[n] -= 4;
            m.write32(r[n], c.fpul);
            break;
        // STS.L FPSCR,@-Rn
        case Op::StsLFpscr:
            r[n] -= 4;
            m.write32(r[n], c.fpscr);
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
            sh4::unimplemented(c, in.raw, pc);
        default:
            sh4::unimplemented(c, in.raw, pc);
    }
    return true;
}

void Machine::exec(u32 pc, const Instr& in) {
    u64 done = stats_.instructions;
    exec_form<false>(ctx_, mem_, pc, in, done);
    stats_.instructions = done;
}

bool Machine::handed_over(u32 target, sh4::EntryFn& fn) const {
    if (!options_.native_all && !(options_.native_lo <= target && target < options_.native_hi))
        return false;
    fn = sh4::find_function(target, &mem_);
    return fn != nullptr;
}

bool Machine::call_native(sh4::EntryFn fn, u64& done) {
    ++stats_.native_calls;
    const CountHandOver count(done, stats_);
    if (!options_.catch_nonlocal) {
        fn(ctx_, mem_);
        return true;
    }
    try {
        fn(ctx_, mem_);
    } catch (const sh4::NonLocalReturn& ret) {
        ctx_.pc = ret.target;
        return false;
    }
    return true;
}

[[gnu::always_inline]] inline u8 Machine::loop(u32 stop_pc, u64& done) {
    Ctx& c = ctx_;
    Memory& m = mem_;
    const Instr* const decoded = decoded_;
    poll(done);
    // No budget is the same as one that is never reached.
    const u64 budget = options_.budget != 0 ? options_.budget : ~u64{0};
    for (;;) {
        if (done >= budget) [[unlikely]]
            return kBudgetSpent;
        const u32 pc = c.pc;
        const Instr& in = fetch_word(m, decoded, pc, done);
        ++done;
        ++c.cycles;
        if (exec_form<true>(c, m, pc, in, done)) [[likely]] {
            c.pc = pc + 2;
            continue;
        }
        if (in.op == Op::Bt || in.op == Op::Bf) {
            if (c.t != (in.op == Op::Bt ? 1u : 0u)) {
                c.pc = pc + 2;
                continue;
            }
            ++c.cycles;
            const u32 target = sh4::pcrel_target(in, pc);
            if (target == stop_pc) return kReachedStop;
            c.pc = target;
            if (target <= pc) poll(done);
            continue;
        }

        // A delayed branch: its target and pr are settled before the slot runs.
        u32 target = 0;
        bool taken = true;
        switch (in.op) {
            case Op::BfS:
                taken = c.t == 0;
                target = sh4::pcrel_target(in, pc);
                break;
            case Op::BtS:
                taken = c.t == 1;
                target = sh4::pcrel_target(in, pc);
                break;
            case Op::Bra:
                target = sh4::pcrel_target(in, pc);
                break;
            case Op::Braf:
                target = c.r[in.m] + pc + 4;
                break;
            case Op::Jmp:
                target = c.r[in.m];
                break;
            case Op::Bsr:
                target = sh4::pcrel_target(in, pc);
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
        const Instr slot = fetch_word(m, decoded, pc + 2, done);
        ++done;
        ++c.cycles;
        // A branch form in the slot is refused before anything of it runs.
        if (!exec_form<true>(c, m, pc + 2, slot, done)) [[unlikely]]
            sh4::unimplemented(c, slot.raw, pc + 2);

        sh4::EntryFn fn = nullptr;
        switch (in.op) {
            case Op::Rts:
                sh4::trace_return(c, mem_, pc);
                if (target == stop_pc) return kReachedStop;
                c.pc = target;
                poll(done);
                continue;
            case Op::Bsr:
            case Op::Bsrf:
            case Op::Jsr:
                if (handed_over(target, fn)) {
                    c.pc = pc;
                    if (call_native(fn, done)) c.pc = pc + 4;
                    poll(done);
                } else {
                    c.pc = target;
                }
                continue;
            case Op::Rte:
                c.pc = pc;
                {
                    const CountHandOver count(done, stats_);
                    if (sh4::rte(c, m)) return kExceptionEnd;
                }
                target = c.pc;
                break;
            default:
                if (!taken) {
                    c.pc = pc + 4;
                    continue;
                }
                if (target == stop_pc) return kReachedStop;
                break;
        }
        // A taken BF/S, BT/S, BRA, BRAF, JMP or RTE. A jump into translated code is a tail call:
        // it comes back to pr.
        if (in.op != Op::BfS && in.op != Op::BtS && in.op != Op::Bra && handed_over(target, fn)) {
            c.pc = target;
            if (call_native(fn, done)) {
                if (c.pr == stop_pc) return kReachedStop;
                c.pc = c.pr;
            }
            poll(done);
            continue;
        }
        c.pc = target;
        if (target <= pc) poll(done);
    }
}

u8 Machine::run(u32 stop_pc) {
    ++stats_.runs;
    const sh4::FastReturnBlock block;
    // The instruction count lives in a register; the stats get it back however the run ends.
    u64 done = stats_.instructions;
    struct Keep {
        const u64& done;
        Stats& stats;
        ~Keep() { stats.instructions = done; }
    } keep{done, stats_};
    return loop(stop_pc, done);
}

u8 run(Ctx& ctx, Memory& memory, u32 stop_pc, const Options& options, Stats* stats) {
    Stats local;
    Machine machine(ctx, memory, options, stats ? *stats : local);
    return machine.run(stop_pc);
}

}  // namespace vesta::devinterp
