/*
 * Formats elapsed times for the profiling lines and reads from the environment whether profiling
 * is on.
 */
#include "engine/sampler/profile.h"

#include <cstdlib>

#include "core/records/utf8.h"

namespace vm {

std::string format_duration(std::chrono::nanoseconds d) {
  // Negative durations clamp to zero and print as "0ns".
  int64_t ns = d.count() < 0 ? 0 : d.count();
  struct Unit {
    int64_t size;
    int digits;
    const char* name;
  };
  static const Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "µs"}};
  for (const Unit& u : units) {
    if (ns < u.size) continue;
    std::string out = std::to_string(ns / u.size);
    int64_t rem = ns % u.size;
    if (rem != 0) {
      std::string frac = std::to_string(rem);
      // Left-pads the remainder to the unit's digit count before trimming zeros: 1002000 ns gives
      // "1" and "002000", so "1.002ms".
      frac.insert(0, static_cast<size_t>(u.digits) - frac.size(), '0');
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
    return out + u.name;
  }
  return std::to_string(ns) + "ns";
}

bool profiling_requested() {
  const char* v = std::getenv("VELMORA_PROFILE");
  if (v == nullptr) v = std::getenv("QM_PROFILE");  // the name earlier versions read
  // A set value that is not valid UTF-8 leaves profiling off.
  return v != nullptr && is_valid_utf8(v);
}

}  // namespace vm
