/*
 * Checks the exact text format() gives for an instruction and the name mnemonic() gives for an
 * operation. The rows build each Instr directly, so no decoding takes part, and pair it with a
 * program counter and the expected string. The counter matters to the PC-relative rows; the others
 * pass 0.
 */
#include "sh4/format.h"

#include <gtest/gtest.h>

namespace vesta::sh4 {
namespace {

Instr make(Op op, int n, int m, int imm, int bank = 0) {
    Instr in;
    in.op = op;
    in.n = static_cast<u8>(n);
    in.m = static_cast<u8>(m);
    in.imm = imm;
    in.bank = static_cast<u8>(bank);
    return in;
}

TEST(Format, Cases) {
    struct Case {
        Instr in;
        u32 pc;
        const char* text;
    };
    // Prints from raw, a field make() does not set, so this one is filled in separately.
    Instr unknown;
    unknown.raw = 0xFFFF;
    // Immediates go in unscaled: mov.w with 12 prints 24, and bra with -4 at 0x8C010000 prints
    // 0x8C010000 + 4 - 8 = 0x8C00FFFC. For mov.l at 0x8C010002 the counter is first rounded down
    // to a multiple of 4.
    const Case cases[] = {
        {unknown, 0, ".word 0xffff"},
        {make(Op::Bra, 0, 0, -4), 0x8C010000, "bra 0x8c00fffc"},
        {make(Op::MovI, 3, 0, -1), 0, "mov #-1,r3"},
        {make(Op::MovLLoadDisp, 0, 4, 2), 0, "mov.l @(8,r4),r0"},
        {make(Op::LdcBank, 0, 0, 0, 3), 0, "ldc r0,r3_bank"},
        {make(Op::StcLBank, 2, 0, 0, 5), 0, "stc.l r5_bank,@-r2"},
        {make(Op::Fmac, 5, 2, 0), 0, "fmac fr0,fr2,fr5"},
        {make(Op::Rts, 0, 0, 0), 0, "rts"},
        {make(Op::MovWLoadDisp, 0, 15, 12), 0, "mov.w @(24,r15),r0"},
        {make(Op::MovLStoreGbr, 0, 0, 255), 0, "mov.l r0,@(1020,gbr)"},
        {make(Op::MovLPc, 1, 0, 1), 0x8C010002, "mov.l 0x8c010008,r1"},
        {make(Op::Mova, 0, 0, 0), 0x8C010002, "mova 0x8c010004,r0"},
        {make(Op::StcSgr, 7, 0, 0), 0, "stc sgr,r7"},
        {make(Op::StcDbr, 7, 0, 0), 0, "stc dbr,r7"},
        {make(Op::LdcLSgr, 0, 7, 0), 0, "ldc.l @r7+,sgr"},
        {make(Op::Fipr, 0, 4, 0), 0, "fipr fv4,fv0"},
        {make(Op::Ftrv, 12, 0, 0), 0, "ftrv xmtrx,fv12"},
        {make(Op::AndB, 0, 0, 255), 0, "and.b #255,@(r0,gbr)"},
        {make(static_cast<Op>(212), 0, 0, 0), 0, "?"},
        {make(static_cast<Op>(220), 0, 0, 0), 0, "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.in, c.pc), c.text);
}

TEST(Format, Mnemonics) {
    EXPECT_EQ(mnemonic(Op::Unknown), ".word");
    EXPECT_EQ(mnemonic(Op::BfS), "bf.s");
    EXPECT_EQ(mnemonic(Op::FmovStoreR0), "fmov");
    EXPECT_EQ(mnemonic(Op::StsLFpscr), "sts.l");
    EXPECT_EQ(mnemonic(static_cast<Op>(212)), "?");
    EXPECT_EQ(mnemonic(static_cast<Op>(255)), "?");
}

}  // namespace
}  // namespace vesta::sh4
