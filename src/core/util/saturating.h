#pragma once
// Saturating arithmetic for times and figures that may come from hand-edited
// files: the result sticks at the ends of the range instead of wrapping.
#include <cmath>
#include <cstdint>
#include <limits>

namespace vm {

inline uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Rounded half away from zero; non-finite values give 0, out-of-range ones
// the nearest limit.
inline int32_t round_i32(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::round(v);
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace vm
