// The guest thread's host floating-point mode, following FPSCR.RM and FPSCR.DN.
#include "sh4/abi.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vesta::fenv {

namespace detail {
// Nothing but this file changes the guest thread's floating-point mode.
__thread u32 t_applied = ~0u;
}  // namespace detail

using detail::key;
using detail::t_applied;

#if defined(__x86_64__)
// MXCSR: rounding control in bits 14-13 (11 = toward zero), FTZ bit 15 flushes results,
// DAZ bit 6 flushes inputs; the guest's flush mode needs both.
namespace {
constexpr u32 kRcMask = 0x6000;
constexpr u32 kRcTowardZero = 0x6000;
constexpr u32 kFtz = 0x8000;
constexpr u32 kDaz = 0x0040;
}  // namespace

void detail::set_host(Mode m) {
    t_applied = key(m);
    u32 csr = _mm_getcsr() & ~(kRcMask | kFtz | kDaz);
    if (m & 0xFF) csr |= kRcTowardZero;
    if (m & kFlushDenormals) csr |= kFtz | kDaz;
    _mm_setcsr(csr);
}

Mode current() {
    const u32 csr = _mm_getcsr();
    Mode m = 0;
    if ((csr & kRcMask) == kRcTowardZero) m |= kTowardZero;
    if (csr & kFtz) m |= kFlushDenormals;
    return m;
}

void reset_host() {
    _mm_setcsr(_mm_getcsr() & ~(kRcMask | kFtz | kDaz));
    t_applied = 0;
}

#elif defined(__aarch64__)
// FPCR: rounding mode in bits 23-22 (11 = toward zero), FZ bit 24 flushes inputs and results.
namespace {
constexpr u64 kRMode = 3ull << 22;
constexpr u64 kFz = 1ull << 24;
u64 get_fpcr() {
    u64 v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
void set_fpcr(u64 v) {
    __asm__ volatile("msr fpcr, %0" : : "r"(v));
}
}  // namespace

void detail::set_host(Mode m) {
    t_applied = key(m);
    u64 v = get_fpcr() & ~(kRMode | kFz);
    if (m & 0xFF) v |= kRMode;
    if (m & kFlushDenormals) v |= kFz;
    set_fpcr(v);
}

Mode current() {
    const u64 v = get_fpcr();
    Mode m = 0;
    if ((v & kRMode) == kRMode) m |= kTowardZero;
    if (v & kFz) m |= kFlushDenormals;
    return m;
}

void reset_host() {
    set_fpcr(get_fpcr() & ~(kRMode | kFz));
    t_applied = 0;
}

#else
#error "vesta::fenv has no implementation for this host architecture"
#endif

}  // namespace vesta::fenv
