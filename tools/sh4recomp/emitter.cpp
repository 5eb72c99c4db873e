#include "tools/sh4recomp/emitter.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "sh4/format.h"
#include "tools/sh4recomp/idioms.h"
#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

namespace {

size_t instruction_count(const Function& f) {
    std::set<u32> at;
    for (const auto& [start, b] : f.blocks) at.insert(b.insns.begin(), b.insns.end());
    return at.size();
}

std::string label(u32 a) {
    return "L_" + digits8(a);
}

constexpr const char* kParams = "(Ctx& c, Memory& m)";
constexpr const char* kResumeParams = "(Ctx& c, Memory& m, u32 pc)";

// Functions this small carry their body in the plain entry too, with pc fixed to 0: a call then
// spends nothing on the resume dispatch and the pc it tests at every return, which is much of
// what a small function's call costs. Larger ones only call the twin, whose code they would
// double for little.
constexpr size_t kPlainBodyMax = 160;

bool plain_body(const Unit& u, const Function& f) {
    return !f.fp_variant && !u.spec.replay_scope && instruction_count(f) <= kPlainBodyMax;
}

class FunctionEmitter {
  public:
    FunctionEmitter(const Unit& u, const Function& f, bool variant)
        : u_(u), f_(f), variant_(variant), w_(u) {
        cur_ = &f_;
    }

    std::string emit() {
        before_ = fp_modes(u_, f_, variant_ ? f_.variant_mode : FpMode{}, &fpscr_same_);
        // Only where the function has no loop: there the flag, live all through the loop and
        // written by every slow half, costs the loop more than the few loads it saves.
        if (!has_loop()) stack_ = stack_forwards(u_, f_);
        for (const auto& [start, b] : f_.blocks) find_groups(b);
        find_sites();
        for (const Copy& copy : copies_)
            within(copy, [&] {
                for (const auto& [start, b] : copy.callee->blocks) find_groups(b);
            });
        // Which locals each block starts with changed: what its predecessors leave changed, found
        // by writing the function again until that no longer grows.
        // (The sets only grow, so this ends; a few passes do in practice.)
        // The forms the DR pairs start each block with grow the same way (a pair is in its
        // double local at a block's start where any jump to it leaves it there, and in its float
        // locals where every jump does), for a few passes at most: the jumps convert into
        // whatever the starts were written with, so any pass's choice is correct.
        std::map<u32, Writer::PairState> pairs_in;
        // A loop that calls out starts clean of what its own code leaves unchanged: its
        // entries store that (first found from the jumps of a pass, then grown with the
        // fixed point: what the loop's own jumps into the block leave changed stays so).
        std::map<std::pair<u32, u32>, u64> keep;
        for (int pass = 0;; ++pass) {
            w_ = Writer(u_);
            w_.compact_modes = compact();
            if (!stack_.words.empty()) w_.slow_mark = "stk_ok = 0u; ";
            w_.pair_entries = pairs_in;
            w_.keep_on_jump = keep;
            emit_block(f_.blocks.at(f_.start));
            for (const auto& [start, b] : f_.blocks)
                if (start != f_.start) emit_block(b);
            for (const Copy& copy : copies_)
                within(copy, [&] {
                    for (const auto& [start, b] : copy.callee->blocks) emit_block(b);
                });
            bool keep_done = true;
            if (pass == 0) {
                keep = loop_entries();
                keep_done = keep.empty();
            } else {
                for (auto& [edge, kept] : keep) {
                    const u64 before = kept;
                    for (const Writer::Edge& e : w_.edges())
                        if (e.to == edge.second && same_loop(e.from, e.to))
                            kept |= e.changed & Writer::kEntryStored;
                    keep_done = keep_done && kept == before;
                }
            }
            std::map<u32, Writer::Fields> in;
            for (const auto& [target, changed] : w_.exits()) in[target] |= changed;
            // (The function's entry, and a resume at any block, bring every pair in both forms.)
            std::map<u32, Writer::PairState> pairs = w_.pair_exits();
            const bool pairs_done = pairs == pairs_in || pass >= kPairPasses;
            if (in == changed_in_ && pairs_done && keep_done) break;
            // (The first pass, written without the loops' entry stores, only finds the jumps.)
            if (pass != 0 || keep.empty()) changed_in_ = std::move(in);
            if (!pairs_done) pairs_in = std::move(pairs);
        }
        const std::string start = hex(f_.start);
        std::string out;
        const std::string resumed = variant_ ? "0u" : "pc";
        if (f_.has_rts) {
            out += "  const u32 entry_pr = c.pr;\n  u32 pr0 = entry_pr;\n";
            out += "  const u64 cyc0 = enter(c, m, " + resumed + ", " + start + ", pr0);\n";
            w_.pr_at_entry = "pr0";
        } else {
            out += "  const u64 cyc0 = enter(c, m, " + resumed + ", " + start + ");\n";
        }
        w_.cycles_at_entry = "cyc0";
        // The locals come after the entry poll: the poll may change the context.
        w_.loads_apart = !variant_ && f_.blocks.size() > 1 && !has_loop();
        out += w_.locals();
        if (!stack_.words.empty()) {
            out += "  u32 stk_ok = 1u";
            for (i32 w : stack_.words) out += ", " + stack_word(w) + " = 0u";
            out += ";\n";
        }
        // (A resume may enter a block past the stores whose values the loads would take.)
        const std::string forget = stack_.words.empty() ? "" : "stk_ok = 0u; ";
        if (!variant_) {
            if (f_.blocks.size() == 1) {
                out +=
                    "  if (pc != 0u && pc != " + start + ") { resume_miss(c, m, pc); return; }\n";
            } else {
                // A call and a resume each load the locals on their own path: a call then
                // drops the loads whose values every path from the start writes before it
                // reads them, which a resume at a later block may still need. Only where the
                // function has no loop: there entering it is a fair part of every call, while
                // a loop's function spends its time in the loop, and the two entries' loads
                // only give the register allocator another shape to get wrong there.
                out += "  if (__builtin_expect(pc != 0u, 0)) {\n  " + forget + w_.field_loads() +
                       "\n  switch (pc) {\n  case " + start + ": break;\n";
                for (const auto& [s, b] : f_.blocks)
                    if (s != f_.start) out += "  case " + hex(s) + ": goto " + label(s) + ";\n";
                out += "  default: resume_miss(c, m, pc); return;\n  }\n  } else {\n  " +
                       w_.field_loads() + "\n  }\n";
            }
        }
        return out + w_.finish();
    }

  private:
    static constexpr int kPairPasses = 8;

    // The nodes each node reaches by `next`, itself included where a path leads back to it.
    static std::map<u32, std::set<u32>> reaches(const std::set<u32>& nodes,
                                                std::map<u32, std::set<u32>>& next) {
        std::map<u32, std::set<u32>> out;
        for (const u32 start : nodes) {
            std::set<u32>& seen = out[start];
            std::vector<u32> todo(next[start].begin(), next[start].end());
            while (!todo.empty()) {
                const u32 x = todo.back();
                todo.pop_back();
                if (!seen.insert(x).second) continue;
                for (u32 y : next[x]) todo.push_back(y);
            }
        }
        return out;
    }

    // The blocks each block reaches by the jumps of the last pass, itself included where a
    // path leads back to it: two blocks are in one loop where each reaches the other.
    std::map<u32, std::set<u32>> reach_;
    bool same_loop(u32 a, u32 b) const {
        const auto ra = reach_.find(a), rb = reach_.find(b);
        return ra != reach_.end() && rb != reach_.end() && ra->second.count(b) &&
               rb->second.count(a);
    }
    // The jumps into a loop that calls out from outside it, none of whose changed locals the
    // loop keeps changed yet.
    std::map<std::pair<u32, u32>, u64> loop_entries() {
        std::map<u32, std::set<u32>> next;
        // (The blocks of the callees' copies are in loops like the function's own.)
        std::set<u32> nodes;
        for (const auto& [start, b] : f_.blocks) nodes.insert(start);
        for (const Writer::Edge& e : w_.edges()) {
            next[e.from].insert(e.to);
            nodes.insert(e.from);
            nodes.insert(e.to);
        }
        reach_ = reaches(nodes, next);
        // Blocks of a loop that calls out on every turn: no path around it avoids the blocks
        // that call, so the stores at its entries cost no more than those they save.
        std::set<u32> calling;
        for (const auto& [start, b] : f_.blocks) {
            if (!w_.calls_in(start) || !same_loop(start, start) || calling.count(start)) continue;
            std::set<u32> loop, quiet;
            for (const u32 other : nodes) {
                if (!same_loop(start, other)) continue;
                loop.insert(other);
                if (!w_.calls_in(other)) quiet.insert(other);
            }
            bool every_turn = true;
            for (const u32 x : quiet) {
                // A turn from x back to x through quiet blocks only?
                std::set<u32> seen;
                std::vector<u32> todo(next[x].begin(), next[x].end());
                while (!todo.empty() && every_turn) {
                    const u32 y = todo.back();
                    todo.pop_back();
                    if (!quiet.count(y) || !seen.insert(y).second) continue;
                    if (y == x) every_turn = false;
                    for (u32 z : next[y]) todo.push_back(z);
                }
                if (!every_turn) break;
            }
            if (every_turn) calling.insert(loop.begin(), loop.end());
        }
        std::map<std::pair<u32, u32>, u64> entries;
        for (const Writer::Edge& e : w_.edges())
            if (calling.count(e.to) && !same_loop(e.from, e.to)) entries[{e.from, e.to}] = 0;
        return entries;
    }

    // The resume twin of a function with a variant runs only for resumes and the modes the
    // variant was not written for: there, forms whose mode is unknown take the compact shape
    // instead of whole stretches written twice.
    bool compact() const { return !variant_ && f_.fp_variant; }

    // What is known before the instruction at a: nothing where no path from the start leads.
    FpMode mode_at(u32 a) const {
        const auto it = before_.find(a);
        return it == before_.end() ? FpMode{} : it->second;
    }

    // (A copy's instructions are named once, in the callee's own function.)
    void comment(u32 a, const Instr& in) {
        if (!in_) w_.line("// " + digits8(a) + " " + sh4::format(in, a));
    }

    // One instruction of the block, in the mode known before it.
    void instr(u32 a, const Instr& in) {
        w_.mode = mode_at(a);
        const auto same = fpscr_same_.find(a);
        w_.fpscr_same = same == fpscr_same_.end() ? 0 : same->second;
        stack_aware(a, in);
    }

    // The instruction's form, or a stack word taken from the local that holds it; a store of
    // a word that a load takes so also leaves it in that local.
    void stack_aware(u32 a, const Instr& in) {
        if (in_) {  // (a copy keeps no stack words: they are the function's own)
            w_.instr(in, a);
            return;
        }
        if (const auto it = stack_.loads.find(a); it != stack_.loads.end()) {
            // A stack word whose value a local holds, unless a slow half ran since it was
            // stored: then it is read as usual.
            w_.alternatives({"stk_ok"}, 2, [&](size_t arm) {
                if (arm == 1) {
                    w_.instr(in, a);
                    return;
                }
                w_.line(w_.rw(in.n) + " = " + stack_word(it->second) + ";");
                if (in.op == Op::MovLPostInc) w_.line(w_.rw(15) + " += 4u;");
            });
            return;
        }
        w_.instr(in, a);
        if (const auto it = stack_.stores.find(a); it != stack_.stores.end())
            w_.line(stack_word(it->second) + " = " + w_.r(in.m) + ";");
        if (const auto it = stack_.parts.find(a); it != stack_.parts.end()) {
            const auto [word, bit] = it->second;
            const std::string value =
                in.op == Op::MovBStoreDisp || in.op == Op::MovWStoreDisp ? w_.r(0) : w_.r(in.m);
            const std::string mask =
                hex((in.op == Op::MovBStoreDisp || in.op == Op::MovBStore || in.op == Op::MovBPreDec
                         ? 0xFFu
                         : 0xFFFFu)
                    << bit);
            const std::string w = stack_word(word);
            w_.line(w + " = (" + w + " & ~" + mask + ") | ((" + value + " << " +
                    std::to_string(bit) + ") & " + mask + ");");
        }
    }

    // The local of the stack word `at` bytes from where R15 was at the function's start.
    static std::string stack_word(i32 at) {
        return "stk_" + std::string(at < 0 ? "m" : "") + std::to_string(at < 0 ? -at : at);
    }

    // The groups of a block: accesses at known distances from one base register (sh4/abi.h,
    // group_at) with nothing between them that may change the fast paths or the registers'
    // meaning, two or more to a group. A register's distance from the group's base follows
    // ADD #imm, the pushes and pops; any other write to it ends its group, and so does what
    // may run other code (which may change the fast paths) for all of them. Left out: stack
    // words a local may hold, whose access may not run; FMOVs of a size not known; 64-bit
    // FMOVs. A block written together with the next for a run of step divisions has its groups
    // in the two as they are written (a run writes the accesses among its steps ahead of them,
    // in their order and with their registers' values).
    void find_groups(const Block& block) {
        const Block* next = continues_run(block);
        const Block joined = next ? join(block, *next) : Block{};
        const Block& b = next ? joined : block;
        struct Access {
            u32 at;
            i32 off;
            u32 size;
        };
        struct Group {
            std::vector<Access> members;
            bool writes = false;
        };
        std::vector<Group> groups;
        int of[16];
        i32 delta[16] = {};
        std::fill(std::begin(of), std::end(of), -1);
        for (u32 a : b.insns) {
            const Instr& in = u_.code.at(a);
            switch (in.op) {
                case Op::AddI:
                    if (of[in.n] >= 0) {
                        delta[in.n] += in.imm;
                        continue;
                    }
                    break;
                case Op::Unknown:
                case Op::Trapa:
                case Op::Sleep:
                case Op::Rte:
                case Op::LdcSr:
                case Op::LdcLSr:
                case Op::Ldtlb:
                    std::fill(std::begin(of), std::end(of), -1);
                    continue;
                default:
                    break;
            }
            const BaseAccess x = base_access(in, mode_at(a).sz == 0);
            if (x.base >= 0 && (in_ || !stack_.loads.count(a))) {
                if (of[x.base] < 0) {
                    of[x.base] = static_cast<int>(groups.size());
                    delta[x.base] = 0;
                    groups.emplace_back();
                }
                const i32 size = static_cast<i32>(x.size);
                if (x.pre) delta[x.base] -= size;
                Group& g = groups[of[x.base]];
                g.members.push_back({a, delta[x.base] + x.disp, x.size});
                g.writes = g.writes || x.store;
                if (x.post) delta[x.base] += size;
            } else if (x.base >= 0) {
                of[x.base] = -1;
            }
            // What else the instruction writes ends the groups of those registers; a pop into
            // its own base register too.
            u32 w = gpr_writes(in);
            if (x.base >= 0 && (x.pre || x.post) && x.dst != x.base) w &= ~(1u << x.base);
            for (int r = 0; r < 16; ++r)
                if (w >> r & 1) of[r] = -1;
        }
        for (const Group& g : groups) {
            if (g.members.size() < 2) continue;
            const Access& first = g.members[0];
            i32 lo = 0, hi = 0x1000000 - static_cast<i32>(first.size);
            bool near = true;
            for (const Access& x : g.members) {
                const i32 d = x.off - first.off;
                near = near && d > -0x8000 && d < 0x8000;
                lo = std::max(lo, -d);
                hi = std::min(hi, 0x1000000 - static_cast<i32>(x.size) - d);
            }
            if (!near || hi < lo) continue;
            const int k = next_group_++;
            for (const Access& x : g.members)
                members_[key(block.start)][x.at] = {k,
                                                    x.off - first.off,
                                                    x.at == first.at,
                                                    static_cast<u32>(lo),
                                                    static_cast<u32>(hi - lo),
                                                    g.writes};
            block_groups_[key(block.start)].push_back({k, g.writes});
        }
    }
    std::map<u32, std::map<u32, Writer::Member>> members_;           // by block
    std::map<u32, std::vector<std::pair<int, bool>>> block_groups_;  // by block: {group, stores}
    int next_group_ = 0;

    // Whether a branch of the function goes back to one of its blocks.
    bool has_loop() const {
        for (const auto& [start, b] : f_.blocks) {
            const Terminator term = terminator(u_, b);
            if (!term.branch) continue;
            const u32 a = b.insns[term.index];
            const Instr& in = u_.code.at(a);
            switch (in.op) {
                case Op::Bt:
                case Op::Bf:
                case Op::BtS:
                case Op::BfS:
                case Op::Bra: {
                    const u32 t = sh4::pcrel_target(in, a);
                    if (t <= a && f_.blocks.count(t)) return true;
                    break;
                }
                case Op::Braf:
                    if (const auto it = u_.jump_tables.find(a); it != u_.jump_tables.end())
                        for (const auto& c : it->second.cases)
                            if (c.second <= a && f_.blocks.count(c.second)) return true;
                    break;
                default:
                    break;
            }
        }
        return false;
    }

    // Continues at a branch target: a block here (with the branch poll when it is not above
    // the branch), another function's start (a tail call), or the runtime's lookup. A poll that
    // is due is as rare as a slow access, and stores the changed locals the same way.
    void jump_to(u32 t, u32 branch) {
        if (cur_->blocks.count(t)) {
            if (t <= branch) poll(t);
            w_.goto_block(key(t));
        } else if (u_.is_start(t)) {
            w_.line(w_.flush_text() + direct_call(t) + "; return;");
        } else {
            w_.line(w_.flush_text() + "c.pc = " + hex(branch) + "; call_cached(c, m, " + hex(t) +
                    "); return;");
        }
    }

    // Code that runs on past a block's end, with no branch taken.
    void run_on(u32 next) {
        if (cur_->blocks.count(next)) {
            w_.goto_block(key(next));
        } else if (u_.is_start(next)) {
            w_.line(w_.flush_text() + direct_call(next) + "; return;");
        } else if (u_.spec.image.contains(next, 2)) {
            w_.line(w_.flush_text() + "unimplemented(c, " + hex(u_.spec.image.read16(next)) + ", " +
                    hex(next) + ");");
        } else {
            w_.line(w_.flush_text() + "c.pc = " + hex(next) + "; call_cached(c, m, " + hex(next) +
                    "); return;");
        }
    }

    // A block that ends in a BRA with a step division in its slot, to a block further on whose
    // first instructions hold the next step of the same registers: the two are written as one
    // block (the BRA left out), so that the run of steps is one. The block jumped to stays as
    // it is for its other ways in. Returns that block, or null. The BRA adds the first block's
    // length before its slot, which the slow halves of the second block's accesses see and
    // those of the first block's do not: that addition is written before the first instruction
    // of the second block that is written (accesses set aside in a run keep their order), and
    // no floating-point form, whose runs could mix the two, may take part.
    const Block* continues_run(const Block& b) const {
        const Terminator term = terminator(u_, b);
        if (!term.branch || term.index + 2 != b.insns.size()) return nullptr;
        for (u32 a : b.insns)
            if (mode_dependent(u_.code.at(a).op)) return nullptr;
        const u32 a = b.insns[term.index];
        const Instr& bra = u_.code.at(a);
        const Instr& slot = u_.code.at(b.insns[term.index + 1]);
        if (bra.op != Op::Bra || slot.op != Op::Div1) return nullptr;
        const u32 target = sh4::pcrel_target(bra, a);
        const auto it = cur_->blocks.find(target);
        if (target <= a || target == cur_->start || it == cur_->blocks.end()) return nullptr;
        const std::vector<u32>& next = it->second.insns;
        for (size_t k = 0; k < next.size() && k < kRunLookAhead; ++k) {
            const Instr& in = u_.code.at(next[k]);
            if (in.op == Op::Div1) {
                if (in.n != slot.n || in.m != slot.m) return nullptr;
                for (u32 n : next)
                    if (mode_dependent(u_.code.at(n).op)) return nullptr;
                return &it->second;
            }
            if (sh4::has_delay_slot(in.op) || in.op == Op::Bt || in.op == Op::Bf) return nullptr;
        }
        return nullptr;
    }
    static constexpr size_t kRunLookAhead = 8;
    // The two blocks without the BRA, as continues_run has them written as one.
    static Block join(const Block& block, const Block& next) {
        Block joined{block.start, block.insns};
        joined.insns.erase(joined.insns.end() - 2);
        joined.insns.insert(joined.insns.end(), next.insns.begin(), next.insns.end());
        return joined;
    }

    // The block's code from its start to its end (a jump, a return or a tail call).
    void emit_block(const Block& block) {
        const u32 at = key(block.start);
        w_.line(label(at) + ": {");
        const auto in = changed_in_.find(at);
        w_.start_block(at, in == changed_in_.end() ? Writer::Fields{} : in->second);
        const auto members = members_.find(at);
        w_.members = members == members_.end() ? std::map<u32, Writer::Member>{} : members->second;
        if (const auto groups = block_groups_.find(at); groups != block_groups_.end())
            for (const auto& [k, writes] : groups->second) {
                const std::string n = std::to_string(k);
                // (A group that stores takes the write mask, and its members a store's place.)
                w_.line(std::string(writes ? "StorePlace" : "u32") + " g" + n + " = {}; bool ok" +
                        n + " = false;");
            }
        const Block* next = continues_run(block);
        const Block joined = next ? join(block, *next) : Block{};
        const Block& b = next ? joined : block;
        // The first block's length (its BRA included), which the BRA (at `bra_at`) adds before
        // the second block; the block's own length at its end is then the second block's.
        size_t pending = next ? block.insns.size() : 0;
        const u32 bra_at = next ? block.insns[block.insns.size() - 2] : 0;
        const auto reach = [&](u32 a) {
            if (pending && a > bra_at) {
                w_.add_cycles(pending);
                pending = 0;
            }
        };
        const auto rest = [&]() {
            const size_t n = pending;
            pending = 0;
            return n;
        };
        const size_t length = next ? next->insns.size() : b.insns.size();
        const Terminator term = terminator(u_, b);
        emit_countdown(u_, b, w_);
        const size_t plain_end = term.branch ? term.index : b.insns.size();
        // A step division in the slot of a BRA, which reads nothing, may end a run.
        const bool bra_slot = term.branch && term.index + 1 < b.insns.size() &&
                              u_.code.at(b.insns[term.index]).op == Op::Bra;
        const EmitOne plain = [&](u32 a) {
            reach(a);
            comment(a, u_.code.at(a));
            instr(a, u_.code.at(a));
        };
        std::set<size_t> moved;  // second halves of pair copies, already made
        for (size_t i = 0; i < b.insns.size(); ++i) {
            const u32 a = b.insns[i];
            const Instr& in = u_.code.at(a);
            reach(a);
            if (moved.count(i)) {
                comment(a, in);
                continue;
            }
            if (i < plain_end && (compact() || mode_at(a).pr >= 0)) {
                if (const size_t j = half_partner(b, i, plain_end)) {
                    comment(a, in);
                    w_.pair_copy(in.n, in.m);
                    moved.insert(j);
                    continue;
                }
            }
            if (i < plain_end) {
                const size_t run_end = bra_slot ? term.index + 2 : plain_end;
                const size_t bra = bra_slot ? term.index : run_end;
                if (const size_t used = emit_div1_run(u_, b, i, run_end, w_, plain, bra)) {
                    if (i + used > term.index + 1 && bra_slot) {
                        comment(b.insns[term.index], u_.code.at(b.insns[term.index]));
                        w_.add_cycles(length + rest());
                        branch(b, term.index, true);
                        w_.line("}");
                        return;
                    }
                    i += used - 1;
                    continue;
                }
            }
            if (in.op == Op::Unknown) {
                comment(a, in);
                // Data among code: the block's length is not counted.
                w_.line(w_.flush_text() + "unimplemented(c, " + hex(in.raw) + ", " + hex(a) + ");");
                w_.line("}");
                return;
            }
            if (term.branch && i == term.index) {
                comment(a, in);
                w_.add_cycles(length + rest());
                branch(b, i);
                w_.line("}");
                return;
            }
            if (i + 1 == b.insns.size() && (in.op == Op::Trapa || in.op == Op::Sleep))
                w_.add_cycles(length + rest());
            if (const Run run = mode_run(b, i, plain_end); run.end > i) {
                emit_run(b, i, run);
                i = run.end - 1;
                continue;
            }
            comment(a, in);
            instr(a, in);
        }
        const Op last = u_.code.at(b.insns.back()).op;
        if (last != Op::Trapa && last != Op::Sleep) w_.add_cycles(length + rest());
        run_on(b.insns.back() + 2);
        w_.line("}");
    }

    // Gcc moves a double with two single FMOVs, one per half, with at most some integer
    // register work between them. The two make one pair copy at the first (the second then
    // emits nothing): nothing between them reads or writes FP registers, accesses memory or
    // leaves the block, so nothing sees the second half copied early. Returns the second's
    // index in the block, or 0.
    static bool register_only(Op op) {
        static constexpr Op kOps[] = {
            Op::MovI,    Op::Mov,     Op::Mova,   Op::Movt,    Op::SwapB,    Op::SwapW,
            Op::Xtrct,   Op::Add,     Op::AddI,   Op::Addc,    Op::Addv,     Op::CmpEqI,
            Op::CmpEq,   Op::CmpHs,   Op::CmpGe,  Op::CmpHi,   Op::CmpGt,    Op::CmpPz,
            Op::CmpPl,   Op::CmpStr,  Op::DmulsL, Op::DmuluL,  Op::Dt,       Op::ExtsB,
            Op::ExtsW,   Op::ExtuB,   Op::ExtuW,  Op::MulL,    Op::MulsW,    Op::MuluW,
            Op::Neg,     Op::Negc,    Op::Sub,    Op::Subc,    Op::Subv,     Op::And,
            Op::AndI,    Op::Not,     Op::Or,     Op::OrI,     Op::Tst,      Op::TstI,
            Op::Xor,     Op::XorI,    Op::Rotl,   Op::Rotr,    Op::Rotcl,    Op::Rotcr,
            Op::Shad,    Op::Shal,    Op::Shar,   Op::Shld,    Op::Shll,     Op::Shll2,
            Op::Shll8,   Op::Shll16,  Op::Shlr,   Op::Shlr2,   Op::Shlr8,    Op::Shlr16,
            Op::Clrmac,  Op::Clrs,    Op::Clrt,   Op::Sets,    Op::Sett,     Op::Nop,
            Op::StsMach, Op::StsMacl, Op::StsPr,  Op::StsFpul, Op::StsFpscr, Op::LdsMach,
            Op::LdsMacl, Op::LdsPr,   Op::LdsFpul};
        return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
    }
    size_t half_partner(const Block& b, size_t i, size_t limit) const {
        const Instr& first = u_.code.at(b.insns[i]);
        if (first.op != Op::Fmov || mode_at(b.insns[i]).sz != 0 || ((first.n ^ first.m) & 1) ||
            (first.n >> 1) == (first.m >> 1))
            return 0;
        for (size_t j = i + 1; j < limit; ++j) {
            const u32 a = b.insns[j];
            const Instr& in = u_.code.at(a);
            if (in.op == Op::Fmov && mode_at(a).sz == 0 && in.n == (first.n ^ 1) &&
                in.m == (first.m ^ 1))
                return j;
            if (!register_only(in.op)) return 0;
        }
        return 0;
    }

    // A stretch of a block's mode-dependent instructions while FPSCR.PR is unknown, in which
    // nothing loads FPSCR: PR is the same all through it, so one test chooses a version of the
    // whole stretch with the precision known. That is what a test at each of its instructions
    // would choose, made once, and the compiler then sees straight-line single or double
    // arithmetic. SZ keeps its test at each FMOV: copies for both sizes as well would cost the
    // compiler more than SZ-set code, which gcc does not write, would gain. A stretch with only
    // one PR-dependent form keeps its own test, with nothing around it copied.
    struct Run {
        size_t end = 0;  // past its last instruction; the start when there is no run
    };
    Run mode_run(const Block& b, size_t i, size_t limit) const {
        Run run{i};
        if (compact() || mode_at(b.insns[i]).pr >= 0) return run;
        int forms = 0;
        for (size_t j = i; j < limit; ++j) {
            const Op op = u_.code.at(b.insns[j]).op;
            if (op == Op::Unknown || op == Op::LdsFpscr || op == Op::LdsLFpscr || op == Op::Trapa ||
                op == Op::Sleep)
                break;
            if (!mode_dependent(op)) {
                if (j == i) break;
                continue;
            }
            forms += precision_dependent(op);
            run.end = j + 1;
        }
        if (forms < 2) run.end = i;
        return run;
    }

    void emit_run(const Block& b, size_t i, const Run& run) {
        w_.alternatives({"!(" + w_.use(kFpscr) + " & kPR)"}, 2, [&](size_t pr) {
            for (size_t j = i; j < run.end; ++j) {
                const u32 a = b.insns[j];
                const Instr& in = u_.code.at(a);
                if (pr == 0) comment(a, in);
                w_.mode = {static_cast<int>(pr), mode_at(a).sz};
                w_.fpscr_same = 0;  // (a stretch holds no FPSCR load)
                stack_aware(a, in);
            }
        });
    }

    // `slot_done`: the slot was written with the instructions before the branch.
    void branch(const Block& b, size_t i, bool slot_done = false) {
        const u32 a = b.insns[i];
        const Instr& in = u_.code.at(a);
        if (in.op == Op::Bt || in.op == Op::Bf) {
            w_.line("if (" + w_.use(kT) + (in.op == Op::Bt ? ")" : " == 0u)") + " {");
            w_.add_cycles(1);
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
                taken = w_.tmp("k");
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
            w_.line(w_.flush_text() + "unimplemented(c, " + hex(word) + ", " + hex(slot) + ");");
            return;
        }
        if (!slot_done) {
            comment(slot, u_.code.at(slot));
            instr(slot, u_.code.at(slot));
        }
        const auto call = [&](const std::string& how) {
            if (enter_copy(a, target)) return;
            w_.call_out("c.pc = " + hex(a) + "; " + how);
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
                w_.line(w_.flush_text() + "c.pc = " + hex(a) + "; call_cached(c, m, " + hex(a + 4) +
                        " + " + target + "); return;");
                break;
            }
            case Op::Bsr: {
                const u32 t = sh4::pcrel_target(in, a);
                call(u_.is_start(t) ? direct_call(t) : "call_cached(c, m, " + hex(t) + ")");
                break;
            }
            case Op::Bsrf:
                call("call_cached(c, m, " + target + ")");
                break;
            case Op::Jsr:
                if (auto it = u_.direct_calls.find(a); it != u_.direct_calls.end())
                    call(direct_call(it->second));
                else
                    call("call_cached(c, m, " + target + ")");
                break;
            case Op::Jmp:
                w_.line(w_.flush_text() + "c.pc = " + hex(a) + "; call_cached(c, m, " + target +
                        "); return;");
                break;
            case Op::Rts:
                if (in_) {
                    // The copy's return: on into the caller where it returns to a call.
                    for (const u32 ret : in_->rets) {
                        w_.line("if (" + target + " == " + hex(ret) + ") {");
                        w_.goto_block(ret);
                        w_.line("}");
                    }
                    w_.flush();
                    w_.line("nonlocal_return(c, m, " + target + ");");
                    break;
                }
                w_.flush();
                // (The rare half of the test second: a resume is rarer still.)
                w_.line("if (" + target + " != entry_pr" + (variant_ ? "" : " && pc == 0u") +
                        ") nonlocal_return(c, m, " + target + ");");
                w_.line("return;");
                break;
            case Op::Rte:
                w_.flush();
                w_.line("c.pc = " + hex(a) + "; if (rte(c, m)) return;");
                w_.line("nonlocal_return(c, m, c.pc);");
                break;
            default:
                break;
        }
    }

    // ---- leaf callees written into their callers ----
    //
    // A call in a loop of a small function that calls nothing else and returns (gcc's
    // division routines, string and memory helpers) runs a copy of the callee's blocks on the
    // caller's locals, so that the call stores, loads and tests nothing. The copy is the
    // callee's code as its own function has it, with its entry poll; its RTS continues at the
    // return block of a call where PR holds that call's return address (one copy serves all
    // the function's calls of the callee: where the callee returns to another of those calls
    // instead, the callee's own function would return there non-locally, which is the same
    // to the guest), and returns non-locally elsewhere, as the callee would. A call through a
    // register runs the copy only where the lookup cache holds the callee for the target (what
    // call_cached would call), so the interpret switches and misses take the call as before.
    // Resumes enter the callee's own function.
    struct Copy {
        const Function* callee = nullptr;
        std::set<u32> rets;         // the calls' return addresses
        std::map<u32, u32> blocks;  // the callee's block -> the copy's
    };
    struct Site {
        size_t copy = 0;
        bool guarded = false;  // through a register
    };
    std::vector<Copy> copies_;
    std::map<u32, Site> sites_;   // by the call's address
    const Copy* in_ = nullptr;    // the copy being written
    const Function* cur_;         // the function whose blocks the code written jumps among
    u32 next_key_ = 0x80000001u;  // copies' blocks: odd keys, which no instruction has

    static constexpr size_t kCopyMost = 256;    // a callee's instructions
    static constexpr size_t kCopiesMost = 512;  // all copies' in one function

    u32 key(u32 a) const { return in_ ? in_->blocks.at(a) : a; }
    template <typename Emit>
    void within(const Copy& copy, Emit&& emit) {
        in_ = &copy;
        cur_ = copy.callee;
        emit();
        in_ = nullptr;
        cur_ = &f_;
    }

    // A call of the unit's function at t: its body itself where the plain entry only calls
    // that (no variant to choose, no scope to open, no copy of the body of its own).
    std::string direct_call(u32 t) const {
        const std::string name = function_name(u_, t);
        const Function& f = u_.functions.at(t);
        if (f.fp_variant || u_.spec.replay_scope || plain_body(u_, f)) return name + "(c, m)";
        return name + "__resume(c, m, 0u)";
    }

    // The branch poll (and the entry poll of a copy): interrupts due are taken at guest
    // address t.
    void poll(u32 t) {
        w_.line("if (__builtin_expect(cyc >= c.deadline, 0)) { " + w_.slow_flush() + "c.pc = " +
                hex(t) + "; " + w_.slow_mark + "deliver_irq(c, m); " + w_.reload() + " }");
    }

    // At a call with a copy, after its slot: into the copy (where the cache holds the callee,
    // for a call through a register). True where no call follows.
    bool enter_copy(u32 a, const std::string& target) {
        if (in_) return false;
        const auto it = sites_.find(a);
        if (it == sites_.end()) return false;
        const Site& site = it->second;
        const Copy& copy = copies_[site.copy];
        const u32 start = copy.callee->start;
        w_.line("// the copy of " + function_name(u_, start));
        if (site.guarded)
            w_.line("if (cached_is(" + target + ", " + hex(start) + ", &" +
                    function_name(u_, start) + ")) {");
        w_.line("c.pc = " + hex(a) + ";");
        poll(start);
        w_.goto_block(copy.blocks.at(start));
        if (!site.guarded) return true;
        w_.line("}");
        return false;
    }

    // Whether a copy of g may run in place of a call of it: g returns, calls nothing, runs
    // nothing else (no exception, SR or TLB form), stays within its own blocks and has no
    // FPU form, whose modes are the caller's business.
    static bool copyable(const Unit& u, const Function& g) {
        if (!g.has_rts || g.fp_variant || instruction_count(g) > kCopyMost) return false;
        for (const auto& [start, b] : g.blocks) {
            for (u32 a : b.insns) {
                const Op op = u.code.at(a).op;
                switch (op) {
                    case Op::Unknown:
                    case Op::Bsr:
                    case Op::Bsrf:
                    case Op::Jsr:
                    case Op::Jmp:
                    case Op::Braf:
                    case Op::Rte:
                    case Op::Trapa:
                    case Op::Sleep:
                    case Op::LdcSr:
                    case Op::LdcLSr:
                    case Op::Ldtlb:
                        return false;
                    default:
                        // The FPU's forms close the list of forms.
                        if (op >= Op::Fldi0) return false;
                }
            }
            // (A delayed branch needs its slot here, and a slot it may have.)
            const Terminator term = terminator(u, b);
            const u32 a = b.insns[term.index];
            if (term.branch && sh4::has_delay_slot(u.code.at(a).op) &&
                (term.index + 2 != b.insns.size() || is_illegal_slot(u.code.at(a + 2).op)))
                return false;
            const Exits e = exits(u, b);
            if (e.open) return false;
            for (u32 t : e.to)
                if (!g.blocks.count(t)) return false;
        }
        return true;
    }

    // The unit function that every literal loaded into Rm in f names, if there is one.
    std::optional<u32> literal_callee(int m) const {
        std::optional<u32> found;
        for (const auto& [start, b] : f_.blocks)
            for (u32 a : b.insns) {
                const Instr& in = u_.code.at(a);
                if (in.op != Op::MovLPc || in.n != m) continue;
                const std::optional<u32> v = built_in_literal(u_, a, in);
                if (!v) continue;
                const u32 t = masked(*v);
                if (!u_.is_start(t) || (found && *found != t)) return std::nullopt;
                found = t;
            }
        return found;
    }

    void find_sites() {
        if (u_.spec.replay_scope) return;  // (its scopes are opened by the plain entries)
        std::set<u32> nodes;
        std::map<u32, std::set<u32>> next;
        for (const auto& [start, b] : f_.blocks) {
            nodes.insert(start);
            for (u32 t : successors(u_, f_, b)) next[start].insert(t);
        }
        const std::map<u32, std::set<u32>> reach = reaches(nodes, next);
        size_t copied = 0;
        for (const auto& [start, b] : f_.blocks) {
            if (!reach.at(start).count(start)) continue;  // (calls in loops only)
            const Terminator term = terminator(u_, b);
            if (!term.branch || term.index + 2 != b.insns.size()) continue;
            const u32 a = b.insns[term.index];
            const Instr& in = u_.code.at(a);
            std::optional<u32> t;
            bool guarded = false;
            if (in.op == Op::Bsr) {
                t = sh4::pcrel_target(in, a);
            } else if (in.op == Op::Jsr) {
                if (const auto it = u_.direct_calls.find(a); it != u_.direct_calls.end()) {
                    t = it->second;
                } else {
                    t = literal_callee(in.m);
                    guarded = true;
                }
            }
            if (!t || *t == f_.start || !u_.is_start(*t) || !f_.blocks.count(a + 4) ||
                is_illegal_slot(u_.code.at(a + 2).op))
                continue;
            const Function& g = u_.functions.at(*t);
            if (!copyable(u_, g)) continue;
            size_t k = 0;
            while (k < copies_.size() && copies_[k].callee != &g) ++k;
            if (k == copies_.size()) {
                const size_t n = instruction_count(g);
                if (copied + n > kCopiesMost) continue;
                copied += n;
                Copy& copy = copies_.emplace_back();
                copy.callee = &g;
                for (const auto& [s, gb] : g.blocks) {
                    copy.blocks[s] = next_key_;
                    next_key_ += 2;
                }
            }
            copies_[k].rets.insert(a + 4);
            sites_[a] = {k, guarded};
        }
    }

    const Unit& u_;
    const Function& f_;
    bool variant_;
    Writer w_;
    std::map<u32, FpMode> before_;
    std::map<u32, u32> fpscr_same_;
    std::map<u32, Writer::Fields> changed_in_;
    StackForwards stack_;
};

}  // namespace

std::string function_name(const Unit& unit, u32 start) {
    return "fn_" + digits8(start) + unit.spec.suffix;
}

namespace {

std::string file_head(const Unit& unit, const std::string& origin, size_t instructions,
                      const std::string& part) {
    std::string out = "// Generated by sh4recomp from " + origin + ": translation unit " +
                      unit.spec.name + part + ".\n// " + std::to_string(instructions) +
                      " guest instructions. Do not edit; regenerate it from the configuration.\n";
    out += "#include \"sh4/abi.h\"\n\nnamespace vesta::gen {\n";
    out += "using namespace vesta::sh4;\nusing namespace vesta::sh4::forms;\n\n";
    // The plain entry only calls its twin (or its variant), whose body then runs in the host
    // frame the stack walk sees: so twins and variants keep external names too, which carry
    // the plain entry's name in front of their suffix. Every file of the unit declares all of
    // them: calls and the table cross between its files.
    for (const auto& [start, f] : unit.functions) {
        const std::string name = function_name(unit, start);
        out += "void " + name + kParams + ";\nvoid " + name + "__resume" + kResumeParams + ";\n";
    }
    return out;
}

void emit_function(const Unit& unit, u32 start, const Function& f, std::string& out) {
    const std::string name = function_name(unit, start);
    if (plain_body(unit, f)) {
        // One body, inlined into both entries (static: each file has its functions' bodies).
        out += "\nVESTA_BODY void " + name + "__body" + kResumeParams + " {\n";
        out += FunctionEmitter(unit, f, false).emit();
        out += "}\nVESTA_ENTRIES_OF_BODY(" + name + ")\n";
        return;
    }
    out += std::string("\n") + (f.fp_variant ? "VESTA_RARE_BODY " : "") + "void " + name +
           "__resume" + kResumeParams + " {\n";
    out += FunctionEmitter(unit, f, false).emit();
    out += "}\n";
    if (f.fp_variant) {
        out += "\nvoid " + name + "__fpd" + kResumeParams + " {\n";
        out += FunctionEmitter(unit, f, true).emit();
        out += "}\n";
    }
    out += "\nvoid " + name + kParams + " {\n";
    // The replay checker's scope says which mode the body that runs was written for: bit 0 PR
    // known, bit 1 PR, bit 2 SZ known, bit 3 SZ.
    const auto scope = [&](u32 mode) {
        return unit.spec.replay_scope
                   ? "vesta::sh4::ReplayScope scope(" + hex(start) + ", " + hex(mode) + "); "
                   : std::string();
    };
    if (f.fp_variant) {
        const FpMode v = f.variant_mode;
        const u32 bits = (v.pr == 1 ? 0x00080000u : 0u) | (v.sz == 1 ? 0x00100000u : 0u);
        const u32 mode = 1u | (v.pr == 1 ? 2u : 0u) | 4u | (v.sz == 1 ? 8u : 0u);
        out += "  if ((c.fpscr & 0x00180000u) != " + hex(bits) + ") {\n    " + scope(0) + name +
               "__resume(c, m, 0u);\n    return;\n  }\n  " + scope(mode) + name +
               "__fpd(c, m, 0u);\n";
    } else {
        out += "  " + scope(0) + name + "__resume(c, m, 0u);\n";
    }
    out += "}\n";
}

}  // namespace

std::vector<std::string> emit_unit(const Unit& unit, const std::string& origin, size_t files) {
    files = std::max<size_t>(files, 1);
    // Functions go to the files in address order, each file taking about its share of the
    // instructions: the compiler's time grows with the size of a file.
    std::vector<std::vector<u32>> parts(files);
    size_t total = 0;
    for (const auto& [start, f] : unit.functions) total += instruction_count(f);
    {
        // A function that would take a file past its share starts the next one: a large
        // function then gets a file of its own.
        const size_t share = (total + files - 1) / files;
        size_t k = 0, in_file = 0;
        for (const auto& [start, f] : unit.functions) {
            const size_t n = instruction_count(f);
            if (k + 1 < files && !parts[k].empty() && in_file + n > share) {
                ++k;
                in_file = 0;
            }
            parts[k].push_back(start);
            in_file += n;
        }
    }
    // Each file's header counts the instructions it translates first (code that several
    // functions share counts once, in the first file that has it): the files' counts add up to
    // the unit's.
    std::vector<size_t> counts(files, 0);
    {
        std::set<u32> seen;
        for (size_t k = 0; k < files; ++k)
            for (u32 start : parts[k])
                for (const auto& [b_start, b] : unit.functions.at(start).blocks)
                    for (u32 a : b.insns) counts[k] += seen.insert(a).second;
        counts[0] += unit.code.size() - std::min(unit.code.size(), seen.size());
    }
    std::vector<std::string> texts(files);
    for (size_t k = 1; k < files; ++k) {
        std::string& out = texts[k];
        out = file_head(unit, origin, counts[k], ", part " + std::to_string(k + 1));
        for (u32 start : parts[k]) emit_function(unit, start, unit.functions.at(start), out);
        out += "\n}  // namespace vesta::gen\n";
    }
    std::string& out = texts[0];
    out = file_head(unit, origin, counts[0], "");
    for (u32 start : parts[0]) emit_function(unit, start, unit.functions.at(start), out);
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
        return texts;
    }
    out += "const FunctionEntry kTable[] = {\n";
    for (const auto& [start, f] : unit.functions) {
        const std::string name = function_name(unit, start);
        const u32 len = unit.spec.overlay ? std::min<u32>((f.end - start) / 2, 32) : 0;
        out += "    {" + hex(start) + ", &" + name + ", " +
               (unit.spec.overlay ? "kSig_" + name : std::string("nullptr")) + ", " +
               std::to_string(len) + "u, " + hex(f.end) + ", &" + name + "__resume},\n";
    }
    out += "};\n";
    out += "const Registration kRegistration(kTable, " + std::to_string(unit.functions.size()) +
           ");\n";
    out += "}  // namespace\n}  // namespace vesta::gen\n";
    return texts;
}

}  // namespace vesta::recomp
