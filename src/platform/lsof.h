#pragma once
// lsof, run with the caller's arguments, as rows of column texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// One lsof output line: its whitespace-separated columns (at least 9), kept
// exactly as printed. With "-nP -i": 1 COMMAND (a space written "\x20"),
// 2 PID, 8 NODE (TCP/UDP), 9 NAME (address, or local->remote), 10 the state
// in parentheses when lsof prints one.
using LsofRow = std::vector<std::string>;

// The rows of lsof's output: the first line (the heading) skipped whatever
// it holds, lines of fewer than 9 columns dropped.
std::vector<LsofRow> parse_lsof(std::string_view text);

// Runs lsof with `args` under a time limit, its output drained while it
// runs. None when it cannot start or is still running at the limit (then it
// is killed); its exit status is not looked at (lsof reports "nothing found"
// as a failure).
std::optional<std::vector<LsofRow>> run_lsof_checked(const std::vector<std::string>& args);
// The same with every failure answered as no rows.
std::vector<LsofRow> run_lsof(const std::vector<std::string>& args);

// The program run (Debian's lsof) and its time limit.
inline constexpr const char* kLsofPath = "/usr/bin/lsof";
inline constexpr uint64_t kLsofLimitSecs = 10;

// Runs `program` as lsof (tests point it at a fake).
std::optional<std::vector<LsofRow>> run_lsof_with(const std::string& program, const std::vector<std::string>& args,
                                                  uint64_t limitSecs);

// lsof's COMMAND column with every "\x20" shown as a space.
std::string lsof_command_name(std::string_view col);
// lsof's state column without the parentheses at its ends.
std::string lsof_state(std::string_view col);

}  // namespace vm
