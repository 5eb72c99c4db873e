/*
 * Turns decoded instructions into assembler text from one constant table indexed by the numeric
 * value of Op. mnemonic returns a row's first string as it stands, while format also walks the
 * operand pattern and replaces each % code with a field of the instruction. The decoder's fields
 * are printed without checks against the operation, so a row and the decoder must agree on which
 * fields that form fills. No state is kept between calls, and only PC-relative operands depend on
 * the address passed in.
 */
#include "sh4/format.h"

#include <array>
#include <cstdio>

namespace vesta::sh4 {

namespace {

// Mnemonic and operand pattern of each Op. In the patterns, %n, %m and %b stand for the n, m
// and bank fields in decimal, %i for the signed immediate, %1, %2 and %4 for the displacement
// in bytes (imm times that scale) and %t for the PC-relative target in hex.
struct Text {
    // Both strings are literals, so the view that mnemonic returns stays valid for the whole run.
    const char* mnemonic;
    // Empty when there are no operands; format then adds no blank after the mnemonic.
    const char* operands;
};

// Rows must stand in the order of Op's enumerators, because nothing else links the two: a row put
// in the wrong place shifts the text of the operations after it. Too many rows fail to compile,
// but too few leave null pointers at the end of the array. A mnemonic recurs because each
// addressing form has its own row. Single-register rows differ in the field they print: jmp takes
// m and dt takes n.
constexpr std::array<Text, kOpCount> kText{{
    {".word", ""},
    {"mov", "#%i,r%n"},
    {"mov.w", "%t,r%n"},
    {"mov.l", "%t,r%n"},
    {"mov", "r%m,r%n"},
    {"mov.b", "r%m,@r%n"},
    {"mov.w", "r%m,@r%n"},
    {"mov.l", "r%m,@r%n"},
    {"mov.b", "@r%m,r%n"},
    {"mov.w", "@r%m,r%n"},
    {"mov.l", "@r%m,r%n"},
    {"mov.b", "r%m,@-r%n"},
    {"mov.w", "r%m,@-r%n"},
    {"mov.l", "r%m,@-r%n"},
    {"mov.b", "@r%m+,r%n"},
    {"mov.w", "@r%m+,r%n"},
    {"mov.l", "@r%m+,r%n"},
    {"mov.l", "r%m,@(%4,r%n)"},
    {"mov.l", "@(%4,r%m),r%n"},
    {"mov.b", "r0,@(%1,r%m)"},
    {"mov.w", "r0,@(%2,r%m)"},
    {"mov.b", "@(%1,r%m),r0"},
    {"mov.w", "@(%2,r%m),r0"},
    {"mov.b", "r%m,@(r0,r%n)"},
    {"mov.w", "r%m,@(r0,r%n)"},
    {"mov.l", "r%m,@(r0,r%n)"},
    {"mov.b", "@(r0,r%m),r%n"},
    {"mov.w", "@(r0,r%m),r%n"},
    {"mov.l", "@(r0,r%m),r%n"},
    {"mov.b", "r0,@(%1,gbr)"},
    {"mov.w", "r0,@(%2,gbr)"},
    {"mov.l", "r0,@(%4,gbr)"},
    {"mov.b", "@(%1,gbr),r0"},
    {"mov.w", "@(%2,gbr),r0"},
    {"mov.l", "@(%4,gbr),r0"},
    {"mova", "%t,r0"},
    {"movt", "r%n"},
    {"swap.b", "r%m,r%n"},
    {"swap.w", "r%m,r%n"},
    {"xtrct", "r%m,r%n"},
    {"add", "r%m,r%n"},
    {"add", "#%i,r%n"},
    {"addc", "r%m,r%n"},
    {"addv", "r%m,r%n"},
    {"cmp/eq", "#%i,r0"},
    {"cmp/eq", "r%m,r%n"},
    {"cmp/hs", "r%m,r%n"},
    {"cmp/ge", "r%m,r%n"},
    {"cmp/hi", "r%m,r%n"},
    {"cmp/gt", "r%m,r%n"},
    {"cmp/pz", "r%n"},
    {"cmp/pl", "r%n"},
    {"cmp/str", "r%m,r%n"},
    {"div1", "r%m,r%n"},
    {"div0s", "r%m,r%n"},
    {"div0u", ""},
    {"dmuls.l", "r%m,r%n"},
    {"dmulu.l", "r%m,r%n"},
    {"dt", "r%n"},
    {"exts.b", "r%m,r%n"},
    {"exts.w", "r%m,r%n"},
    {"extu.b", "r%m,r%n"},
    {"extu.w", "r%m,r%n"},
    {"mac.l", "@r%m+,@r%n+"},
    {"mac.w", "@r%m+,@r%n+"},
    {"mul.l", "r%m,r%n"},
    {"muls.w", "r%m,r%n"},
    {"mulu.w", "r%m,r%n"},
    {"neg", "r%m,r%n"},
    {"negc", "r%m,r%n"},
    {"sub", "r%m,r%n"},
    {"subc", "r%m,r%n"},
    {"subv", "r%m,r%n"},
    {"and", "r%m,r%n"},
    {"and", "#%i,r0"},
    {"and.b", "#%i,@(r0,gbr)"},
    {"not", "r%m,r%n"},
    {"or", "r%m,r%n"},
    {"or", "#%i,r0"},
    {"or.b", "#%i,@(r0,gbr)"},
    {"tas.b", "@r%n"},
    {"tst", "r%m,r%n"},
    {"tst", "#%i,r0"},
    {"tst.b", "#%i,@(r0,gbr)"},
    {"xor", "r%m,r%n"},
    {"xor", "#%i,r0"},
    {"xor.b", "#%i,@(r0,gbr)"},
    {"rotl", "r%n"},
    {"rotr", "r%n"},
    {"rotcl", "r%n"},
    {"rotcr", "r%n"},
    {"shad", "r%m,r%n"},
    {"shal", "r%n"},
    {"shar", "r%n"},
    {"shld", "r%m,r%n"},
    {"shll", "r%n"},
    {"shll2", "r%n"},
    {"shll8", "r%n"},
    {"shll16", "r%n"},
    {"shlr", "r%n"},
    {"shlr2", "r%n"},
    {"shlr8", "r%n"},
    {"shlr16", "r%n"},
    {"bf", "%t"},
    {"bf.s", "%t"},
    {"bt", "%t"},
    {"bt.s", "%t"},
    {"bra", "%t"},
    {"braf", "r%m"},
    {"bsr", "%t"},
    {"bsrf", "r%m"},
    {"jmp", "@r%m"},
    {"jsr", "@r%m"},
    {"rts", ""},
    {"clrmac", ""},
    {"clrs", ""},
    {"clrt", ""},
    {"ldc", "r%m,sr"},
    {"ldc", "r%m,gbr"},
    {"ldc", "r%m,vbr"},
    {"ldc", "r%m,ssr"},
    {"ldc", "r%m,spc"},
    {"ldc", "r%m,dbr"},
    {"ldc", "r%m,sgr"},
    {"ldc", "r%m,r%b_bank"},
    {"ldc.l", "@r%m+,sr"},
    {"ldc.l", "@r%m+,gbr"},
    {"ldc.l", "@r%m+,vbr"},
    {"ldc.l", "@r%m+,ssr"},
    {"ldc.l", "@r%m+,spc"},
    {"ldc.l", "@r%m+,dbr"},
    {"ldc.l", "@r%m+,sgr"},
    {"ldc.l", "@r%m+,r%b_bank"},
    {"lds", "r%m,mach"},
    {"lds", "r%m,macl"},
    {"lds", "r%m,pr"},
    {"lds.l", "@r%m+,mach"},
    {"lds.l", "@r%m+,macl"},
    {"lds.l", "@r%m+,pr"},
    {"ldtlb", ""},
    {"movca.l", "r0,@r%n"},
    {"nop", ""},
    {"ocbi", "@r%n"},
    {"ocbp", "@r%n"},
    {"ocbwb", "@r%n"},
    {"pref", "@r%n"},
    {"rte", ""},
    {"sets", ""},
    {"sett", ""},
    {"sleep", ""},
    {"stc", "sr,r%n"},
    {"stc", "gbr,r%n"},
    {"stc", "vbr,r%n"},
    {"stc", "ssr,r%n"},
    {"stc", "spc,r%n"},
    {"stc", "sgr,r%n"},
    {"stc", "dbr,r%n"},
    {"stc", "r%b_bank,r%n"},
    {"stc.l", "sr,@-r%n"},
    {"stc.l", "gbr,@-r%n"},
    {"stc.l", "vbr,@-r%n"},
    {"stc.l", "ssr,@-r%n"},
    {"stc.l", "spc,@-r%n"},
    {"stc.l", "sgr,@-r%n"},
    {"stc.l", "dbr,@-r%n"},
    {"stc.l", "r%b_bank,@-r%n"},
    {"sts", "mach,r%n"},
    {"sts", "macl,r%n"},
    {"sts", "pr,r%n"},
    {"sts.l", "mach,@-r%n"},
    {"sts.l", "macl,@-r%n"},
    {"sts.l", "pr,@-r%n"},
    {"trapa", "#%i"},
    {"fldi0", "fr%n"},
    {"fldi1", "fr%n"},
    {"fmov", "fr%m,fr%n"},
    {"fmov", "@r%m,fr%n"},
    {"fmov", "fr%m,@r%n"},
    {"fmov", "@r%m+,fr%n"},
    {"fmov", "fr%m,@-r%n"},
    {"fmov", "@(r0,r%m),fr%n"},
    {"fmov", "fr%m,@(r0,r%n)"},
    {"flds", "fr%n,fpul"},
    {"fsts", "fpul,fr%n"},
    {"fabs", "fr%n"},
    {"fneg", "fr%n"},
    {"fadd", "fr%m,fr%n"},
    {"fsub", "fr%m,fr%n"},
    {"fmul", "fr%m,fr%n"},
    {"fdiv", "fr%m,fr%n"},
    {"fmac", "fr0,fr%m,fr%n"},
    {"fcmp/eq", "fr%m,fr%n"},
    {"fcmp/gt", "fr%m,fr%n"},
    {"float", "fpul,fr%n"},
    {"ftrc", "fr%n,fpul"},
    {"fsqrt", "fr%n"},
    {"fsrra", "fr%n"},
    {"fcnvds", "dr%n,fpul"},
    {"fcnvsd", "fpul,dr%n"},
    {"fipr", "fv%m,fv%n"},
    {"ftrv", "xmtrx,fv%n"},
    {"fsca", "fpul,dr%n"},
    {"fschg", ""},
    {"frchg", ""},
    {"lds", "r%m,fpul"},
    {"lds", "r%m,fpscr"},
    {"lds.l", "@r%m+,fpul"},
    {"lds.l", "@r%m+,fpscr"},
    {"sts", "fpul,r%n"},
    {"sts", "fpscr,r%n"},
    {"sts.l", "fpul,@-r%n"},
    {"sts.l", "fpscr,@-r%n"},
}};

// Prints without leading zeros. The longest result, such as 0x8c010008, needs 11 bytes with its
// terminator, so the buffer can't truncate it.
void append_hex(std::string& out, u32 x) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", x);
    out += buf;
}

}  // namespace

std::string_view mnemonic(Op op) {
    const int k = static_cast<int>(op);
    // The bound keeps a value past the last row from indexing outside the table.
    return k < kOpCount ? kText[k].mnemonic : "?";
}

// Builds the text in one pass over the pattern. With imm 2, m 4 and n 0, the row "mov.l" with
// "@(%4,r%m),r%n" gives "mov.l @(8,r4),r0".
std::string format(const Instr& instr, u32 pc) {
    const int k = static_cast<int>(instr.op);
    if (k >= kOpCount) return "?";
    // The row for Unknown has no operands, so the raw word has to be added here. It is padded to
    // four digits: 0x00ff prints as ".word 0x00ff".
    if (instr.op == Op::Unknown) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".word 0x%04x", instr.raw);
        return buf;
    }
    std::string out = kText[k].mnemonic;
    const char* p = kText[k].operands;
    if (*p == '\0') return out;
    out += ' ';
    for (; *p; ++p) {
        // Registers' prefixes, commas, brackets and suffixes such as "_bank" are plain pattern
        // text and are copied through.
        if (*p != '%') {
            out += *p;
            continue;
        }
        // Steps onto the code letter, and the loop's own increment then steps past it. Each % in
        // the table therefore needs a letter after it: a pattern ending in % would carry p beyond
        // the terminator. A letter without a case here prints nothing.
        switch (*++p) {
            case 'n':
                // Printed in decimal as stored, also after "dr" and "fv": n = 4 in "fv%n" gives
                // fv4, with no scaling by the vector's size.
                out += std::to_string(instr.n);
                break;
            case 'm':
                out += std::to_string(instr.m);
                break;
            case 'b':
                // Only the one letter is consumed, so "r%b_bank" with bank 5 becomes r5_bank.
                out += std::to_string(instr.bank);
                break;
            case 'i':
            // A byte displacement has scale 1, so it prints just like an immediate.
            case '1':
                out += std::to_string(instr.imm);
                break;
            case '2':
                // The immediate counts words here, and the text shows bytes: 3 prints as 6.
                out += std::to_string(instr.imm * 2);
                break;
            case '4':
                // Long words are scaled by 4, so 3 prints as 12.
                out += std::to_string(instr.imm * 4);
                break;
            case 't':
                // The only operand that uses pc, and the only one in hex. A wrong pc changes just
                // the rows with %t, that is the PC-relative loads, mova and the branches with a
                // displacement.
                append_hex(out, pcrel_target(instr, pc));
                break;
        }
    }
    return out;
}

}  // namespace vesta::sh4
