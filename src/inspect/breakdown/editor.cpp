/*
 * Finds an editor's command-line tool beside its executable, runs it with "--status", parses the
 * tab-separated table into pid-to-description pairs and turns that table into a breakdown section.
 * build_editor_section hands one Placer to the group builders in a fixed order (windows,
 * unnumbered web panels, terminal hosts, the rest of the table) and then adds the app processes
 * the table never named. The Placer's placed set is the only state they share, so each pid lands
 * in the first group that claims it. Table rows get their role from editor_role and other
 * processes from proc_role.
 */
#include "inspect/breakdown/editor.h"

#include <algorithm>
#include <unordered_set>

#include "core/util/text.h"
#include "platform/system.h"

namespace vm {

namespace {

constexpr uint64_t kStatusLimitSecs = 10;
// These are exact file names matched against a folder listing; pick_tool tries them in the
// listing's sorted order, not in this order.
constexpr std::string_view kKnownTools[] = {"code", "cursor", "windsurf", "codium", "code-insiders"};

// Names containing a dot are dropped, and the rest are sorted so the result does not depend on
// listing order. With both "code-insiders" and "code" present, "code" sorts first and is returned.
std::optional<std::string> pick_tool(const std::string& bin, const ListDir& listDir) {
  std::vector<std::string> names;
  for (std::string& n : listDir(bin))
    if (n.find('.') == std::string::npos) names.push_back(std::move(n));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    for (std::string_view known : kKnownTools)
      if (n == known) return bin + "/" + n;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_editor_cli(const std::vector<const Proc*>& apps, const ListDir& listDir) {
  for (const Proc* p : apps) {
    const std::string& exe = p->exe;
    std::vector<std::string> bins;
    if (size_t at = exe.find(".app/"); at != std::string::npos) {
      // at + 4 keeps ".app" itself, so "/Applications/E.app/Contents/MacOS/E" gives
      // "/Applications/E.app/Contents/Resources/app/bin".
      bins.push_back(exe.substr(0, at + 4) + "/Contents/Resources/app/bin");
    } else {
      size_t slash = exe.rfind('/');
      // An executable path with no slash, or with only the root slash, has no folder to look
      // beside, so that process is skipped.
      if (slash == std::string::npos || slash == 0) continue;
      std::string dir = exe.substr(0, slash);
      bins.push_back(dir + "/bin");
      bins.push_back(dir + "/resources/app/bin");
    }
    // Processes are tried in the order of apps, and each one's folders in the order pushed; the
    // first match ends the search.
    for (const std::string& bin : bins)
      if (auto tool = pick_tool(bin, listDir)) return tool;
  }
  return std::nullopt;
}

EditorStatus read_editor_status(const std::string& tool) {
  // The status table has one short line per editor process: a megabyte is
  // thousands of them, and all that is kept of a tool that writes more.
  constexpr size_t kStatusKeep = 1 << 20;
  ToolRun r = run_tool(tool, {"--status"}, ToolLimits{kStatusLimitSecs, kStatusKeep});
  // A table with broken text is not trusted to name the right processes.
  if (r.outcome != ToolRun::Outcome::Done || !r.output.outUtf8) return {};
  return parse_editor_status(r.output.out);
}

EditorStatus parse_editor_status(std::string_view text) {
  EditorStatus status;
  bool inTable = false;
  for (std::string_view line : split_lines(text)) {
    // Every line before the header beginning "CPU %" is skipped, and the header is not a row.
    if (line.size() >= 5 && line.substr(0, 5) == "CPU %") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::vector<std::string_view> cols;
    size_t c = 0;
    // Splits on every tab and keeps empty columns, so a line with three tabs gives four columns.
    for (;;) {
      size_t tab = line.find('\t', c);
      cols.push_back(line.substr(c, tab == std::string_view::npos ? std::string_view::npos : tab - c));
      if (tab == std::string_view::npos) break;
      c = tab + 1;
    }
    // Inside the table a blank line is passed over, but any other line with fewer than four
    // columns ends the table and nothing after it is read.
    if (cols.size() < 4) {
      if (trim(line).empty()) continue;
      break;
    }
    // The third column is the pid and the fourth the description, so "0\t50\t4321\twindow [1]
    // (proj — a.c)" stores 4321 with "window [1] (proj — a.c)". A later row with the same pid
    // replaces the earlier one.
    auto pid = parse_decimal<uint32_t>(trim(cols[2]));
    if (!pid) continue;
    status[*pid] = std::string(trim(cols[3]));
  }
  return status;
}

std::string editor_role(std::string_view d) {
  // The name stops at " [", so "extension-host [2]" looks up as "extension-host". With no " [" the
  // whole text is the name.
  std::string_view name = d.substr(0, d.find(" ["));
  struct Row {
    std::string_view name, role;
  };
  static constexpr Row kRoles[] = {
      {"code", "主进程"},
      {"cursor", "主进程"},
      {"codium", "主进程"},
      {"windsurf", "主进程"},
      {"window", "网页面板"},
      {"pty-host", "终端服务"},
      {"agent-host", "AI 助手后台"},
      {"gpu-process", "显卡"},
      {"fileWatcher", "文件监视"},
      {"file-watcher", "文件监视"},
      {"shared-process", "共用后台"},
      {"extension-host", "扩展进程"},
      {"issue-reporter", "问题报告"},
      {"utility-process", "后台服务"},
      {"utility-network-service", "网络"},
  };
  for (const Row& r : kRoles)
    if (name == r.name) return std::string(r.role);
  // An absolute command line gives its program's file name: "/usr/bin/node --inspect x" cuts at "
  // --" to "/usr/bin/node" and passes "node" to cut_chars with 60. rfind always finds the leading
  // slash here.
  if (!d.empty() && d.front() == '/') {
    std::string_view path = d.substr(0, d.find(" --"));
    size_t slash = path.rfind('/');
    return cut_chars(path.substr(slash + 1), 60);
  }
  return std::string(name);
}

namespace {

// Takes processes into the section's groups, each at most once: what one
// group took, no later group takes.
struct Placer {
  const BreakdownIndex& idx;
  // take_tree adds every walked pid, even one that make_item turns into no item, so that pid is
  // not offered to later groups either.
  std::unordered_set<uint32_t> placed;

  // The subtree of `root` into `items`, skipping what is placed already.
  void take_tree(uint32_t root, const std::function<std::string(uint32_t)>& roleOf, std::vector<BreakdownItem>& items) {
    WalkList walk;
    walk_tree(idx, root, 0, walk);
    for (auto [pid, depth] : walk) {
      // A placed pid is skipped on its own, but later entries of the walk are still taken if they
      // are unplaced.
      if (!placed.insert(pid).second) continue;
      if (auto item = make_item(idx, pid, depth, roleOf(pid))) items.push_back(std::move(*item));
    }
  }
};

struct WindowName {
  uint32_t n = 0;
  std::string title, sub;
};

// "window [3] (folder — title)" as the status table describes a window's
// renderer; none for any other description.
std::optional<WindowName> window_name(const std::string& desc) {
  // Only descriptions beginning "window [" qualify; a bare "window" is left for panel_items.
  if (desc.rfind("window [", 0) != 0) return std::nullopt;
  std::string_view rest(desc);
  rest.remove_prefix(8);
  size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  auto n = parse_decimal<uint32_t>(rest.substr(0, close));
  if (!n) return std::nullopt;
  // Every leading '(' and trailing ')' is stripped, including one the title itself ends with.
  std::string_view text = trim(rest.substr(close + 1));
  while (!text.empty() && text.front() == '(') text.remove_prefix(1);
  while (!text.empty() && text.back() == ')') text.remove_suffix(1);
  text = trim(text);
  WindowName w{*n, {}, {}};
  static constexpr std::string_view kSep = " — ";
  // The split is at the last " — ", so "(proj — a.c)" gives the title "a.c" and the sub "proj".
  // With no separator the whole text is the title; with no text at all the title is a label with
  // the window number.
  if (size_t sep = text.rfind(kSep); sep != std::string_view::npos) {
    w.title = std::string(trim(text.substr(sep + kSep.size())));
    w.sub = std::string(trim(text.substr(0, sep)));
  } else if (!text.empty()) {
    w.title = std::string(text);
  } else {
    w.title = "窗口 " + std::to_string(*n);
  }
  return w;
}

// One group per window, by window number: its renderer, then every process
// the table marks with the window's number, with their subtrees.
std::vector<BreakdownGroup> window_groups(Placer& placer, const EditorStatus& status) {
  std::vector<std::pair<uint32_t, BreakdownGroup>> windows;
  for (const auto& [pid, desc] : status) {
    auto w = window_name(desc);
    if (!w) continue;
    std::vector<BreakdownItem> items;
    // Only the renderer itself is taken, and it is marked placed only when it yields an item; its
    // children are not walked here.
    if (auto item = make_item(placer.idx, pid, 0, "窗口界面")) {
      items.push_back(std::move(*item));
      placer.placed.insert(pid);
    }
    const std::string suffix = " [" + std::to_string(w->n) + "]";
    for (const auto& [mpid, mdesc] : status) {  // ascending pid
      // Members are rows ending in " [n]" that do not start with "window", such as "extension-host
      // [3]" for window 3. Each member takes its subtree.
      if (!std::string_view(mdesc).ends_with(suffix) || mdesc.rfind("window", 0) == 0) continue;
      const std::string& memberDesc = mdesc;
      const uint32_t member = mpid;
      placer.take_tree(
          member, [&](uint32_t p) { return p == member ? editor_role(memberDesc) : proc_role(placer.idx, p); }, items);
    }
    windows.emplace_back(w->n, make_group("w" + std::to_string(w->n), "window", w->title, w->sub, std::move(items)));
  }
  // status iterates by pid, so windows arrive in renderer pid order. The stable sort orders them
  // by window number and keeps pid order between renderers that report the same number.
  std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BreakdownGroup> groups;
  for (auto& [_, g] : windows) groups.push_back(std::move(g));
  return groups;
}

// Web panels the table cannot tie to a window (extension views).
std::vector<BreakdownItem> panel_items(Placer& placer, const EditorStatus& status) {
  std::vector<BreakdownItem> views;
  for (const auto& [pid, desc] : status) {
    // Matches the exact description "window" only. The process is taken alone, and it counts as
    // placed even when make_item gives nothing.
    if (desc != "window" || !placer.placed.insert(pid).second) continue;
    if (auto item = make_item(placer.idx, pid, 0, "网页面板")) views.push_back(std::move(*item));
  }
  return views;
}

// The terminal host and what runs in the terminals.
std::vector<BreakdownItem> terminal_items(Placer& placer, const EditorStatus& status) {
  std::vector<BreakdownItem> term;
  for (const auto& [pid, desc] : status) {
    if (desc != "pty-host") continue;
    const uint32_t host = pid;
    // Each "pty-host" takes its whole subtree, so the programs running under it land here unless a
    // window group already took them.
    placer.take_tree(
        host, [&](uint32_t p) { return p == host ? std::string("终端服务") : proc_role(placer.idx, p); }, term);
  }
  return term;
}

// The rest of the table (main process, GPU, network, file watcher …) with
// their subtrees.
std::vector<BreakdownItem> shared_items(Placer& placer, const EditorStatus& status) {
  std::vector<BreakdownItem> shared;
  // Candidates are collected first and checked again in the loop, because an earlier candidate's
  // subtree may already have taken a later one. With a main process 100 and its listed child 105,
  // 105 goes under 100 and is not a root of its own.
  std::vector<uint32_t> unplaced;
  for (const auto& [pid, desc] : status)
    if (!placer.placed.count(pid)) unplaced.push_back(pid);
  for (uint32_t pid : unplaced) {
    if (placer.placed.count(pid)) continue;
    placer.take_tree(
        pid,
        [&](uint32_t p) {
          auto it = status.find(p);
          // Listed descendants keep their table role; unlisted ones get proc_role.
          return it != status.end() ? editor_role(it->second) : proc_role(placer.idx, p);
        },
        shared);
  }
  return shared;
}

}  // namespace

BreakdownSection build_editor_section(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                                      const std::string& name, const EditorStatus& status) {
  Placer placer{idx, {}};
  // The order of these calls sets priority: a pid taken by a window group never appears as a
  // panel, terminal or shared process.
  std::vector<BreakdownGroup> groups = window_groups(placer, status);
  // Counted before the four fixed groups are appended, so the section title counts windows only.
  const size_t windowCount = groups.size();
  std::vector<BreakdownItem> views = panel_items(placer, status);
  std::vector<BreakdownItem> term = terminal_items(placer, status);
  std::vector<BreakdownItem> shared = shared_items(placer, status);
  std::vector<BreakdownItem> rest;  // the app's processes the table does not list
  // Adds only the unplaced app processes themselves, at depth 0 and without their subtrees.
  for (const Proc* p : apps) {
    if (placer.placed.count(p->pid)) continue;
    if (auto item = make_item(idx, p->pid, 0, proc_role(idx, p->pid))) rest.push_back(std::move(*item));
  }

  // The four fixed groups are appended whether or not they hold any items.
  groups.push_back(make_group("views", "util", "扩展面板", "扩展开的网页面板，分不出是哪个窗口的", std::move(views)));
  groups.push_back(make_group("term", "term", "终端里跑的", "所有窗口共用", std::move(term)));
  groups.push_back(make_group("shared", "shared", "共用的", "主进程、显卡、网络、文件监视……", std::move(shared)));
  groups.push_back(make_group("other", "other", "其他", "", std::move(rest)));
  return make_section(name, std::to_string(windowCount) + " 个窗口", std::move(groups));
}

}  // namespace vm
