// The out-of-line instruction helpers, one table of cases per helper, and DIV1 through whole
// divisions compared with the host's.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <thread>

#include "sh4/abi.h"

namespace vesta::sh4 {
namespace {

Ctx zero_ctx() {
    Ctx c;
    std::memset(&c, 0, sizeof c);
    return c;
}

TEST(Shld, Table) {
    struct Row {
        u32 value, amount, expected;
    };
    const Row rows[] = {
        {1, 4, 16},
        {1, 31, 0x80000000},
        {1, 32, 1},                            // only amount bits 4-0 count
        {0x80000000, 0xFFFFFFFF, 0x40000000},  // -1: one to the right
        {0xF0000000, 0xFFFFFFFC, 0x0F000000},  // -4: logical, no sign fill
        {0x12345678, 0x80000000, 0},           // negative direction, count 0: everything out
        {0xFFFFFFFF, 0xFFFFFFE1, 1},           // bit 31 set, s = 1: value >> 31
    };
    for (const Row& r : rows)
        EXPECT_EQ(shld(r.value, r.amount), r.expected) << std::hex << r.value << " " << r.amount;
}

TEST(CmpStr, Table) {
    struct Row {
        u32 a, b, expected;
    };
    const Row rows[] = {
        {0x11223344, 0x55667788, 0}, {0x11223344, 0x55667744, 1}, {0x11223344, 0x55663388, 1},
        {0x11223344, 0x55227788, 1}, {0x11223344, 0x11667788, 1}, {0, 0, 1},
        {0x01010101, 0x10101010, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cmp_str(r.a, r.b), r.expected) << std::hex << r.a << " " << r.b;
}

TEST(Negc, Table) {
    struct Row {
        u32 rm, t, result, t_after;
    };
    const Row rows[] = {
        {0, 0, 0, 0},          {0, 1, 0xFFFFFFFF, 1},          {1, 0, 0xFFFFFFFF, 1},
        {1, 1, 0xFFFFFFFE, 1}, {0x80000000, 0, 0x80000000, 1}, {0xFFFFFFFF, 1, 0, 1},
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        c.t = r.t;
        EXPECT_EQ(negc(c, r.rm), r.result) << r.rm << " " << r.t;
        EXPECT_EQ(c.t, r.t_after) << r.rm << " " << r.t;
    }
}

TEST(WriteSr, SwapsBanksOnEachRbChange) {
    Ctx c = zero_ctx();
    for (u32 i = 0; i < 16; ++i) c.r[i] = 100 + i;
    for (u32 i = 0; i < 8; ++i) c.r_bank[i] = 200 + i;
    write_sr(c, 0x20000000);
    EXPECT_EQ(c.r[0], 200u);
    EXPECT_EQ(c.r[7], 207u);
    EXPECT_EQ(c.r[8], 108u);
    EXPECT_EQ(c.r_bank[0], 100u);
    write_sr(c, 0x20000001);  // RB unchanged: no swap
    EXPECT_EQ(c.r[0], 200u);
    write_sr(c, 0);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(c.r[i], 100 + i);
        EXPECT_EQ(c.r_bank[i], 200 + i);
    }
}

TEST(WriteSr, DeadlineAndMasking) {
    struct Row {
        u32 before, value;
        bool deadline_cleared;
    };
    const Row rows[] = {
        {0x000000F0, 0x000000F0, false},  // same value
        {0x000000F0, 0x000000F1, false},  // only T
        {0x000000F0, 0x00000000, true},   // IMASK lowered
        {0x00000000, 0x00000010, true},   // IMASK raised
        {0x10000000, 0x00000000, true},   // BL cleared
        {0x40000000, 0x40000302, false},  // M, Q, S
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        c.sr = r.before;
        c.deadline = 1234;
        write_sr(c, r.value);
        EXPECT_EQ(c.deadline, r.deadline_cleared ? 0u : 1234u)
            << std::hex << r.before << " " << r.value;
    }
    Ctx c = zero_ctx();
    write_sr(c, 0xFFFFFFFF);
    EXPECT_EQ(c.sr, 0x700083F3u);
    EXPECT_EQ(c.t, 1u);
    write_sr(c, 0x700083F2);
    EXPECT_EQ(c.t, 0u);
}

TEST(MacL, Table) {
    struct Row {
        u32 sr, mach, macl;
        i32 a, b;
        u32 mach_after, macl_after;
    };
    const Row rows[] = {
        // S clear: plain 64-bit accumulation, wrapping
        {0, 0, 0, 3, -4, 0xFFFFFFFF, 0xFFFFFFF4},
        {0, 0x7FFFFFFF, 0xFFFFFFFF, 1, 1, 0x80000000, 0},
        {0, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0, 0},
        // S set: 48-bit saturation
        {2, 0x00007FFF, 0xFFFFFFF0, 0x100, 0x100, 0x00007FFF, 0xFFFFFFFF},
        {2, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x00007FFF, 0xFFFFFFFF},
        {2, 0, 0, INT32_MIN, 0x7FFFFFFF, 0xFFFF8000, 0},
        {2, 0x00008000, 0, 0, 0, 0xFFFF8000, 0},  // accumulator sign-extended from bit 47
        {2, 0x00008000, 0, 1, 1, 0xFFFF8000, 1},
        {2, 0x12340000, 5, 2, 3, 0, 11},  // bits above 47 are dropped
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        c.sr = r.sr;
        c.mach = r.mach;
        c.macl = r.macl;
        mac_l(c, r.a, r.b);
        EXPECT_EQ(c.mach, r.mach_after)
            << std::hex << r.mach << ":" << r.macl << " + " << r.a << "*" << r.b;
        EXPECT_EQ(c.macl, r.macl_after)
            << std::hex << r.mach << ":" << r.macl << " + " << r.a << "*" << r.b;
    }
}

TEST(MacW, Table) {
    struct Row {
        u32 sr, mach, macl;
        i16 a, b;
        u32 mach_after, macl_after;
    };
    const Row rows[] = {
        {0, 0, 0, -2, 3, 0xFFFFFFFF, 0xFFFFFFFA},
        {0, 0, 0xFFFFFFFF, 1, 1, 1, 0},                                      // carries into mach
        {2, 0x12345670, 0x7FFFFFF0, 0x100, 0x100, 0x12345671, 0x7FFFFFFF},   // overflow up
        {2, 0xABCD0000, 0x80000010, -0x100, 0x100, 0xABCD0001, 0x80000000},  // overflow down
        {2, 0xABCD0000, 0x00000010, -4, 5, 0xABCD0000, 0xFFFFFFFC},          // in range: mach kept
        {2, 0xABCD0000, 0x7FFFFFFE, 1, 1, 0xABCD0000, 0x7FFFFFFF},
        {2, 0xABCD0000, 0x80000010, -4, 4, 0xABCD0000, 0x80000000},  // exactly -2^31: in range
        {2, 0xABCD0000, 0x7FFFFFFF, 1, 1, 0xABCD0001, 0x7FFFFFFF},   // exactly 2^31: saturates
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        c.sr = r.sr;
        c.mach = r.mach;
        c.macl = r.macl;
        mac_w(c, r.a, r.b);
        EXPECT_EQ(c.mach, r.mach_after) << std::hex << r.mach << ":" << r.macl;
        EXPECT_EQ(c.macl, r.macl_after) << std::hex << r.mach << ":" << r.macl;
    }
}

// Whole divisions as the SH-4 programming manual writes them: DIV0U or DIV0S, then 32 rounds
// of ROTCL and DIV1. Only DIV1 is the code under test; the rest is the published sequence.
struct Div {
    Ctx c = zero_ctx();
    void rotcl(u32& rn) {
        const u32 out = rn >> 31;
        rn = (rn << 1) | c.t;
        c.t = out;
    }
    void subc(u32 rm, u32& rn) {
        const u32 tmp1 = rn - rm;
        const u32 tmp0 = rn;
        rn = tmp1 - c.t;
        c.t = (tmp0 < tmp1 || tmp1 < rn) ? 1 : 0;
    }
    void addc(u32 rm, u32& rn) {
        const u32 tmp1 = rn + rm;
        const u32 tmp0 = rn;
        rn = tmp1 + c.t;
        c.t = (tmp0 > tmp1 || tmp1 > rn) ? 1 : 0;
    }
    void div0u() {
        c.sr &= ~0x300u;
        c.t = 0;
    }
    void div0s(u32 rm, u32 rn) {
        const u32 q = rn >> 31, m = rm >> 31;
        c.sr = (c.sr & ~0x300u) | (q << 8) | (m << 9);
        c.t = q ^ m;
    }

    u32 unsigned_div(u32 dividend, u32 divisor) {
        u32 hi = 0, lo = dividend;
        div0u();
        for (int i = 0; i < 32; ++i) {
            rotcl(lo);
            hi = div1(c, hi, divisor);
        }
        rotcl(lo);
        return lo;
    }

    u32 signed_div(u32 dividend, u32 divisor) {
        u32 r2 = dividend, r1 = 0, r3 = dividend;
        rotcl(r3);
        subc(r1, r1);  // r1 = dividend's sign extension
        r3 = 0;
        subc(r3, r2);  // one's complement of a negative dividend
        div0s(divisor, r1);
        for (int i = 0; i < 32; ++i) {
            rotcl(r2);
            r1 = div1(c, r1, divisor);
        }
        rotcl(r2);
        addc(r3, r2);  // back to two's complement
        return r2;
    }
};

TEST(Div1, UnsignedDivisionsMatchTheHost) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<u32> any;
    for (int i = 0; i < 200000; ++i) {
        const u32 a = any(rng);
        u32 b = any(rng) >> (rng() % 32);
        if (b == 0) b = 1;
        Div d;
        ASSERT_EQ(d.unsigned_div(a, b), a / b) << a << " / " << b;
    }
    const u32 edges[][2] = {{0, 1},
                            {1, 1},
                            {0xFFFFFFFF, 1},
                            {0xFFFFFFFF, 0xFFFFFFFF},
                            {0x80000000, 0x80000001},
                            {0xFFFFFFFE, 0x7FFFFFFF},
                            {5, 7}};
    for (const auto& e : edges) {
        Div d;
        EXPECT_EQ(d.unsigned_div(e[0], e[1]), e[0] / e[1]) << e[0] << " / " << e[1];
    }
}

TEST(Div1, SignedDivisionsMatchTheHost) {
    std::mt19937 rng(54321);
    std::uniform_int_distribution<u32> any;
    for (int i = 0; i < 200000; ++i) {
        const i32 a = static_cast<i32>(any(rng) >> (rng() % 32)) * ((rng() & 1) ? -1 : 1);
        i32 b = static_cast<i32>(any(rng) >> (rng() % 32)) * ((rng() & 1) ? -1 : 1);
        if (b == 0) b = 1;
        if (a == INT32_MIN && b == -1) continue;
        Div d;
        ASSERT_EQ(static_cast<i32>(d.signed_div(static_cast<u32>(a), static_cast<u32>(b))), a / b)
            << a << " / " << b;
    }
    const i32 edges[][2] = {{0, 1},
                            {0, -1},
                            {7, 2},
                            {-7, 2},
                            {7, -2},
                            {-7, -2},
                            {-6, 3},
                            {6, -3},
                            {-1, 1},
                            {1, -1},
                            {INT32_MIN, 1},
                            {INT32_MIN, 2},
                            {INT32_MAX, -1},
                            {INT32_MIN, INT32_MAX},
                            {INT32_MAX, INT32_MIN}};
    for (const auto& e : edges) {
        Div d;
        EXPECT_EQ(static_cast<i32>(d.signed_div(static_cast<u32>(e[0]), static_cast<u32>(e[1]))),
                  e[0] / e[1])
            << e[0] << " / " << e[1];
    }
}

TEST(Div1, StepTable) {
    // One step per (Q, M) combination, with and without the carry or borrow.
    struct Row {
        u32 q, m, t, rn, rm;
        u32 rn_after, q_after, t_after;
    };
    const Row rows[] = {
        {0, 0, 0, 0x00000004, 0x00000003, 0x00000005, 0, 1},  // subtract, no borrow
        {0, 0, 1, 0x00000001, 0x00000005, 0xFFFFFFFE, 1, 0},  // subtract, borrow
        {0, 0, 0, 0x80000001, 0x00000001, 0x00000001, 1, 0},  // top bit set, no borrow
        {0, 1, 0, 0x00000001, 0xFFFFFFFF, 0x00000001, 0, 0},  // add, carry: !q_top ^ 1
        {0, 1, 0, 0x00000001, 0x00000001, 0x00000003, 1, 1},  // add, no carry
        {1, 0, 0, 0x00000001, 0xFFFFFFFF, 0x00000001, 1, 0},  // add, carry: q_top ^ 1
        {1, 0, 0, 0x00000001, 0x00000001, 0x00000003, 0, 1},  // add, no carry
        {1, 1, 0, 0x00000004, 0x00000003, 0x00000005, 1, 1},  // subtract, no borrow: !q_top
        {1, 1, 0, 0x00000001, 0x00000005, 0xFFFFFFFD, 0, 0},  // subtract, borrow
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        c.sr = (r.q << 8) | (r.m << 9) | 0xF0;
        c.t = r.t;
        EXPECT_EQ(div1(c, r.rn, r.rm), r.rn_after)
            << r.q << r.m << " " << std::hex << r.rn << " " << r.rm;
        EXPECT_EQ((c.sr >> 8) & 1, r.q_after)
            << r.q << r.m << " " << std::hex << r.rn << " " << r.rm;
        EXPECT_EQ(c.t, r.t_after) << r.q << r.m << " " << std::hex << r.rn << " " << r.rm;
        EXPECT_EQ(c.sr & ~0x100u, (r.m << 9) | 0xF0u);  // nothing else in SR changes
    }
}

TEST(Frchg, SwapsBanksAndTogglesFrOnly) {
    Ctx c = zero_ctx();
    for (u32 i = 0; i < 16; ++i) {
        c.fr[i] = i;
        c.xf[i] = 0x100 + i;
    }
    c.fpscr = 0x00040001;
    fenv::reset_host();
    frchg(c);
    EXPECT_EQ(c.fpscr, 0x00240001u);
    EXPECT_EQ(c.fr[3], 0x103u);
    EXPECT_EQ(c.xf[3], 3u);
    EXPECT_EQ(fenv::current(), 0u);  // the host mode is not touched
    frchg(c);
    EXPECT_EQ(c.fpscr, 0x00040001u);
    EXPECT_EQ(c.fr[15], 15u);
}

class HostMode : public ::testing::Test {
  protected:
    void TearDown() override { fenv::reset_host(); }
};

TEST_F(HostMode, WriteFpscrSelectsTheHostMode) {
    struct Row {
        u32 fpscr;
        fenv::Mode mode;
    };
    const Row rows[] = {
        {0x00000000, 0},
        {0x00000001, fenv::kTowardZero},
        {0x00000002, fenv::kTowardZero},
        {0x00000003, fenv::kTowardZero},
        {0x00040000, fenv::kFlushDenormals},
        {0x00040001, fenv::kTowardZero | fenv::kFlushDenormals},
        {0x00080000, 0},
    };
    for (const Row& r : rows) {
        Ctx c = zero_ctx();
        write_fpscr(c, r.fpscr);
        EXPECT_EQ(fenv::current(), r.mode) << std::hex << r.fpscr;
    }
}

TEST_F(HostMode, WriteFpscrMasksAndSwapsOnFrChange) {
    Ctx c = zero_ctx();
    for (u32 i = 0; i < 16; ++i) {
        c.fr[i] = i;
        c.xf[i] = 0x100 + i;
    }
    write_fpscr(c, 0xFFC00000);  // no FR bit: nothing swaps
    EXPECT_EQ(c.fpscr, 0u);
    EXPECT_EQ(c.fr[0], 0u);
    write_fpscr(c, 0x00200000);
    EXPECT_EQ(c.fr[0], 0x100u);
    write_fpscr(c, 0x00300000);  // FR unchanged
    EXPECT_EQ(c.fr[0], 0x100u);
    EXPECT_EQ(c.fpscr, 0x00300000u);
    write_fpscr(c, 0x00100000);
    EXPECT_EQ(c.fr[0], 0u);
    EXPECT_EQ(c.xf[0], 0x100u);
}

// Out of line, so the arithmetic cannot move across the mode changes around the calls.
[[gnu::noinline]] float divide(float a, float b) {
    volatile float x = a, y = b;
    return x / y;
}

[[gnu::noinline]] float multiply(float a, float b) {
    volatile float x = a, y = b;
    return x * y;
}

u32 bits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST_F(HostMode, ArithmeticFollowsTheMode) {
    fenv::apply(0);
    EXPECT_EQ(bits(divide(1.0f, 3.0f)), 0x3EAAAAABu);     // nearest rounds up here
    EXPECT_EQ(bits(divide(FLT_MIN, 4.0f)), 0x00200000u);  // denormal result kept
    fenv::apply(fenv::kTowardZero);
    EXPECT_EQ(bits(divide(1.0f, 3.0f)), 0x3EAAAAAAu);
    EXPECT_EQ(bits(divide(-1.0f, 3.0f)), 0xBEAAAAAAu);
    fenv::apply(0x80);  // any of bits 7-0
    EXPECT_EQ(fenv::current(), fenv::kTowardZero);
    fenv::apply(fenv::kFlushDenormals);
    EXPECT_EQ(bits(divide(FLT_MIN, 4.0f)), 0u);  // result flushed
    // A denormal input times 2^24 is a normal result: zero only when the input is flushed.
    const float denormal = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(bits(multiply(denormal, 16777216.0f)), 0u);
    fenv::apply(0);
    EXPECT_EQ(bits(multiply(denormal, 16777216.0f)), 0x01000000u);  // 2^-125
    fenv::reset_host();
    EXPECT_EQ(fenv::current(), 0u);
    EXPECT_EQ(bits(divide(1.0f, 3.0f)), 0x3EAAAAABu);
}

TEST_F(HostMode, ResetLeavesNoModeBehind) {
    // Both rounding and both halves of the flush (results and inputs) go back to the default.
    fenv::apply(fenv::kTowardZero | fenv::kFlushDenormals);
    fenv::reset_host();
    EXPECT_EQ(fenv::current(), 0u);
    EXPECT_EQ(bits(divide(1.0f, 3.0f)), 0x3EAAAAABu);
    EXPECT_EQ(bits(divide(FLT_MIN, 4.0f)), 0x00200000u);
    EXPECT_EQ(bits(multiply(std::numeric_limits<float>::denorm_min(), 16777216.0f)), 0x01000000u);
}

// A thread that has never set its own mode sets it on its first apply, whatever another thread
// applied meanwhile: the host application prepares the boot state on one thread and runs the
// guest on another, which starts from the mode the first had when it made the thread.
TEST_F(HostMode, AFreshThreadSetsTheModeOnItsFirstApply) {
    fenv::reset_host();
    std::promise<void> applied;
    fenv::Mode seen = 0xFFFF;
    std::thread guest([&, ready = applied.get_future()] {
        ready.wait();                    // made in nearest mode; the creator has moved on since
        fenv::apply(fenv::kTowardZero);  // the same mode the creator applied last
        seen = fenv::current();
        fenv::reset_host();
    });
    fenv::apply(fenv::kTowardZero);
    applied.set_value();
    guest.join();
    EXPECT_EQ(seen, fenv::kTowardZero);
    EXPECT_EQ(fenv::current(), fenv::kTowardZero);
}

}  // namespace
}  // namespace vesta::sh4
