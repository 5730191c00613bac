/*
 * Reads the wall and monotonic clocks in milliseconds or seconds and formats an error number as
 * text.
 */
#include "core/util/clock.h"

#include <chrono>
#include <system_error>

namespace vm {

uint64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A time before the epoch would be negative and is clamped to 0.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t mono_ms() {
  // The steady clock's epoch is unspecified, so only differences of these values mean anything.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

double mono_secs() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string os_error_text(int errnum) {
  return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace vm
