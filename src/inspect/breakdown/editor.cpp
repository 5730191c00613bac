#include "inspect/breakdown/editor.h"

#include <algorithm>
#include <unordered_set>

#include "inspect/breakdown/text.h"
#include "platform/system.h"

namespace vm {

namespace {

constexpr uint64_t kStatusLimitSecs = 10;
constexpr std::string_view kKnownTools[] = {"code", "cursor", "windsurf", "codium", "code-insiders"};

using breakdown_text::parse_u32_plus;
using breakdown_text::trim_ws;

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
      bins.push_back(exe.substr(0, at + 4) + "/Contents/Resources/app/bin");
    } else {
      size_t slash = exe.rfind('/');
      if (slash == std::string::npos || slash == 0) continue;
      std::string dir = exe.substr(0, slash);
      bins.push_back(dir + "/bin");
      bins.push_back(dir + "/resources/app/bin");
    }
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
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 5 && line.substr(0, 5) == "CPU %") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::vector<std::string_view> cols;
    size_t c = 0;
    for (;;) {
      size_t tab = line.find('\t', c);
      cols.push_back(line.substr(c, tab == std::string_view::npos ? std::string_view::npos : tab - c));
      if (tab == std::string_view::npos) break;
      c = tab + 1;
    }
    if (cols.size() < 4) {
      if (trim_ws(line).empty()) continue;
      break;
    }
    auto pid = parse_u32_plus(trim_ws(cols[2]));
    if (!pid) continue;
    status[*pid] = std::string(trim_ws(cols[3]));
  }
  return status;
}

std::string editor_role(std::string_view d) {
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
  if (!d.empty() && d.front() == '/') {
    std::string_view path = d.substr(0, d.find(" --"));
    size_t slash = path.rfind('/');
    return cut_chars(path.substr(slash + 1), 60);
  }
  return std::string(name);
}

BreakdownSection build_editor_section(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                                      const std::string& name, const EditorStatus& status) {
  std::unordered_set<uint32_t> placed;
  std::unordered_set<uint32_t> appPids;
  for (const Proc* p : apps) appPids.insert(p->pid);

  // Takes pid's subtree into `items`, skipping what is placed already.
  auto take_walk = [&](uint32_t root, const std::function<std::string(uint32_t)>& roleOf,
                       std::vector<BreakdownItem>& items) {
    WalkList walk;
    walk_tree(idx, root, 0, walk);
    for (auto [pid, depth] : walk) {
      if (!placed.insert(pid).second) continue;
      if (auto item = make_item(idx, pid, depth, roleOf(pid))) items.push_back(std::move(*item));
    }
  };

  std::vector<std::pair<uint32_t, BreakdownGroup>> windows;
  for (const auto& [pid, desc] : status) {
    if (desc.rfind("window [", 0) != 0) continue;
    std::string_view rest(desc);
    rest.remove_prefix(8);
    size_t close = rest.find(']');
    if (close == std::string_view::npos) continue;
    auto n = parse_u32_plus(rest.substr(0, close));
    if (!n) continue;
    std::string_view text = trim_ws(rest.substr(close + 1));
    while (!text.empty() && text.front() == '(') text.remove_prefix(1);
    while (!text.empty() && text.back() == ')') text.remove_suffix(1);
    text = trim_ws(text);
    std::string title, sub;
    static constexpr std::string_view kSep = " — ";
    if (size_t sep = text.rfind(kSep); sep != std::string_view::npos) {
      title = std::string(trim_ws(text.substr(sep + kSep.size())));
      sub = std::string(trim_ws(text.substr(0, sep)));
    } else if (!text.empty()) {
      title = std::string(text);
    } else {
      title = "窗口 " + std::to_string(*n);
    }
    std::vector<BreakdownItem> items;
    if (auto item = make_item(idx, pid, 0, "窗口界面")) {
      items.push_back(std::move(*item));
      placed.insert(pid);
    }
    const std::string suffix = " [" + std::to_string(*n) + "]";
    for (const auto& [mpid, mdesc] : status) {  // ascending pid
      if (!std::string_view(mdesc).ends_with(suffix) || mdesc.rfind("window", 0) == 0) continue;
      const std::string& memberDesc = mdesc;
      const uint32_t member = mpid;
      take_walk(
          member, [&](uint32_t p) { return p == member ? editor_role(memberDesc) : proc_role(idx, p); }, items);
    }
    windows.emplace_back(*n, make_group("w" + std::to_string(*n), "window", title, sub, std::move(items)));
  }
  std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t windowCount = windows.size();

  std::vector<BreakdownItem> views;
  for (const auto& [pid, desc] : status) {
    if (desc != "window" || !placed.insert(pid).second) continue;
    if (auto item = make_item(idx, pid, 0, "网页面板")) views.push_back(std::move(*item));
  }

  std::vector<BreakdownItem> term;
  for (const auto& [pid, desc] : status) {
    if (desc != "pty-host") continue;
    const uint32_t host = pid;
    take_walk(
        host, [&](uint32_t p) { return p == host ? std::string("终端服务") : proc_role(idx, p); }, term);
  }

  std::vector<BreakdownItem> shared;
  std::vector<uint32_t> unplaced;
  for (const auto& [pid, desc] : status)
    if (!placed.count(pid)) unplaced.push_back(pid);
  for (uint32_t pid : unplaced) {
    if (placed.count(pid)) continue;
    take_walk(
        pid,
        [&](uint32_t p) {
          auto it = status.find(p);
          return it != status.end() ? editor_role(it->second) : proc_role(idx, p);
        },
        shared);
  }

  std::vector<BreakdownItem> rest;
  for (const Proc* p : apps) {
    if (!appPids.count(p->pid) || placed.count(p->pid)) continue;
    if (auto item = make_item(idx, p->pid, 0, proc_role(idx, p->pid))) rest.push_back(std::move(*item));
  }

  std::vector<BreakdownGroup> groups;
  for (auto& [_, g] : windows) groups.push_back(std::move(g));
  groups.push_back(make_group("views", "util", "扩展面板", "扩展开的网页面板，分不出是哪个窗口的", std::move(views)));
  groups.push_back(make_group("term", "term", "终端里跑的", "所有窗口共用", std::move(term)));
  groups.push_back(make_group("shared", "shared", "共用的", "主进程、显卡、网络、文件监视……", std::move(shared)));
  groups.push_back(make_group("other", "other", "其他", "", std::move(rest)));
  return make_section(name, std::to_string(windowCount) + " 个窗口", std::move(groups));
}

}  // namespace vm
