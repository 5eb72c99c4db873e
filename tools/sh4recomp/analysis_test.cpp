// What sh4recomp finds in small hand-assembled images: jump tables, literal pools, functions,
// blocks, direct calls, run-time literals and floating-point variants.
#include "tools/sh4recomp/analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <vector>

namespace vesta::recomp {
namespace {

constexpr u32 kBase = 0x0C010000;

Unit unit_of(std::initializer_list<u16> words, std::initializer_list<u32> seeds,
             bool no_fold = false) {
    Unit u;
    u.spec.name = "t";
    u.spec.image.base = kBase;
    for (u16 w : words) {
        u.spec.image.bytes.push_back(static_cast<u8>(w));
        u.spec.image.bytes.push_back(static_cast<u8>(w >> 8));
    }
    u.spec.seeds = seeds;
    u.spec.no_fold = no_fold;
    return u;
}

void analyse(Unit& u) {
    discover(u);
    std::vector<Unit> units{u};
    classify_literals(units);
    u = units[0];
    build_functions(u);
}

// MOV #2,R1; CMP/HI R1,R4; BT default; MOVA table,R0; MOV.B/W @(R0,R4),R4; BRAF R4; NOP;
// NOP; the table at +0x10; three cases of RTS; MOV #k,R0 from `first`, then the default.
struct TableCase {
    const char* name;
    u16 load;                // the MOV.B or MOV.W of the entry
    std::vector<u16> table;  // entry words, padded to the first case
    u32 first;               // offset of the first case
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class JumpTables : public testing::TestWithParam<TableCase> {};

TEST_P(JumpTables, AreRecognisedFromTheirBound) {
    const TableCase& c = GetParam();
    const u16 bt_default = static_cast<u16>(0x8900 | ((c.first + 12 - 0x08) / 2));
    std::vector<u16> words = {0xE102, 0x3416, bt_default, 0xC702, c.load, 0x0423, 0x0009, 0x0009};
    words.insert(words.end(), c.table.begin(), c.table.end());
    for (u16 k = 1; k <= 4; ++k) {
        words.push_back(0x000B);                              // rts
        words.push_back(static_cast<u16>(0xE000 | (k & 3)));  // mov #k,r0 (the last: default)
    }
    Unit u;
    u.spec.image.base = kBase;
    for (u16 w : words) {
        u.spec.image.bytes.push_back(static_cast<u8>(w));
        u.spec.image.bytes.push_back(static_cast<u8>(w >> 8));
    }
    u.spec.seeds = {kBase};
    analyse(u);
    ASSERT_EQ(u.jump_tables.count(kBase + 0x0A), 1u);
    const JumpTable& jt = u.jump_tables.at(kBase + 0x0A);
    ASSERT_EQ(jt.cases.size(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(jt.cases[i].second, kBase + c.first + 4 * i) << i;
    EXPECT_EQ(u.code.count(kBase + 0x10), 0u) << "the table is data";
    const Function& f = u.functions.at(kBase);
    for (u32 t : {0x06u, c.first, c.first + 4, c.first + 8, c.first + 12})
        EXPECT_EQ(f.blocks.count(kBase + t), 1u) << t;
    EXPECT_EQ(f.end, kBase + c.first + 16);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, JumpTables,
    testing::Values(TableCase{"byte", 0x044C, {0x0A06, 0x000E}, 0x14},
                    TableCase{"word", 0x044D, {0x000A, 0x000E, 0x0012, 0x0009}, 0x18}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Analysis, LiteralPoolsAreDataAndLiteralCallsAreDirect) {
    Unit u = unit_of({0x4F22, 0xD103, 0x410B, 0x0009, 0x4F26, 0x000B, 0x0009, 0x0009, 0x0014,
                      0x8C01,                   // .long 0x8C010014
                      0xF210, 0x000B, 0x0009},  // f: fadd fr1,fr2; rts; nop
                     {kBase});
    analyse(u);
    ASSERT_EQ(u.functions.size(), 2u);
    EXPECT_TRUE(u.is_start(kBase + 0x14));
    EXPECT_EQ(u.literals.count(kBase + 0x10), 1u);
    EXPECT_EQ(u.code.count(kBase + 0x10), 0u);
    EXPECT_EQ(u.code.count(kBase + 0x12), 0u);
    ASSERT_EQ(u.direct_calls.count(kBase + 0x04), 1u);
    EXPECT_EQ(u.direct_calls.at(kBase + 0x04), kBase + 0x14);
    const Function& main = u.functions.at(kBase);
    EXPECT_EQ(main.blocks.count(kBase + 0x08), 1u) << "the return address starts a block";
    EXPECT_EQ(main.end, kBase + 0x0E);
    EXPECT_TRUE(main.has_rts);
    // f has an FP form and calls nothing: it gets a variant; main has no FP form.
    EXPECT_TRUE(u.functions.at(kBase + 0x14).fp_variant);
    EXPECT_FALSE(main.fp_variant);
}

TEST(Analysis, NoVariantWhenACalleeMayChangeTheMode) {
    // main: fadd fr1,fr2; bsr g; nop; rts; nop   g: lds r0,fpscr; rts; nop
    Unit u =
        unit_of({0xF210, 0xB002, 0x0009, 0x000B, 0x0009, 0x0009, 0x406A, 0x000B, 0x0009}, {kBase});
    analyse(u);
    ASSERT_TRUE(u.is_start(kBase + 0x0A));
    EXPECT_FALSE(u.functions.at(kBase).fp_variant);
}

// A function's variant is written for the entry mode its forms make sense in. Each image:
// optionally gcc's PR switch (sts fpscr,r1; mov.l 0x80000,r2; xor r2,r1; lds r1,fpscr), then
// two forms, rts; nop, and the switch's literal at +0x10. (fadd fr2,fr4, 0xF420, fits both
// modes: it gives the conversion and the vector form, which depend on no mode themselves, a
// form to choose.)
struct EntryCase {
    const char* name;
    bool switches;
    u16 form1, form2;
    int variant_pr;  // -1: no variant
};

class EntryModes : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryModes, TheVariantIsForTheModeTheFormsFit) {
    const EntryCase& c = GetParam();
    const u16 sw[4] = {0x016A, 0xD203, 0x212A, 0x416A};
    const u16 none = 0x0009;
    Unit u =
        unit_of({c.switches ? sw[0] : none, c.switches ? sw[1] : none, c.switches ? sw[2] : none,
                 c.switches ? sw[3] : none, c.form1, c.form2, 0x000B, 0x0009, 0x0000, 0x0008},
                {kBase});
    analyse(u);
    const Function& f = u.functions.at(kBase);
    EXPECT_EQ(f.fp_variant, c.variant_pr >= 0);
    if (c.variant_pr >= 0) {
        EXPECT_EQ(f.variant_mode.pr, c.variant_pr);
        EXPECT_EQ(f.variant_mode.sz, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EntryModes,
    testing::Values(
        // fsub fr3,fr5 after the switch: odd registers are single precision, so PR was set.
        EntryCase{"SingleAfterTheSwitch", true, 0xF531, 0x0009, 1},
        // fcnvsd fpul,dr2 after the switch: a double form, so PR was clear.
        EntryCase{"ConversionAfterTheSwitch", true, 0xF2AD, 0xF420, 0},
        // fipr fv0,fv4 after the switch: single precision only, so PR was set.
        EntryCase{"VectorAfterTheSwitch", true, 0xF4ED, 0xF420, 1},
        // Both: no entry mode makes sense of the code.
        EntryCase{"FitsNeither", true, 0xF531, 0xF2AD, -1},
        // fadd fr2,fr4 fits both: PR set for code that switches, clear for code that does not.
        EntryCase{"EvenRegistersSwitching", true, 0xF420, 0x0009, 1},
        EntryCase{"EvenRegistersAlone", false, 0xF420, 0x0009, 0},
        // fsub fr3,fr5 with nothing switching: PR clear.
        EntryCase{"OddRegistersAlone", false, 0xF531, 0x0009, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Analysis, AFunctionThatPutsTheModeBackKeepsItForItsCaller) {
    // main: bsr g; nop; fsub fr3,fr5; rts; nop
    // g: sts fpscr,r1; mov.l 0x80000,r2; xor r2,r1; lds r1,fpscr; xor r2,r1; lds r1,fpscr; rts;
    // nop
    Unit u = unit_of({0xB004, 0x0009, 0xF531, 0x000B, 0x0009, 0x0009, 0x016A, 0xD203, 0x212A,
                      0x416A, 0x212A, 0x416A, 0x000B, 0x0009, 0x0000, 0x0008},
                     {kBase});
    analyse(u);
    ASSERT_TRUE(u.is_start(kBase + 0x0C));
    EXPECT_FALSE(u.functions.at(kBase + 0x0C).may_change_mode);
    const Function& main = u.functions.at(kBase);
    EXPECT_FALSE(main.may_change_mode);
    ASSERT_TRUE(main.fp_variant);
    EXPECT_EQ(main.variant_mode.pr, 0);
    const std::map<u32, FpMode> known = fp_modes(u, main, FpMode{1, 0});
    EXPECT_EQ(known.at(kBase + 4), (FpMode{1, 0})) << "known after the call";
    const std::map<u32, FpMode> twin = fp_modes(u, main, FpMode{});
    EXPECT_EQ(twin.at(kBase + 4), FpMode{}) << "a resume there finds any mode";
}

TEST(Analysis, JsrThroughARegisterOfAnEarlierBlockIsNotDirect) {
    // mov.l f,r1; bt 1f; 1: jsr @r1; nop; rts; nop; .long f; f: rts; nop
    Unit u = unit_of({0xD103, 0x8900, 0x410B, 0x0009, 0x000B, 0x0009, 0x0009, 0x0009, 0x0014,
                      0x8C01, 0x000B, 0x0009},
                     {kBase});
    analyse(u);
    EXPECT_TRUE(u.is_start(kBase + 0x14)) << "discovery still follows the literal";
    EXPECT_EQ(u.direct_calls.count(kBase + 0x04), 0u);
}

TEST(Analysis, LiteralsCodeMayStoreToAreReadAtRunTime) {
    // mov.l a,r1 (a = address of b); mov.l b,r2; rts; nop; .long a; .long b; .long 0xff000028
    const std::initializer_list<u16> words = {0xD101, 0xD202, 0x000B, 0xD302, 0x000C,
                                              0x8C01, 0x1234, 0x5678, 0x0028, 0xFF00};
    Unit u = unit_of(words, {kBase});
    analyse(u);
    EXPECT_EQ(u.runtime_literals.count(kBase + 0x08), 0u);
    EXPECT_EQ(u.runtime_literals.count(kBase + 0x0C), 1u) << "another literal points at it";
    EXPECT_EQ(u.runtime_literals.count(kBase + 0x10), 0u);
    Unit nf = unit_of(words, {kBase}, true);
    analyse(nf);
    EXPECT_EQ(nf.runtime_literals.count(kBase + 0x08), 1u);
    EXPECT_EQ(nf.runtime_literals.count(kBase + 0x0C), 1u);
    EXPECT_EQ(nf.runtime_literals.count(kBase + 0x10), 0u) << "device addresses stay built in";
}

}  // namespace
}  // namespace vesta::recomp
