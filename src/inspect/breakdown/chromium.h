#pragma once
// Chromium-based apps: one section per main process (a browser instance or
// profile) with its processes grouped by Chromium process type, the open
// tabs of a section whose main process has a debugging port, and one section
// for processes that belong to no main process.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/result.h"
#include "inspect/breakdown/breakdown_model.h"

namespace vm {

struct ChromiumSources {
  std::function<Result<std::vector<TabInfo>>(uint16_t port)> readTabs;
  // The whole text of a file; none when unreadable.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  std::string home;  // "" when unknown
};

// The text after the first `flag` up to the next " --" or the end, trimmed
// and stripped of double quotes at both ends; none without the flag.
std::optional<std::string> flag_value(std::string_view cmd, std::string_view flag);

std::vector<BreakdownSection> build_chromium_sections(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                                                      const std::string& name, bool browser,
                                                      const ChromiumSources& src);

}  // namespace vm
