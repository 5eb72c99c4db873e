#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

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
        default:
            return "sr";
    }
}

std::string field_ctx(int field) {
    if (field < kFr0) return "c.r[" + std::to_string(field) + "]";
    if (field < kT) return "c.fr[" + std::to_string(field - kFr0) + "]";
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
    body += "    ";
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
    if (!s.empty()) line(s);
    dirty_.reset();
}

// After a call out: every local, and the memory's fast-path fields, which only calls change.
std::string Writer::reload_text() const {
    std::string s =
        "mram = m.ram; rdm = fast_mask(m.ram); wrm = fast_mask(m.fast_writes); cyc = c.cycles; ";
    for (int i = 0; i < kFieldCount; ++i)
        if (used_[i]) s += field_local(i) + " = " + load_expr(i) + "; ";
    return s;
}

// The fast-path tests mirror vesta::Memory's inline accessors (the unit's prologue defines
// them): the slow call is split out so the context is right when the memory map runs.
std::string Writer::load(int bits, const std::string& addr) {
    const std::string b = std::to_string(bits);
    const std::string a = tmp("a"), v = tmp("v");
    line("const u32 " + a + " = " + addr + "; u32 " + v + ";");
    line("if (__builtin_expect(fast" + b + "(rdm, " + a + "), 1)) " + v + " = ld" + b + "(mram, " +
         a + "); else { " + flush_text() + v + " = m.read" + b + "_slow(" + a + "); " + kReload +
         " }");
    return v;
}

void Writer::store(int bits, const std::string& addr, const std::string& value) {
    const std::string b = std::to_string(bits);
    const std::string a = tmp("a"), v = tmp("v");
    line("{ const u32 " + a + " = " + addr + "; const u32 " + v + " = " + value + ";");
    std::string slow = "{ " + flush_text() + "m.write" + b + "_slow(" + a + ", u" + b + "(" + v +
                       ")); " + kReload + " }";
    if (bits == 32)
        slow = "if (sq32(m, " + a + ")) m.sq[(" + a + " >> 2) & 15u] = " + v + "; else " + slow;
    line("  if (__builtin_expect(fast" + b + "(wrm, " + a + "), 1)) st" + b + "(mram, " + a + ", " +
         v + "); else " + slow + " }");
}

void Writer::call_out(const std::string& call) {
    line(flush_text() + call + "; " + kReload);
}

std::string Writer::call_value(const std::string& expr) {
    const std::string v = tmp("v");
    line(flush_text() + "const u32 " + v + " = " + expr + "; " + kReload);
    return v;
}

std::string Writer::finish() const {
    std::string ints, floats;
    for (int i = 0; i < kFieldCount; ++i) {
        if (!used_[i]) continue;
        std::string& decl = is_fr(i) ? floats : ints;
        decl += (decl.empty() ? "" : ", ") + field_local(i) + " = " + load_expr(i);
    }
    std::string out =
        "    u8* mram = m.ram;\n    u64 rdm = fast_mask(m.ram), wrm = fast_mask(m.fast_writes);\n"
        "    u64 cyc = c.cycles;\n";
    if (!ints.empty()) out += "    u32 " + ints + ";\n";
    if (!floats.empty()) out += "    float " + floats + ";\n";
    const std::string reload = reload_text();
    out.reserve(body.size() * 2);
    for (char ch : body) {
        if (ch == kReload[0])
            out += reload;
        else
            out += ch;
    }
    return out;
}

}  // namespace vesta::recomp
