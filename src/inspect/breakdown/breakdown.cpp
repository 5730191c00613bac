/*
 * Builds one application's breakdown from the latest process sample. It takes the processes that
 * carry the app's name, reads command lines only for them and the processes below them, then tries
 * three explanations in turn. An editor whose tool is found and reports windows comes first.
 * Otherwise any process with a renderer type flag makes it a Chromium breakdown, and failing both
 * it falls back to one group per process tree. Every outside read goes through a BreakdownSources
 * function, so build_breakdown touches the system only through them.
 */
#include "inspect/breakdown/breakdown.h"

#include <algorithm>
#include <unordered_set>

#include "core/records/utf8.h"
#include "core/util/desktop_words.h"
#include "core/util/text.h"
#include "inspect/breakdown/devtools.h"
#include "platform/files.h"
#include "platform/proc_one.h"
#include "platform/system.h"

namespace vm {

BreakdownSources system_breakdown_sources() {
  BreakdownSources s;
  s.commands = [](const std::vector<uint32_t>& pids) {
    CommandTable t;
    t.reserve(pids.size());
    // Every requested pid gets an entry, whatever the read returns.
    for (uint32_t pid : pids) t[pid] = read_command_text("/", pid);
    return t;
  };
  s.listDir = [](const std::string& dir) { return list_dir(dir); };
  s.readEditor = [](const std::string& tool) { return read_editor_status(tool); };
  s.chromium.readTabs = [](uint16_t port) { return read_browser_tabs(port); };
  // DevToolsActivePort holds a port and a path on two lines, well under
  // 100 bytes; anything beyond 4 KiB in its place is not the browser's.
  s.chromium.readFile = [](const std::string& path) { return read_small_file(path, 4096); };
  // Read once, when the sources are built, not on each tab or file read.
  s.chromium.home = home_dir();
  return s;
}

// A substring match on the lowercased name, so "Google Chrome" or "brave-browser" count, and so
// does any name that merely contains a short part such as "arc" or "dia".
bool is_browser_name(const std::string& name) {
  const std::string low = ascii_lower(name);
  for (const char* b : {"chrome", "chromium", "edge", "brave", "arc", "vivaldi", "opera", "dia"})
    if (low.find(b) != std::string::npos) return true;
  return false;
}

std::vector<uint32_t> breakdown_command_pids(const BreakdownIndex& idx, const std::vector<const Proc*>& apps) {
  std::unordered_set<uint32_t> own;
  for (const Proc* p : apps) own.insert(p->pid);
  std::unordered_set<uint32_t> seen;
  for (const Proc* p : apps) {
    // A process below another of the app's is reached from that one.
    if (own.count(p->ppid) && p->ppid != p->pid) continue;
    WalkList walk;
    walk_tree(idx, p->pid, 0, walk);
    for (const auto& [pid, depth] : walk) seen.insert(pid);
  }
  // All own pids are added as well, since a walk may stop at kWalkMax or a chain of app processes
  // may have no walked top.
  for (uint32_t pid : own) seen.insert(pid);
  std::vector<uint32_t> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

Result<Breakdown> build_breakdown(const std::vector<Proc>& procs, const std::string& name,
                                  const BreakdownSources& src) {
  std::vector<const Proc*> apps;
  for (const Proc& p : procs)
    if (p.app == name && p.pid != 0) apps.push_back(&p);
  if (apps.empty()) return err("「" + quoted_part(name) + "」现在没有进程在跑");

  // The index starts with an empty command table because the pid set to read depends on the tree;
  // without a commands source every command_of is "", so no renderer is found.
  BreakdownIndex idx = build_index(procs, CommandTable{});
  if (src.commands) idx.commands = src.commands(breakdown_command_pids(idx, apps));
  Breakdown b;
  b.app = name;
  // Totals count only the app's own processes, not descendants under other names.
  for (const Proc* p : apps) {
    b.cpu += p->cpu;
    b.mem += p->mem;
  }
  b.count = apps.size();

  if (src.listDir && src.readEditor) {
    if (auto tool = find_editor_cli(apps, src.listDir)) {
      EditorStatus status = src.readEditor(*tool);
      // An empty status falls through to the Chromium and plain kinds.
      if (!status.empty()) {
        b.kind = "vscode";
        b.note = "按 VS Code 自己报的窗口对上进程；终端是所有窗口共用一个，分不出是哪个窗口开的。";
        b.sections.push_back(build_editor_section(idx, apps, name, status));
        return b;
      }
    }
  }

  // One renderer is enough to choose the Chromium kind; the loop returns at the first.
  for (const Proc* p : apps) {
    if (command_of(idx, p->pid).find("--type=renderer") == std::string::npos) continue;
    const bool browser = is_browser_name(name);
    b.kind = "chromium";
    b.note = browser ? desktop_words(
                           "Chrome 不说哪个进程是哪个标签页：按进程类型合计；开了调试端口的会列出每个标签页。普通的 "
                           "Chrome 可以用它自带的「窗口 → 任务管理器」看。")
                     : "按 Chromium 的进程类型合计：窗口界面、扩展、显卡、网络……";
    b.sections = build_chromium_sections(idx, apps, name, browser, src.chromium);
    return b;
  }

  b.kind = "plain";
  b.sections.push_back(make_section(name, "", build_plain_groups(idx, apps)));
  return b;
}

}  // namespace vm
