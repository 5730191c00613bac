/*
 * Splits a Chromium-based app's processes into one section per main process and a last section for
 * the rest. chromium_roots picks the main processes from their command lines. members_by_root
 * walks each app process up its parents to the first root, and kind_groups groups a section's
 * processes by the --type flags that classify reads. root_section titles each root's section from
 * its flags and, when a debugging port is found, asks readTabs for its tabs. Sections come largest
 * memory first, with the unowned section last.
 */
#include "inspect/breakdown/chromium.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/util/text.h"

namespace vm {

namespace {

// The parent walk takes at most 40 steps, which also ends a walk around a loop in the parent
// links.
constexpr int kRootWalk = 40;

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

struct GroupType {
  const char* key;
  const char* title;
  const char* role;  // nullptr: "主进程" for a root, else the process's own name
};

GroupType classify(std::string_view cmd, bool browser) {
  // Order matters: renderers are tested before the catch-all "--type=" test, and extension
  // renderers before tabs.
  if (has(cmd, "--type=renderer")) {
    if (has(cmd, "--extension-process")) return {"ext", "扩展", "扩展进程"};
    return {"tabs", browser ? "网页（标签页和框架）" : "窗口界面", "网页进程"};
  }
  if (has(cmd, "--type=gpu-process")) return {"gpu", "显卡", "显卡进程"};
  if (has(cmd, "--type=utility")) {
    size_t at = cmd.find("--utility-sub-type=");
    if (at != std::string_view::npos) {
      // 19 is the length of "--utility-sub-type="; the value is cut at any repeat of the flag and
      // matched by prefix, so "network.mojom.NetworkService" counts as network.
      std::string_view sub = cmd.substr(at + 19);
      sub = sub.substr(0, sub.find("--utility-sub-type="));
      if (sub.starts_with("network")) return {"net", "网络", "网络服务"};
      if (sub.starts_with("storage")) return {"storage", "存储", "存储服务"};
      if (sub.starts_with("audio")) return {"audio", "声音", "声音服务"};
      if (sub.starts_with("video") || sub.starts_with("media")) return {"media", "视频", "视频服务"};
      if (sub.starts_with("node")) return {"node", "后台脚本", "后台脚本"};
    }
    return {"util", "其他服务", "后台服务"};
  }
  // Any other process type and the crash handler go to the other-services group; a command without
  // either is a main process.
  if (has(cmd, "--type=") || has(cmd, "crashpad")) return {"util", "其他服务", "后台服务"};
  return {"main", "主进程", nullptr};
}

}  // namespace

std::optional<std::string> flag_value(std::string_view cmd, std::string_view flag) {
  size_t at = cmd.find(flag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = cmd.substr(at + flag.size());
  // The value may hold spaces: `--user-data-dir="/tmp/p x" --foo` gives /tmp/p x.
  v = v.substr(0, v.find(" --"));
  v = trim(v);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

namespace {

// Section key: a root pid, or none (0 is never a root: pids below 2 end the walk).
constexpr uint32_t kNone = 0;
using Members = std::unordered_map<uint32_t, std::vector<const Proc*>>;

// The app's top processes: neither a helper nor a child of another of the
// app's processes. One per running instance (profile).
std::vector<uint32_t> chromium_roots(const BreakdownIndex& idx, const std::vector<const Proc*>& apps) {
  std::unordered_set<uint32_t> appPids;
  for (const Proc* p : apps) appPids.insert(p->pid);
  std::vector<uint32_t> roots;
  for (const Proc* p : apps) {
    const std::string& cmd = command_of(idx, p->pid);
    // Helpers are left out by a type flag, " Helper" in the executable path or crashpad, and so is
    // any child of another app process.
    if (has(cmd, "--type=") || has(p->exe, " Helper") || has(cmd, "crashpad") || appPids.count(p->ppid)) continue;
    roots.push_back(p->pid);
  }
  return roots;
}

// Each process under the first root met walking up its parents; kNone when
// the walk meets no root.
Members members_by_root(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                        const std::vector<uint32_t>& roots) {
  auto is_root = [&](uint32_t pid) { return std::find(roots.begin(), roots.end(), pid) != roots.end(); };
  Members members;
  for (const Proc* p : apps) {
    // The walk starts at the process itself, so a root is its own key.
    uint32_t key = kNone, cur = p->pid;
    for (int round = 0; round < kRootWalk; ++round) {
      if (is_root(cur)) {
        key = cur;
        break;
      }
      auto it = idx.byPid.find(cur);
      // A parent missing from the sample ends the walk with no owner.
      if (it == idx.byPid.end()) break;
      cur = it->second->ppid;
      // Reaching pid 0 or 1 ends the walk; this is why kNone = 0 can never be a real root.
      if (cur < 2) break;
    }
    members[key].push_back(p);
  }
  return members;
}

// One section's processes in groups by kind, the largest first; items
// within a group by memory.
std::vector<BreakdownGroup> kind_groups(const BreakdownIndex& idx, const std::vector<const Proc*>& procs, uint32_t key,
                                        bool browser) {
  // Groups in first-met order.
  std::vector<std::pair<GroupType, std::vector<BreakdownItem>>> found;
  for (const Proc* p : procs) {
    GroupType t = classify(command_of(idx, p->pid), browser);
    // A main-type process that is not the section's root shows its own process name.
    std::string role = t.role ? t.role : (p->pid == key ? std::string("主进程") : p->name);
    auto g =
        std::find_if(found.begin(), found.end(), [&](const auto& f) { return std::string_view(f.first.key) == t.key; });
    if (g == found.end()) {
      found.emplace_back(t, std::vector<BreakdownItem>{});
      g = found.end() - 1;
    }
    // Items carry no name and depth 0: a Chromium section is a flat list, not a tree.
    g->second.push_back(BreakdownItem{p->pid, "", std::move(role), 0, p->cpu, p->mem});
  }
  std::vector<BreakdownGroup> groups;
  for (auto& [t, items] : found) {
    std::stable_sort(items.begin(), items.end(),
                     [](const BreakdownItem& a, const BreakdownItem& b) { return a.mem > b.mem; });
    groups.push_back(make_group(t.key, t.key, t.title, "", std::move(items)));
  }
  // The sort is stable, so groups of equal memory keep their first-met order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const BreakdownGroup& a, const BreakdownGroup& b) { return a.mem > b.mem; });
  return groups;
}

// The debugging port a root was started with. Port 0 means the browser
// picked one and wrote it down in its profile.
std::optional<uint16_t> debug_port(const std::string& cmd, const std::optional<std::string>& dataDir,
                                   const ChromiumSources& src) {
  auto v = flag_value(cmd, "--remote-debugging-port=");
  if (!v) return std::nullopt;
  std::string_view word = trim(*v);
  // Only the first word counts, since flag_value runs on to the next " --" and may take in other
  // arguments.
  word = word.substr(0, std::find_if(word.begin(), word.end(), is_space) - word.begin());
  auto n = parse_decimal<uint16_t>(word);
  if (n && *n != 0) return n;
  // Port 0 is looked up in the profile only when a data directory and a file reader exist; a value
  // that is not a number gives no port.
  if (!n || !dataDir || !src.readFile) return std::nullopt;
  auto text = src.readFile(*dataDir + "/DevToolsActivePort");
  if (!text) return std::nullopt;
  std::string_view first(*text);
  // The port is on the file's first line.
  return parse_decimal<uint16_t>(trim(first.substr(0, first.find('\n'))));
}

// The section of one root: titled by its port, profile and headless mode,
// with its tabs when it has a debugging port.
BreakdownSection root_section(const BreakdownIndex& idx, uint32_t root, std::vector<BreakdownGroup> groups,
                              const std::string& name, size_t rootCount, const ChromiumSources& src) {
  const std::string& cmd = command_of(idx, root);
  auto dataDir = flag_value(cmd, "--user-data-dir=");
  std::optional<uint16_t> port = debug_port(cmd, dataDir, src);
  std::string title, sub;
  // A port comes first in the title; among several roots, one with its own data directory is
  // "another" and one without is the usual instance.
  if (port) title = "调试用的 " + name + " · 端口 " + std::to_string(*port);
  else if (rootCount >= 2) title = dataDir ? "另一个 " + name : name + "（平常用的）";
  else title = name;
  if (has(cmd, "--headless")) title += "（无界面）";
  if (dataDir) {
    sub = *dataDir;
    // The home prefix becomes "~": "/home/u/p" with home "/home/u" gives "~/p".
    if (!src.home.empty() && sub.compare(0, src.home.size(), src.home) == 0) sub = "~" + sub.substr(src.home.size());
  }
  BreakdownSection s = make_section(std::move(title), std::move(sub), std::move(groups));
  s.debugPort = port;
  if (port && src.readTabs) {
    auto tabs = src.readTabs(*port);
    // A failed tab read leaves the section in place, with the error as its tab note.
    if (tabs) s.tabs = std::move(*tabs);
    else s.tabNote = tabs.error();
  }
  return s;
}

}  // namespace

std::vector<BreakdownSection> build_chromium_sections(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                                                      const std::string& name, bool browser,
                                                      const ChromiumSources& src) {
  const std::vector<uint32_t> roots = chromium_roots(idx, apps);
  Members members = members_by_root(idx, apps, roots);
  auto memOf = [&](uint32_t key) {
    uint64_t sum = 0;
    if (auto it = members.find(key); it != members.end())
      for (const Proc* p : it->second) sum += p->mem;
    return sum;
  };
  std::vector<uint32_t> order = roots;
  // Roots are sorted by their members' memory, ties keeping root order; kNone is appended after
  // the sort, so unowned processes always come last.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return memOf(a) > memOf(b); });
  order.push_back(kNone);

  std::vector<BreakdownSection> sections;
  for (uint32_t key : order) {
    auto mit = members.find(key);
    if (mit == members.end() || mit->second.empty()) continue;
    std::vector<BreakdownGroup> groups = kind_groups(idx, mit->second, key, browser);
    // The unowned section has no port, tabs or tab note.
    if (key == kNone) {
      sections.push_back(make_section("其他后台进程", "", std::move(groups)));
      continue;
    }
    BreakdownSection s = root_section(idx, key, std::move(groups), name, roots.size(), src);
    // Only browsers get the note about a missing port; other Chromium apps have no tabs to list.
    if (!s.debugPort && browser) s.tabNote = "没开调试端口，列不出每个标签页";
    sections.push_back(std::move(s));
  }
  return sections;
}

}  // namespace vm
