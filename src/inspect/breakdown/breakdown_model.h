#pragma once
// The app breakdown's records and the pieces every kind builds with: the
// lookup tables of one request, items, groups, sections, the process-tree
// walk and the role text of an ordinary process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records/records.h"

namespace vm {

struct TabInfo {
  std::string title, url;
  uint64_t heap = 0;  // bytes of script heap in use; 0 when not read
};

struct BreakdownItem {
  uint32_t pid = 0;
  std::string name, role;
  uint32_t depth = 0;
  float cpu = 0;
  uint64_t mem = 0;
};

struct BreakdownGroup {
  std::string key, kind, title, sub;
  float cpu = 0;
  uint64_t mem = 0;
  std::vector<BreakdownItem> items;
};

struct BreakdownSection {
  std::string title, sub;
  float cpu = 0;
  uint64_t mem = 0;
  std::vector<BreakdownGroup> groups;
  std::optional<uint16_t> debugPort;
  std::vector<TabInfo> tabs;
  std::string tabNote;
};

struct Breakdown {
  std::string app, kind, note;
  float cpu = 0;
  uint64_t mem = 0;
  uint64_t count = 0;
  std::vector<BreakdownSection> sections;
};

std::string write_breakdown(const Breakdown& b);

using CommandTable = std::unordered_map<uint32_t, std::string>;

// Built once per request: every process of the sample by pid, the children
// of every pid (ascending) and the command line of every pid.
struct BreakdownIndex {
  std::unordered_map<uint32_t, const Proc*> byPid;
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  CommandTable commands;
};
BreakdownIndex build_index(const std::vector<Proc>& procs, CommandTable commands);

// `ps -axww -o pid=,command=` output: pid to its command line (trimmed); a
// later line for a pid replaces an earlier one.
CommandTable parse_ps_commands(std::string_view text);

// "" when the pid has no command line.
const std::string& command_of(const BreakdownIndex& idx, uint32_t pid);

// None when the pid is not in the sample.
std::optional<BreakdownItem> make_item(const BreakdownIndex& idx, uint32_t pid, uint32_t depth, std::string role);

using WalkList = std::vector<std::pair<uint32_t, uint32_t>>;  // (pid, depth)
constexpr size_t kWalkMax = 2000;
// Appends pid's subtree in depth-first pre-order, children by ascending pid,
// a pid never its own child; adds nothing once the list holds more than
// kWalkMax entries (which also ends a walk around a loop).
void walk_tree(const BreakdownIndex& idx, uint32_t pid, uint32_t depth, WalkList& list);

BreakdownGroup make_group(std::string key, std::string kind, std::string title, std::string sub,
                          std::vector<BreakdownItem> items);
// Groups without items are dropped.
BreakdownSection make_section(std::string title, std::string sub, std::vector<BreakdownGroup> groups);

// What an ordinary process does: an editor extension by its folder, a shell,
// an interpreter with its script, else the executable's name.
std::string proc_role(const BreakdownIndex& idx, uint32_t pid);

// The first `n` characters (UTF-8 code points) of s.
std::string cut_chars(std::string_view s, size_t n);

// One group per root of the application (a process whose parent is not
// one of the app's), holding its tree; by memory, largest first.
std::vector<BreakdownGroup> build_plain_groups(const BreakdownIndex& idx, const std::vector<const Proc*>& apps);

}  // namespace vm
