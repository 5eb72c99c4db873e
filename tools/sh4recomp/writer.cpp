#include "tools/sh4recomp/writer.h"

#include <cstdio>

namespace vesta::recomp {

std::string hex_literal(u32 v) {
    return "0x" + digits8(v) + "u";
}

std::string mask_literal(const std::bitset<kFieldCount>& fields) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(fields.to_ullong()));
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

std::string Writer::use(int field) {
    used_.set(field);
    return field_local(field);
}

std::string Writer::def(int field) {
    used_.set(field);
    dirty_.set(field);
    return field_local(field);
}

void Writer::line(const std::string& text) {
    body += "  ";
    body += text;
    body += '\n';
}

std::string Writer::tmp(const char* stem) {
    return stem + std::to_string(++tmp_count_);
}

// FR locals are floats (arithmetic needs no moves between register files); the context
// keeps bit patterns, and the conversions between the two are bit-exact copies.
namespace {
bool is_fr(int field) {
    return field >= kFr0 && field < kT;
}
std::string load_expr(int field) {
    return is_fr(field) ? "f32(" + field_ctx(field) + ")" : field_ctx(field);
}
std::string store_expr(int field) {
    return is_fr(field) ? "bits(" + field_local(field) + ")" : field_local(field);
}
}  // namespace

std::string Writer::flush_text() const {
    std::string s;
    for (int i = 0; i < kFieldCount; ++i)
        if (dirty_[i]) s += field_ctx(i) + " = " + store_expr(i) + "; ";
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
    spilled_ |= dirty_;
    ++spills_;
    spill_sites_.push_back(dirty_);
    std::string marker = kSpill;
    marker += std::to_string(spill_sites_.size() - 1);
    marker += kSpillEnd;
    return marker;
}

// A plain access's slow half, stores and accessor in one: SR32(k, a) returns the loaded value,
// SW32(k, a, v) stores, k being the mask of the locals changed here. One call at each slow
// half instead of one for the stores and another for the accessor.
std::string Writer::slow_call(int bits, bool store) {
    spilled_ |= dirty_;
    ++spills_;
    slow_kinds_.set((bits == 8 ? 0 : bits == 16 ? 1 : 2) + (store ? 3 : 0));
    return std::string(store ? "SW" : "SR") + std::to_string(bits) + "(" + mask_literal(dirty_) +
           ", ";
}

void Writer::goto_block(u32 target) {
    line("goto L_" + digits8(target) + ";");
    exits_[target] |= dirty_;
}

// A fast half that fails gives way to the slow half, which finds the changed locals stored
// first; the path that every access takes stores nothing.
namespace {
std::string width(int bits) {
    return std::to_string(bits);
}
}  // namespace

void Writer::load(int bits, const std::string& addr, const std::string& dst) {
    uses_fast_ = true;
    const std::string b = width(bits);
    if (dirty_.none() && slow_before.empty()) {
        line(dst + " = rd" + b + "(m, F, " + addr + ");");
        return;
    }
    line("if (!rd" + b + "f(F, " + addr + ", " + dst + ")) { " + slow_before + dst + " = " +
         slow_call(bits, false) + addr + "); " + slow_after + "}");
}

std::string Writer::load_tmp(int bits, const std::string& addr) {
    const std::string v = tmp("v");
    line("u32 " + v + ";");
    load(bits, addr, v);
    return v;
}

std::string Writer::load_value(int bits, const std::string& addr) {
    if (dirty_.any() || !slow_before.empty()) return load_tmp(bits, addr);
    uses_fast_ = true;
    return "rd" + width(bits) + "(m, F, " + addr + ")";
}

void Writer::store(int bits, const std::string& addr, const std::string& value) {
    uses_fast_ = true;
    const std::string b = width(bits);
    if (dirty_.none() && slow_before.empty()) {
        line("wr" + b + "(m, F, " + addr + ", " + value + ");");
        return;
    }
    line("if (!wr" + b + "f(F, " + addr + ", " + value + ")) { " + slow_before +
         slow_call(bits, true) + addr + ", " + value + "); " + slow_after + "}");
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
    Fields after;
    for (size_t i = 0; i < arms; ++i) {
        if (i == 0)
            line("if (" + conds[0] + ") {");
        else if (i + 1 < arms)
            line("} else if (" + conds[i] + ") {");
        else
            line("} else {");
        dirty_ = before;
        emit_arm(i);
        after |= dirty_;
    }
    line("}");
    dirty_ = after;
}

void Writer::call_out(const std::string& call, bool always) {
    ++reloads_;
    line(flush_text() + call + "; " + kReload);
    if (always) dirty_.reset();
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
    std::string out = "  u64 cyc = " + cycles_at_entry + ";\n";
    if (uses_fast_) out = "  Fast F = fast_of(m);\n" + out;
    if (!ints.empty()) out += "  u32 " + ints + ";\n";
    if (!floats.empty()) out += "  float " + floats + ";\n";
    // One reload for the whole function, always inlined, so that the locals stay registers.
    if (reloads_ > 1)
        out += "  const auto RL = [&]() __attribute__((always_inline)) { " + reload + " };\n";
    reload_text_ = reloads_ > 1 ? "RL();" : reload;
    std::string params, stores, args;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!spilled_[i]) continue;
        const std::string v = "v" + std::to_string(i);
        const std::string bit = "(k & " + mask_literal(Fields().set(i)) + ")";
        params += std::string(i == kCyc ? ", u64 " : ", u32 ") + v;
        stores += "if " + bit + " " + field_ctx(i) + " = " + v + "; ";
        args += ", " + bit + " ? " + store_expr(i) + " : 0u";
    }
    // Where several slow halves share the stores, they are one call of a function that takes
    // the locals by value: a store per local at every slow half would be most of what the
    // compiler has to walk through when it looks for what a load or store may alias. Marked
    // cold, so that the paths which call it count as never taken when registers are shared out
    // (the units are built without hot/cold function splitting, which would move those paths
    // into a part whose local symbol the host's stack walk cannot name).
    const bool shared = spills_ > 1;
    if (shared && !spill_sites_.empty()) {
        out += "  const auto sp = [](Ctx& c, u64 k" + params +
               ") __attribute__((noinline, cold)) { " + stores + "};\n";
        out += "  const auto SP = [&](u64 k) __attribute__((always_inline)) { sp(c, k" + args +
               "); };\n";
    }
    // The plain accesses' slow halves: with the stores shared, one cold call that stores and
    // accesses; else the stores in place (k is a constant at each site, so the tests fold).
    std::string inline_stores;
    for (int i = 0; i < kFieldCount; ++i)
        if (spilled_[i])
            inline_stores += "if (k & " + mask_literal(Fields().set(i)) + ") " + field_ctx(i) +
                             " = " + store_expr(i) + "; ";
    for (int kind = 0; kind < 6; ++kind) {
        if (!slow_kinds_[kind]) continue;
        const bool store = kind >= 3;
        const std::string b = std::to_string(8 << (kind % 3));
        const std::string name = (store ? "w" : "r") + b;
        const std::string upper = (store ? "W" : "R") + b;
        const std::string head = store ? "(u64 k, u32 a, u32 v)" : "(u64 k, u32 a)";
        const std::string access =
            store ? "wr" + b + "s(m, a, v); " : "return rd" + b + "s(m, a); ";
        if (shared) {
            out += "  const auto s" + name + " = [](Ctx& c, Memory& m, u32 a" +
                   (store ? ", u32 v" : "") + ", u64 k" + params +
                   ") __attribute__((noinline, cold)) { " + stores + access + "};\n";
            out += "  const auto S" + upper + " = [&]" + head +
                   " __attribute__((always_inline)) { " + (store ? "" : "return ") + "s" + name +
                   "(c, m, a" + (store ? ", v" : "") + ", k" + args + "); };\n";
        } else {
            out += "  const auto S" + upper + " = [&]" + head +
                   " __attribute__((always_inline)) { " + inline_stores + access + "};\n";
        }
    }
    shared_spill_ = shared;
    return out;
}

std::string Writer::spill_text(const Fields& changed) const {
    if (shared_spill_) return "SP(" + mask_literal(changed) + "); ";
    std::string s;
    for (int i = 0; i < kFieldCount; ++i)
        if (changed[i]) s += field_ctx(i) + " = " + store_expr(i) + "; ";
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
