#pragma once
// Processes the program treats specially by name: those it never stops,
// throttles or ends on its own (the desktop would freeze or the session
// end), and those the ignore list holds by default. The macOS names and the
// Linux desktop's own stand side by side here, in one place.
#include <string_view>
#include <vector>

namespace vm {

// Whole names of protected processes.
const std::vector<std::string_view>& protected_process_names();
// Families of protected processes named by their common beginning.
const std::vector<std::string_view>& protected_process_prefixes();
// The names the default ignore list holds, in order. Full names: a matcher
// also compares a process's short name (see short_name_matches).
const std::vector<std::string_view>& default_ignored_process_names();

// Linux keeps a 15-byte short name of every process (its "comm").
inline constexpr size_t kShortNameMax = 15;

// `name` (a process's name) matches `listed` directly, or one of the two is
// the other cut to the short-name length: a process seen only by its short
// name, or a list written with short names, still matches.
bool short_name_matches(std::string_view name, std::string_view listed);

// A process with this name (or executable path's last part) is one the
// desktop cannot lose: it is never stopped, throttled or ended.
bool is_protected_process(std::string_view name, std::string_view exe);

}  // namespace vm
