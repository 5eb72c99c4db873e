/*
 * Checks the decoder in two ways: by sweeping all 65536 instruction words against the row table,
 * and by comparing chosen words with expected values written by hand. The sweeps show that rows do
 * not overlap, that decode agrees with the table, and that the decoded fields can be put back
 * together into the original word. The hand-written cases pin what a round trip cannot show, such
 * as sign, scaling and branch targets. The tests share only constant tables, so they can run in
 * any order.
 */
#include "sh4/decoder.h"

#include <gtest/gtest.h>

#include <set>

namespace vesta::sh4 {
namespace {

// The encoding bits that a form's operand fields occupy, rebuilt from the decoded fields.
u16 operand_bits(const Instr& in, Form form) {
    // A negative immediate becomes a u32 with its high bits set, so the signed forms below must
    // mask it to the field width before it is merged.
    const auto n = static_cast<u32>(in.n), m = static_cast<u32>(in.m);
    const auto imm = static_cast<u32>(in.imm), bank = static_cast<u32>(in.bank);
    switch (form) {
        case Form::None:
            return 0;
        case Form::N:
            return static_cast<u16>(n << 8);
        case Form::M:
            return static_cast<u16>(m << 8);
        case Form::NM:
            return static_cast<u16>(n << 8 | m << 4);
        case Form::NMDisp4:
            // The displacement goes in unmasked: a value above 15 would spill into the m field and
            // could make the rebuilt word differ.
            return static_cast<u16>(n << 8 | m << 4 | imm);
        case Form::MDisp4:
            return static_cast<u16>(m << 4 | imm);
        case Form::NImm8s:
        case Form::NDisp8:
            return static_cast<u16>(n << 8 | (imm & 0xFF));
        case Form::Imm8s:
        case Form::Imm8u:
        case Form::Branch8:
            return static_cast<u16>(imm & 0xFF);
        case Form::Branch12:
            // For 0xA800 the immediate is -2048, or 0xFFFFF800 as u32, and the mask brings back
            // the field 0x800.
            return static_cast<u16>(imm & 0xFFF);
        case Form::NBank:
            // Only the bank number is placed here; bit 7 belongs to the row's match. For 0x05F2, n
            // = 5 and bank = 7 give 0x570.
            return static_cast<u16>(n << 8 | bank << 4);
        case Form::MBank:
            return static_cast<u16>(m << 8 | bank << 4);
        case Form::Fipr:
            // The decoded n and m are register numbers in steps of four, while the word holds
            // two-bit vector numbers. For 0xFEED, n = 12 and m = 8 give 3 << 10 | 2 << 8 = 0xE00.
            return static_cast<u16>((n / 4) << 10 | (m / 4) << 8);
        case Form::Ftrv:
            return static_cast<u16>((n / 4) << 10);
    }
    // Reached only by a form without a case above. OR-ed with any match it stays 0xFFFF, a word
    // expected to be Unknown, so the rebuild check fails for every word of such a form.
    return 0xFFFF;
}

TEST(Decoder, EveryWordMatchesAtMostOneRowAndUnmatchedCountIsExact) {
    int unmatched = 0;
    // The counter is wider than the word, since a u16 would wrap to 0 after 0xFFFF and the loop
    // would never end.
    for (u32 w = 0; w < 0x10000; ++w) {
        int hits = 0;
        for (const Row& row : kTable) hits += (w & row.mask) == row.match;
        ASSERT_LE(hits, 1) << std::hex << "word 0x" << w;
        unmatched += hits == 0;
        const Instr in = decode(static_cast<u16>(w));
        EXPECT_EQ(in.raw, w);
        EXPECT_EQ(in.op == Op::Unknown, hits == 0) << std::hex << "word 0x" << w;
    }
    // Pins the table's total coverage: a mask that is too wide or too narrow changes this count
    // even when no two rows collide.
    EXPECT_EQ(unmatched, 6503);
}

// The decoded fields account for exactly the bits that the row leaves open: nothing lost,
// nothing invented, and ranges as the form says (signed where it must be).
TEST(Decoder, FieldsRebuildTheWord) {
    for (u32 w = 0; w < 0x10000; ++w) {
        const Instr in = decode(static_cast<u16>(w));
        if (in.op == Op::Unknown) {
            EXPECT_EQ(in.n | in.m | in.imm | in.bank | in.flag, 0) << std::hex << w;
            continue;
        }
        const Row& row = row_of(in.op);
        // Stops here on a mismatch, because the checks below would otherwise measure the fields
        // against another instruction's row.
        ASSERT_EQ(row.op, in.op);
        EXPECT_EQ(row.match | operand_bits(in, row.form), w) << std::hex << "word 0x" << w;
        EXPECT_EQ(in.flag, row.flag);
        // The masks in operand_bits hide a wrong sign extension: 255 and -1 both rebuild 0xFF.
        // Forms outside this list must therefore be checked for a non-negative immediate
        // separately.
        const bool is_signed = row.form == Form::NImm8s || row.form == Form::Imm8s ||
                               row.form == Form::Branch8 || row.form == Form::Branch12;
        if (!is_signed) {
            EXPECT_GE(in.imm, 0) << std::hex << w;
        }
    }
}

TEST(Decoder, RowsFollowOpNumbering) {
    ASSERT_EQ(kTable.size(), 211u);
    // The numbering starts at 1 and ends at 211, matching the row count. The checkpoints between
    // catch an op that moved while the total stayed the same.
    EXPECT_EQ(static_cast<int>(Op::MovI), 1);
    EXPECT_EQ(static_cast<int>(Op::Bf), 103);
    EXPECT_EQ(static_cast<int>(Op::Rte), 146);
    EXPECT_EQ(static_cast<int>(Op::Trapa), 172);
    EXPECT_EQ(static_cast<int>(Op::Fcnvds), 197);
    EXPECT_EQ(static_cast<int>(Op::StsLFpscr), 211);
    // Only the two SGR loads carry the flag.
    std::set<Op> flagged;
    for (const Row& row : kTable)
        if (row.flag) flagged.insert(row.op);
    EXPECT_EQ(flagged, (std::set<Op>{Op::LdcSgr, Op::LdcLSgr}));
}

struct Case {
    u16 word;
    Op op;
    // Fields the instruction does not use are expected to be 0. Immediates are unscaled, so 0xD001
    // expects 1 and not a byte offset of 4.
    int n, m, imm, bank;
};

TEST(Decoder, KnownWords) {
    const Case cases[] = {
        {0xE0FF, Op::MovI, 0, 0, -1, 0},
        {0x7001, Op::AddI, 0, 0, 1, 0},
        {0xAFFF, Op::Bra, 0, 0, -1, 0},
        {0xA800, Op::Bra, 0, 0, -2048, 0},
        {0xB7FF, Op::Bsr, 0, 0, 2047, 0},
        {0x8B80, Op::Bf, 0, 0, -128, 0},
        {0xD001, Op::MovLPc, 0, 0, 1, 0},
        {0x9AFF, Op::MovWPc, 10, 0, 255, 0},
        {0xC4FF, Op::MovBLoadGbr, 0, 0, 255, 0},
        {0x88FF, Op::CmpEqI, 0, 0, -1, 0},
        {0xC9FF, Op::AndI, 0, 0, 255, 0},
        {0x85FC, Op::MovWLoadDisp, 0, 15, 12, 0},
        {0x1E3F, Op::MovLStoreDisp, 14, 3, 15, 0},
        {0x5123, Op::MovLLoadDisp, 1, 2, 3, 0},
        {0x6123, Op::Mov, 1, 2, 0, 0},
        {0x0D23, Op::Braf, 0, 13, 0, 0},
        {0x4E2B, Op::Jmp, 0, 14, 0, 0},
        {0x4C0E, Op::LdcSr, 0, 12, 0, 0},
        {0x0302, Op::StcSr, 3, 0, 0, 0},
        {0xF1FD, Op::Ftrv, 0, 0, 0, 0},
        {0xFDFD, Op::Ftrv, 12, 0, 0, 0},
        {0xF3FD, Op::Fschg, 0, 0, 0, 0},
        {0xFBFD, Op::Frchg, 0, 0, 0, 0},
        {0xF1ED, Op::Fipr, 0, 4, 0, 0},
        {0xFEED, Op::Fipr, 12, 8, 0, 0},
        {0xF0FD, Op::Fsca, 0, 0, 0, 0},
        {0xF2FD, Op::Fsca, 2, 0, 0, 0},
        {0xF4BD, Op::Fcnvds, 4, 0, 0, 0},
        {0xFEAD, Op::Fcnvsd, 14, 0, 0, 0},
        {0xF25E, Op::Fmac, 2, 5, 0, 0},
        {0x0082, Op::StcBank, 0, 0, 0, 0},
        {0x05F2, Op::StcBank, 5, 0, 0, 7},
        {0x40F7, Op::LdcLBank, 0, 0, 0, 7},
        {0x43BE, Op::LdcBank, 0, 3, 0, 3},
        {0x403A, Op::LdcSgr, 0, 0, 0, 0},
        {0x4F36, Op::LdcLSgr, 0, 15, 0, 0},
        {0xC3FF, Op::Trapa, 0, 0, 255, 0},
        {0x0009, Op::Nop, 0, 0, 0, 0},
        {0xFFFF, Op::Unknown, 0, 0, 0, 0},
        {0x0000, Op::Unknown, 0, 0, 0, 0},
        {0xFFFD, Op::Unknown, 0, 0, 0, 0},
        {0xF1BD, Op::Unknown, 0, 0, 0, 0},  // FCNVDS with an odd DR field
        {0xF1AD, Op::Unknown, 0, 0, 0, 0},  // FCNVSD likewise
    };
    for (const Case& c : cases) {
        // Adds the word to each failure message in this iteration, as the checks below do not
        // print it themselves.
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        const Instr in = decode(c.word);
        EXPECT_EQ(in.op, c.op);
        EXPECT_EQ(in.raw, c.word);
        EXPECT_EQ(in.n, c.n);
        EXPECT_EQ(in.m, c.m);
        EXPECT_EQ(in.imm, c.imm);
        EXPECT_EQ(in.bank, c.bank);
    }
}

TEST(Decoder, FlagOnSgrLoads) {
    EXPECT_EQ(decode(0x4C3A).flag, 1);
    EXPECT_EQ(decode(0x4C36).flag, 1);
    EXPECT_EQ(decode(0x0C3A).flag, 0);  // STC SGR,Rn is a plain store
}

TEST(Decoder, PcRelativeTargets) {
    struct T {
        u16 word;
        // pc is the address of the instruction itself, and a target of 0 means that the
        // instruction has no pc-relative target.
        u32 pc, target;
    };
    // Branch targets are pc + 4 + 2 * imm: 0x8D80 has imm -128, so 0x8C010100 + 4 - 256 =
    // 0x8C010004. For mov.l and mova the pc is first rounded down to 4 and the displacement counts
    // in fours: 0xC7FF at 0x8C010002 gives 0x8C010000 + 4 + 1020 = 0x8C010400.
    const T cases[] = {
        {0xAFFF, 0x8C010000, 0x8C010002},  // bra .-2+4
        {0xAFFC, 0x8C010000, 0x8C00FFFC},
        {0xB001, 0x8C010000, 0x8C010006},  // bsr
        {0x8BFE, 0x8C010010, 0x8C010010},  // bf to itself
        {0x8F02, 0x8C010000, 0x8C010008},  // bf/s
        {0x8901, 0x8C010000, 0x8C010006},  // bt
        {0x8D80, 0x8C010100, 0x8C010004},  // bt/s, most negative
        {0xD001, 0x8C010002, 0x8C010008},  // mov.l: pc rounded down to 4
        {0xD001, 0x8C010000, 0x8C010008},
        {0x9001, 0x8C010002, 0x8C010008},  // mov.w: no rounding
        {0x9001, 0x8C010000, 0x8C010006},
        {0xC7FF, 0x8C010002, 0x8C010400},  // mova, largest displacement
        {0x0D23, 0x8C010000, 0},           // braf: target in a register
        {0x0D03, 0x8C010000, 0},           // bsrf
        {0x4E2B, 0x8C010000, 0},           // jmp
        {0xE0FF, 0x8C010000, 0},           // mov #imm
        {0xC4FF, 0x8C010000, 0},           // gbr-relative, not pc-relative
    };
    for (const T& c : cases) {
        EXPECT_EQ(pcrel_target(decode(c.word), c.pc), c.target)
            << std::hex << "word 0x" << c.word << " at 0x" << c.pc;
    }
}

TEST(Decoder, DelaySlotsAndControlFlow) {
    const std::set<Op> delayed{Op::BfS,  Op::BtS, Op::Bra, Op::Braf, Op::Bsr,
                               Op::Bsrf, Op::Jmp, Op::Jsr, Op::Rts,  Op::Rte};
    // Holds every delayed op plus Bf, Bt and Trapa, which change the flow without a delay slot.
    const std::set<Op> flow{Op::Bf,   Op::BfS, Op::Bt,  Op::BtS, Op::Bra, Op::Braf, Op::Bsr,
                            Op::Bsrf, Op::Jmp, Op::Jsr, Op::Rts, Op::Rte, Op::Trapa};
    // Runs past 211, the last row's number, so both predicates must also answer false for values
    // that name no row.
    for (int k = 0; k < 256; ++k) {
        const Op op = static_cast<Op>(k);
        EXPECT_EQ(has_delay_slot(op), delayed.count(op) == 1) << k;
        EXPECT_EQ(is_control_flow(op), flow.count(op) == 1) << k;
    }
}

}  // namespace
}  // namespace vesta::sh4
