#pragma once
// macOS's nettop per-process byte counters ("-P -L 1 -x -J bytes_in,bytes_out"
// CSV output): the reading the traffic counting takes on that system.
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_traffic.h"

namespace vm {

inline constexpr const char* kNettop = "/usr/bin/nettop";
std::vector<std::string> nettop_args();

// pid -> (bytes in, bytes out); the heading line is skipped, lines that do
// not parse are left out, a pid on several lines gets their sum.
PidTraffic parse_nettop(std::string_view text);

}  // namespace vm
