#pragma once
// The one runtime header translated code includes: the register context, the guest-memory
// interface, the out-of-line instruction helpers, the host floating-point mode, the function
// registry and the call/resume/return entry points. The interpreter and the machine use the
// same declarations.
#include <cstddef>
#include <utility>
#include <vector>

#include "sh4/ctx.h"
#include "sh4/memory.h"
#include "sh4/types.h"

namespace vesta::fenv {

// Host floating-point settings: bit 0 round toward zero (else to nearest), bit 8 flush
// denormal results and inputs to zero. apply() takes any non-zero bits 7-0 as toward zero.
using Mode = u32;
inline constexpr Mode kTowardZero = 0x001;
inline constexpr Mode kFlushDenormals = 0x100;

void apply(Mode m);
Mode current();
void reset_host();

}  // namespace vesta::fenv

namespace vesta::sh4 {

// ---- instruction helpers -------------------------------------------------------------------

u32 shld(u32 value, u32 amount);          // SHLD
u64 read_pair(Memory& memory, u32 addr);  // 64-bit FMOV load: lower address = high half
void write_pair(Memory& memory, u32 addr, u64 value);
u32 cmp_str(u32 a, u32 b);              // CMP/STR: 1 when any byte of a ^ b is zero
u32 negc(Ctx& ctx, u32 rm);             // NEGC: returns 0 - rm - t, t = borrow
void write_sr(Ctx& ctx, u32 value);     // LDC to SR
void mac_l(Ctx& ctx, i32 a, i32 b);     // MAC.L after its operand reads
void mac_w(Ctx& ctx, i16 a, i16 b);     // MAC.W after its operand reads
u32 div1(Ctx& ctx, u32 rn, u32 rm);     // DIV1: returns the new Rn, updates Q and T
void frchg(Ctx& ctx);                   // FRCHG
void write_fpscr(Ctx& ctx, u32 value);  // LDS to FPSCR, host mode included

namespace detail {
struct SinCos {
    float sin;
    float cos;
};
// The FSCA table: 65,536 {sin, cos} pairs indexed by FPUL & 0xFFFF.
const SinCos* fsca_table();
}  // namespace detail

// ---- the function registry ----------------------------------------------------------------

using EntryFn = void (*)(Ctx&, Memory&);
using ResumeFn = void (*)(Ctx&, Memory&, u32 pc);

// One translated function (or a host hook standing in for guest code).
struct FunctionEntry {
    u32 start;        // first instruction; top three bits cleared on registration
    EntryFn entry;    // plain entry: runs the function from its start
    const u16* sig;   // first sig_len instruction halfwords, or null (never replaced code)
    u32 sig_len;      // min((end - start) / 2, 32), 0 without a signature
    u32 end;          // just past the last instruction; 0 for host hooks
    ResumeFn resume;  // continues at a pc inside the function; null for host hooks
};

// Out of memory here ends the process.
void register_functions(const FunctionEntry* entries, std::size_t count) noexcept;
// Addresses in [lo, hi) (top bits cleared) are never resolved to translated code; lo = hi: none.
void set_interpret_range(u32 lo, u32 hi);
// The same for each {start, end} pair; pairs with end <= start are dropped.
void set_interpret_functions(const std::vector<std::pair<u32, u32>>& ranges);
// The function that starts at addr; with memory null, signed (overlay) rows are skipped.
EntryFn find_function(u32 addr, Memory* memory);

// ---- calls, resumes, non-local returns and the exception entries ---------------------------

// How the runtime reaches the machine. One object is installed process-wide (none at start).
class Hooks {
  public:
    virtual ~Hooks() = default;
    virtual void on_poll(Ctx& ctx, Memory& memory) = 0;
    virtual void on_trapa(Ctx& ctx, Memory& memory, u32 imm) = 0;
    virtual void on_rte(Ctx& ctx, Memory& memory) = 0;
    virtual void on_untranslated(Ctx& ctx, Memory& memory, u32 target) = 0;
    virtual void on_resume(Ctx& ctx, Memory& memory, u32 pc) = 0;
    virtual bool in_exception_frame() const = 0;
};

void set_hooks(Hooks* h);
Hooks* hooks();

// Carries a guest return address out of nested translated frames. Deliberately derives from
// nothing, so handlers of ordinary errors let it pass.
struct NonLocalReturn {
    u32 target;
};

// Open around host frames that need clean-up while guest code runs beneath them: below one,
// non-local returns travel as NonLocalReturn exceptions instead of a jump.
class FastReturnBlock {
  public:
    FastReturnBlock();
    ~FastReturnBlock();
    FastReturnBlock(const FastReturnBlock&) = delete;
    FastReturnBlock& operator=(const FastReturnBlock&) = delete;
};

// A development build's translated functions open one around their bodies: it reports the
// call's entry and its normal return to the installed replay checker (devinterp/replay.h),
// which defines these members; a title's translated program carries none. `mode` is the
// floating-point mode the function was compiled for: bit 0 PR known, bit 1 PR, bit 2 SZ known,
// bit 3 SZ. Non-local returns unwind through a scope (it opens a FastReturnBlock), so that its
// end is always seen.
class ReplayScope {
  public:
    ReplayScope(u32 fn, u32 mode);
    ~ReplayScope();
    ReplayScope(const ReplayScope&) = delete;
    ReplayScope& operator=(const ReplayScope&) = delete;

    u32 fn;
    u32 mode;
    int uncaught;  // uncaught exceptions when the scope was made

  private:
    FastReturnBlock block_;
};

void call_indirect(Ctx& ctx, Memory& memory, u32 target);
void resume_at(Ctx& ctx, Memory& memory, u32 pc);
void resume_miss(Ctx& ctx, Memory& memory, u32 pc);
[[noreturn]] void nonlocal_return(Ctx& ctx, Memory& memory, u32 target);
// Run guest code from pc (or a host function) until control comes back to the pr held on entry.
void run_guest(Ctx& ctx, Memory& memory, u32 pc);
void run_guest(Ctx& ctx, Memory& memory, EntryFn fn);
void deliver_irq(Ctx& ctx, Memory& memory);
void trapa(Ctx& ctx, Memory& memory, u32 imm);
// After the RTE's delay slot, pc = the RTE's address. True: return to the host caller;
// false: continue non-locally at pc.
bool rte(Ctx& ctx, Memory& memory);
[[noreturn]] void unimplemented(Ctx& ctx, u32 opcode, u32 pc);

}  // namespace vesta::sh4
