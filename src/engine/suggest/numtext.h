#pragma once
// Number texts shared by the suggestion and alert messages, and saturating
// arithmetic for figures read from hand-edited settings.
#include <cstdint>
#include <string>

namespace vm {

// Shortest text that reads back as the same double, without a trailing ".0"
// (6.0 -> "6", 1.5 -> "1.5").
std::string fmt_num(double v);
// Exactly `decimals` decimals, ties to even (2.5 -> "2", 3.5 -> "4").
std::string fmt_fixed(double v, int decimals);

inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vm
