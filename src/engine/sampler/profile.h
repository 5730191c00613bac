#pragma once
// The timing lines written to standard error when VELMORA_PROFILE is set.
#include <chrono>
#include <cstdint>
#include <string>

namespace vm {

// In the largest of s, ms, µs, ns in which the value is at least 1, with the
// exact remainder as a fraction without trailing zeros: "2s", "1.5ms",
// "12.345678ms", "850.25µs", "900ns".
std::string format_duration(std::chrono::nanoseconds d);

// VELMORA_PROFILE (else the older QM_PROFILE) exists and its value is valid
// UTF-8 (the empty text included).
bool profiling_requested();

}  // namespace vm
