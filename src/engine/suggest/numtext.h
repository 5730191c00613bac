#pragma once
// Number texts shared by the suggestion and alert messages.
#include <string>

namespace vm {

// Shortest text that reads back as the same double, without a trailing ".0"
// (6.0 -> "6", 1.5 -> "1.5").
std::string fmt_num(double v);
// Exactly `decimals` decimals, ties to even (2.5 -> "2", 3.5 -> "4").
std::string fmt_fixed(double v, int decimals);

}  // namespace vm
