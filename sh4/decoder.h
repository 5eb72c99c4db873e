#pragma once
// SH-4 instruction forms and their decoding.
//
// One declarative table of forms (mask, match, op, operand form) drives everything that looks at
// instruction words: the decoder's 64 K lookup, the interpreter's dispatch, the disassembly text
// and the recompiler. Op numbers are fixed: dispatch tables and the mnemonic table are indexed by
// them. The FMOV forms stand for both transfer sizes (FPSCR.SZ picks at run time) and the FP
// arithmetic forms for both precisions (FPSCR.PR).
#include <array>

#include "sh4/types.h"

namespace vesta::sh4 {

enum class Op : u8 {
    Unknown = 0,    // no form matches: printed as ".word"
    MovI,           // MOV #imm,Rn
    MovWPc,         // MOV.W @(disp,PC),Rn
    MovLPc,         // MOV.L @(disp,PC),Rn
    Mov,            // MOV Rm,Rn
    MovBStore,      // MOV.B Rm,@Rn
    MovWStore,      // MOV.W Rm,@Rn
    MovLStore,      // MOV.L Rm,@Rn
    MovBLoad,       // MOV.B @Rm,Rn
    MovWLoad,       // MOV.W @Rm,Rn
    MovLLoad,       // MOV.L @Rm,Rn
    MovBPreDec,     // MOV.B Rm,@-Rn
    MovWPreDec,     // MOV.W Rm,@-Rn
    MovLPreDec,     // MOV.L Rm,@-Rn
    MovBPostInc,    // MOV.B @Rm+,Rn
    MovWPostInc,    // MOV.W @Rm+,Rn
    MovLPostInc,    // MOV.L @Rm+,Rn
    MovLStoreDisp,  // MOV.L Rm,@(disp,Rn)
    MovLLoadDisp,   // MOV.L @(disp,Rm),Rn
    MovBStoreDisp,  // MOV.B R0,@(disp,Rn)
    MovWStoreDisp,  // MOV.W R0,@(disp,Rn)
    MovBLoadDisp,   // MOV.B @(disp,Rm),R0
    MovWLoadDisp,   // MOV.W @(disp,Rm),R0
    MovBStoreR0,    // MOV.B Rm,@(R0,Rn)
    MovWStoreR0,    // MOV.W Rm,@(R0,Rn)
    MovLStoreR0,    // MOV.L Rm,@(R0,Rn)
    MovBLoadR0,     // MOV.B @(R0,Rm),Rn
    MovWLoadR0,     // MOV.W @(R0,Rm),Rn
    MovLLoadR0,     // MOV.L @(R0,Rm),Rn
    MovBStoreGbr,   // MOV.B R0,@(disp,GBR)
    MovWStoreGbr,   // MOV.W R0,@(disp,GBR)
    MovLStoreGbr,   // MOV.L R0,@(disp,GBR)
    MovBLoadGbr,    // MOV.B @(disp,GBR),R0
    MovWLoadGbr,    // MOV.W @(disp,GBR),R0
    MovLLoadGbr,    // MOV.L @(disp,GBR),R0
    Mova,           // MOVA @(disp,PC),R0
    Movt,           // MOVT Rn
    SwapB,          // SWAP.B Rm,Rn
    SwapW,          // SWAP.W Rm,Rn
    Xtrct,          // XTRCT Rm,Rn
    Add,            // ADD Rm,Rn
    AddI,           // ADD #imm,Rn
    Addc,           // ADDC Rm,Rn
    Addv,           // ADDV Rm,Rn
    CmpEqI,         // CMP/EQ #imm,R0
    CmpEq,          // CMP/EQ Rm,Rn
    CmpHs,          // CMP/HS Rm,Rn
    CmpGe,          // CMP/GE Rm,Rn
    CmpHi,          // CMP/HI Rm,Rn
    CmpGt,          // CMP/GT Rm,Rn
    CmpPz,          // CMP/PZ Rn
    CmpPl,          // CMP/PL Rn
    CmpStr,         // CMP/STR Rm,Rn
    Div1,           // DIV1 Rm,Rn
    Div0s,          // DIV0S Rm,Rn
    Div0u,          // DIV0U
    DmulsL,         // DMULS.L Rm,Rn
    DmuluL,         // DMULU.L Rm,Rn
    Dt,             // DT Rn
    ExtsB,          // EXTS.B Rm,Rn
    ExtsW,          // EXTS.W Rm,Rn
    ExtuB,          // EXTU.B Rm,Rn
    ExtuW,          // EXTU.W Rm,Rn
    MacL,           // MAC.L @Rm+,@Rn+
    MacW,           // MAC.W @Rm+,@Rn+
    MulL,           // MUL.L Rm,Rn
    MulsW,          // MULS.W Rm,Rn
    MuluW,          // MULU.W Rm,Rn
    Neg,            // NEG Rm,Rn
    Negc,           // NEGC Rm,Rn
    Sub,            // SUB Rm,Rn
    Subc,           // SUBC Rm,Rn
    Subv,           // SUBV Rm,Rn
    And,            // AND Rm,Rn
    AndI,           // AND #imm,R0
    AndB,           // AND.B #imm,@(R0,GBR)
    Not,            // NOT Rm,Rn
    Or,             // OR Rm,Rn
    OrI,            // OR #imm,R0
    OrB,            // OR.B #imm,@(R0,GBR)
    TasB,           // TAS.B @Rn
    Tst,            // TST Rm,Rn
    TstI,           // TST #imm,R0
    TstB,           // TST.B #imm,@(R0,GBR)
    Xor,            // XOR Rm,Rn
    XorI,           // XOR #imm,R0
    XorB,           // XOR.B #imm,@(R0,GBR)
    Rotl,           // ROTL Rn
    Rotr,           // ROTR Rn
    Rotcl,          // ROTCL Rn
    Rotcr,          // ROTCR Rn
    Shad,           // SHAD Rm,Rn
    Shal,           // SHAL Rn
    Shar,           // SHAR Rn
    Shld,           // SHLD Rm,Rn
    Shll,           // SHLL Rn
    Shll2,          // SHLL2 Rn
    Shll8,          // SHLL8 Rn
    Shll16,         // SHLL16 Rn
    Shlr,           // SHLR Rn
    Shlr2,          // SHLR2 Rn
    Shlr8,          // SHLR8 Rn
    Shlr16,         // SHLR16 Rn
    Bf,             // BF label
    BfS,            // BF/S label
    Bt,             // BT label
    BtS,            // BT/S label
    Bra,            // BRA label
    Braf,           // BRAF Rm
    Bsr,            // BSR label
    Bsrf,           // BSRF Rm
    Jmp,            // JMP @Rm
    Jsr,            // JSR @Rm
    Rts,            // RTS
    Clrmac,         // CLRMAC
    Clrs,           // CLRS
    Clrt,           // CLRT
    LdcSr,          // LDC Rm,SR
    LdcGbr,         // LDC Rm,GBR
    LdcVbr,         // LDC Rm,VBR
    LdcSsr,         // LDC Rm,SSR
    LdcSpc,         // LDC Rm,SPC
    LdcDbr,         // LDC Rm,DBR
    LdcSgr,         // LDC Rm,SGR
    LdcBank,        // LDC Rm,Rn_BANK
    LdcLSr,         // LDC.L @Rm+,SR
    LdcLGbr,        // LDC.L @Rm+,GBR
    LdcLVbr,        // LDC.L @Rm+,VBR
    LdcLSsr,        // LDC.L @Rm+,SSR
    LdcLSpc,        // LDC.L @Rm+,SPC
    LdcLDbr,        // LDC.L @Rm+,DBR
    LdcLSgr,        // LDC.L @Rm+,SGR
    LdcLBank,       // LDC.L @Rm+,Rn_BANK
    LdsMach,        // LDS Rm,MACH
    LdsMacl,        // LDS Rm,MACL
    LdsPr,          // LDS Rm,PR
    LdsLMach,       // LDS.L @Rm+,MACH
    LdsLMacl,       // LDS.L @Rm+,MACL
    LdsLPr,         // LDS.L @Rm+,PR
    Ldtlb,          // LDTLB
    MovcaL,         // MOVCA.L R0,@Rn
    Nop,            // NOP
    Ocbi,           // OCBI @Rn
    Ocbp,           // OCBP @Rn
    Ocbwb,          // OCBWB @Rn
    Pref,           // PREF @Rn
    Rte,            // RTE
    Sets,           // SETS
    Sett,           // SETT
    Sleep,          // SLEEP
    StcSr,          // STC SR,Rn
    StcGbr,         // STC GBR,Rn
    StcVbr,         // STC VBR,Rn
    StcSsr,         // STC SSR,Rn
    StcSpc,         // STC SPC,Rn
    StcSgr,         // STC SGR,Rn
    StcDbr,         // STC DBR,Rn
    StcBank,        // STC Rm_BANK,Rn
    StcLSr,         // STC.L SR,@-Rn
    StcLGbr,        // STC.L GBR,@-Rn
    StcLVbr,        // STC.L VBR,@-Rn
    StcLSsr,        // STC.L SSR,@-Rn
    StcLSpc,        // STC.L SPC,@-Rn
    StcLSgr,        // STC.L SGR,@-Rn
    StcLDbr,        // STC.L DBR,@-Rn
    StcLBank,       // STC.L Rm_BANK,@-Rn
    StsMach,        // STS MACH,Rn
    StsMacl,        // STS MACL,Rn
    StsPr,          // STS PR,Rn
    StsLMach,       // STS.L MACH,@-Rn
    StsLMacl,       // STS.L MACL,@-Rn
    StsLPr,         // STS.L PR,@-Rn
    Trapa,          // TRAPA #imm
    Fldi0,          // FLDI0 FRn
    Fldi1,          // FLDI1 FRn
    Fmov,           // FMOV FRm,FRn
    FmovLoad,       // FMOV.S @Rm,FRn
    FmovStore,      // FMOV.S FRm,@Rn
    FmovPostInc,    // FMOV.S @Rm+,FRn
    FmovPreDec,     // FMOV.S FRm,@-Rn
    FmovLoadR0,     // FMOV.S @(R0,Rm),FRn
    FmovStoreR0,    // FMOV.S FRm,@(R0,Rn)
    Flds,           // FLDS FRm,FPUL
    Fsts,           // FSTS FPUL,FRn
    Fabs,           // FABS FRn
    Fneg,           // FNEG FRn
    Fadd,           // FADD FRm,FRn
    Fsub,           // FSUB FRm,FRn
    Fmul,           // FMUL FRm,FRn
    Fdiv,           // FDIV FRm,FRn
    Fmac,           // FMAC FR0,FRm,FRn
    FcmpEq,         // FCMP/EQ FRm,FRn
    FcmpGt,         // FCMP/GT FRm,FRn
    Float,          // FLOAT FPUL,FRn
    Ftrc,           // FTRC FRm,FPUL
    Fsqrt,          // FSQRT FRn
    Fsrra,          // FSRRA FRn
    Fcnvds,         // FCNVDS DRm,FPUL
    Fcnvsd,         // FCNVSD FPUL,DRn
    Fipr,           // FIPR FVm,FVn
    Ftrv,           // FTRV XMTRX,FVn
    Fsca,           // FSCA FPUL,DRn
    Fschg,          // FSCHG
    Frchg,          // FRCHG
    LdsFpul,        // LDS Rm,FPUL
    LdsFpscr,       // LDS Rm,FPSCR
    LdsLFpul,       // LDS.L @Rm+,FPUL
    LdsLFpscr,      // LDS.L @Rm+,FPSCR
    StsFpul,        // STS FPUL,Rn
    StsFpscr,       // STS FPSCR,Rn
    StsLFpul,       // STS.L FPUL,@-Rn
    StsLFpscr,      // STS.L FPSCR,@-Rn
};

// Number of Op values including Unknown: dispatch tables have this many entries.
inline constexpr int kOpCount = 212;
static_assert(static_cast<int>(Op::StsLFpscr) == kOpCount - 1);

// How a form's operand fields sit in the word. Bit numbers are those of the instruction word.
enum class Form : u8 {
    None,      // no operand fields
    N,         // register in bits 11-8 -> n
    M,         // register in bits 11-8 -> m (the source of BRAF/JMP/LDC/LDS ...)
    NM,        // n = bits 11-8, m = bits 7-4
    NMDisp4,   // n, m, imm = bits 3-0 zero-extended
    MDisp4,    // m = bits 7-4, imm = bits 3-0 zero-extended (R0 is the other operand)
    NImm8s,    // n, imm = bits 7-0 sign-extended
    NDisp8,    // n, imm = bits 7-0 zero-extended (PC-relative loads)
    Imm8s,     // imm = bits 7-0 sign-extended (CMP/EQ #imm,R0)
    Imm8u,     // imm = bits 7-0 zero-extended
    Branch8,   // imm = bits 7-0 sign-extended (BF, BT and their /S forms)
    Branch12,  // imm = bits 11-0 sign-extended (BRA, BSR)
    NBank,     // n = bits 11-8, bank = bits 6-4 (STC Rm_BANK)
    MBank,     // m = bits 11-8, bank = bits 6-4 (LDC Rm_BANK)
    Fipr,      // n = bits 11-10 x 4, m = bits 9-8 x 4 (first FR of FVn, FVm)
    Ftrv,      // n = bits 11-10 x 4
};

// One row per form: a word w is this form when (w & mask) == match.
struct Row {
    u16 mask;
    u16 match;
    Op op;
    Form form;
    u8 flag;  // 1 on the SGR loads, which the interpreter refuses
};

struct Instr {
    Op op = Op::Unknown;
    u16 raw = 0;
    u8 n = 0;
    u8 m = 0;
    i32 imm = 0;  // not yet scaled
    u8 bank = 0;
    u8 flag = 0;
};

// Rows in Op order: kTable[k - 1].op == Op(k). No word matches two rows.
inline constexpr std::array<Row, kOpCount - 1> kTable{{
    {0xF000, 0xE000, Op::MovI, Form::NImm8s, 0},
    {0xF000, 0x9000, Op::MovWPc, Form::NDisp8, 0},
    {0xF000, 0xD000, Op::MovLPc, Form::NDisp8, 0},
    {0xF00F, 0x6003, Op::Mov, Form::NM, 0},
    {0xF00F, 0x2000, Op::MovBStore, Form::NM, 0},
    {0xF00F, 0x2001, Op::MovWStore, Form::NM, 0},
    {0xF00F, 0x2002, Op::MovLStore, Form::NM, 0},
    {0xF00F, 0x6000, Op::MovBLoad, Form::NM, 0},
    {0xF00F, 0x6001, Op::MovWLoad, Form::NM, 0},
    {0xF00F, 0x6002, Op::MovLLoad, Form::NM, 0},
    {0xF00F, 0x2004, Op::MovBPreDec, Form::NM, 0},
    {0xF00F, 0x2005, Op::MovWPreDec, Form::NM, 0},
    {0xF00F, 0x2006, Op::MovLPreDec, Form::NM, 0},
    {0xF00F, 0x6004, Op::MovBPostInc, Form::NM, 0},
    {0xF00F, 0x6005, Op::MovWPostInc, Form::NM, 0},
    {0xF00F, 0x6006, Op::MovLPostInc, Form::NM, 0},
    {0xF000, 0x1000, Op::MovLStoreDisp, Form::NMDisp4, 0},
    {0xF000, 0x5000, Op::MovLLoadDisp, Form::NMDisp4, 0},
    {0xFF00, 0x8000, Op::MovBStoreDisp, Form::MDisp4, 0},
    {0xFF00, 0x8100, Op::MovWStoreDisp, Form::MDisp4, 0},
    {0xFF00, 0x8400, Op::MovBLoadDisp, Form::MDisp4, 0},
    {0xFF00, 0x8500, Op::MovWLoadDisp, Form::MDisp4, 0},
    {0xF00F, 0x0004, Op::MovBStoreR0, Form::NM, 0},
    {0xF00F, 0x0005, Op::MovWStoreR0, Form::NM, 0},
    {0xF00F, 0x0006, Op::MovLStoreR0, Form::NM, 0},
    {0xF00F, 0x000C, Op::MovBLoadR0, Form::NM, 0},
    {0xF00F, 0x000D, Op::MovWLoadR0, Form::NM, 0},
    {0xF00F, 0x000E, Op::MovLLoadR0, Form::NM, 0},
    {0xFF00, 0xC000, Op::MovBStoreGbr, Form::Imm8u, 0},
    {0xFF00, 0xC100, Op::MovWStoreGbr, Form::Imm8u, 0},
    {0xFF00, 0xC200, Op::MovLStoreGbr, Form::Imm8u, 0},
    {0xFF00, 0xC400, Op::MovBLoadGbr, Form::Imm8u, 0},
    {0xFF00, 0xC500, Op::MovWLoadGbr, Form::Imm8u, 0},
    {0xFF00, 0xC600, Op::MovLLoadGbr, Form::Imm8u, 0},
    {0xFF00, 0xC700, Op::Mova, Form::Imm8u, 0},
    {0xF0FF, 0x0029, Op::Movt, Form::N, 0},
    {0xF00F, 0x6008, Op::SwapB, Form::NM, 0},
    {0xF00F, 0x6009, Op::SwapW, Form::NM, 0},
    {0xF00F, 0x200D, Op::Xtrct, Form::NM, 0},
    {0xF00F, 0x300C, Op::Add, Form::NM, 0},
    {0xF000, 0x7000, Op::AddI, Form::NImm8s, 0},
    {0xF00F, 0x300E, Op::Addc, Form::NM, 0},
    {0xF00F, 0x300F, Op::Addv, Form::NM, 0},
    {0xFF00, 0x8800, Op::CmpEqI, Form::Imm8s, 0},
    {0xF00F, 0x3000, Op::CmpEq, Form::NM, 0},
    {0xF00F, 0x3002, Op::CmpHs, Form::NM, 0},
    {0xF00F, 0x3003, Op::CmpGe, Form::NM, 0},
    {0xF00F, 0x3006, Op::CmpHi, Form::NM, 0},
    {0xF00F, 0x3007, Op::CmpGt, Form::NM, 0},
    {0xF0FF, 0x4011, Op::CmpPz, Form::N, 0},
    {0xF0FF, 0x4015, Op::CmpPl, Form::N, 0},
    {0xF00F, 0x200C, Op::CmpStr, Form::NM, 0},
    {0xF00F, 0x3004, Op::Div1, Form::NM, 0},
    {0xF00F, 0x2007, Op::Div0s, Form::NM, 0},
    {0xFFFF, 0x0019, Op::Div0u, Form::None, 0},
    {0xF00F, 0x300D, Op::DmulsL, Form::NM, 0},
    {0xF00F, 0x3005, Op::DmuluL, Form::NM, 0},
    {0xF0FF, 0x4010, Op::Dt, Form::N, 0},
    {0xF00F, 0x600E, Op::ExtsB, Form::NM, 0},
    {0xF00F, 0x600F, Op::ExtsW, Form::NM, 0},
    {0xF00F, 0x600C, Op::ExtuB, Form::NM, 0},
    {0xF00F, 0x600D, Op::ExtuW, Form::NM, 0},
    {0xF00F, 0x000F, Op::MacL, Form::NM, 0},
    {0xF00F, 0x400F, Op::MacW, Form::NM, 0},
    {0xF00F, 0x0007, Op::MulL, Form::NM, 0},
    {0xF00F, 0x200F, Op::MulsW, Form::NM, 0},
    {0xF00F, 0x200E, Op::MuluW, Form::NM, 0},
    {0xF00F, 0x600B, Op::Neg, Form::NM, 0},
    {0xF00F, 0x600A, Op::Negc, Form::NM, 0},
    {0xF00F, 0x3008, Op::Sub, Form::NM, 0},
    {0xF00F, 0x300A, Op::Subc, Form::NM, 0},
    {0xF00F, 0x300B, Op::Subv, Form::NM, 0},
    {0xF00F, 0x2009, Op::And, Form::NM, 0},
    {0xFF00, 0xC900, Op::AndI, Form::Imm8u, 0},
    {0xFF00, 0xCD00, Op::AndB, Form::Imm8u, 0},
    {0xF00F, 0x6007, Op::Not, Form::NM, 0},
    {0xF00F, 0x200B, Op::Or, Form::NM, 0},
    {0xFF00, 0xCB00, Op::OrI, Form::Imm8u, 0},
    {0xFF00, 0xCF00, Op::OrB, Form::Imm8u, 0},
    {0xF0FF, 0x401B, Op::TasB, Form::N, 0},
    {0xF00F, 0x2008, Op::Tst, Form::NM, 0},
    {0xFF00, 0xC800, Op::TstI, Form::Imm8u, 0},
    {0xFF00, 0xCC00, Op::TstB, Form::Imm8u, 0},
    {0xF00F, 0x200A, Op::Xor, Form::NM, 0},
    {0xFF00, 0xCA00, Op::XorI, Form::Imm8u, 0},
    {0xFF00, 0xCE00, Op::XorB, Form::Imm8u, 0},
    {0xF0FF, 0x4004, Op::Rotl, Form::N, 0},
    {0xF0FF, 0x4005, Op::Rotr, Form::N, 0},
    {0xF0FF, 0x4024, Op::Rotcl, Form::N, 0},
    {0xF0FF, 0x4025, Op::Rotcr, Form::N, 0},
    {0xF00F, 0x400C, Op::Shad, Form::NM, 0},
    {0xF0FF, 0x4020, Op::Shal, Form::N, 0},
    {0xF0FF, 0x4021, Op::Shar, Form::N, 0},
    {0xF00F, 0x400D, Op::Shld, Form::NM, 0},
    {0xF0FF, 0x4000, Op::Shll, Form::N, 0},
    {0xF0FF, 0x4008, Op::Shll2, Form::N, 0},
    {0xF0FF, 0x4018, Op::Shll8, Form::N, 0},
    {0xF0FF, 0x4028, Op::Shll16, Form::N, 0},
    {0xF0FF, 0x4001, Op::Shlr, Form::N, 0},
    {0xF0FF, 0x4009, Op::Shlr2, Form::N, 0},
    {0xF0FF, 0x4019, Op::Shlr8, Form::N, 0},
    {0xF0FF, 0x4029, Op::Shlr16, Form::N, 0},
    {0xFF00, 0x8B00, Op::Bf, Form::Branch8, 0},
    {0xFF00, 0x8F00, Op::BfS, Form::Branch8, 0},
    {0xFF00, 0x8900, Op::Bt, Form::Branch8, 0},
    {0xFF00, 0x8D00, Op::BtS, Form::Branch8, 0},
    {0xF000, 0xA000, Op::Bra, Form::Branch12, 0},
    {0xF0FF, 0x0023, Op::Braf, Form::M, 0},
    {0xF000, 0xB000, Op::Bsr, Form::Branch12, 0},
    {0xF0FF, 0x0003, Op::Bsrf, Form::M, 0},
    {0xF0FF, 0x402B, Op::Jmp, Form::M, 0},
    {0xF0FF, 0x400B, Op::Jsr, Form::M, 0},
    {0xFFFF, 0x000B, Op::Rts, Form::None, 0},
    {0xFFFF, 0x0028, Op::Clrmac, Form::None, 0},
    {0xFFFF, 0x0048, Op::Clrs, Form::None, 0},
    {0xFFFF, 0x0008, Op::Clrt, Form::None, 0},
    {0xF0FF, 0x400E, Op::LdcSr, Form::M, 0},
    {0xF0FF, 0x401E, Op::LdcGbr, Form::M, 0},
    {0xF0FF, 0x402E, Op::LdcVbr, Form::M, 0},
    {0xF0FF, 0x403E, Op::LdcSsr, Form::M, 0},
    {0xF0FF, 0x404E, Op::LdcSpc, Form::M, 0},
    {0xF0FF, 0x40FA, Op::LdcDbr, Form::M, 0},
    {0xF0FF, 0x403A, Op::LdcSgr, Form::M, 1},
    {0xF08F, 0x408E, Op::LdcBank, Form::MBank, 0},
    {0xF0FF, 0x4007, Op::LdcLSr, Form::M, 0},
    {0xF0FF, 0x4017, Op::LdcLGbr, Form::M, 0},
    {0xF0FF, 0x4027, Op::LdcLVbr, Form::M, 0},
    {0xF0FF, 0x4037, Op::LdcLSsr, Form::M, 0},
    {0xF0FF, 0x4047, Op::LdcLSpc, Form::M, 0},
    {0xF0FF, 0x40F6, Op::LdcLDbr, Form::M, 0},
    {0xF0FF, 0x4036, Op::LdcLSgr, Form::M, 1},
    {0xF08F, 0x4087, Op::LdcLBank, Form::MBank, 0},
    {0xF0FF, 0x400A, Op::LdsMach, Form::M, 0},
    {0xF0FF, 0x401A, Op::LdsMacl, Form::M, 0},
    {0xF0FF, 0x402A, Op::LdsPr, Form::M, 0},
    {0xF0FF, 0x4006, Op::LdsLMach, Form::M, 0},
    {0xF0FF, 0x4016, Op::LdsLMacl, Form::M, 0},
    {0xF0FF, 0x4026, Op::LdsLPr, Form::M, 0},
    {0xFFFF, 0x0038, Op::Ldtlb, Form::None, 0},
    {0xF0FF, 0x00C3, Op::MovcaL, Form::N, 0},
    {0xFFFF, 0x0009, Op::Nop, Form::None, 0},
    {0xF0FF, 0x0093, Op::Ocbi, Form::N, 0},
    {0xF0FF, 0x00A3, Op::Ocbp, Form::N, 0},
    {0xF0FF, 0x00B3, Op::Ocbwb, Form::N, 0},
    {0xF0FF, 0x0083, Op::Pref, Form::N, 0},
    {0xFFFF, 0x002B, Op::Rte, Form::None, 0},
    {0xFFFF, 0x0058, Op::Sets, Form::None, 0},
    {0xFFFF, 0x0018, Op::Sett, Form::None, 0},
    {0xFFFF, 0x001B, Op::Sleep, Form::None, 0},
    {0xF0FF, 0x0002, Op::StcSr, Form::N, 0},
    {0xF0FF, 0x0012, Op::StcGbr, Form::N, 0},
    {0xF0FF, 0x0022, Op::StcVbr, Form::N, 0},
    {0xF0FF, 0x0032, Op::StcSsr, Form::N, 0},
    {0xF0FF, 0x0042, Op::StcSpc, Form::N, 0},
    {0xF0FF, 0x003A, Op::StcSgr, Form::N, 0},
    {0xF0FF, 0x00FA, Op::StcDbr, Form::N, 0},
    {0xF08F, 0x0082, Op::StcBank, Form::NBank, 0},
    {0xF0FF, 0x4003, Op::StcLSr, Form::N, 0},
    {0xF0FF, 0x4013, Op::StcLGbr, Form::N, 0},
    {0xF0FF, 0x4023, Op::StcLVbr, Form::N, 0},
    {0xF0FF, 0x4033, Op::StcLSsr, Form::N, 0},
    {0xF0FF, 0x4043, Op::StcLSpc, Form::N, 0},
    {0xF0FF, 0x4032, Op::StcLSgr, Form::N, 0},
    {0xF0FF, 0x40F2, Op::StcLDbr, Form::N, 0},
    {0xF08F, 0x4083, Op::StcLBank, Form::NBank, 0},
    {0xF0FF, 0x000A, Op::StsMach, Form::N, 0},
    {0xF0FF, 0x001A, Op::StsMacl, Form::N, 0},
    {0xF0FF, 0x002A, Op::StsPr, Form::N, 0},
    {0xF0FF, 0x4002, Op::StsLMach, Form::N, 0},
    {0xF0FF, 0x4012, Op::StsLMacl, Form::N, 0},
    {0xF0FF, 0x4022, Op::StsLPr, Form::N, 0},
    {0xFF00, 0xC300, Op::Trapa, Form::Imm8u, 0},
    {0xF0FF, 0xF08D, Op::Fldi0, Form::N, 0},
    {0xF0FF, 0xF09D, Op::Fldi1, Form::N, 0},
    {0xF00F, 0xF00C, Op::Fmov, Form::NM, 0},
    {0xF00F, 0xF008, Op::FmovLoad, Form::NM, 0},
    {0xF00F, 0xF00A, Op::FmovStore, Form::NM, 0},
    {0xF00F, 0xF009, Op::FmovPostInc, Form::NM, 0},
    {0xF00F, 0xF00B, Op::FmovPreDec, Form::NM, 0},
    {0xF00F, 0xF006, Op::FmovLoadR0, Form::NM, 0},
    {0xF00F, 0xF007, Op::FmovStoreR0, Form::NM, 0},
    {0xF0FF, 0xF01D, Op::Flds, Form::N, 0},
    {0xF0FF, 0xF00D, Op::Fsts, Form::N, 0},
    {0xF0FF, 0xF05D, Op::Fabs, Form::N, 0},
    {0xF0FF, 0xF04D, Op::Fneg, Form::N, 0},
    {0xF00F, 0xF000, Op::Fadd, Form::NM, 0},
    {0xF00F, 0xF001, Op::Fsub, Form::NM, 0},
    {0xF00F, 0xF002, Op::Fmul, Form::NM, 0},
    {0xF00F, 0xF003, Op::Fdiv, Form::NM, 0},
    {0xF00F, 0xF00E, Op::Fmac, Form::NM, 0},
    {0xF00F, 0xF004, Op::FcmpEq, Form::NM, 0},
    {0xF00F, 0xF005, Op::FcmpGt, Form::NM, 0},
    {0xF0FF, 0xF02D, Op::Float, Form::N, 0},
    {0xF0FF, 0xF03D, Op::Ftrc, Form::N, 0},
    {0xF0FF, 0xF06D, Op::Fsqrt, Form::N, 0},
    {0xF0FF, 0xF07D, Op::Fsrra, Form::N, 0},
    {0xF1FF, 0xF0BD, Op::Fcnvds, Form::N, 0},  // DRm: the register field must be even
    {0xF1FF, 0xF0AD, Op::Fcnvsd, Form::N, 0},  // DRn: likewise
    {0xF0FF, 0xF0ED, Op::Fipr, Form::Fipr, 0},
    {0xF3FF, 0xF1FD, Op::Ftrv, Form::Ftrv, 0},
    {0xF1FF, 0xF0FD, Op::Fsca, Form::N, 0},
    {0xFFFF, 0xF3FD, Op::Fschg, Form::None, 0},
    {0xFFFF, 0xFBFD, Op::Frchg, Form::None, 0},
    {0xF0FF, 0x405A, Op::LdsFpul, Form::M, 0},
    {0xF0FF, 0x406A, Op::LdsFpscr, Form::M, 0},
    {0xF0FF, 0x4056, Op::LdsLFpul, Form::M, 0},
    {0xF0FF, 0x4066, Op::LdsLFpscr, Form::M, 0},
    {0xF0FF, 0x005A, Op::StsFpul, Form::N, 0},
    {0xF0FF, 0x006A, Op::StsFpscr, Form::N, 0},
    {0xF0FF, 0x4052, Op::StsLFpul, Form::N, 0},
    {0xF0FF, 0x4062, Op::StsLFpscr, Form::N, 0},
}};

// The row of a form (op must not be Unknown).
constexpr const Row& row_of(Op op) {
    return kTable[static_cast<int>(op) - 1];
}

// Decodes one instruction word. Pure; callable from any thread.
Instr decode(u16 word);

// BF/S, BT/S, BRA, BRAF, BSR, BSRF, JMP, JSR, RTS and RTE execute the next word before the jump.
constexpr bool has_delay_slot(Op op) {
    const int k = static_cast<int>(op);
    return k == static_cast<int>(Op::BfS) ||
           (k >= static_cast<int>(Op::BtS) && k <= static_cast<int>(Op::Rts)) || op == Op::Rte;
}

// Branches, jumps, calls and returns, RTE and TRAPA.
constexpr bool is_control_flow(Op op) {
    const int k = static_cast<int>(op);
    return (k >= static_cast<int>(Op::Bf) && k <= static_cast<int>(Op::Rts)) || op == Op::Rte ||
           op == Op::Trapa;
}

// The address a PC-relative form refers to when it sits at pc; 0 for every other form
// (BRAF and BSRF take their target from a register).
constexpr u32 pcrel_target(const Instr& instr, u32 pc) {
    const u32 imm = static_cast<u32>(instr.imm);
    switch (instr.op) {
        case Op::MovLPc:
        case Op::Mova:
            return (pc & ~u32{3}) + 4 + imm * 4;
        case Op::MovWPc:
        case Op::Bf:
        case Op::BfS:
        case Op::Bt:
        case Op::BtS:
        case Op::Bra:
        case Op::Bsr:
            return pc + 4 + imm * 2;
        default:
            return 0;
    }
}

}  // namespace vesta::sh4
