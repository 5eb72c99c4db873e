// Runs of DIV1 steps (alone, or in pairs with ROTCL either side) in closed form against the same
// steps one at a time: for every state (Q, M, T, any register values, divisors 0, 0x80000000 and
// negative ones, remainders at the edges of the range) the run leaves exactly what the steps leave;
// and every state that a division's set-up leaves is inside the range, so the closed form, not the
// fallback, serves it.
#include "sh4/div1.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vesta::sh4 {
namespace {

struct State {
    u32 sr, t, rn, rm, rq;
    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
    return os << std::hex << "{sr 0x" << s.sr << " t " << s.t << " rn 0x" << s.rn << " rm 0x"
              << s.rm << " rq 0x" << s.rq << "}";
}

// DIV1 as the architecture manual describes it, case by case on the old Q and M.
void reference_div1(State& s) {
    const u32 old_q = (s.sr >> 8) & 1, m = (s.sr >> 9) & 1;
    const u32 top = s.rn >> 31;
    const u32 tmp0 = (s.rn << 1) | s.t;
    u32 q;
    if (old_q == 0 && m == 0) {
        s.rn = tmp0 - s.rm;
        q = top ^ (s.rn > tmp0 ? 1u : 0u);
    } else if (old_q == 0 && m == 1) {
        s.rn = tmp0 + s.rm;
        q = (top ^ 1u) ^ (s.rn < tmp0 ? 1u : 0u);
    } else if (old_q == 1 && m == 0) {
        s.rn = tmp0 + s.rm;
        q = top ^ (s.rn < tmp0 ? 1u : 0u);
    } else {
        s.rn = tmp0 - s.rm;
        q = (top ^ 1u) ^ (s.rn > tmp0 ? 1u : 0u);
    }
    s.sr = (s.sr & ~0x100u) | (q << 8);
    s.t = q == m ? 1u : 0u;
}

// DIV1 alone, ROTCL + DIV1 pairs, DIV1 + ROTCL pairs.
enum class Shape { kDiv1, kRotclDiv1, kDiv1Rotcl };
constexpr Shape kShapes[] = {Shape::kDiv1, Shape::kRotclDiv1, Shape::kDiv1Rotcl};

std::ostream& operator<<(std::ostream& os, Shape shape) {
    return os << static_cast<int>(shape);
}

// The reference: the instructions one by one.
State steps(State s, unsigned k, Shape shape) {
    const auto rotcl = [&] {
        const u32 out = s.rq >> 31;
        s.rq = (s.rq << 1) | s.t;
        s.t = out;
    };
    for (unsigned i = 0; i < k; ++i) {
        if (shape == Shape::kRotclDiv1) rotcl();
        reference_div1(s);
        if (shape == Shape::kDiv1Rotcl) rotcl();
    }
    return s;
}

TEST(Div1Runs, TheSingleStepIsTheManualsStep) {
    std::mt19937_64 rng(0x5EED);
    for (int i = 0; i < 2'000'000; ++i) {
        const u64 x = rng(), y = rng();
        State s{static_cast<u32>(x) & 0x700083F3u, static_cast<u32>(x >> 32) & 1,
                static_cast<u32>(y), static_cast<u32>(y >> 32), 0};
        if (i & 1) s.rm >>= (x >> 40) & 31;
        if (i & 2) s.rn >>= (x >> 48) & 31;
        State want = s;
        reference_div1(want);
        State got = s;
        got.rn = div1_step(got.sr, got.t, got.rn, got.rm);
        ASSERT_EQ(got, want) << "from " << s;
    }
}

State run(State s, unsigned k, Shape shape) {
    if (shape == Shape::kRotclDiv1)
        s.rn = div1_rotcl_run(s.sr, s.t, s.rn, s.rm, s.rq, k);
    else if (shape == Shape::kDiv1Rotcl)
        s.rn = div1_then_rotcl_run(s.sr, s.t, s.rn, s.rm, s.rq, k);
    else
        s.rn = div1_run(s.sr, s.t, s.rn, s.rm, k);
    return s;
}

// The closed form alone; false when it declined the state.
bool closed(State& s, unsigned k, Shape shape) {
    if (shape == Shape::kRotclDiv1)
        return detail::div1_rotcl_run_closed(s.sr, s.t, s.rn, s.rm, s.rq, k);
    if (shape == Shape::kDiv1Rotcl)
        return detail::div1_then_rotcl_run_closed(s.sr, s.t, s.rn, s.rm, s.rq, k);
    return detail::div1_run_closed(s.sr, s.t, s.rn, s.rm, k);
}

// Corner values, and values next to the divisor and to its complement, where the range ends.
std::vector<u32> corners(u32 rm) {
    std::vector<u32> v{0,          1,          2,          3,          0x7FFF,
                       0x8000,     0xFFFF,     0x10000,    0x7FFFFFFE, 0x7FFFFFFF,
                       0x80000000, 0x80000001, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int d = -2; d <= 2; ++d) {
        v.push_back(rm + static_cast<u32>(d));
        v.push_back(0u - rm + static_cast<u32>(d));
        v.push_back(rm / 2 + static_cast<u32>(d));
    }
    return v;
}

const u32 kDivisors[] = {0,          1,          2,          3,          7,          0x80,
                         0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,
                         0x12345678, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF9, 0xFFFF0000,
                         0xFFFFFFFE, 0xFFFFFFFF, 0x00070000, 0x00ABCD00};

// Other SR bits ride along untouched.
const u32 kSrRest[] = {0x00000000, 0x700000F0};

TEST(Div1Runs, CornerStatesLeaveWhatTheStepsLeave) {
    long checked = 0, served = 0;
    for (Shape shape : kShapes)
        for (u32 rm : kDivisors)
            for (u32 rn : corners(rm))
                for (u32 qmt = 0; qmt < 8; ++qmt)
                    for (u32 rest : kSrRest)
                        for (unsigned k : {1u, 2u, 7u, 8u, 15u, 16u, 17u, 24u, 31u, 32u})
                            for (u32 rq : {0u, 0xFFFFFFFFu, 0x80000001u, 0x5A5AC3C3u}) {
                                const State s{rest | ((qmt & 3) << 8), qmt >> 2, rn, rm, rq};
                                const State want = steps(s, k, shape);
                                ASSERT_EQ(run(s, k, shape), want)
                                    << "from " << s << " k " << k << " shape " << shape;
                                State c = s;
                                if (k <= 31 || shape != Shape::kDiv1) {
                                    if (closed(c, k, shape)) {
                                        ++served;
                                        ASSERT_EQ(c, want) << "closed form from " << s << " k " << k
                                                           << " shape " << shape;
                                    } else {
                                        ASSERT_EQ(c, s) << "a declined state was changed";
                                    }
                                }
                                ++checked;
                            }
    // A good share of the corners lies inside the range: the closed form was compared there.
    EXPECT_GT(served, checked / 10);
}

TEST(Div1Runs, RandomStatesLeaveWhatTheStepsLeave) {
    std::mt19937_64 rng(0xD1F1);
    long served = 0;
    const long kCases = 3'000'000;
    for (long i = 0; i < kCases; ++i) {
        const u64 x = rng(), y = rng();
        State s{static_cast<u32>(x) & 0x700083F3u, static_cast<u32>(x >> 32) & 1,
                static_cast<u32>(y), static_cast<u32>(y >> 32), static_cast<u32>(rng())};
        // Often a remainder inside the range: a random Rn almost never is for small divisors.
        if (i & 1) s.rm >>= (x >> 40) & 31;
        if (i & 2 && s.rm) s.rn = static_cast<u32>(rng() % s.rm);
        if (i & 4) s.rn = 0u - s.rn;
        const unsigned k = 1 + (x >> 48) % 32;
        const Shape shape = kShapes[(x >> 56) % 3];
        const State want = steps(s, k, shape);
        ASSERT_EQ(run(s, k, shape), want) << "from " << s << " k " << k << " shape " << shape;
        State c = s;
        if ((k <= 31 || shape != Shape::kDiv1) && closed(c, k, shape)) {
            ASSERT_EQ(c, want) << "closed form from " << s << " k " << k << " shape " << shape;
            ++served;
        }
    }
    // The edge-biased states reach the closed form often enough that it, not the fallback,
    // is what this compared.
    EXPECT_GT(served, kCases / 4);
}

// What DIV0U / DIV0S and a remainder smaller than the divisor leave, the set-up of every
// division: always inside the range.
TEST(Div1Runs, DivisionSetUpsTakeTheClosedForm) {
    std::mt19937 rng(77);
    for (int i = 0; i < 200000; ++i) {
        const u32 rm = (rng() >> (rng() % 32)) | (i & 1 ? 0x80000000u : 0u);
        if (rm == 0) continue;
        const u32 rq = rng();
        const unsigned k = 1 + rng() % 31;
        // DIV0U: Q = M = T = 0, remainder below an unsigned divisor.
        State u{0, 0, static_cast<u32>(rng() % rm), rm, rq};
        // DIV0S: Q and M from the signs of the remainder and the divisor, T = Q ^ M; gcc's
        // signed set-up has a remainder of all sign bits (0 or 0xFFFFFFFF).
        const u32 rn = (i & 2) ? 0xFFFFFFFFu : 0u;
        const u32 q = rn >> 31, m = rm >> 31;
        State sgn{(q << 8) | (m << 9), q ^ m, rn, rm, rq};
        for (Shape shape : kShapes)
            for (const State& s : {u, sgn}) {
                State c = s;
                ASSERT_TRUE(closed(c, k, shape)) << "declined " << s << " k " << k;
                ASSERT_EQ(c, steps(s, k, shape)) << "from " << s << " k " << k;
            }
    }
}

}  // namespace
}  // namespace vesta::sh4
