/*
 * Holds the shared pieces every breakdown kind builds with, plus the JSON writer for the result.
 * build_index turns a sample into pid and child lookups plus a command table. walk_tree, make_item
 * and proc_role turn a tree into items with roles; make_group sums its items, and make_section
 * sums only its non-empty groups. write_breakdown emits the breakdown, sections, groups, items and
 * tabs nested in that order through one JsonOut. parse_ps_commands fills a command table from ps
 * output, and cut_chars shortens role texts by code point.
 */
#include "inspect/breakdown/breakdown_model.h"

#include <algorithm>
#include <unordered_set>

#include "core/records/json_writer.h"
#include "core/util/text.h"

namespace vm {

namespace {

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  // The whole path comes back when it has no slash, and "" when it ends in one.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> extension_role(std::string_view cmd) {
  size_t at = cmd.find("/extensions/");
  if (at == std::string_view::npos) return std::nullopt;
  // 12 is the length of "/extensions/"; the folder runs to the next slash or the end.
  std::string_view rest = cmd.substr(at + 12);
  size_t slash = rest.find('/');
  std::string_view folder = rest.substr(0, slash);
  if (folder == "node_modules") {
    // "/extensions/node_modules" with nothing after it names no package, e.g.
    // ".../extensions/node_modules/typescript/lib/x.js" gives "typescript（内置）".
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view after = rest.substr(slash + 1);
    std::string_view pkg = after.substr(0, after.find('/'));
    if (pkg.empty()) return std::nullopt;
    return std::string(pkg) + "（内置）";
  }
  // A version suffix: a dash directly followed by a digit.
  for (size_t i = 0; i + 1 < folder.size(); ++i) {
    if (folder[i] == '-' && folder[i + 1] >= '0' && folder[i + 1] <= '9') {
      folder = folder.substr(0, i);
      break;
    }
  }
  // An empty folder, as in "/extensions//" or a name starting with "-1", gives no role.
  if (folder.empty()) return std::nullopt;
  return "扩展 " + std::string(folder);
}

void write_item(JsonOut& j, const BreakdownItem& i) {
  j.begin_object();
  j.field("pid", i.pid).field("name", i.name).field("role", i.role).field("depth", i.depth);
  j.field("cpu", i.cpu).field("mem", i.mem);
  j.end_object();
}

void write_group(JsonOut& j, const BreakdownGroup& g) {
  j.begin_object();
  j.field("key", g.key).field("kind", g.kind).field("title", g.title).field("sub", g.sub);
  j.field("cpu", g.cpu).field("mem", g.mem);
  j.key("items").begin_array();
  for (const auto& i : g.items) write_item(j, i);
  j.end_array();
  j.end_object();
}

void write_section(JsonOut& j, const BreakdownSection& s) {
  j.begin_object();
  j.field("title", s.title).field("sub", s.sub).field("cpu", s.cpu).field("mem", s.mem);
  j.key("groups").begin_array();
  for (const auto& g : s.groups) write_group(j, g);
  j.end_array();
  // The key is always written, with null when the section has no port.
  j.key("debugPort");
  if (s.debugPort) j.value(static_cast<uint32_t>(*s.debugPort));
  else j.null();
  j.key("tabs").begin_array();
  for (const auto& t : s.tabs) {
    j.begin_object();
    j.field("title", t.title).field("url", t.url).field("heap", t.heap);
    j.end_object();
  }
  j.end_array();
  j.field("tabNote", s.tabNote);
  j.end_object();
}

}  // namespace

std::string write_breakdown(const Breakdown& b) {
  JsonOut j;
  j.begin_object();
  j.field("app", b.app).field("kind", b.kind).field("note", b.note);
  j.field("cpu", b.cpu).field("mem", b.mem).field("count", b.count);
  j.key("sections").begin_array();
  for (const auto& s : b.sections) write_section(j, s);
  j.end_array();
  j.end_object();
  return j.take();
}

// byPid points into procs, so the index must not outlive that vector; a repeated pid keeps its
// last Proc.
BreakdownIndex build_index(const std::vector<Proc>& procs, CommandTable commands) {
  BreakdownIndex idx;
  idx.byPid.reserve(procs.size());
  for (const Proc& p : procs) {
    idx.byPid[p.pid] = &p;
    // Every process is listed under its ppid, even one that is its own parent; walk_tree skips
    // that self link.
    idx.children[p.ppid].push_back(p.pid);
  }
  // Children are sorted ascending so walk_tree can visit them in pid order.
  for (auto& [_, kids] : idx.children) std::sort(kids.begin(), kids.end());
  idx.commands = std::move(commands);
  return idx;
}

CommandTable parse_ps_commands(std::string_view text) {
  CommandTable out;
  for (std::string_view line : split_lines(text)) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    size_t sp = line.find(' ');
    // A line with a pid and no command is skipped.
    if (sp == std::string_view::npos) continue;
    auto pid = parse_decimal<uint32_t>(line.substr(0, sp));
    // A line that does not start with a number, such as a header, is skipped.
    if (!pid) continue;
    out[*pid] = std::string(trim(line.substr(sp + 1)));
  }
  return out;
}

const std::string& command_of(const BreakdownIndex& idx, uint32_t pid) {
  // A function-local static, so the reference stays valid for callers for the whole program.
  static const std::string kEmpty;
  auto it = idx.commands.find(pid);
  return it == idx.commands.end() ? kEmpty : it->second;
}

std::optional<BreakdownItem> make_item(const BreakdownIndex& idx, uint32_t pid, uint32_t depth, std::string role) {
  auto it = idx.byPid.find(pid);
  if (it == idx.byPid.end()) return std::nullopt;
  const Proc& p = *it->second;
  return BreakdownItem{pid, p.name, std::move(role), depth, p.cpu, p.mem};
}

void walk_tree(const BreakdownIndex& idx, uint32_t pid, uint32_t depth, WalkList& list) {
  // Iterative pre-order, so a long chain cannot exhaust the stack.
  std::vector<std::pair<uint32_t, uint32_t>> stack{{pid, depth}};
  while (!stack.empty()) {
    // The check comes before the append, so the list can end one entry past kWalkMax.
    if (list.size() > kWalkMax) return;
    auto [p, d] = stack.back();
    stack.pop_back();
    list.emplace_back(p, d);
    auto it = idx.children.find(p);
    if (it == idx.children.end()) continue;
    // Children are pushed in reverse so the smallest pid is popped first, which gives ascending
    // order.
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c)
      if (*c != p) stack.emplace_back(*c, d + 1);
  }
}

BreakdownGroup make_group(std::string key, std::string kind, std::string title, std::string sub,
                          std::vector<BreakdownItem> items) {
  BreakdownGroup g{std::move(key), std::move(kind), std::move(title), std::move(sub), 0, 0, std::move(items)};
  for (const auto& i : g.items) {
    g.cpu += i.cpu;
    g.mem += i.mem;
  }
  return g;
}

BreakdownSection make_section(std::string title, std::string sub, std::vector<BreakdownGroup> groups) {
  BreakdownSection s;
  s.title = std::move(title);
  s.sub = std::move(sub);
  for (auto& g : groups) {
    // Empty groups are dropped before summing, so they add nothing to the section.
    if (g.items.empty()) continue;
    s.cpu += g.cpu;
    s.mem += g.mem;
    s.groups.push_back(std::move(g));
  }
  return s;
}

std::string cut_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte; a continuation or invalid byte counts as one character.
    // For example, "日本語abc" with n = 2 keeps 6 bytes, "日本".
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end of the string is clamped rather than read past.
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string proc_role(const BreakdownIndex& idx, uint32_t pid) {
  const std::string& cmd = command_of(idx, pid);
  // The extension check reads only the command line, so it runs before the sample lookup.
  if (auto ext = extension_role(cmd)) return *ext;
  auto it = idx.byPid.find(pid);
  if (it == idx.byPid.end()) return "";
  const Proc& p = *it->second;
  std::string exeName(last_component(p.exe));
  if (exeName.empty()) exeName = p.name;
  std::string_view args;
  std::string_view c(cmd);
  // Arguments follow the exe path when the command starts with it, else the first space; with
  // neither they are empty.
  if (!p.exe.empty() && c.substr(0, p.exe.size()) == p.exe) args = c.substr(p.exe.size());
  else if (size_t sp = c.find(' '); sp != std::string_view::npos) args = c.substr(sp + 1);
  const std::string low = ascii_lower(exeName);
  if (low == "zsh" || low == "bash" || low == "sh" || low == "fish" || low == "-zsh" || low == "-bash") {
    for (std::string_view w : split_words(args))
      if (w == "-c") return "终端命令";
    return "终端 " + exeName;
  }
  for (std::string_view pre : {"node", "python", "ruby", "bun", "deno", "electron-nodejs"}) {
    // A prefix match, so "python3" or "node20" count.
    if (low.compare(0, pre.size(), pre) != 0) continue;
    for (std::string_view w : split_words(args))
      if (w.front() != '-') return exeName + " " + cut_chars(last_component(w), 40);
    return cut_chars(exeName, 60);
  }
  return cut_chars(exeName, 60);
}

std::vector<BreakdownGroup> build_plain_groups(const BreakdownIndex& idx, const std::vector<const Proc*>& apps) {
  std::unordered_set<uint32_t> appPids;
  for (const Proc* p : apps) appPids.insert(p->pid);
  std::vector<BreakdownGroup> groups;
  for (const Proc* root : apps) {
    // Only processes whose parent is not an app process start a group; the others appear inside
    // their root's tree.
    if (appPids.count(root->ppid)) continue;
    WalkList walk;
    walk_tree(idx, root->pid, 0, walk);
    std::vector<BreakdownItem> items;
    for (auto [pid, depth] : walk)
      if (auto item = make_item(idx, pid, depth, proc_role(idx, pid))) items.push_back(std::move(*item));
    groups.push_back(make_group(std::to_string(root->pid), "other", root->name, "PID " + std::to_string(root->pid),
                                std::move(items)));
  }
  // The sort is stable, so groups of equal memory keep the apps' order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const BreakdownGroup& a, const BreakdownGroup& b) { return a.mem > b.mem; });
  return groups;
}

}  // namespace vm
