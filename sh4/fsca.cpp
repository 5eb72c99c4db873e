// The FSCA sine/cosine table. Built from bit patterns only (sign flips and copies), so it is
// the same whatever rounding mode the thread that first asks for it is in.
#include <bit>

#include "sh4/abi.h"

namespace vesta::sh4::detail {

// Sine for the first half turn, angles 0 .. 0x7FFF: the binary32 values nearest to
// sin(2*pi*i/65536), generated offline by tools/fsca/gen_fsca_coefs.py.
constexpr u32 kCoefs[0x8000] = {
#include "sh4/fsca_coefs.inc"
};

const SinCos* fsca_table() {
    // A function-local static: its guard is one inline check on every FSCA after the first.
    static const SinCos* const table = [] {
        static SinCos t[0x10000];
        // The second half turn is the first with the sign flipped (so sin[0x8000] is -0.0);
        // cosine is the sine a quarter turn on.
        auto sin_bits = [](u32 i) {
            return i < 0x8000 ? kCoefs[i] : kCoefs[i & 0x7FFF] ^ 0x80000000u;
        };
        for (u32 i = 0; i < 0x10000; ++i) {
            t[i].sin = std::bit_cast<float>(sin_bits(i));
            t[i].cos = std::bit_cast<float>(sin_bits((i + 0x4000) & 0xFFFF));
        }
        return t;
    }();
    return table;
}

}  // namespace vesta::sh4::detail
