#include "platform/lsof.h"

#include "platform/system.h"

namespace vm {

namespace {
constexpr const char* kLsof = "/usr/bin/lsof";
constexpr uint64_t kLsofLimitSecs = 10;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::vector<LsofRow> parse_lsof(std::string_view text) {
  std::vector<LsofRow> rows;
  size_t pos = 0;
  bool heading = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (heading) {
      heading = false;
      continue;
    }
    LsofRow cols;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !is_space(line[j])) ++j;
      if (j > i) cols.emplace_back(line.substr(i, j - i));
      i = j;
    }
    if (cols.size() >= 9) rows.push_back(std::move(cols));
  }
  return rows;
}

std::vector<LsofRow> run_lsof(const std::vector<std::string>& args) {
  auto out = run_with_timeout(kLsof, args, kLsofLimitSecs);
  if (!out) return {};
  return parse_lsof(out->out);
}

}  // namespace vm
