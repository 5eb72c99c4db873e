// The AICA's effect DSP: up to 128 program steps a sample over the voices' 16 sends, with a
// delay line in sound RAM stored in a 16-bit floating format. The program is decoded when it
// changes; only the steps up to the last non-empty one run, less those that change nothing.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "aica/mixer.h"

namespace vesta::aica {

namespace {

inline i32 saturate24(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, -0x800000, 0x7FFFFF));
}

// The ring buffer's 16-bit floating format: sign bit 15, exponent bits 11-14, mantissa 0-10.
// By the top five bits (sign and exponent): bits 22-23 of the widened word (the sign, and the
// hidden bit below exponent 12) sign-extended above them, and the exponent's shift.
struct UnpackRow {
    i32 high;
    u32 shift;
};
constexpr auto kUnpack = [] {
    std::array<UnpackRow, 32> rows{};
    for (u32 se = 0; se < 32; ++se) {
        const u32 s = se >> 4, e = se & 15;
        const u32 top = (s << 31) | ((s ^ (e <= 11 ? 1u : 0u)) << 30);
        rows[se] = {static_cast<i32>(top) >> 8, e < 11 ? e : 11};
    }
    return rows;
}();

inline i32 unpack_word(u16 w) {
    const UnpackRow& row = kUnpack[w >> 11];
    return (row.high | static_cast<i32>(u32{w & 0x7FFu} << 11)) >> row.shift;
}

inline u16 pack_word(i32 v) {
    const u32 u = static_cast<u32>(v);
    const u32 t = (u ^ (u << 1)) << 8;
    // The exponent: how many bits below the sign (bit 23) equal it, at most 12. The mantissa:
    // the 11 bits below the first that differs, or bits 10-0 when 11 or more are alike.
    const u32 k = static_cast<u32>(__builtin_clz(t | 0x80000));
    const u32 down = 11 - static_cast<u32>(__builtin_clz(t | 0x100000));
    const u32 mantissa = (u >> down) & 0x7FF;
    return static_cast<u16>(((u >> 8) & 0x8000) | (k << 11) | mantissa);
}

}  // namespace

void Mixer::dsp_reset() {
    std::memset(temp, 0, sizeof temp);
    std::memset(mems, 0, sizeof mems);
    std::memset(mixs, 0, sizeof mixs);
    std::memset(program, 0, sizeof program);
    ring_base = 0;
    ring_mask = 0x7FFF;
    mdec_ct = 1;
    dsp_stopped = 1;
    dsp_dirty = 1;
    dsp_steps = 0;
}

void Mixer::ring_buffer_written() {
    const u32 r = reg(kRingReg);
    ring_mask = (0x2000u << ((r >> 13) & 3)) - 1;
    ring_base = (r & 0x3FF) << 11;
}

i32 Mixer::unpack(u16 w) {
    return unpack_word(w);
}

u16 Mixer::pack(i32 v) {
    return pack_word(v);
}

u32 Mixer::dsp_state_read(u32 offset, u32 size) const {
    u32 v;
    const bool high = offset & 4;
    if (offset < kMems) {
        const i32 t = temp[((offset - kTemp) >> 3) & 0x7F];
        v = high ? (static_cast<u32>(t) >> 8) & 0xFFFF : static_cast<u32>(t) & 0xFF;
    } else if (offset < kMixs) {
        const i32 t = mems[((offset - kMems) >> 3) & 0x1F];
        v = high ? (static_cast<u32>(t) >> 8) & 0xFFFF : static_cast<u32>(t) & 0xFF;
    } else {
        const i32 t = mixs[((offset - kMixs) >> 3) & 0xF];
        v = high ? (static_cast<u32>(t) >> 4) & 0xFFFF : static_cast<u32>(t) & 0xF;
    }
    if (size == 1) return (offset & 1) ? v >> 8 : v & 0xFF;
    return v;
}

void Mixer::dsp_state_write(u32 offset, u32 value, u32 size) {
    ++dsp_state_writes;
    i32* cell;
    u32 low_bits;  // width of the field at +0
    if (offset < kMems) {
        cell = &temp[((offset - kTemp) >> 3) & 0x7F];
        low_bits = 8;
    } else if (offset < kMixs) {
        cell = &mems[((offset - kMems) >> 3) & 0x1F];
        low_bits = 8;
    } else {
        cell = &mixs[((offset - kMixs) >> 3) & 0xF];
        low_bits = 4;
    }
    const u32 low_mask = (1u << low_bits) - 1;
    u32 x = static_cast<u32>(*cell);
    if (!(offset & 4)) {
        if (size == 1 && (offset & 1)) return;
        x = (x & ~low_mask) | (value & low_mask);
    } else if (size != 1) {
        // The high field takes 16 bits, sign-extended through bit 31.
        x = (x & low_mask) |
            (static_cast<u32>(static_cast<i32>(static_cast<i16>(value))) << low_bits);
    } else if (!(offset & 1)) {
        x = (x & ~(0xFFu << low_bits)) | ((value & 0xFF) << low_bits);
    } else {
        const u32 keep = (1u << (low_bits + 8)) - 1;
        x = (x & keep) |
            (static_cast<u32>(static_cast<i32>(static_cast<i8>(value))) << (low_bits + 8));
    }
    *cell = static_cast<i32>(x);
}

void Mixer::dsp_decode() {
    dsp_dirty = 0;
    dsp_stopped = 1;
    dsp_steps = 0;
    for (u32 i = 0; i < 128; ++i) {
        const u32 base = kMpro + 16 * i;
        const u32 w0 = reg(base), w1 = reg(base + 4), w2 = reg(base + 8), w3 = reg(base + 12);
        u32 slots = 0;
        for (u32 b = 0; b < 16; ++b) slots |= regs[base + b];
        DspStep& s = program[i];
        s = {};
        if (slots == 0) {
            s.flags = kEmpty;
            continue;
        }
        s.tra = static_cast<u8>((w0 >> 9) & 0x7F);
        s.twa = static_cast<u8>((w0 >> 1) & 0x7F);
        s.ira = static_cast<u8>((w1 >> 7) & 0x3F);
        s.iwa = static_cast<u8>((w1 >> 1) & 0x1F);
        s.ysel = static_cast<u8>((w1 >> 13) & 3);
        s.ewa = static_cast<u8>((w2 >> 8) & 15);
        s.shift = static_cast<u8>((w2 >> 4) & 3);
        s.masa = static_cast<u8>((w3 >> 9) & 0x3F);
        u16 f = 0;
        if (w0 & (1u << 8)) f |= kTwt;
        if (w1 & (1u << 15)) f |= kXsel;
        if (w1 & (1u << 6)) f |= kIwt;
        if (w2 & (1u << 15)) f |= kTable;
        if (w2 & (1u << 14)) f |= kMwt;
        if (w2 & (1u << 13)) f |= kMrd;
        if (w2 & (1u << 12)) f |= kEwt;
        if (w2 & (1u << 7)) f |= kAdrl;
        if (w2 & (1u << 6)) f |= kFrcl;
        if (w2 & (1u << 3)) f |= kYrl;
        if (w2 & (1u << 2)) f |= kNegb;
        if (w2 & (1u << 1)) f |= kZero;
        if (w2 & (1u << 0)) f |= kBsel;
        if (w3 & (1u << 8)) f |= kAdreb;
        if (w3 & (1u << 7)) f |= kNxadr;
        s.flags = f;
        dsp_stopped = 0;
        dsp_steps = static_cast<i32>(i + 1);
    }
    // Backwards, so that a step knows whether the next one reads its ACC.
    bool acc_read = false;
    dsp_live_ = 0;
    DspOp decoded[128];
    for (i32 i = dsp_steps - 1; i >= 0; --i) {
        const DspStep& s = program[i];
        const u16 f = s.flags;
        DspOp op{};
        if (s.ira < 32)
            op.input = &mems[s.ira];
        else if (s.ira < 48)
            op.input = &inputs16_[s.ira - 32];
        else if (s.ira < 50)
            op.input = &exts_[s.ira - 48];
        else
            op.input = &zero_;
        op.iwt = (f & kIwt) ? &mems[s.iwa] : &scratch_;
        auto flag = [f](u16 bit, u16 op_bit) { return (f & bit) ? op_bit : u16{0}; };
        op.flags = flag(kTwt, kOpTwt) | flag(kEwt, kOpEwt) | flag(kMrd, kOpMrd) |
                   flag(kMwt, kOpMwt) | flag(kTable, kOpTable) | flag(kAdreb, kOpAdreb) |
                   flag(kYrl, kOpYrl) | flag(kFrcl, kOpFrcl) | flag(kAdrl, kOpAdrl) |
                   ((i & 1) && (f & (kMrd | kMwt)) ? kOpMemory : u16{0});
        const u32 b = (f & kZero) ? 0 : ((f & kBsel) ? 1 : 3) + ((f & kNegb) ? 1 : 0);
        // A step that stores no SHIFTED takes the kind that leaves ACC as it is, so as not to
        // pay for the saturation; one whose ACC the next step does not read, a kind without
        // the multiply-accumulate.
        const bool stores_shifted = (op.flags & (kOpTwt | kOpEwt | kOpFrcl | kOpAdrl)) ||
                                    ((op.flags & kOpMemory) && (op.flags & kOpMwt));
        const u32 shift_kind = stores_shifted ? s.shift : 3;
        op.kind = static_cast<u8>(acc_read ? ((b * 2 + ((f & kXsel) ? 1 : 0)) * 4 + s.ysel) * 4 +
                                                 shift_kind
                                           : kNoMac + shift_kind);
        op.memval_in = static_cast<u8>(i & 3);
        op.memval_out = static_cast<u8>((i + 2) & 3);
        op.coef = regs + kCoef + 4 * i;
        op.tra = s.tra;
        op.twa = s.twa;
        op.shift = s.shift;
        op.madrs = regs + kMadrs + 4 * s.masa;
        op.efreg = regs + kEfreg + 4 * s.ewa;
        op.nxadr = (f & kNxadr) ? 1 : 0;
        // A step that stores nothing and whose ACC is not read changes nothing.
        const bool effects = op.flags != 0 || (f & kIwt);
        if (!effects && !acc_read) continue;
        acc_read = stores_shifted || b == 1 || b == 2;
        decoded[dsp_live_++] = op;
    }
    for (i32 n = 0; n < dsp_live_; ++n) ops_[n + 1] = decoded[dsp_live_ - 1 - n];
    u16* m = micro_;
    for (i32 n = 1; n <= dsp_live_; ++n) {
        const DspOp& op = ops_[n];
        const u16 f = op.flags;
        *m++ = op.kind;
        const u16 plain = ((f & kOpYrl) ? kPlainYrl : 0) | ((f & kOpTwt) ? kPlainTwt : 0) |
                          ((f & kOpEwt) ? kPlainEwt : 0) | (op.iwt != &scratch_ ? kPlainIwt : 0);
        if (f & kOpFrcl) *m++ = op.shift == 3 ? kMicroFrclLow : kMicroFrcl;
        // ADRL goes after the memory access, which reads the old ADRS, and before IWT, which
        // may change the INPUTS word it reads (IRA = IWA): such a step keeps its stores apart.
        // Otherwise no plain store reads what the access or FRCL write.
        bool plain_done = false;
        if (f & kOpMemory) {
            const u16 form =
                (op.nxadr ? 64 : 0) + ((f & kOpAdreb) ? 32 : 0) + ((f & kOpTable) ? 16 : 0);
            const u16 access = (f & kOpMrd) && (f & kOpMwt) ? kMicroReadWrite
                               : (f & kOpMrd)               ? kMicroRead
                                                            : kMicroWrite;
            plain_done = !(f & kOpAdrl);
            *m++ = static_cast<u16>(access + form + (plain_done ? plain : 0));
        }
        if (f & kOpAdrl) *m++ = op.shift == 3 ? kMicroAdrlShifted : kMicroAdrl;
        if (!plain_done && plain) *m++ = static_cast<u16>(kMicroPlain + plain);
    }
    *m = kMicroEnd;
    threaded_stale_ = true;
}

void Mixer::dsp_step() {
    if (dsp_dirty) dsp_decode();
    if (dsp_stopped) return;
    for (u32 k = 0; k < 16; ++k) inputs16_[k] = mixs[k] * 16;
    exts_[0] = static_cast<i16>(reg(kExts)) * 256;
    exts_[1] = static_cast<i16>(reg(kExts + 4)) * 256;
    dsp_run();
    if (--mdec_ct == 0) mdec_ct = ring_mask + 1;
}

namespace {

// The multiply-accumulate of a step of kind K, 0-159 (see DspOp), modulo 2^32 like the sum it
// makes, and SHIFTED from the previous ACC; kinds 160-163 (SHIFT 0-3) make SHIFTED alone. TEMP,
// INPUTS and COEF are fetched through `temp_of`, `inputs_of` and `coef_of`, so that only the kinds
// that read them pay for the address.
template <u32 K, class TempOf, class InputsOf, class CoefOf>
[[gnu::always_inline]] inline i32 dsp_mac(i32 acc, TempOf temp_of, InputsOf inputs_of, i32 frc,
                                          i32 y_reg, CoefOf coef_of, i32& shifted) {
    constexpr u32 kB = K / 32, kX = (K / 16) & 1, kY = (K / 4) & 3, kShift = K & 3;
    constexpr bool kMac = K < 160;
    // SHIFT 0 and 1 saturate to 24 bits, 1 and 2 double, 2 wraps at 32 bits.
    if constexpr (kShift == 0) {
        shifted = saturate24(acc);
    } else if constexpr (kShift == 1) {
        shifted = saturate24(i64{acc} * 2);
    } else if constexpr (kShift == 2) {
        shifted = static_cast<i32>(static_cast<u32>(acc) << 1);
    } else {
        shifted = acc;
    }
    if constexpr (!kMac) return acc;
    u32 b = 0;
    if constexpr (kB == 1 || kB == 2) b = static_cast<u32>(acc);
    if constexpr (kB == 3 || kB == 4) b = static_cast<u32>(temp_of());
    if constexpr (kB == 2 || kB == 4) b = 0u - b;
    i64 x;
    if constexpr (kX)
        x = inputs_of();
    else
        x = temp_of();
    i64 y;
    if constexpr (kY == 0) {
        y = frc;
    } else if constexpr (kY == 1) {
        u16 c;
        std::memcpy(&c, coef_of(), 2);
        y = static_cast<i16>(c) >> 3;
    } else if constexpr (kY == 2) {
        y = y_reg >> 11;
    } else {
        y = (y_reg >> 4) & 0xFFF;
    }
    return static_cast<i32>(b + static_cast<u32>((x * y) >> 12));
}

}  // namespace

// The 164 step kinds, for the labels of dsp_run.
// clang-format off
#define VESTA_DSP_KINDS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) \
    X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) \
    X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) \
    X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) \
    X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) \
    X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) \
    X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) \
    X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) \
    X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) \
    X(90) X(91) X(92) X(93) X(94) X(95) X(96) X(97) X(98) X(99) \
    X(100) X(101) X(102) X(103) X(104) X(105) X(106) X(107) X(108) X(109) \
    X(110) X(111) X(112) X(113) X(114) X(115) X(116) X(117) X(118) X(119) \
    X(120) X(121) X(122) X(123) X(124) X(125) X(126) X(127) X(128) X(129) \
    X(130) X(131) X(132) X(133) X(134) X(135) X(136) X(137) X(138) X(139) \
    X(140) X(141) X(142) X(143) X(144) X(145) X(146) X(147) X(148) X(149) \
    X(150) X(151) X(152) X(153) X(154) X(155) X(156) X(157) X(158) X(159) \
    X(160) X(161) X(162) X(163)
// clang-format on

// The plain-store sets 0-15, and the memory accesses by form (NXADR x 4 + ADREB x 2 + TABLE)
// and set.
// clang-format off
#define VESTA_DSP_SETS(X, a, f) \
    X(a, f, 0) X(a, f, 1) X(a, f, 2) X(a, f, 3) X(a, f, 4) X(a, f, 5) X(a, f, 6) X(a, f, 7) \
    X(a, f, 8) X(a, f, 9) X(a, f, 10) X(a, f, 11) X(a, f, 12) X(a, f, 13) X(a, f, 14) X(a, f, 15)
#define VESTA_DSP_FORMS(X, a) \
    VESTA_DSP_SETS(X, a, 0) VESTA_DSP_SETS(X, a, 1) VESTA_DSP_SETS(X, a, 2) VESTA_DSP_SETS(X, a, 3) \
    VESTA_DSP_SETS(X, a, 4) VESTA_DSP_SETS(X, a, 5) VESTA_DSP_SETS(X, a, 6) VESTA_DSP_SETS(X, a, 7)
#define VESTA_DSP_ACCESSES(X) \
    VESTA_DSP_FORMS(X, read) VESTA_DSP_FORMS(X, write) VESTA_DSP_FORMS(X, read_write)
// clang-format on

// One sample of the program. In the order of each step: INPUTS; IWT; B; X; Y; YRL; SHIFTED
// from the previous ACC; TWT; FRCL; the memory access (odd steps only); ACC; ADRL; EWT. The
// multiply-accumulate reads only what comes before it in that order, so it is worked out first,
// together with the new ACC (nothing after it reads the old one). The steps' actions run as
// threaded code: each ends in its own jump to the next, whose label's address the list holds.
void Mixer::dsp_run() {
    // Locals: the stores into temp, mems, sound RAM and the register image below must not make
    // the compiler reload what they cannot change.
    const u32 ct = mdec_ct;
    const u32 mask = ring_mask;
    const u32 base = ring_base;
    u8* const ram = aram;
    i32* const tmp = temp;
    i32 acc = 0, frc_reg = 0, y_reg = 0, adrs_reg = 0;
    i32 shifted = 0;
    i32 memval[4] = {};
    const DspOp* op = ops_;  // the step running; its start moves to the next
    const void* const* ip = threaded_;

    // The memory access of a step, by NXADR, ADREB and TABLE, reading and/or writing.
    const auto word_at = [&](bool nxadr, bool adreb, bool table) __attribute__((always_inline)) {
        u16 madrs_word;
        std::memcpy(&madrs_word, op->madrs, 2);
        u32 addr = madrs_word;
        if (adreb) addr += static_cast<u32>(adrs_reg) & 0xFFF;
        if (nxadr) ++addr;
        addr = table ? addr & 0xFFFF : (addr + ct) & mask;
        return ram + ((base + 2 * addr) & (kRamMask & ~1u));
    };
    const auto read = [&](u8 * p) __attribute__((always_inline)) {
        u16 w;
        std::memcpy(&w, p, 2);
        memval[op->memval_out] = unpack_word(w);
    };
    const auto write = [&](u8 * p) __attribute__((always_inline)) {
        const u16 w = pack_word(shifted);
        std::memcpy(p, &w, 2);
    };
    const auto access_read = [&](u32 form) __attribute__((always_inline)) {
        read(word_at(form & 4, form & 2, form & 1));
    };
    const auto access_write = [&](u32 form) __attribute__((always_inline)) {
        write(word_at(form & 4, form & 2, form & 1));
    };
    const auto access_read_write = [&](u32 form) __attribute__((always_inline)) {
        u8* p = word_at(form & 4, form & 2, form & 1);
        read(p);
        write(p);
    };
    // The plain stores of a set, IWT last: YRL reads INPUTS, which IWT may change (IRA = IWA).
    const auto plain = [&](auto set) __attribute__((always_inline)) {
        constexpr u32 kSet = decltype(set)::value;
        if constexpr (kSet & kPlainYrl) y_reg = *op->input;
        if constexpr (kSet & kPlainTwt) tmp[(op->twa + ct) & 0x7F] = shifted;
        if constexpr (kSet & kPlainEwt) {
            const u32 word = (static_cast<u32>(shifted) >> 8) & 0xFFFF;
            std::memcpy(op->efreg, &word, 4);
        }
        if constexpr (kSet & kPlainIwt) *op->iwt = memval[op->memval_in];
    };

    static const void* const kLabels[] = {
#define VESTA_L(k) &&mac_##k,
        VESTA_DSP_KINDS(VESTA_L)
#undef VESTA_L
            && frcl,
        &&frcl_low,
        &&adrl,
        &&adrl_shifted,
#define VESTA_L(a, f, s) &&plain_##s,
        VESTA_DSP_SETS(VESTA_L, , )
#undef VESTA_L
#define VESTA_L(a, f, s) &&a##_##f##_##s,
                VESTA_DSP_ACCESSES(VESTA_L)
#undef VESTA_L
            && end,
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == kMicroEnd + 1);
    if (threaded_stale_) {
        threaded_stale_ = false;
        for (u32 i = 0; i < sizeof micro_ / sizeof micro_[0]; ++i) {
            threaded_[i] = kLabels[micro_[i]];
            if (micro_[i] == kMicroEnd) break;
        }
    }
#define VESTA_NEXT goto*(*ip++)
    VESTA_NEXT;

    // A step's start: SHIFTED from the previous ACC, and the new ACC.
#define VESTA_MAC(k)                                                                 \
    mac_##k : {                                                                      \
        ++op;                                                                        \
        const auto temp_of = [&] { return tmp[(op->tra + ct) & 0x7F]; };             \
        const auto inputs_of = [&] { return *op->input; };                           \
        const auto coef_of = [&] { return op->coef; };                               \
        acc = dsp_mac<k>(acc, temp_of, inputs_of, frc_reg, y_reg, coef_of, shifted); \
        VESTA_NEXT;                                                                  \
    }
    VESTA_DSP_KINDS(VESTA_MAC)
#undef VESTA_MAC

frcl:
    frc_reg = shifted >> 11;
    VESTA_NEXT;
frcl_low:
    frc_reg = shifted & 0xFFF;
    VESTA_NEXT;
adrl:
    adrs_reg = *op->input >> 16;
    VESTA_NEXT;
adrl_shifted:
    adrs_reg = shifted >> 12;
    VESTA_NEXT;
#define VESTA_PLAIN(a, f, s)                     \
    plain_##s : {                                \
        plain(std::integral_constant<u32, s>{}); \
        VESTA_NEXT;                              \
    }
    VESTA_DSP_SETS(VESTA_PLAIN, , )
#undef VESTA_PLAIN
#define VESTA_ACCESS(a, f, s)                    \
    a##_##f##_##s : {                            \
        access_##a(f);                           \
        plain(std::integral_constant<u32, s>{}); \
        VESTA_NEXT;                              \
    }
    VESTA_DSP_ACCESSES(VESTA_ACCESS)
#undef VESTA_ACCESS
#undef VESTA_NEXT
end:
    return;
}

}  // namespace vesta::aica
