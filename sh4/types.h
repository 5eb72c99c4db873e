#pragma once
// Fixed-width names used across the runtime and by translated code.
#include <cstddef>
#include <cstdint>

namespace vesta {
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
}  // namespace vesta

namespace vesta::sched {
// A deadline that never comes: no poll due, event disarmed.
inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
}  // namespace vesta::sched
