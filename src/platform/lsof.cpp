/*
 * Runs lsof and turns its printed output into rows of column texts. run_lsof_with starts the
 * program under a time limit and hands its output to parse_lsof; run_lsof_checked fixes the
 * program and limit, and run_lsof turns any failure into no rows. Two helpers clean single
 * columns.
 */
#include "platform/lsof.h"

#include "core/util/text.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace vm {

std::vector<LsofRow> parse_lsof(std::string_view text) {
  std::vector<LsofRow> rows;
  auto lines = split_lines(text);
  // Starting at 1 skips the heading line.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto cols = split_words(lines[i]);
    if (cols.size() < 9) continue;
    rows.emplace_back(cols.begin(), cols.end());
  }
  return rows;
}

std::optional<std::vector<LsofRow>> run_lsof_with(const std::string& program, const std::vector<std::string>& args,
                                                  uint64_t limitSecs) {
  auto r = run_with_timeout(program, args, limitSecs);
  if (!r) return std::nullopt;
  return parse_lsof(r->out);
}

std::optional<std::vector<LsofRow>> run_lsof_checked(const std::vector<std::string>& args) {
  return run_lsof_with(kLsofPath, args, kLsofLimitSecs);
}

std::vector<LsofRow> run_lsof(const std::vector<std::string>& args) {
  return run_lsof_checked(args).value_or(std::vector<LsofRow>{});
}

std::string lsof_command_name(std::string_view col) {
  std::string out;
  out.reserve(col.size());
  for (size_t i = 0; i < col.size();) {
    // Near the end, compare takes only the bytes left, so a short tail like "\x2" is copied as it
    // is. For example, "a\x20b" becomes "a b".
    if (col.compare(i, 4, "\\x20") == 0) {
      out += ' ';
      i += 4;
    } else {
      out += col[i++];
    }
  }
  return out;
}

std::string lsof_state(std::string_view col) { return std::string(trim(col, "()")); }

}  // namespace vm
