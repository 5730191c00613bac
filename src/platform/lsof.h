#pragma once
// lsof, run with the caller's arguments: one row of column texts per output
// line. Nothing keeps state; every call runs the tool anew.
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// One lsof line split at runs of whitespace, at least 9 columns, kept exactly
// as printed (COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME [state]).
using LsofRow = std::vector<std::string>;

// The rows of lsof's standard output: the first line (the heading) is always
// skipped, lines of fewer than 9 columns are dropped.
std::vector<LsofRow> parse_lsof(std::string_view text);

// Runs lsof with `args` (stdin closed, output drained, a 10 s limit); no rows
// when it cannot run or outlives the limit.
std::vector<LsofRow> run_lsof(const std::vector<std::string>& args);

}  // namespace vm
