#include "tools/sh4recomp/writer.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace vesta::recomp {

using sh4::Instr;
using sh4::Op;

std::string hex_literal(u32 v) {
    return "0x" + digits8(v) + "u";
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
    defs_.set(field);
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

namespace {
std::string width(int bits) {
    return std::to_string(bits);
}
}  // namespace

// The cold half of an access stores every local the function's slow halves may find changed,
// through one always-inlined store list for the whole function: a local that is unchanged
// there holds what the context holds, so the extra stores change nothing.
std::string Writer::slow_flush() {
    if (dirty_.none()) return "";
    spilled_ |= dirty_;
    ++spills_;
    ++spill_sites_;
    return kSpill;
}

// A plain access's slow half, stores and accessor in one: SR32(a) returns the loaded value,
// SW32(a, v) stores. One call at each slow half instead of the stores' and the accessor's.
std::string Writer::slow_call(int bits, bool store) {
    spilled_ |= dirty_;
    ++spills_;
    const int kind = (bits == 8 ? 0 : bits == 16 ? 1 : 2) + (store ? 3 : 0);
    slow_kinds_.set(kind);
    return std::string(store ? "SW" : "SR") + width(bits);
}

void Writer::goto_block(u32 target) {
    line("goto L_" + digits8(target) + ";");
    exits_[target] |= dirty_;
}

// A fast half that fails gives way to the slow half, which finds the changed locals stored
// first; the path that every access takes stores nothing.

void Writer::load(int bits, const std::string& addr, const std::string& dst) {
    uses_fast_ = true;
    const std::string b = width(bits);
    std::string ptr, at;
    const bool spanned = span_site(bits, false, ptr, at);
    std::string plain;
    if (dirty_.none())
        plain = dst + " = rd" + b + "(m, F, " + addr + ");";
    else
        plain = "if (!rd" + b + "f(F, " + addr + ", " + dst + ")) { " + dst + " = " +
                slow_call(bits, false) + "(" + addr + "); }";
    if (spanned)
        line("if (" + ptr + ") { " + dst + " = hrd" + b + "(" + at + "); } else { " + plain + " }");
    else
        line(plain);
}

std::string Writer::load_tmp(int bits, const std::string& addr) {
    const std::string v = tmp("v");
    line("u32 " + v + ";");
    load(bits, addr, v);
    return v;
}

std::string Writer::load_value(int bits, const std::string& addr) {
    if (dirty_.any()) return load_tmp(bits, addr);
    uses_fast_ = true;
    return "rd" + width(bits) + "(m, F, " + addr + ")";
}

void Writer::store(int bits, const std::string& addr, const std::string& value) {
    uses_fast_ = true;
    const std::string b = width(bits);
    std::string ptr, at;
    const bool spanned = span_site(bits, true, ptr, at);
    std::string plain;
    if (dirty_.none())
        plain = "wr" + b + "(m, F, " + addr + ", " + value + ");";
    else
        plain = "if (!wr" + b + "f(F, " + addr + ", " + value + ")) { " + slow_call(bits, true) +
                "(" + addr + ", " + value + "); }";
    if (spanned)
        line("if (" + ptr + ") { hwr" + b + "(" + at + ", " + value + "); } else { " + plain +
             " }");
    else
        line(plain);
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
    Rel rel_before[16];
    std::copy(std::begin(rel_), std::end(rel_), rel_before);
    const bool live_before = spans_live_;
    Fields after;
    bool arm_forgot = false;
    for (size_t i = 0; i < arms; ++i) {
        if (i == 0)
            line("if (" + conds[0] + ") {");
        else if (i + 1 < arms)
            line("} else if (" + conds[i] + ") {");
        else
            line("} else {");
        dirty_ = before;
        if (i > 0) {
            std::copy(std::begin(rel_before), std::end(rel_before), rel_);
            spans_live_ = live_before;
        }
        emit_arm(i);
        after |= dirty_;
        if (!spans_live_) arm_forgot = true;
    }
    line("}");
    dirty_ = after;
    // The arms are the same instructions in other forms: what one did to the registers'
    // relations the others did too, unless one called out.
    if (arm_forgot) forget_spans();
}

void Writer::call_out(const std::string& call, bool always) {
    forget_spans();
    ++reloads_;
    line(flush_text() + call + "; " + kReload);
    if (always) dirty_.reset();
}

// After a call out: every local, and the memory's fast-path state, which calls change.
std::string Writer::locals() {
    std::string ints, floats, reload = "cyc = c.cycles;";
    if (uses_fast_) reload = "F = fast_of(m); " + reload;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!used_[i] || i == kCyc) continue;
        std::string& decl = is_fr(i) ? floats : ints;
        decl += (decl.empty() ? "" : ", ") + field_local(i) + " = " + load_expr(i);
        reload += " " + field_local(i) + " = " + load_expr(i) + ";";
    }
    std::string out =
        uses_fast_ ? "  Fast F = fast_of(m);\n  u64 cyc = c.cycles;\n" : "  u64 cyc = c.cycles;\n";
    if (!ints.empty()) out += "  u32 " + ints + ";\n";
    if (!floats.empty()) out += "  float " + floats + ";\n";
    // One reload for the whole function, always inlined, so that the locals stay registers.
    if (reloads_ > 1)
        out += "  const auto RL = [&]() __attribute__((always_inline)) { " + reload + " };\n";
    reload_text_ = reloads_ > 1 ? "RL();" : reload;
    std::string spill, params, stores, args;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!spilled_[i]) continue;
        spill += field_ctx(i) + " = " + store_expr(i) + "; ";
        const std::string v = "v" + std::to_string(i);
        params += std::string(i == kCyc ? ", u64 " : ", u32 ") + v;
        stores += field_ctx(i) + " = " + v + "; ";
        args += ", " + store_expr(i);
    }
    // Where several slow halves share the stores, they are one call of a function that takes
    // the locals by value: a store per local at every slow half would be most of what the
    // compiler has to walk through when it looks for what a load or store may alias. Marked
    // cold, so that the paths which call it count as never taken when registers are shared out
    // (the units are built without hot/cold function splitting, which would move those paths
    // into a part whose local symbol the host's stack walk cannot name).
    const bool shared = spills_ > 1;
    if (shared && spill_sites_ > 0) {
        out += "  const auto sp = [](Ctx& c" + params + ") __attribute__((noinline, cold)) { " +
               stores + "};\n";
        out += "  const auto SP = [&]() __attribute__((always_inline)) { sp(c" + args + "); };\n";
    }
    for (int kind = 0; kind < 6; ++kind) {
        if (!slow_kinds_[kind]) continue;
        const bool store = kind >= 3;
        const std::string b = width(8 << (kind % 3));
        const std::string name = (store ? "w" : "r") + b;
        const std::string head = store ? "(u32 a, u32 v)" : "(u32 a)";
        const std::string access =
            store ? "wr" + b + "s(m, a, v); " : "return rd" + b + "s(m, a); ";
        const std::string pass = store ? "a, v" : "a";
        if (shared) {
            out += "  const auto s" + name + " = [](Ctx& c, Memory& m, u32 a" +
                   (store ? ", u32 v" : "") + params + ") __attribute__((noinline, cold)) { " +
                   stores + access + "};\n";
            out += "  const auto S" + std::string(store ? "W" : "R") + b + " = [&]" + head +
                   " __attribute__((always_inline)) { " + (store ? "" : "return ") + "s" + name +
                   "(c, m, " + pass + args + "); };\n";
        } else {
            out += "  const auto S" + std::string(store ? "W" : "R") + b + " = [&]" + head +
                   " __attribute__((always_inline)) { " + spill + access + "};\n";
        }
    }
    spill_text_ = shared ? "SP(); " : spill;
    return out;
}

std::string Writer::finish() const {
    std::string out;
    out.reserve(body.size() + 64);
    for (char ch : body) {
        if (ch == kReload[0])
            out += reload_text_;
        else if (ch == kSpill[0])
            out += spill_text_;
        else
            out += ch;
    }
    return out;
}

// ---- one test for the accesses of a block at known offsets from one register ---------------

namespace {
// A plain access: the register its address is formed from, the displacement (after the
// predecrement of @-Rn) and the size. Other accesses never share a test.
struct Plain {
    int reg;
    i32 disp;
    int bytes;
    bool store;
};
bool plain_access(const Instr& in, Plain& p) {
    const int n = in.n, m = in.m;
    const i32 imm = in.imm;
    switch (in.op) {
        case Op::MovBStore:
            p = {n, 0, 1, true};
            return true;
        case Op::MovWStore:
            p = {n, 0, 2, true};
            return true;
        case Op::MovLStore:
            p = {n, 0, 4, true};
            return true;
        case Op::MovBLoad:
        case Op::MovBPostInc:
            p = {m, 0, 1, false};
            return true;
        case Op::MovWLoad:
        case Op::MovWPostInc:
            p = {m, 0, 2, false};
            return true;
        case Op::MovLLoad:
        case Op::MovLPostInc:
        case Op::LdsLPr:
            p = {m, 0, 4, false};
            return true;
        case Op::MovBPreDec:
            p = {n, -1, 1, true};
            return true;
        case Op::MovWPreDec:
            p = {n, -2, 2, true};
            return true;
        case Op::MovLPreDec:
        case Op::StsLPr:
            p = {n, -4, 4, true};
            return true;
        case Op::MovLStoreDisp:
            p = {n, imm * 4, 4, true};
            return true;
        case Op::MovLLoadDisp:
            p = {m, imm * 4, 4, false};
            return true;
        case Op::MovBStoreDisp:
            p = {m, imm, 1, true};
            return true;
        case Op::MovWStoreDisp:
            p = {m, imm * 2, 2, true};
            return true;
        case Op::MovBLoadDisp:
            p = {m, imm, 1, false};
            return true;
        case Op::MovWLoadDisp:
            p = {m, imm * 2, 2, false};
            return true;
        default:
            return false;
    }
}
// Spans longer than this get no shared test: the offsets it is for are a frame's or a
// structure's, and a long span would fail near a mirror's end where its accesses would not.
constexpr u32 kMaxSpan = 1024;
constexpr i32 kMaxOffset = 1 << 20;
}  // namespace

bool Writer::plain_op(Op op) {
    Instr in;
    in.op = op;
    Plain p{};
    return plain_access(in, p);
}

void Writer::instr(const Instr& in, u32 pc) {
    Plain p{};
    cur_access_ = nullptr;
    if (spans_live_ && plain_access(in, p) && rel_[p.reg].base >= 0) {
        cur_ = {pc, rel_[p.reg].base, rel_[p.reg].off + p.disp, p.bytes, p.store};
        cur_access_ = &cur_;
    }
    defs_.reset();
    instr_form(in, pc);
    cur_access_ = nullptr;
    // How the registers now relate to their block-start values.
    int kept = -1;
    const auto move = [&](int r, i32 by) {
        kept = r;
        if (rel_[r].base < 0) return;
        rel_[r].off += by;
        if (rel_[r].off > kMaxOffset || rel_[r].off < -kMaxOffset) rel_[r] = Rel{};
    };
    switch (in.op) {
        case Op::AddI:
            move(in.n, in.imm);
            break;
        case Op::Mov:
            rel_[in.n] = rel_[in.m];
            kept = in.n;
            break;
        case Op::MovBPreDec:
        case Op::MovWPreDec:
        case Op::MovLPreDec:
        case Op::StsLPr:
            if (plain_access(in, p)) move(in.n, -p.bytes);
            break;
        case Op::MovBPostInc:
        case Op::MovWPostInc:
        case Op::MovLPostInc:
            if (in.m != in.n && plain_access(in, p)) move(in.m, p.bytes);
            break;
        case Op::LdsLPr:
            move(in.m, 4);
            break;
        default:
            break;
    }
    for (int r = 0; r < 16; ++r)
        if (defs_[kR0 + r] && r != kept) rel_[r] = Rel{};
}

void Writer::forget_spans() {
    spans_live_ = false;
    for (Rel& r : rel_) r = Rel{};
}

bool Writer::span_site(int bits, bool store, std::string& ptr, std::string& at) {
    if (!cur_access_ || !spans_live_ || cur_access_->bytes * 8 != bits ||
        cur_access_->store != store)
        return false;
    const SpanAccess a = *cur_access_;
    cur_access_ = nullptr;  // an instruction's one access
    if (scanning_) {
        scanned_.push_back(a);
        return false;
    }
    const auto it = span_of_.find(a.pc);
    if (it == span_of_.end()) return false;
    const Span& s = spans_[it->second];
    if (s.base != a.base || a.off < s.lo || a.off - s.lo + a.bytes > static_cast<i32>(s.len))
        return false;
    ptr = s.ptr;
    at = a.off == s.lo ? ptr : ptr + " + " + std::to_string(a.off - s.lo);
    return true;
}

void Writer::plan_spans(const std::vector<SpanAccess>& accesses) {
    spans_.clear();
    span_of_.clear();
    for (int base = 0; base < 16; ++base) {
        std::set<u32> pcs;
        i32 lo = 0, hi = 0;
        bool loads = false, stores = false;
        for (const SpanAccess& a : accesses) {
            if (a.base != base) continue;
            if (pcs.empty() || a.off < lo) lo = a.off;
            if (pcs.empty() || a.off + a.bytes > hi) hi = a.off + a.bytes;
            pcs.insert(a.pc);
            (a.store ? stores : loads) = true;
        }
        if (pcs.size() < 2 || static_cast<u32>(hi - lo) > kMaxSpan) continue;
        for (u32 pc : pcs) span_of_[pc] = spans_.size();
        spans_.push_back({base, lo, static_cast<u32>(hi - lo), loads, stores, tmp("S")});
    }
}

void Writer::open_spans() {
    for (int r = 0; r < 16; ++r) rel_[r] = Rel{r, 0};
    spans_live_ = true;
    if (scanning_) return;
    for (const Span& s : spans_) {
        uses_fast_ = true;
        const std::string mask = s.loads && s.stores ? "F.rd & F.wr" : s.loads ? "F.rd" : "F.wr";
        std::string a = r(s.base);
        if (s.lo > 0) a += " + " + std::to_string(s.lo) + "u";
        if (s.lo < 0) a += " - " + std::to_string(-static_cast<i64>(s.lo)) + "u";
        line("u8* const " + s.ptr + " = span(F, " + mask + ", " + a + ", " + std::to_string(s.len) +
             "u);");
    }
}

void Writer::close_spans() {
    spans_.clear();
    span_of_.clear();
    forget_spans();
}

}  // namespace vesta::recomp
