/*
 * Derives per-process labels from command lines and assigns each record an owning application,
 * with helpers for walking past browser zygotes and for matching the ignore list. proc_tags reads
 * Chromium-style switches and language-server names from the arguments. assign_apps gives each
 * record its own bundle (from bundle_name or a caller's lookup), else the nearest bundled
 * ancestor's, else a system label or the record's own name. is_ignored reads name, app and tags,
 * so it gives full answers only after those are set.
 */
#include "engine/sampler/tags.h"

#include <algorithm>

#include "core/settings/process_names.h"
#include "core/util/text.h"

namespace vm {

namespace {

// Only the first matching argument counts, so a repeated switch keeps its first value.
const std::string* first_with_prefix(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (starts_with(a, prefix)) return &a;
  return nullptr;
}

struct LangServer {
  const char* pattern;
  const char* label;
};
constexpr LangServer kLangServers[] = {
    {"org.eclipse.equinox.launcher", "Java 语言服务"},
    {"jdtls", "Java 语言服务"},
    {"tsserver", "TS 语言服务"},
    {"gopls", "Go 语言服务"},
    {"rust-analyzer", "Rust 语言服务"},
    {"pyright", "Python 语言服务"},
    {"pylance", "Python 语言服务"},
    {"kotlin-language-server", "Kotlin 语言服务"},
    {"sourcekit-lsp", "Swift 语言服务"},
    {"clangd", "C/C++ 语言服务"},
    {"vue-language-server", "Vue 语言服务"},
    {"language-server", "语言服务"},
    {"languageserver", "语言服务"},
};

constexpr std::string_view kZygoteTag = "孵化进程";

// Maps a --type= value, with the utility sub-type for utility processes, to a tag; unknown roles
// pass through as written, e.g. "--type=broker" gives "broker".
std::string role_tag(std::string_view role, std::string_view sub) {
  if (role == "renderer") return "渲染进程";
  if (role == "zygote") return std::string(kZygoteTag);
  if (role == "gpu-process") return "显卡进程";
  if (role == "utility") {
    if (sub.find("NodeService") != std::string_view::npos) return "Node 服务";
    if (sub.find("network") != std::string_view::npos) return "网络服务";
    if (sub.find("audio") != std::string_view::npos) return "音频服务";
    return "工具进程";
  }
  return std::string(role);
}

}  // namespace

// Matches the tag role_tag writes for "zygote", so only records whose tags came from proc_tags are
// recognised.
bool is_zygote(const Proc& p) { return std::find(p.tags.begin(), p.tags.end(), kZygoteTag) != p.tags.end(); }

const Proc* parent_through_zygotes(const std::unordered_map<uint32_t, const Proc*>& byPid, const Proc& p,
                                   const std::function<bool(const Proc&)>& stops) {
  uint32_t ppid = p.ppid;
  // The 64-step cap and the self-parent check stop the walk on a cycle; a parent missing from the
  // map gives null.
  for (int depth = 0; depth < 64; ++depth) {
    auto it = byPid.find(ppid);
    if (it == byPid.end()) return nullptr;
    const Proc& parent = *it->second;
    if (!is_zygote(parent) || (stops && stops(parent))) return &parent;
    if (parent.pid == parent.ppid) return nullptr;
    ppid = parent.ppid;
  }
  return nullptr;
}

std::vector<std::string> proc_tags(const std::vector<std::string>& argv) {
  // Chromium on Linux rewrites its helpers' command line into one argument
  // ("/usr/lib/chromium/chromium --type=renderer ..."); read its words.
  std::vector<std::string> split;
  // Splits only when the whole command line is one argument holding " --"; runs of spaces yield no
  // empty words.
  if (argv.size() == 1 && argv[0].find(" --") != std::string::npos) {
    size_t pos = 0;
    const std::string& one = argv[0];
    while (pos < one.size()) {
      size_t end = one.find(' ', pos);
      if (end == std::string::npos) end = one.size();
      if (end > pos) split.push_back(one.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  const std::vector<std::string>& args = split.empty() ? argv : split;
  std::vector<std::string> tags;
  if (const std::string* t = first_with_prefix(args, "--type=")) {
    const std::string* s = first_with_prefix(args, "--utility-sub-type=");
    // The offsets are the switch lengths: 7 for "--type=", 19 for "--utility-sub-type=".
    tags.push_back(role_tag(std::string_view(*t).substr(7), s ? std::string_view(*s).substr(19) : std::string_view()));
  }
  if (const std::string* port = first_with_prefix(args, "--remote-debugging-port=")) {
    // 24 is the length of "--remote-debugging-port="; the data-directory tag is added only
    // alongside a debugging port.
    tags.push_back("调试端口 " + port->substr(24));
    if (const std::string* dir = first_with_prefix(args, "--user-data-dir=")) {
      std::string_view d = std::string_view(*dir).substr(16);
      while (!d.empty() && d.back() == '/') d.remove_suffix(1);
      size_t slash = d.rfind('/');
      tags.push_back("数据目录 " + std::string(slash == std::string_view::npos ? d : d.substr(slash + 1)));
    }
  }
  for (const auto& a : args) {
    if (a == "--headless" || starts_with(a, "--headless=")) {
      tags.push_back("无界面");
      break;
    }
  }
  for (const auto& a : args) {
    if (a.find("--extensionHost") != std::string::npos || a.find("extensionHostProcess") != std::string::npos) {
      tags.push_back("扩展进程");
      break;
    }
  }
  // Patterns are searched in the joined line, so table order decides: the specific servers come
  // before the generic "language-server", and only the first hit is tagged.
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  for (const auto& ls : kLangServers) {
    if (joined.find(ls.pattern) != std::string::npos) {
      tags.emplace_back(ls.label);
      break;
    }
  }
  return tags;
}

std::optional<std::string> bundle_name(std::string_view exe) {
  std::string_view head;
  // The first ".app/" is used, so a nested bundle yields the outer one:
  // "/Applications/Foo.app/Contents/Helpers/Bar.app/Contents/MacOS/Bar" gives "Foo".
  size_t p = exe.find(".app/");
  if (p != std::string_view::npos) {
    head = exe.substr(0, p);
  } else if (exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".app") == 0) {
    head = exe.substr(0, exe.size() - 4);
  } else {
    return std::nullopt;
  }
  size_t slash = head.rfind('/');
  std::string_view last = slash == std::string_view::npos ? head : head.substr(slash + 1);
  // A path such as "/.app" leaves an empty name and gives none.
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

const std::vector<std::string>& system_prefixes() {
  static const std::vector<std::string> k = {
      "/System/",
      "/usr/libexec/",
      "/usr/sbin/",
      "/sbin/",
      "/Library/Apple/",
      // Linux: the service manager, the display server and the desktop's plumbing.
      "/usr/lib/systemd/",
      "/lib/systemd/",
      "/usr/lib/xorg/",
      "/usr/lib/polkit-1/",
      "/usr/lib/dbus-1.0/",
      "/usr/lib/udisks2/",
      "/usr/lib/upower/",
      "/usr/lib/accountsservice/",
  };
  return k;
}

void assign_apps(std::vector<Proc>& procs, const std::function<std::optional<std::string>(const Proc&)>& bundle_of) {
  std::vector<std::optional<std::string>> bundles(procs.size());
  // (pid, index), by pid: one block instead of a node per process.
  std::vector<std::pair<uint32_t, size_t>> byPid;
  byPid.reserve(procs.size());
  for (size_t i = 0; i < procs.size(); ++i) {
    bundles[i] = bundle_of ? bundle_of(procs[i]) : bundle_name(procs[i].exe);
    byPid.emplace_back(procs[i].pid, i);
  }
  // Sorting by pid lets index_of use binary search; input already in pid order skips the sort.
  if (!std::is_sorted(byPid.begin(), byPid.end())) std::sort(byPid.begin(), byPid.end());
  auto index_of = [&byPid](uint32_t pid) -> std::optional<size_t> {
    auto it = std::lower_bound(byPid.begin(), byPid.end(), std::pair<uint32_t, size_t>{pid, 0});
    if (it == byPid.end() || it->first != pid) return std::nullopt;
    return it->second;
  };
  for (size_t i = 0; i < procs.size(); ++i) {
    Proc& p = procs[i];
    if (bundles[i]) {
      p.app = *bundles[i];
      continue;
    }
    std::optional<std::string> found;
    size_t cur = i;
    // Walks up at most 40 parents; reaching pid 0 or 1, or a parent missing from the list, ends
    // the search without a bundle.
    for (int step = 0; step < 40; ++step) {
      uint32_t pp = procs[cur].ppid;
      if (pp == 0 || pp == 1) break;
      auto at = index_of(pp);
      if (!at) break;
      if (bundles[*at]) {
        found = bundles[*at];
        break;
      }
      cur = *at;
    }
    if (found) {
      p.app = *found;
      continue;
    }
    // Kernel threads are children of kthreadd (pid 2) and have no executable.
    bool kernel = p.pid == 2 || (p.ppid == 2 && p.exe.empty());
    // Root-owned processes count as system even without a system prefix.
    bool system = p.pid == 0 || p.pid == 1 || p.uid == 0 || kernel;
    for (const auto& pre : system_prefixes()) system = system || starts_with(p.exe, pre);
    p.app = system ? std::string(kSystemApp) : p.name;
  }
}

bool is_ignored(const Proc& p, const std::set<std::string>& ignore) {
  if (ignore.empty()) return false;
  if (ignore.count(p.name) || ignore.count(p.app)) return true;
  // The kernel's 15-byte short name: a list entry written that way matches
  // the full name, and a full entry matches a process known by its short
  // name only.
  if (p.name.size() > kShortNameMax && ignore.count(p.name.substr(0, kShortNameMax))) return true;
  // A name exactly kShortNameMax long may be a cut-off name: every ignore entry starting with it
  // is offered to short_name_matches.
  if (p.name.size() == kShortNameMax) {
    for (auto it = ignore.lower_bound(p.name); it != ignore.end() && it->compare(0, kShortNameMax, p.name) == 0; ++it)
      if (short_name_matches(p.name, *it)) return true;
  }
  // A tag in the list, such as a role tag, ignores every record carrying it.
  for (const auto& t : p.tags)
    if (ignore.count(t)) return true;
  return false;
}

}  // namespace vm
