#pragma once
// The text writer for one host function. Guest registers (and the cycle count) live in host
// locals for the whole function: they are loaded from the context at entry and after every call
// out of the function's code, and every local changed since the context last got it is stored
// back before every call out (the slow half of a memory access included) and wherever the
// function leaves, so the context holds the guest state wherever something else can look at
// it. Between blocks of the function nothing looks, so values stay in registers through loops.
// A memory accessor's slow half changes no guest register; after one, only the cycle count is
// taken again, from a context that then holds it, so that it is not live across the call.
// The compiler sees only locals, which guest stores through the RAM pointer cannot alias.
#include <bitset>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/sh4recomp/analysis.h"

namespace vesta::recomp {

// Context fields that live in locals. Everything else is read and written in place.
enum Field : int {
    kR0 = 0,    // r0-r15
    kFr0 = 16,  // fr0-fr15 (floats)
    kT = 32,
    kFpul,
    kMach,
    kMacl,
    kPr,
    kGbr,
    kFpscr,
    kSr,
    kCyc,  // cycles, kept in `cyc`
    kFieldCount
};

class Writer {
  public:
    explicit Writer(const Unit& unit) : unit_(&unit) {}

    // The marker that finish() turns into a reload of every local from the context.
    static constexpr const char* kReload = "\x01";
    // ... and the one that it turns into the stores a slow half of an access needs first
    // (followed by the number of the site and kSpillEnd).
    static constexpr const char* kSpill = "\x02";
    static constexpr const char* kSpillEnd = "\x03";

    std::string use(int field);  // the local holding a field, for reading
    std::string def(int field);  // the same, for writing (marks it changed)
    std::string r(int n) { return use(kR0 + n); }
    std::string rw(int n) { return def(kR0 + n); }
    std::string f(int n) { return use(kFr0 + n); }
    std::string fw(int n) { return def(kFr0 + n); }

    void line(const std::string& text);
    std::string tmp(const char* stem);  // a fresh local name
    using Fields = std::bitset<kFieldCount>;
    std::string flush_text() const;  // stores of the changed locals
    void flush();                    // ... emitted, and the locals count as unchanged
    std::string slow_flush();        // the stores before an access's slow half
    // The start of a plain load's or store's slow half, "SR32(k, " or the like, to which the
    // address (and the value) and ")" are added: stores and accessor in one call.
    std::string slow_call(int bits, bool store, const Fields& stores);
    // Whether an access whose slow half would store `stores` may take its one-call form
    // (nothing to store or mark first), and the braced slow half around `access`.
    bool slow_free(const Fields& stores) const;
    std::string slow_half(const std::string& access) const;
    // What a block starts with: the locals its predecessors may have changed, and the forms in
    // which its DR pairs hold their values (`pair_entries`).
    void start_block(u32 start, const Fields& changed);
    // A jump to a block of the function, whose start then has what is changed here; the pairs
    // are put into the forms that the block starts with first.
    void goto_block(u32 target);
    const std::map<u32, Fields>& exits() const { return exits_; }
    // The jumps between the blocks, with what each leaves changed, and whether a block calls
    // out on its one path (a call that returns to it, not one in one of several arms).
    struct Edge {
        u32 from, to;
        u64 changed;
    };
    const std::vector<Edge>& edges() const { return edges_; }
    bool calls_in(u32 block) const { return calling_.count(block) != 0; }
    // Jumps that store the registers, T, MACH, MACL and PR they leave changed, but for those
    // named: a loop's entries, so that the loop starts with only what its own code changes. A
    // value set before the loop is then stored once, not at every call in the loop.
    static constexpr u64 kEntryStored =
        0xFFFFull | 1ull << kT | 1ull << kMach | 1ull << kMacl | 1ull << kPr;
    std::map<std::pair<u32, u32>, u64> keep_on_jump;

    // Where a DR pair's value is: in its two float locals, in its double local, or in both
    // (bit p for the pair FR(2p), FR(2p+1)). Double-precision forms read and write the double
    // local, so that a stretch of them converts nothing; a single-precision view of a half
    // takes the pair back into the float locals. Every pair is in at least one of the two.
    struct PairState {
        u8 dv = 0;     // the double local holds the pair
        u8 fv = 0xFF;  // the float locals do
        bool operator==(const PairState&) const = default;
    };
    // The forms each block starts with; a block not named starts with the float locals.
    std::map<u32, PairState> pair_entries;
    // The forms the jumps to each block leave their pairs in (double: any jump; floats: all).
    const std::map<u32, PairState>& pair_exits() const { return pair_exits_; }
    // The double local holding DRk (after converting the pair into it if needed), and the
    // statement that gives DRk the value `expr` (the float locals then no longer hold it).
    std::string dr_read(int k);
    void dr_write(int k, const std::string& expr);
    // FMOV DRm,DRn (or the two single moves of its halves): the pair in the forms it is in.
    void pair_copy(int n, int m);
    // Whether DRk is in its double local now.
    bool pair_in_double(int k) const { return dv_ >> ((k & 14) / 2) & 1; }
    // The conversions that put the given pairs into their float locals or their double locals.
    void need_floats(u8 pairs);
    void need_double(u8 pairs);

    // Accesses of one block at known distances from one base register (sh4/abi.h, group_at),
    // by instruction: the first tests the window for all of them, the others take their
    // offsets from its result. The emitter sets them for each block it writes.
    struct Member {
        int group = 0;         // the group's number in the function: locals gN and okN
        i32 d = 0;             // distance from the first member's address
        bool first = false;    // the first, which writes the test
        u32 lo = 0, span = 0;  // the first's test
        bool writes = false;   // some member stores: the test takes the write mask
    };
    std::map<u32, Member> members;

    // Loads and stores through the memory fast paths, with the changed locals stored first. A
    // load writes its (sign-extended) value into the local `dst`, which the caller then marks
    // as changed if it is a register.
    void load(int bits, const std::string& addr, const std::string& dst);
    std::string load_tmp(int bits, const std::string& addr);  // into a fresh temporary
    void store(int bits, const std::string& addr, const std::string& value);
    // The same for a single FMOV, with a float value on both sides of the fast path.
    std::string load_float(const std::string& addr);
    void store_float(const std::string& addr, const std::string& value);
    // 64-bit FMOV: the two words into two locals or fields (high, low), or from two values.
    void load_pair(const std::string& addr, const std::string& hi, const std::string& lo);
    void store_pair(const std::string& addr, const std::string& hi, const std::string& lo);

    // Guest time: `cyc` stands for `cycles` like the registers' locals for theirs.
    void add_cycles(size_t n) {
        line("cyc += " + std::to_string(n) + "u;");
        def(kCyc);
    }

    // A call out of the function body: changed locals stored before, all reloaded after.
    // `always` says the call is on every path from here (the locals then count as unchanged).
    void call_out(const std::string& call, bool always = true);
    // The reload marker, for calls the block writer places itself.
    std::string reload() {
        ++reloads_;
        member_sites_.clear();
        return kReload;
    }

    // One non-branch instruction at masked address `pc` (instr_forms.cpp: every form's C++).
    void instr(const sh4::Instr& in, u32 pc);

    // Arms of which exactly one runs: arm i when conds[i] holds (the first that does), the last
    // arm otherwise (it has no condition: conds has one entry fewer than there are arms). Each
    // arm starts with what was changed before; after them, what any arm changed counts as
    // changed.
    void alternatives(const std::vector<std::string>& conds, size_t arms,
                      const std::function<void(size_t)>& emit_arm);

    // The locals' declarations with their loads, the reload (empty when no call needs one)
    // and the body with every reload marker expanded.
    std::string locals();
    std::string finish() const;
    // After locals(): the loads of the locals from the context, as statements.
    const std::string& field_loads() const { return field_loads_; }
    // locals() declares the locals without their loads: the caller places field_loads().
    bool loads_apart = false;
    // What `cyc` starts with: the entry poll's result where the function has one.
    std::string cycles_at_entry = "c.cycles";
    // ... and what the local of pr starts with, where not a load of it (empty: a load).
    std::string pr_at_entry;

    // Text around the slow half of the plain loads and stores written next. An idiom that
    // writes an access ahead of steps that come before it in the guest code puts there the
    // state those steps leave (and the locals back after it), for the slow half to store.
    std::string slow_before, slow_after;
    // ... and after every plain access's slow half, for the whole function (the fast and slow
    // halves then always apart).
    std::string slow_mark;

    FpMode mode;
    // Where PR is unknown, the double-precision forms as calls on the context rather than
    // inline (a body that runs only for resumes and unusual modes).
    bool compact_modes = false;
    // For LDS Rm,FPSCR: the bits in which Rm is known to equal FPSCR. Where those include FR,
    // the banks stay; where they include RM and DN, so does the host mode.
    u32 fpscr_same = 0;
    std::string body;

  private:
    // FP forms that depend on PR or SZ: `known` chooses, or a run-time test of FPSCR does.
    template <typename Emit>
    void by_mode(int known, u32 bit, Emit&& emit);

    std::string form_with(int FpMode::*bit, int value, const sh4::Instr& in, u32 pc, Fields& after,
                          PairState& pairs_after);
    bool fmov_either_size(const sh4::Instr& in, u32 pc);
    bool precision_either(const sh4::Instr& in, u32 pc);
    void fmov_reg(const sh4::Instr& in);
    void fmov_mem_load(int n, const std::string& addr);
    void fmov_mem_store(int m, const std::string& addr);
    std::string pair_half(int reg, int half);
    std::string set_pair_half(int reg, int half, const std::string& value);

    // Before code with several paths (a test of the mode, or of a slow half): every pair into
    // its float locals, so that each path starts with and leaves them there (the double locals
    // hold a pair afterwards where every path left it there).
    PairState split_paths();
    PairState join_paths(const PairState& a, const PairState& b) const;
    std::string store_expr(int field, u64 mask_from_double) const;
    u64 spill_mask() const;  // the changed locals, and the pairs to store from double locals
    u64 spill_mask(const Fields& stores) const;  // the same for some of them

    // The member the access of the instruction being written is, if any (its group's test
    // written first at the group's first), and the arguments that name its offset.
    const Member* member(const std::string& addr);
    // What the slow half of an access must store: the changed locals, or, for a member of a
    // group whose member before it in the same straight code had its slow half written, only
    // those changed since (the members' slow halves run together: they share the group's
    // test, and the earlier one left the context holding every local). `member_written` then
    // notes the site, and the loaded register where the access loads into one. Code with
    // several paths and reloads forget every site (`forget_sites`).
    Fields slow_stores(const Member* g) const;
    void member_written(const Member* g, const std::string& dst = "");
    void note_change(int field);
    void forget_sites() { member_sites_.clear(); }
    static std::string member_args(const Member& g);
    static std::string fast_head(const std::string& name, const Member* g, const std::string& addr);
    static std::string one_call(const std::string& name, const Member* g, const std::string& addr);

    const Unit* unit_;
    u32 at_ = 0;  // the instruction being written, 0 outside instr()
    Fields used_;
    Fields dirty_;
    u8 dv_ = 0, fv_ = 0xFF;
    u8 dused_ = 0;           // pairs with a double local
    u8 spilled_double_ = 0;  // pairs that some slow half stores from their double local
    std::map<u32, Fields> exits_;
    std::map<u32, PairState> pair_exits_;
    int tmp_count_ = 0;
    int reloads_ = 0;
    u32 block_now_ = 0;
    std::vector<Edge> edges_;
    std::set<u32> calling_;
    int paths_ = 0;  // inside arms of which one runs
    std::string spill_text(u64 mask) const;

    // By group, in the straight code being written: the locals changed since the group's
    // last member's site.
    std::map<int, Fields> member_sites_;

    Fields spilled_;
    int spills_ = 0;
    std::vector<u64> spill_sites_;  // what each slow half stores (spill_mask)
    std::bitset<6> slow_kinds_;     // SR8, SR16, SR32, SW8, SW16, SW32 used
    bool shared_spill_ = false;
    bool uses_fast_ = false;
    std::string reload_text_;
    std::string field_loads_;
};

// A set of fields as a C++ literal of its bits ("0x10000000003").
std::string mask_literal(const std::bitset<kFieldCount>& fields);
std::string mask_literal(u64 mask);
// A u32 as a C++ literal ("0x0c010000u").
std::string hex_literal(u32 v);
inline std::string hex(u32 v) {
    return hex_literal(v);
}

std::string field_local(int field);
std::string field_ctx(int field);

}  // namespace vesta::recomp
