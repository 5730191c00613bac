#pragma once
// The wall clock, the monotonic clock and the text of an error number: the
// things of the system every layer uses, from the standard library alone.
#include <cstdint>
#include <string>

namespace vm {

// Wall-clock ms since the Unix epoch; 0 before the epoch.
uint64_t now_ms();

// Milliseconds of the monotonic clock: for intervals, which a clock step must
// not stretch or shrink.
uint64_t mono_ms();
// The same in seconds, to the clock's full resolution.
double mono_secs();

// "<description> (os error N)".
std::string os_error_text(int errnum);

}  // namespace vm
