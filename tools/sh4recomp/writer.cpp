#include "tools/sh4recomp/writer.h"

namespace vesta::recomp {

std::string field_local(int field) {
    if (field < kFr0) return "r" + std::to_string(field);
    if (field < kT) return "f" + std::to_string(field - kFr0);
    switch (field) {
        case kT: return "t";
        case kFpul: return "fpul";
        case kMach: return "mach";
        case kMacl: return "macl";
        case kPr: return "pr";
        case kGbr: return "gbr";
        case kFpscr: return "fpscr";
        default: return "sr";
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

std::string Writer::tmp(const char* stem) { return stem + std::to_string(++tmp_count_); }

std::string Writer::flush_text() const {
    std::string s;
    for (int i = 0; i < kFieldCount; ++i)
        if (dirty_[i]) s += field_ctx(i) + " = " + field_local(i) + "; ";
    return s;
}

void Writer::flush() {
    const std::string s = flush_text();
    if (!s.empty()) line(s);
    dirty_.reset();
}

std::string Writer::reload_text() const {
    std::string s;
    for (int i = 0; i < kFieldCount; ++i)
        if (used_[i]) s += field_local(i) + " = " + field_ctx(i) + "; ";
    return s;
}

// The fast-path tests mirror vesta::Memory's inline accessors (the unit's prologue defines
// them): the slow call is split out so the context is right when the memory map runs.
std::string Writer::load(int bits, const std::string& addr) {
    const std::string b = std::to_string(bits);
    const std::string a = tmp("a"), v = tmp("v");
    line("const u32 " + a + " = " + addr + "; u32 " + v + ";");
    line("if (rd" + b + "(m, " + a + ")) " + v + " = ld" + b + "(m, " + a + "); else { " +
         flush_text() + v + " = m.read" + b + "_slow(" + a + "); " + kReload + " }");
    return v;
}

void Writer::store(int bits, const std::string& addr, const std::string& value) {
    const std::string b = std::to_string(bits);
    const std::string a = tmp("a"), v = tmp("v");
    line("{ const u32 " + a + " = " + addr + "; const u32 " + v + " = " + value + ";");
    std::string slow = "{ " + flush_text() + "m.write" + b + "_slow(" + a + ", u" + b + "(" + v +
                       ")); " + kReload + " }";
    if (bits == 32) slow = "if (sq32(m, " + a + ")) m.sq[(" + a + " >> 2) & 15u] = " + v + "; else " + slow;
    line("  if (wr" + b + "(m, " + a + ")) st" + b + "(m, " + a + ", " + v + "); else " + slow + " }");
}

void Writer::call_out(const std::string& call) { line(flush_text() + call + "; " + kReload); }

std::string Writer::call_value(const std::string& expr) {
    const std::string v = tmp("v");
    line(flush_text() + "const u32 " + v + " = " + expr + "; " + kReload);
    return v;
}

std::string Writer::finish() const {
    std::string decl;
    for (int i = 0; i < kFieldCount; ++i)
        if (used_[i]) decl += (decl.empty() ? "u32 " : ", ") + field_local(i) + " = " + field_ctx(i);
    std::string out = decl.empty() ? "" : "    " + decl + ";\n";
    const std::string reload = reload_text();
    out.reserve(body.size() * 2);
    for (char ch : body) {
        if (ch == kReload[0]) out += reload;
        else out += ch;
    }
    return out;
}

}  // namespace vesta::recomp
