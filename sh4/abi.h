#pragma once
// The one runtime header translated code includes: the register context, the guest-memory
// interface, the out-of-line instruction helpers, the host floating-point mode, the function
// registry and the call/resume/return entry points. The interpreter and the machine use the
// same declarations.
#include <cstddef>
#include <cstring>

#include "sh4/ctx.h"
#include "sh4/div1.h"
#include "sh4/memory.h"
#include "sh4/types.h"

// The resume twin of a function that has a floating-point variant runs only for resumes and
// for the modes the variant was not written for: compiled for size, with the cheaper passes.
#if defined(__GNUC__) && !defined(__clang__)
#define VESTA_RARE_BODY __attribute__((cold, optimize("O1")))
#else
#define VESTA_RARE_BODY __attribute__((cold))
#endif

// A small function's body, written once and inlined into both of its entries: the resume twin
// with its pc, and the plain entry with pc 0, which a call then runs without the resume
// dispatch or the test of pc at its returns. Written where the unit's code is, in namespace
// vesta::gen with vesta::sh4 in use.
#define VESTA_BODY [[gnu::always_inline]] static inline
#define VESTA_ENTRIES_OF_BODY(name)                  \
    void name##__resume(Ctx& c, Memory& m, u32 pc) { \
        name##__body(c, m, pc);                      \
    }                                                \
    void name(Ctx& c, Memory& m) {                   \
        name##__body(c, m, 0u);                      \
    }

namespace vesta::fenv {

// Host floating-point settings: bit 0 round toward zero (else to nearest), bit 8 flush
// denormal results and inputs to zero. apply() takes any non-zero bits 7-0 as toward zero.
using Mode = u32;
inline constexpr Mode kTowardZero = 0x001;
inline constexpr Mode kFlushDenormals = 0x100;

namespace detail {
// The mode the guest thread's control register was last set to by apply or reset_host, in the
// form of key(), or ~0 when neither has run on the thread. gcc's -m4 code writes FPSCR twice
// around every stretch of single-precision work, nearly always with RM and DN as they were:
// apply's test is inline, so that such a write costs a compare and no call (a call would make
// the translated code keep every floating-point value it holds in memory across it).
extern __thread u32 t_applied;
inline u32 key(Mode m) {
    return ((m & 0xFF) ? kTowardZero : 0) | (m & kFlushDenormals);
}
void set_host(Mode m);  // sets the control register and t_applied
}  // namespace detail

inline void apply(Mode m) {
    if (detail::key(m) != detail::t_applied) detail::set_host(m);
}
Mode current();
void reset_host();

}  // namespace vesta::fenv

namespace vesta::sh4 {

// ---- instruction helpers -------------------------------------------------------------------

// SHLD: a negative amount shifts right logically, by 32 (giving 0) when its low bits are 0.
inline u32 shld(u32 value, u32 amount) {
    const u32 s = amount & 31;
    if (!(amount & 0x80000000u)) return value << s;
    return s == 0 ? 0 : value >> (32 - s);
}
// FADD and FMUL. Of two NaN operands the host returns the one its compiler put first, and a
// compiler may swap the operands of a commutative operation: the same guest code could then
// give either NaN. Both are fixed to FRn's, quieted (what SSE gives for its first operand):
// on x86-64 by writing the instruction with FRn first, elsewhere by a test of the result.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::always_inline]] inline float fp_add(float n, float m) {
    asm("addss %1, %0" : "+x"(n) : "xm"(m));
    return n;
}
[[gnu::always_inline]] inline float fp_mul(float n, float m) {
    asm("mulss %1, %0" : "+x"(n) : "xm"(m));
    return n;
}
[[gnu::always_inline]] inline double fp_add(double n, double m) {
    asm("addsd %1, %0" : "+x"(n) : "xm"(m));
    return n;
}
[[gnu::always_inline]] inline double fp_mul(double n, double m) {
    asm("mulsd %1, %0" : "+x"(n) : "xm"(m));
    return n;
}
#else
namespace detail {
// r = n op m. One NaN operand, or none (infinity minus infinity), gives r in either order.
template <class F>
[[gnu::always_inline]] inline F nan_of_first(F n, F m, F r) {
    if (__builtin_expect(r == r || n == n || m == m, 1)) return r;
    if constexpr (sizeof(F) == 4)
        return __builtin_bit_cast(F, __builtin_bit_cast(u32, n) | 0x400000u);
    else
        return __builtin_bit_cast(F, __builtin_bit_cast(u64, n) | u64{1} << 51);
}
}  // namespace detail
[[gnu::always_inline]] inline float fp_add(float n, float m) {
    return detail::nan_of_first(n, m, n + m);
}
[[gnu::always_inline]] inline float fp_mul(float n, float m) {
    return detail::nan_of_first(n, m, n * m);
}
[[gnu::always_inline]] inline double fp_add(double n, double m) {
    return detail::nan_of_first(n, m, n + m);
}
[[gnu::always_inline]] inline double fp_mul(double n, double m) {
    return detail::nan_of_first(n, m, n * m);
}
#endif
// CMP/STR: 1 when any byte of a ^ b is zero.
inline u32 cmp_str(u32 a, u32 b) {
    const u32 x = a ^ b;
    return ((x & 0xFF) == 0 || (x & 0xFF00) == 0 || (x & 0xFF0000) == 0 || (x & 0xFF000000) == 0)
               ? 1
               : 0;
}
u64 read_pair(Memory& memory, u32 addr);  // 64-bit FMOV load: lower address = high half
void write_pair(Memory& memory, u32 addr, u64 value);
u32 negc(Ctx& ctx, u32 rm);                  // NEGC: returns 0 - rm - t, t = borrow
void write_sr(Ctx& ctx, u32 value);          // LDC to SR
void mac_l(Ctx& ctx, i32 a, i32 b);          // MAC.L after its operand reads
void mac_w(Ctx& ctx, i16 a, i16 b);          // MAC.W after its operand reads
inline u32 div1(Ctx& ctx, u32 rn, u32 rm) {  // DIV1: returns the new Rn, updates Q and T
    return div1_step(ctx.sr, ctx.t, rn, rm);
}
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
// The function that starts at addr; with memory null, signed (overlay) rows are skipped.
EntryFn find_function(u32 addr, Memory* memory);

// Direct-mapped cache of exact lookups: slot (A >> 1) & 0xFFF, tag A & 0x1FFFFFFF. Only
// unsigned rows are ever stored, so an answer never depends on which overlay is loaded.
// Visible here so that translated code probes it inline before it calls call_indirect. An
// empty slot's tag has the top bits set, which no masked address has: a matching tag alone
// is a hit, so a probe is one comparison.
inline constexpr u32 kFnCacheEmpty = 0xFFFFFFFFu;
struct FnCacheSlot {
    u32 tag = kFnCacheEmpty;
    EntryFn fn = nullptr;
};
inline constexpr u32 kFnCacheSlots = 4096;
extern FnCacheSlot g_fn_cache[kFnCacheSlots];

// Slot (A >> 1) & 0xFFF, found as a byte offset: (A & 0x1FFE) * 8 is two host instructions,
// where the index form costs a shift more and a copy, at every call through a register.
static_assert(sizeof(FnCacheSlot) == 16);
inline FnCacheSlot& fn_cache_slot(u32 addr) {
    const u64 offset = u64(addr & ((kFnCacheSlots - 1) << 1)) << 3;
    return *reinterpret_cast<FnCacheSlot*>(reinterpret_cast<char*>(g_fn_cache) + offset);
}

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

// ---- the forms of translated code -------------------------------------------------------------
//
// Small inline pieces that sh4recomp's units are written in, kept here so that a unit carries
// only its own functions. They keep no state: each is one form of an SH-4 instruction or one
// half of a memory accessor, on the host locals that stand in for guest registers. All are
// always inlined: one left out of line would take the addresses of the locals it is given, and
// those would leave the host registers for the whole function.
namespace vesta::sh4::forms {

// The entry poll of a translated function: `pc` is where it was resumed, 0 for a call. It
// gives the cycle count to go on with, which the comparison has just loaded where no poll
// was due.
[[gnu::always_inline]] inline u64 enter(Ctx& c, Memory& m, u32 pc, u32 start) {
    const u64 now = c.cycles;
    if (__builtin_expect(now >= c.deadline, 0)) {
        c.pc = pc != 0u ? pc : start;
        deliver_irq(c, m);
        return c.cycles;
    }
    return now;
}
// The same for a function that returns: `pr` holds pr at entry, and after a poll that ran
// pr as the poll left it, so that a call's entry loads pr once.
[[gnu::always_inline]] inline u64 enter(Ctx& c, Memory& m, u32 pc, u32 start, u32& pr) {
    const u64 now = c.cycles;
    if (__builtin_expect(now >= c.deadline, 0)) {
        c.pc = pc != 0u ? pc : start;
        deliver_irq(c, m);
        pr = c.pr;
        return c.cycles;
    }
    return now;
}

// call_indirect with its first attempt inline: a lookup that hits the cache is the call of
// what call_indirect would find there. Everything else (misses, overlay rows, interpreted
// ranges, resumes inside functions) takes call_indirect itself, out of line.
[[gnu::always_inline]] inline void call_cached(Ctx& c, Memory& m, u32 target) {
    const FnCacheSlot& slot = fn_cache_slot(target);
    if (__builtin_expect(slot.tag == (target & 0x1FFFFFFFu), 1)) {
        slot.fn(c, m);
        return;
    }
    call_indirect(c, m, target);
}

// Whether call_cached(c, m, target) would call fn, the function at masked address start:
// where it would, a caller may run its own copy of fn instead. The slot's pointer alone tells:
// a lookup stores a function only under its own row's start, and no two rows share one
// (units are built without identical code folding, -fno-ipa-icf).
[[gnu::always_inline]] inline bool cached_is(u32 target, u32 start, EntryFn fn) {
    const FnCacheSlot& slot = fn_cache_slot(start);
    return (target & 0x1FFFFFFFu) == start && slot.fn == fn;
}

// A unit's static initialiser: registers its table, and does nothing else.
struct Registration {
    Registration(const FunctionEntry* table, std::size_t count) {
        register_functions(table, count);
    }
};

// The fast halves test one window that holds RAM as P0, P1 and P2 reach it (and its four
// mirrors in each): clearing address bits 30, 29 and the two mirror bits leaves 0x0C000000 +
// offset for exactly those (bit 30 clear excludes P3, P4 and the upper half of U0). The other
// area-3 addresses (P3, U0 from 0x4C000000), where programs rarely reach RAM, take the slow
// half, which goes through the memory's own inline accessors: they serve RAM there without a
// slow access.
// - A single access keeps the low bits of its alignment too: one AND and one comparison for
//   equality decide it, since an aligned access never leaves the 16 MB it starts in. A
//   misaligned one, which the console itself refuses, takes the slow half, where the memory's
//   accessors apply their own rules to it.
// - A group's test (below) spans several accesses, and so compares the offset: one AND, one
//   subtraction and one comparison.
//
// The test only decides: the access itself goes to the memory's `window`, where the host sees
// RAM at every address the test keeps (sh4/guest_ram.h), at window + the address itself. The
// load thus waits for the guest register alone, not for the AND, which runs beside it: a
// cycle less on every chain of dependent loads (a list or tree walk, a table lookup, a reload
// of what was just stored).
inline constexpr u32 kWindowBase = 0x0C000000u;

// What a translated function knows of the memory's fast paths: the window's base, which it
// takes at its entry and again after each of its calls (a slow accessor does not change it,
// Memory says), so that it stays in a register. The masks it tests lie just below the window
// (Memory::masks), where each test reads its own from that base: no register holds a mask,
// a call takes back one value, and the tests see the masks the memory has set.
struct Fast {
    u8* window;
};
[[gnu::always_inline]] inline Fast fast_of(const Memory& m) {
    return {m.window};
}
[[gnu::always_inline]] inline const WindowMasks& masks(const Fast& f) {
    return reinterpret_cast<const WindowMasks*>(f.window)[-1];
}

// Whether a single access lies in the window: its size's mask K (0 to 3 for a byte, a
// halfword, a word and a pair read, 4 to 7 for the same writes). Its place is its
// address, from the window's base.
template <int K>
[[gnu::always_inline]] inline bool single_at(const Fast& f, u32 a) {
    return __builtin_expect((a & masks(f).single[K]) == kWindowBase, 1);
}
// A group's place: for loads their address, from the window's base, so that a load waits for
// nothing but the address (the test takes a copy of it); for a group that stores, the RAM
// offset of its first access from the window's first view: the test's own result, which saves
// that copy. Its own type keeps the two apart, and a group that stores takes the store's place
// for its loads too.
struct StorePlace {
    u32 v;
};
[[gnu::always_inline]] inline StorePlace operator+(StorePlace p, u32 d) {
    return {p.v + d};
}
[[gnu::always_inline]] inline StorePlace operator-(StorePlace p, u32 d) {
    return {p.v - d};
}
[[gnu::always_inline]] inline u8* at(const Fast& f, u32 off) {
    return f.window + off;
}
[[gnu::always_inline]] inline u8* at(const Fast& f, StorePlace off) {
    return f.window + kWindowBase + off.v;
}
[[gnu::always_inline]] inline u32 sx8(u32 v) {
    return u32(i32(i8(v)));
}
[[gnu::always_inline]] inline u32 sx16(u32 v) {
    return u32(i32(i16(v)));
}

// The halves of the accesses of a group: those of one block at known distances from one base
// register, with nothing between them that may change the fast paths. The first tests the
// window once for all of them: `off` is its place, and every member's place off + d lies in
// RAM when the first's RAM offset less lo is at most span (lo and span make room for the
// members below and above it, which then lie in the same 16 MB as the first).
// The members then take the window at their places (`ok`, place `o`), or, where the test failed,
// their slow halves: those serve RAM through the memory's inline accessors as well, so a
// member that the test sent there sees what its own fast half would have given it. A single
// access has its own test, single_at.
[[gnu::always_inline]] inline bool group_at(const Fast& f, u32 a, u32 lo, u32 span, u32& off) {
    off = a;
    return __builtin_expect((a & masks(f).rd) - kWindowBase - lo <= span, 1);
}
[[gnu::always_inline]] inline bool group_at(const Fast& f, u32 a, u32 lo, u32 span,
                                            StorePlace& off) {
    off.v = (a & masks(f).wr) - kWindowBase;
    return __builtin_expect(off.v - lo <= span, 1);
}
template <class P>
[[gnu::always_inline]] inline bool rd8g(const Fast& f, bool ok, P o, u32& v) {
    if (!ok) return false;
    v = sx8(*at(f, o));
    return true;
}
template <class P>
[[gnu::always_inline]] inline bool rd16g(const Fast& f, bool ok, P o, u32& v) {
    if (!ok) return false;
    u16 h;
    std::memcpy(&h, at(f, o), 2);
    v = sx16(h);
    return true;
}
// A word into an integer local, or (for a single FMOV) straight into a float one.
template <class W, class P>
[[gnu::always_inline]] inline bool rd32g(const Fast& f, bool ok, P o, W& v) {
    static_assert(sizeof(W) == 4);
    if (!ok) return false;
    std::memcpy(&v, at(f, o), 4);
    return true;
}
template <class P>
[[gnu::always_inline]] inline bool wr8g(const Fast& f, bool ok, P o, u32 v) {
    if (!ok) return false;
    *at(f, o) = u8(v);
    return true;
}
template <class P>
[[gnu::always_inline]] inline bool wr16g(const Fast& f, bool ok, P o, u32 v) {
    if (!ok) return false;
    const u16 h = u16(v);
    std::memcpy(at(f, o), &h, 2);
    return true;
}
template <class W, class P>
[[gnu::always_inline]] inline bool wr32g(const Fast& f, bool ok, P o, W v) {
    static_assert(sizeof(W) == 4);
    if (!ok) return false;
    std::memcpy(at(f, o), &v, 4);
    return true;
}

// Loads, with the rules of Memory::read8/16/32 split in two: the fast half (true when it could
// serve the access, with the value in v) and the slow half (the memory's slow accessor). Byte
// and halfword values come sign-extended, as MOV.B and MOV.W load them. A unit calls the halves
// apart when guest registers must reach the context before the slow accessor runs.
[[gnu::always_inline]] inline bool rd8f(const Fast& f, u32 a, u32& v) {
    return rd8g(f, single_at<0>(f, a), a, v);
}
[[gnu::always_inline]] inline bool rd16f(const Fast& f, u32 a, u32& v) {
    return rd16g(f, single_at<1>(f, a), a, v);
}
template <class W>
[[gnu::always_inline]] inline bool rd32f(const Fast& f, u32 a, W& v) {
    return rd32g(f, single_at<2>(f, a), a, v);
}
// The slow halves take the memory's inline accessors, which serve the area-3 addresses outside
// the window from RAM and call the slow accessors for the rest. Each is one out-of-line copy
// for the whole program: a unit has thousands of slow halves, and a copy of the accessor in
// each would be most of what the compiler has to work through, for code that rarely runs.
namespace cold {
[[gnu::noinline, gnu::cold]] inline u32 read8(Memory& m, u32 a) {
    return m.read8(a);
}
[[gnu::noinline, gnu::cold]] inline u32 read16(Memory& m, u32 a) {
    return m.read16(a);
}
[[gnu::noinline, gnu::cold]] inline u32 read32(Memory& m, u32 a) {
    return m.read32(a);
}
[[gnu::noinline, gnu::cold]] inline void write8(Memory& m, u32 a, u32 v) {
    m.write8(a, u8(v));
}
[[gnu::noinline, gnu::cold]] inline void write16(Memory& m, u32 a, u32 v) {
    m.write16(a, u16(v));
}
[[gnu::noinline, gnu::cold]] inline void write32(Memory& m, u32 a, u32 v) {
    m.write32(a, v);
}
}  // namespace cold
[[gnu::always_inline]] inline u32 rd8s(Memory& m, u32 a) {
    return sx8(cold::read8(m, a));
}
[[gnu::always_inline]] inline u32 rd16s(Memory& m, u32 a) {
    return sx16(cold::read16(m, a));
}
[[gnu::always_inline]] inline u32 rd32s(Memory& m, u32 a) {
    return cold::read32(m, a);
}
// The one-call forms, for accesses with nothing to store before a slow half: a group's member
// (ok, o) and a single access (its own test).
template <class P>
[[gnu::always_inline]] inline u32 rd8g(Memory& m, const Fast& f, bool ok, P o, u32 a) {
    u32 v;
    return rd8g(f, ok, o, v) ? v : rd8s(m, a);
}
template <class P>
[[gnu::always_inline]] inline u32 rd16g(Memory& m, const Fast& f, bool ok, P o, u32 a) {
    u32 v;
    return rd16g(f, ok, o, v) ? v : rd16s(m, a);
}
template <class P>
[[gnu::always_inline]] inline u32 rd32g(Memory& m, const Fast& f, bool ok, P o, u32 a) {
    u32 v;
    return rd32g(f, ok, o, v) ? v : rd32s(m, a);
}
[[gnu::always_inline]] inline u32 rd8(Memory& m, const Fast& f, u32 a) {
    return rd8g(m, f, single_at<0>(f, a), a, a);
}
[[gnu::always_inline]] inline u32 rd16(Memory& m, const Fast& f, u32 a) {
    return rd16g(m, f, single_at<1>(f, a), a, a);
}
[[gnu::always_inline]] inline u32 rd32(Memory& m, const Fast& f, u32 a) {
    return rd32g(m, f, single_at<2>(f, a), a, a);
}

// Stores, split the same way; the slow half of a 32-bit store includes the store-queue path.
[[gnu::always_inline]] inline bool wr8f(const Fast& f, u32 a, u32 v) {
    return wr8g(f, single_at<4>(f, a), a, v);
}
[[gnu::always_inline]] inline bool wr16f(const Fast& f, u32 a, u32 v) {
    return wr16g(f, single_at<5>(f, a), a, v);
}
template <class W>
[[gnu::always_inline]] inline bool wr32f(const Fast& f, u32 a, W v) {
    return wr32g(f, single_at<6>(f, a), a, v);
}
[[gnu::always_inline]] inline void wr8s(Memory& m, u32 a, u32 v) {
    cold::write8(m, a, v);
}
[[gnu::always_inline]] inline void wr16s(Memory& m, u32 a, u32 v) {
    cold::write16(m, a, v);
}
[[gnu::always_inline]] inline void wr32s(Memory& m, u32 a, u32 v) {
    cold::write32(m, a, v);
}
template <class P>
[[gnu::always_inline]] inline void wr8g(Memory& m, const Fast& f, bool ok, P o, u32 a, u32 v) {
    if (!wr8g(f, ok, o, v)) wr8s(m, a, v);
}
template <class P>
[[gnu::always_inline]] inline void wr16g(Memory& m, const Fast& f, bool ok, P o, u32 a, u32 v) {
    if (!wr16g(f, ok, o, v)) wr16s(m, a, v);
}
template <class P>
[[gnu::always_inline]] inline void wr32g(Memory& m, const Fast& f, bool ok, P o, u32 a, u32 v) {
    if (!wr32g(f, ok, o, v)) wr32s(m, a, v);
}
[[gnu::always_inline]] inline void wr8(Memory& m, const Fast& f, u32 a, u32 v) {
    if (!wr8f(f, a, v)) wr8s(m, a, v);
}
[[gnu::always_inline]] inline void wr16(Memory& m, const Fast& f, u32 a, u32 v) {
    if (!wr16f(f, a, v)) wr16s(m, a, v);
}
[[gnu::always_inline]] inline void wr32(Memory& m, const Fast& f, u32 a, u32 v) {
    if (!wr32f(f, a, v)) wr32s(m, a, v);
}

// 64-bit FMOV: two 32-bit accesses by the rules of Memory::read32/write32 each, the word at
// the lower address (the pair's high half) first. The fast halves serve both words or neither:
// both lie in the window's 16 MB when the pair is aligned to 8 bytes in it, and the slow
// halves take every other address word by word.
[[gnu::always_inline]] inline bool rd64f(const Fast& f, u32 a, u32& hi, u32& lo) {
    if (!single_at<3>(f, a)) return false;
    std::memcpy(&hi, at(f, a), 4);
    std::memcpy(&lo, at(f, a + 4), 4);
    return true;
}
[[gnu::always_inline]] inline void rd64s(Memory& m, u32 a, u32& hi, u32& lo) {
    hi = cold::read32(m, a);
    lo = cold::read32(m, a + 4);
}
[[gnu::always_inline]] inline bool wr64f(const Fast& f, u32 a, u32 hi, u32 lo) {
    if (!single_at<7>(f, a)) return false;
    std::memcpy(at(f, a), &hi, 4);
    std::memcpy(at(f, a + 4), &lo, 4);
    return true;
}
[[gnu::always_inline]] inline void wr64s(Memory& m, u32 a, u32 hi, u32 lo) {
    cold::write32(m, a, hi);
    cold::write32(m, a + 4, lo);
}
[[gnu::always_inline]] inline void rd64(Memory& m, const Fast& f, u32 a, u32& hi, u32& lo) {
    if (!rd64f(f, a, hi, lo)) rd64s(m, a, hi, lo);
}
// ... and into FR locals.
[[gnu::always_inline]] inline bool rd64f(const Fast& f, u32 a, float& hi, float& lo) {
    u32 h, l;
    if (!rd64f(f, a, h, l)) return false;
    std::memcpy(&hi, &h, 4);
    std::memcpy(&lo, &l, 4);
    return true;
}
[[gnu::always_inline]] inline void rd64s(Memory& m, u32 a, float& hi, float& lo) {
    u32 h, l;
    rd64s(m, a, h, l);
    std::memcpy(&hi, &h, 4);
    std::memcpy(&lo, &l, 4);
}
[[gnu::always_inline]] inline void rd64(Memory& m, const Fast& f, u32 a, float& hi, float& lo) {
    if (!rd64f(f, a, hi, lo)) rd64s(m, a, hi, lo);
}
[[gnu::always_inline]] inline void wr64(Memory& m, const Fast& f, u32 a, u32 hi, u32 lo) {
    if (!wr64f(f, a, hi, lo)) wr64s(m, a, hi, lo);
}

// Floating point: FR locals are floats, the context keeps bit patterns; DRn is the pair
// FRn (high word) : FR(n+1) (low word).
[[gnu::always_inline]] inline float f32(u32 v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
[[gnu::always_inline]] inline u32 bits(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
}
// Single FMOV loads and stores: the word goes straight between RAM and a float register on the
// fast path (rd32g and wr32g on a float); a trip through an integer register cost an
// instruction at each access.
template <class P>
[[gnu::always_inline]] inline float rdf32g(Memory& m, const Fast& f, bool ok, P o, u32 a) {
    float v;
    return rd32g(f, ok, o, v) ? v : f32(rd32s(m, a));
}
template <class P>
[[gnu::always_inline]] inline void wrf32g(Memory& m, const Fast& f, bool ok, P o, u32 a, float v) {
    if (!wr32g(f, ok, o, v)) wr32s(m, a, bits(v));
}
[[gnu::always_inline]] inline float rdf32(Memory& m, const Fast& f, u32 a) {
    return rdf32g(m, f, single_at<2>(f, a), a, a);
}
[[gnu::always_inline]] inline void wrf32(Memory& m, const Fast& f, u32 a, float v) {
    wrf32g(m, f, single_at<6>(f, a), a, a, v);
}
// A pair in the lanes of one vector register, low word first: the double's bits with no trip
// through the integer registers.
typedef float FloatPair __attribute__((vector_size(8)));
typedef double DoubleLane __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(16)));
[[gnu::always_inline]] inline double dget(float hi, float lo) {
    const FloatPair v = {lo, hi};
    return __builtin_bit_cast(double, v);
}
[[gnu::always_inline]] inline void dset(float& hi, float& lo, double d) {
    const DoubleLane w = {d, 0.0};
    const FloatLanes v = __builtin_bit_cast(FloatLanes, w);
    lo = v[0];
    hi = v[1];
}
// A pair kept in a double local, from and to the context's two words (w[0] = FRn, the high
// word), and its halves as the context keeps them.
[[gnu::always_inline]] inline double dload(const u32* w) {
    u64 v;
    std::memcpy(&v, w, 8);
    return __builtin_bit_cast(double, v << 32 | v >> 32);
}
[[gnu::always_inline]] inline void dstore(u32* w, double d) {
    const u64 v = __builtin_bit_cast(u64, d);
    const u64 words = v << 32 | v >> 32;
    std::memcpy(w, &words, 8);
}
[[gnu::always_inline]] inline u32 dhi(double d) {
    return u32(__builtin_bit_cast(u64, d) >> 32);
}
[[gnu::always_inline]] inline u32 dlo(double d) {
    return u32(__builtin_bit_cast(u64, d));
}
inline constexpr u32 kPR = 0x80000;   // FPSCR.PR
inline constexpr u32 kSZ = 0x100000;  // FPSCR.SZ

// FTRC: truncation toward zero that saturates; NaN gives the negative limit.
[[gnu::always_inline]] inline u32 ftrc(double v) {
    if (v != v) return 0x80000000u;
    if (v >= 2147483648.0) return 0x7FFFFFFFu;
    if (v <= -2147483648.0) return 0x80000000u;
    return u32(i32(v));
}
// FIPR (and each row of FTRV): products and sums in double precision, in order, one rounding.
[[gnu::always_inline]] inline float fipr(float a0, float a1, float a2, float a3, float b0, float b1,
                                         float b2, float b3) {
    double s = double(a0) * double(b0);
    s = s + double(a1) * double(b1);
    s = s + double(a2) * double(b2);
    s = s + double(a3) * double(b3);
    return float(s);
}
// The host mode that an FPSCR value selects: RM 1 (and the reserved 2 and 3) round toward
// zero, DN flushes denormals.
[[gnu::always_inline]] inline fenv::Mode fpscr_mode(u32 v) {
    return ((v >> 10) & fenv::kFlushDenormals) | ((v & 3) ? fenv::kTowardZero : 0);
}

// 64-bit FMOV (FPSCR.SZ set) where the code does not know SZ: the move on the context, its
// accesses through the same fast and slow halves; n is the FR/XD number written or read in
// memory order, reg the address register (Rn for stores, Rm for loads).
enum class PairMove : u32 { Load, LoadPostInc, LoadIndexed, Store, StorePreDec, StoreIndexed };
void fmov_pair(Ctx& c, Memory& m, PairMove how, u32 n, u32 reg);

// The double-precision form (FPSCR.PR set) of an arithmetic instruction where the code does
// not know PR, on the context: n and m are the instruction's register fields (DRn, DRm).
enum class DoubleForm : u32 { Add, Sub, Mul, Div, CmpEq, CmpGt, Float, Ftrc, Sqrt };
void fp_double(Ctx& c, DoubleForm form, u32 n, u32 m);

}  // namespace vesta::sh4::forms
