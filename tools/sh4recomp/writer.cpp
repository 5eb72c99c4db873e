#include "tools/sh4recomp/writer.h"

#include <cstdio>

namespace vesta::recomp {

// A slow half's mask holds the changed locals and, above them, the pairs it stores from their
// double locals.
static_assert(kFieldCount + 8 <= 64);

std::string hex_literal(u32 v) {
    return "0x" + digits8(v) + "u";
}

std::string mask_literal(const std::bitset<kFieldCount>& fields) {
    return mask_literal(fields.to_ullong());
}

std::string mask_literal(u64 mask) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(mask));
    return buf;
}

std::string field_local(int field) {
    if (field < kFr0) return "r" + std::to_string(field);
    if (field < kT) return "f" + std::to_string(field - kFr0);
    switch (field) {
        case kT:
            return "t";
        case kFpul:
            return "fpul";
        case kMach:
            return "mach";
        case kMacl:
            return "macl";
        case kPr:
            return "pr";
        case kGbr:
            return "gbr";
        case kFpscr:
            return "fpscr";
        case kCyc:
            return "cyc";
        default:
            return "sr";
    }
}

std::string field_ctx(int field) {
    if (field < kFr0) return "c.r[" + std::to_string(field) + "]";
    if (field < kT) return "c.fr[" + std::to_string(field - kFr0) + "]";
    if (field == kCyc) return "c.cycles";
    return "c." + field_local(field);
}

namespace {
bool is_fr(int field) {
    return field >= kFr0 && field < kT;
}
u8 pair_bit(int fr) {
    return static_cast<u8>(1u << ((fr & 14) / 2));
}
std::string pair_local(int p) {
    return "dr" + std::to_string(2 * p);
}
}  // namespace

std::string Writer::use(int field) {
    if (is_fr(field)) need_floats(pair_bit(field - kFr0));
    used_.set(field);
    return field_local(field);
}

std::string Writer::def(int field) {
    if (is_fr(field)) {
        // The other half keeps its value: it has to be in its float local too.
        need_floats(pair_bit(field - kFr0));
        dv_ &= static_cast<u8>(~pair_bit(field - kFr0));
    }
    used_.set(field);
    note_change(field);
    return field_local(field);
}

void Writer::note_change(int field) {
    dirty_.set(field);
    for (auto& [group, changed] : member_sites_) changed.set(field);
}

void Writer::need_floats(u8 pairs) {
    pairs &= static_cast<u8>(~fv_);
    for (int p = 0; p < 8; ++p) {
        if (!(pairs >> p & 1)) continue;
        used_.set(kFr0 + 2 * p);
        used_.set(kFr0 + 2 * p + 1);
        line("dset(" + field_local(kFr0 + 2 * p) + ", " + field_local(kFr0 + 2 * p + 1) + ", " +
             pair_local(p) + ");");
    }
    fv_ |= pairs;
}

void Writer::need_double(u8 pairs) {
    pairs &= static_cast<u8>(~dv_);
    for (int p = 0; p < 8; ++p) {
        if (!(pairs >> p & 1)) continue;
        used_.set(kFr0 + 2 * p);
        used_.set(kFr0 + 2 * p + 1);
        line(pair_local(p) + " = dget(" + field_local(kFr0 + 2 * p) + ", " +
             field_local(kFr0 + 2 * p + 1) + ");");
    }
    dv_ |= pairs;
    dused_ |= pairs;
}

std::string Writer::dr_read(int k) {
    const u8 bit = pair_bit(k);
    need_double(bit);
    dused_ |= bit;
    return pair_local((k & 14) / 2);
}

void Writer::dr_write(int k, const std::string& expr) {
    const u8 bit = pair_bit(k);
    const int p = (k & 14) / 2;
    dused_ |= bit;
    // "DRn = DRn op x" as "DRn op= x".
    const std::string local = pair_local(p);
    const size_t sp = expr.find(' ', local.size() + 1);
    if (expr.compare(0, local.size() + 1, local + " ") == 0 && sp == local.size() + 2 &&
        std::string("+-*/").find(expr[local.size() + 1]) != std::string::npos &&
        expr.find(' ', sp + 1) == std::string::npos)
        line(local + " " + expr[local.size() + 1] + "= " + expr.substr(sp + 1) + ";");
    else
        line(local + " = " + expr + ";");
    for (int i = 0; i < 2; ++i) {
        used_.set(kFr0 + 2 * p + i);
        note_change(kFr0 + 2 * p + i);
    }
    dv_ |= bit;
    fv_ &= static_cast<u8>(~bit);
}

void Writer::pair_copy(int n, int m) {
    const int pn = (n & 14) / 2, pm = (m & 14) / 2;
    if (pn == pm) return;
    const u8 bn = pair_bit(n), bm = pair_bit(m);
    // One of the two forms: the double where the pair is in it (a copy is mostly for double
    // work), and then the copy is in its double local only.
    std::string text;
    if (dv_ & bm) {
        dused_ |= bn;
        text += pair_local(pn) + " = " + pair_local(pm) + "; ";
    } else {
        for (int i = 0; i < 2; ++i) {
            used_.set(kFr0 + 2 * pm + i);
            text += field_local(kFr0 + 2 * pn + i) + " = " + field_local(kFr0 + 2 * pm + i) + "; ";
        }
    }
    line(text.substr(0, text.size() - 1));
    for (int i = 0; i < 2; ++i) {
        used_.set(kFr0 + 2 * pn + i);
        note_change(kFr0 + 2 * pn + i);
    }
    dv_ = static_cast<u8>((dv_ & ~bn) | ((dv_ & bm) ? bn : 0));
    fv_ = static_cast<u8>((fv_ & ~bn) | ((dv_ & bm) ? 0 : bn));
}

Writer::PairState Writer::split_paths() {
    need_floats(0xFF);
    return {dv_, fv_};
}

Writer::PairState Writer::join_paths(const PairState& a, const PairState& b) const {
    return {static_cast<u8>(a.dv & b.dv), static_cast<u8>(a.fv & b.fv)};
}

void Writer::start_block(u32 start, const Fields& changed) {
    block_now_ = start;
    dirty_ = changed;
    member_sites_.clear();
    const auto it = pair_entries.find(start);
    const PairState in = it == pair_entries.end() ? PairState{} : it->second;
    dv_ = in.dv;
    fv_ = in.fv;
    dused_ |= dv_;
}

void Writer::line(const std::string& text) {
    body += "  ";
    body += text;
    body += '\n';
}

std::string Writer::tmp(const char* stem) {
    return stem + std::to_string(++tmp_count_);
}

// FR locals are floats (arithmetic needs no moves between register files) and DR pairs also
// doubles; the context keeps bit patterns, and the conversions between them are bit-exact
// copies (moves of a double through host registers keep signalling NaNs and denormals as they
// are, whatever the host mode).
namespace {
std::string load_expr(int field) {
    return is_fr(field) ? "f32(" + field_ctx(field) + ")" : field_ctx(field);
}
std::string pair_load(int p) {
    return "dload(c.fr + " + std::to_string(2 * p) + ")";
}
std::string double_half(int field) {
    const int fr = field - kFr0;
    return std::string(fr & 1 ? "dlo(" : "dhi(") + pair_local(fr / 2) + ")";
}
}  // namespace

// A local's value as the context keeps it; a pair set in mask_from_double (bit p) comes from
// its double local.
std::string Writer::store_expr(int field, u64 mask_from_double) const {
    if (!is_fr(field)) return field_local(field);
    if (mask_from_double >> ((field - kFr0) / 2) & 1) return double_half(field);
    return "bits(" + field_local(field) + ")";
}

u64 Writer::spill_mask() const {
    return spill_mask(dirty_);
}

u64 Writer::spill_mask(const Fields& stores) const {
    u8 from_double = 0;
    for (int p = 0; p < 8; ++p)
        if (!(fv_ >> p & 1) && (stores[kFr0 + 2 * p] || stores[kFr0 + 2 * p + 1]))
            from_double |= static_cast<u8>(1u << p);
    return stores.to_ullong() | u64(from_double) << kFieldCount;
}

std::string Writer::flush_text() const {
    std::string s;
    const u64 from_double = static_cast<u8>(~fv_);
    for (int i = 0; i < kFieldCount; ++i) {
        if (!dirty_[i]) continue;
        const int p = (i - kFr0) / 2;
        if (is_fr(i) && (from_double >> p & 1) && !((i - kFr0) & 1) && dirty_[i + 1]) {
            s += "dstore(c.fr + " + std::to_string(2 * p) + ", " + pair_local(p) + "); ";
            ++i;
            continue;
        }
        s += field_ctx(i) + " = " + store_expr(i, from_double) + "; ";
    }
    return s;
}

void Writer::flush() {
    const std::string s = flush_text();
    if (!s.empty()) line(s.substr(0, s.size() - 1));
    dirty_.reset();
}

// The cold half of an access stores the locals changed at that point, through one
// always-inlined store list for the whole function that a constant mask selects from: a local
// that is unchanged there holds what the context holds. Handing only the changed ones to the
// store list keeps the others dead wherever the guest code itself no longer reads them, so
// that they need neither a host register nor a reload after a call.
std::string Writer::slow_flush() {
    if (dirty_.none()) return "";
    const u64 mask = spill_mask();
    spilled_ |= dirty_;
    spilled_double_ |= static_cast<u8>(mask >> kFieldCount);
    ++spills_;
    spill_sites_.push_back(mask);
    std::string marker = kSpill;
    marker += std::to_string(spill_sites_.size() - 1);
    marker += kSpillEnd;
    return marker;
}

// A plain access's slow half, stores and accessor in one: SR32(k, a) returns the loaded value,
// SW32(k, a, v) stores, k being the mask of the locals changed here. One call at each slow
// half instead of one for the stores and another for the accessor.
std::string Writer::slow_call(int bits, bool store, const Fields& stores) {
    const u64 mask = spill_mask(stores);
    spilled_ |= stores;
    spilled_double_ |= static_cast<u8>(mask >> kFieldCount);
    ++spills_;
    slow_kinds_.set((bits == 8 ? 0 : bits == 16 ? 1 : 2) + (store ? 3 : 0));
    return std::string(store ? "SW" : "SR") + std::to_string(bits) + "(" + mask_literal(mask) +
           ", ";
}

void Writer::goto_block(u32 target) {
    const Fields before_stores = dirty_;
    edges_.push_back({block_now_, target, dirty_.to_ullong()});
    if (const auto keep = keep_on_jump.find({block_now_, target}); keep != keep_on_jump.end()) {
        const u64 store = dirty_.to_ullong() & kEntryStored & ~keep->second;
        std::string s;
        for (int i = 0; i < kFieldCount; ++i)
            if (store >> i & 1) s += field_ctx(i) + " = " + field_local(i) + "; ";
        if (!s.empty()) {
            line(s.substr(0, s.size() - 1));
            dirty_ &= Fields(~store);
        }
    }
    exits_[target] |= dirty_;
    // The forms this jump leaves the pairs in, for the block's start; then the conversions to
    // the forms it starts with. The path goes no further, so the state is as before after it.
    const auto seen = pair_exits_.find(target);
    if (seen == pair_exits_.end())
        pair_exits_[target] = {dv_, fv_};
    else
        seen->second = {static_cast<u8>(seen->second.dv | dv_),
                        static_cast<u8>(seen->second.fv & fv_)};
    const auto in = pair_entries.find(target);
    const PairState want = in == pair_entries.end() ? PairState{} : in->second;
    const PairState before{dv_, fv_};
    need_double(want.dv);
    need_floats(want.fv);
    line("goto L_" + digits8(target) + ";");
    dv_ = before.dv;
    fv_ = before.fv;
    dirty_ = before_stores;  // (for what follows the jump in its block, if anything)
}

// A fast half that fails gives way to the slow half, which finds the changed locals stored
// first; the path that every access takes stores nothing.
namespace {
std::string width(int bits) {
    return std::to_string(bits);
}
}  // namespace

bool Writer::slow_free(const Fields& stores) const {
    return stores.none() && slow_before.empty() && slow_mark.empty();
}

// Only in straight code: a site inside one of several paths, or one with text around its slow
// half (an idiom's state ahead of the guest order), neither gives nor takes a shortcut.
Writer::Fields Writer::slow_stores(const Member* g) const {
    if (!g || g->first || paths_ != 0 || !slow_before.empty()) return dirty_;
    const auto it = member_sites_.find(g->group);
    return it == member_sites_.end() ? dirty_ : dirty_ & it->second;
}

void Writer::member_written(const Member* g, const std::string& dst) {
    if (!g) return;
    if (paths_ != 0 || !slow_before.empty()) {
        member_sites_.erase(g->group);
        return;
    }
    Fields& changed = member_sites_[g->group];
    changed.reset();
    // A load into a local changes it after the slow half's stores.
    for (int i = 0; i < kFieldCount && !dst.empty(); ++i)
        if (dst == field_local(i)) changed.set(i);
}

std::string Writer::slow_half(const std::string& access) const {
    return "{ " + slow_before + access + " " + slow_after + slow_mark + "}";
}

const Writer::Member* Writer::member(const std::string& addr) {
    const auto it = at_ != 0 ? members.find(at_) : members.end();
    if (it == members.end()) return nullptr;
    const Member& g = it->second;
    const std::string k = std::to_string(g.group);
    if (g.first)
        line("ok" + k + " = group_at(F, " + addr + ", " + std::to_string(g.lo) + "u, " +
             std::to_string(g.span) + "u, g" + k + ");");
    return &g;
}

std::string Writer::member_args(const Member& g) {
    const std::string k = std::to_string(g.group);
    const std::string off = g.d == 0  ? ""
                            : g.d > 0 ? " + " + std::to_string(g.d) + "u"
                                      : " - " + std::to_string(-g.d) + "u";
    return "ok" + k + ", g" + k + off;
}

// A fast half's call up to its value argument, "rd32f(F, <addr>" (a member's: "rd32g(F, okN,
// gN + d"), and a one-call form's up to its closing parenthesis or value, "rd32(m, F, <addr>"
// (a member's: "rd32g(m, F, okN, gN + d, <addr>").
std::string Writer::fast_head(const std::string& name, const Member* g, const std::string& addr) {
    return g ? name + "g(F, " + member_args(*g) : name + "f(F, " + addr;
}

std::string Writer::one_call(const std::string& name, const Member* g, const std::string& addr) {
    return g ? name + "g(m, F, " + member_args(*g) + ", " + addr : name + "(m, F, " + addr;
}

void Writer::load(int bits, const std::string& addr, const std::string& dst) {
    uses_fast_ = true;
    const std::string rd = "rd" + width(bits);
    const Member* g = member(addr);
    const Fields stores = slow_stores(g);
    if (slow_free(stores))
        line(dst + " = " + one_call(rd, g, addr) + ");");
    else
        line("if (!" + fast_head(rd, g, addr) + ", " + dst + ")) " +
             slow_half(dst + " = " + slow_call(bits, false, stores) + addr + ");"));
    member_written(g, dst);
}

std::string Writer::load_tmp(int bits, const std::string& addr) {
    const std::string v = tmp("v");
    line("u32 " + v + ";");
    load(bits, addr, v);
    return v;
}

void Writer::store(int bits, const std::string& addr, const std::string& value) {
    uses_fast_ = true;
    const std::string wr = "wr" + width(bits);
    const Member* g = member(addr);
    const Fields stores = slow_stores(g);
    if (slow_free(stores))
        line(one_call(wr, g, addr) + ", " + value + ");");
    else
        line("if (!" + fast_head(wr, g, addr) + ", " + value + ")) " +
             slow_half(slow_call(bits, true, stores) + addr + ", " + value + ");"));
    member_written(g);
}

std::string Writer::load_float(const std::string& addr) {
    uses_fast_ = true;
    const Member* g = member(addr);
    const Fields stores = slow_stores(g);
    if (slow_free(stores)) {
        member_written(g);
        return one_call("rdf32", g, addr) + ")";
    }
    const std::string v = tmp("v");
    line("float " + v + ";");
    line("if (!" + fast_head("rd32", g, addr) + ", " + v + ")) " +
         slow_half(v + " = f32(" + slow_call(32, false, stores) + addr + "));"));
    member_written(g);
    return v;
}

void Writer::store_float(const std::string& addr, const std::string& value) {
    uses_fast_ = true;
    const Member* g = member(addr);
    const Fields stores = slow_stores(g);
    if (slow_free(stores))
        line(one_call("wrf32", g, addr) + ", " + value + ");");
    else
        line("if (!" + fast_head("wr32", g, addr) + ", " + value + ")) " +
             slow_half(slow_call(32, true, stores) + addr + ", bits(" + value + "));"));
    member_written(g);
}

void Writer::load_pair(const std::string& addr, const std::string& hi, const std::string& lo) {
    uses_fast_ = true;
    if (dirty_.none()) {
        line("rd64(m, F, " + addr + ", " + hi + ", " + lo + ");");
        return;
    }
    line("if (!rd64f(F, " + addr + ", " + hi + ", " + lo + ")) { " + slow_flush() + "rd64s(m, " +
         addr + ", " + hi + ", " + lo + "); }");
}

void Writer::store_pair(const std::string& addr, const std::string& hi, const std::string& lo) {
    uses_fast_ = true;
    if (dirty_.none()) {
        line("wr64(m, F, " + addr + ", " + hi + ", " + lo + ");");
        return;
    }
    line("if (!wr64f(F, " + addr + ", " + hi + ", " + lo + ")) { " + slow_flush() + "wr64s(m, " +
         addr + ", " + hi + ", " + lo + "); }");
}

void Writer::alternatives(const std::vector<std::string>& conds, size_t arms,
                          const std::function<void(size_t)>& emit_arm) {
    const Fields before = dirty_;
    const PairState pairs_before = split_paths();
    PairState pairs_after{0xFF, 0xFF};
    Fields after;
    ++paths_;
    forget_sites();
    for (size_t i = 0; i < arms; ++i) {
        if (i == 0)
            line("if (" + conds[0] + ") {");
        else if (i + 1 < arms)
            line("} else if (" + conds[i] + ") {");
        else
            line("} else {");
        dirty_ = before;
        dv_ = pairs_before.dv;
        fv_ = pairs_before.fv;
        emit_arm(i);
        pairs_after = join_paths(pairs_after, split_paths());
        after |= dirty_;
    }
    --paths_;
    line("}");
    dirty_ = after;
    dv_ = pairs_after.dv;
    fv_ = pairs_after.fv;
}

// The reload gives the float locals and every double local the context's values: a pair
// whose double local held it still does, and it is in its float locals too.
void Writer::call_out(const std::string& call, bool always) {
    if (always && paths_ == 0) calling_.insert(block_now_);
    ++reloads_;
    forget_sites();
    line(flush_text() + call + "; " + kReload);
    if (always) {
        dirty_.reset();
        fv_ = 0xFF;
    }
}

// After a call out: every local, and the memory's fast-path state, which calls change.
std::string Writer::locals() {
    std::string ints, floats, reload = "cyc = c.cycles;";
    field_loads_.clear();
    if (uses_fast_) reload = "F = fast_of(m); " + reload;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!used_[i] || i == kCyc) continue;
        std::string& decl = is_fr(i) ? floats : ints;
        const std::string first = i == kPr && !pr_at_entry.empty() ? pr_at_entry : load_expr(i);
        decl += (decl.empty() ? "" : ", ") + field_local(i) +
                (loads_apart ? std::string() : " = " + first);
        reload += " " + field_local(i) + " = " + load_expr(i) + ";";
        field_loads_ += field_local(i) + " = " + first + "; ";
    }
    std::string doubles;
    for (int p = 0; p < 8; ++p) {
        if (!(dused_ >> p & 1)) continue;
        doubles += (doubles.empty() ? "" : ", ") + pair_local(p) +
                   (loads_apart ? std::string() : " = " + pair_load(p));
        reload += " " + pair_local(p) + " = " + pair_load(p) + ";";
        field_loads_ += pair_local(p) + " = " + pair_load(p) + "; ";
    }
    std::string out = "  u64 cyc = " + cycles_at_entry + ";\n";
    if (uses_fast_) out = "  Fast F = fast_of(m);\n" + out;
    if (!ints.empty()) out += "  u32 " + ints + ";\n";
    if (!floats.empty()) out += "  float " + floats + ";\n";
    if (!doubles.empty()) out += "  double " + doubles + ";\n";
    // One reload for the whole function, always inlined, so that the locals stay registers.
    if (reloads_ > 1)
        out += "  const auto RL = [&]() __attribute__((always_inline)) { " + reload + " };\n";
    reload_text_ = reloads_ > 1 ? "RL();" : reload;
    // A pair that some slow half stores from its double local is passed that way too, one
    // double for the pair; the site's mask says which of the two it stores from (a constant
    // there, so the tests fold), and the other form stays dead.
    const auto from_double = [&](int i) {
        return is_fr(i) && (spilled_double_ & pair_bit(i - kFr0));
    };
    const auto double_bit = [&](int i) {
        return mask_literal(u64(1) << (kFieldCount + (i - kFr0) / 2));
    };
    std::string params, stores, args, values;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!spilled_[i]) continue;
        const std::string v = "v" + std::to_string(i);
        const std::string bit = mask_literal(Fields().set(i));
        params += std::string(i == kCyc ? ", u64 " : ", u32 ") + v;
        values += ", " + v;
        if (from_double(i)) {
            const std::string w = "w" + std::to_string((i - kFr0) / 2);
            stores += "if (k & " + bit + ") " + field_ctx(i) + " = (k & " + double_bit(i) + ") ? " +
                      std::string((i - kFr0) & 1 ? "dlo(" : "dhi(") + w + ") : " + v + "; ";
            args += ", (k & (" + bit + " | " + double_bit(i) + ")) == " + bit + " ? " +
                    store_expr(i, 0) + " : 0u";
        } else {
            stores += "if (k & " + bit + ") " + field_ctx(i) + " = " + v + "; ";
            args += ", (k & " + bit + ") ? " + store_expr(i, 0) + " : 0u";
        }
    }
    for (int p = 0; p < 8; ++p) {
        if (!(spilled_double_ >> p & 1)) continue;
        const std::string bit = mask_literal(u64(1) << (kFieldCount + p));
        params += ", double w" + std::to_string(p);
        values += ", w" + std::to_string(p);
        args += ", (k & " + bit + ") ? " + pair_local(p) + " : 0.0";
    }
    // Where several slow halves share the stores, they are one call of a function that takes
    // the locals by value: a store per local at every slow half would be most of what the
    // compiler has to walk through when it looks for what a load or store may alias. Marked
    // cold, so that the paths which call it count as never taken when registers are shared out
    // (the units are built without hot/cold function splitting, which would move those paths
    // into a part whose local symbol the host's stack walk cannot name).
    // The accessors' cold halves store through it too: the slow half of an access costs a
    // call more, and the function's text holds its store list once.
    const bool shared = spills_ > 1;
    if (shared)  // (static: the accessors, which capture nothing, call it)
        out += "  static constexpr auto sp = [](Ctx& c, u64 k" + params +
               ") __attribute__((noinline, cold)) { " + stores + "};\n";
    if (shared && !spill_sites_.empty())
        out += "  const auto SP = [&](u64 k) __attribute__((always_inline)) { sp(c, k" + args +
               "); };\n";
    // The plain accesses' slow halves: with the stores shared, one cold call that stores and
    // accesses; else the stores in place (k is a constant at each site, so the tests fold).
    std::string inline_stores;
    for (int i = 0; i < kFieldCount; ++i)
        if (spilled_[i])
            inline_stores += "if (k & " + mask_literal(Fields().set(i)) + ") " + field_ctx(i) +
                             " = " +
                             (from_double(i) ? "((k & " + double_bit(i) + ") ? " + double_half(i) +
                                                   " : " + store_expr(i, 0) + ")"
                                             : store_expr(i, 0)) +
                             "; ";
    for (int kind = 0; kind < 6; ++kind) {
        if (!slow_kinds_[kind]) continue;
        const bool store = kind >= 3;
        const std::string b = std::to_string(8 << (kind % 3));
        const std::string name = (store ? "w" : "r") + b;
        const std::string upper = (store ? "W" : "R") + b;
        const std::string head = store ? "(u64 k, u32 a, u32 v)" : "(u64 k, u32 a)";
        const std::string accessor = store ? "wr" + b + "s(m, a, v)" : "rd" + b + "s(m, a)";
        const std::string access = (store ? "" : "return ") + accessor + "; ";
        // After the slow half the cycle count is taken from the context again, which then
        // holds it (the slow half stored it where it had changed, and changes no cycles), so
        // that it is not live across the call: the loops whose accesses have slow halves then
        // keep it in a register rather than in memory or one of the few a call keeps. Only the
        // cycles: each value taken again meets the kept one where the paths join, and the
        // fast-path state, the floating-point locals or the integer registers cost the compile
        // a fifteenth to two fifths more for under a percent of host instructions each.
        // (Either the shared stores' cold call, which accesses too, or the stores in place
        // and the accessor.)
        const std::string call =
            shared ? "s" + name + "(c, m, a" + (store ? ", v" : "") + ", k" + args + ")" : accessor;
        std::string body = shared ? "" : inline_stores;
        if (store)
            body += call + "; cyc = c.cycles; ";
        else
            body += "const u32 v = " + call + "; cyc = c.cycles; return v; ";
        if (shared)
            out += "  const auto s" + name + " = [](Ctx& c, Memory& m, u32 a" +
                   (store ? ", u32 v" : "") + ", u64 k" + params +
                   ") __attribute__((noinline, cold)) { sp(c, k" + values + "); " + access + "};\n";
        out += "  const auto S" + upper + " = [&]" + head + " __attribute__((always_inline)) { " +
               body + "};\n";
    }
    shared_spill_ = shared;
    return out;
}

std::string Writer::spill_text(u64 mask) const {
    if (shared_spill_) return "SP(" + mask_literal(mask) + "); ";
    std::string s;
    for (int i = 0; i < kFieldCount; ++i)
        if (mask >> i & 1) s += field_ctx(i) + " = " + store_expr(i, mask >> kFieldCount) + "; ";
    return s;
}

std::string Writer::finish() const {
    std::string out;
    out.reserve(body.size() + 64);
    for (size_t i = 0; i < body.size(); ++i) {
        const char ch = body[i];
        if (ch == kReload[0]) {
            out += reload_text_;
        } else if (ch == kSpill[0]) {
            const size_t end = body.find(kSpillEnd[0], i);
            out += spill_text(spill_sites_.at(std::stoul(body.substr(i + 1, end - i - 1))));
            i = end;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace vesta::recomp
