/*
 * Decodes a 16-bit word with one array read and a switch over its operand form. The first call
 * expands the mask/match rows of kTable into a map from word to row number. The row found there
 * supplies op and flag, and its form picks the bit fields that become n, m, imm and bank. Fields a
 * form lacks stay zero.
 */
#include "sh4/decoder.h"

namespace vesta::sh4 {

namespace {

// Every row's op is its own position + 1, so kTable[k - 1] is the row of Op(k).
constexpr bool rows_in_op_order() {
    for (int i = 0; i < static_cast<int>(kTable.size()); ++i) {
        if (static_cast<int>(kTable[i].op) != i + 1) return false;
    }
    return true;
}
static_assert(rows_in_op_order());

struct Lookup {
    // A byte is enough: kTable has 211 rows, so the largest stored value is 211.
    u8 row[0x10000];  // row index + 1, 0 when no row matches
};

// Built once, on the first decode; the row search runs once per word value.
const Lookup& lookup() {
    // Initialisation of a local static is thread-safe, so concurrent first decodes share one
    // finished table.
    static const Lookup table = [] {
        Lookup t{};
        for (u32 w = 0; w < 0x10000; ++w) {
            for (u32 i = 0; i < kTable.size(); ++i) {
                if ((w & kTable[i].mask) == kTable[i].match) {
                    t.row[w] = static_cast<u8>(i + 1);
                    break;
                }
            }
        }
        return t;
    }();
    return table;
}

constexpr u8 bits(u16 w, int hi, int lo) {
    return static_cast<u8>((w >> lo) & ((1u << (hi - lo + 1)) - 1));
}

}  // namespace

Instr decode(u16 word) {
    Instr in;
    in.raw = word;
    const u8 k = lookup().row[word];
    // An unmatched word keeps op Unknown, with raw still set.
    if (k == 0) return in;
    const Row& row = kTable[k - 1];
    in.op = row.op;
    in.flag = row.flag;
    switch (row.form) {
        case Form::None:
            break;
        case Form::N:
            in.n = bits(word, 11, 8);
            break;
        case Form::M:
            in.m = bits(word, 11, 8);
            break;
        case Form::NM:
            in.n = bits(word, 11, 8);
            in.m = bits(word, 7, 4);
            break;
        case Form::NMDisp4:
            in.n = bits(word, 11, 8);
            in.m = bits(word, 7, 4);
            in.imm = bits(word, 3, 0);
            break;
        case Form::MDisp4:
            in.m = bits(word, 7, 4);
            in.imm = bits(word, 3, 0);
            break;
        case Form::NImm8s:
            in.n = bits(word, 11, 8);
            in.imm = static_cast<i8>(word & 0xFF);
            break;
        case Form::NDisp8:
            in.n = bits(word, 11, 8);
            in.imm = word & 0xFF;
            break;
        case Form::Imm8s:
        case Form::Branch8:
            in.imm = static_cast<i8>(word & 0xFF);
            break;
        case Form::Imm8u:
            in.imm = word & 0xFF;
            break;
        case Form::Branch12:
            // Shifting bit 11 up to bit 31 and back copies the sign down: 0xAFFE gives 0xFFE, then
            // -2, a branch to itself in pcrel_target.
            in.imm = static_cast<i32>(static_cast<u32>(word & 0xFFF) << 20) >> 20;
            break;
        case Form::NBank:
            in.n = bits(word, 11, 8);
            // Bit 7 is a fixed 1 in the bank forms, so it is left out to keep bank within 0-7.
            in.bank = bits(word, 6, 4);
            break;
        case Form::MBank:
            in.m = bits(word, 11, 8);
            in.bank = bits(word, 6, 4);
            break;
        case Form::Fipr:
            // 0xF9ED holds vector numbers 2 and 1, giving n = 8 and m = 4.
            in.n = static_cast<u8>(bits(word, 11, 10) * 4);
            in.m = static_cast<u8>(bits(word, 9, 8) * 4);
            break;
        case Form::Ftrv:
            in.n = static_cast<u8>(bits(word, 11, 10) * 4);
            break;
    }
    return in;
}

}  // namespace vesta::sh4
