/*
 * Finds, parses and indexes the XDG desktop entries that attribute processes to applications.
 * load_desktop_entries walks each data folder's applications tree in order and keeps only the
 * first file for each id. DesktopIndex then maps every entry by id, and, unless it is NoDisplay, a
 * terminal program or a launcher, by program path, resolved path and file name. SharedDesktopIndex
 * hands the latest built index to other threads by shared pointer under a mutex.
 */
#include "platform/desktop_entries.h"

#include <climits>
#include <cstdlib>
#include <set>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An unset and an empty variable both take the fallback, so XDG_DATA_DIRS="" still gives the
  // default folders.
  if (!v || !*v) return fallback;
  return v;
}

std::vector<std::string> split_colon(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Empty pieces from leading, trailing or doubled colons are skipped; e.g. ":a::b:" gives "a" and
  // "b". The `<=` lets a last piece without a following colon be taken.
  while (start <= s.size()) {
    size_t end = s.find(':', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Escapes of string values: \s \n \t \r \\.
std::string unescape_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char c = v[++i];
      switch (c) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash, and a lone trailing backslash is copied as is.
        default:
          out += '\\';
          out += c;
          break;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string base_name(std::string_view p) {
  size_t s = p.rfind('/');
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

// Programs that run something else: an entry starting one of them says
// nothing about other processes of the same program (every python3 is not
// the app whose entry runs "python3 app.py"); their processes are attributed
// by cgroup or install path instead.
bool is_launcher(std::string_view base) {
  static constexpr const char* kExact[] = {"flatpak", "snap",   "sh",       "bash",   "dash",   "zsh", "env",
                                           "perl",    "ruby",   "java",     "node",   "nodejs", "gjs", "wine",
                                           "mono",    "dotnet", "xdg-open", "pkexec", "sudo"};
  for (const char* k : kExact)
    if (base == k) return true;
  // Any name beginning with "python" counts, e.g. "python3".
  return base.rfind("python", 0) == 0;
}

void collect(const std::string& root, const std::string& appsDir, const std::string& rel, std::set<std::string>& seen,
             std::vector<DesktopEntry>& out, int depth) {
  // Folders more than eight levels below applications are not read, which also bounds a tree that
  // loops through links.
  if (depth > 8) return;
  std::string dir = under_root(root, appsDir + (rel.empty() ? "" : "/" + rel));
  for (const std::string& name : list_dir(dir)) {
    std::string relName = rel.empty() ? name : rel + "/" + name;
    std::string full = dir + "/" + name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
      // The id is the path below applications with '/' turned into '-': "kde/foo.desktop" becomes
      // "kde-foo.desktop".
      std::string id = relName;
      for (char& c : id)
        if (c == '/') c = '-';
      if (!seen.insert(id).second) continue;  // an earlier folder wins, even when hidden there
      auto text = read_whole_file(full);
      // An unreadable file has already claimed its id, so a later folder's copy of it is not used.
      if (!text) continue;
      auto e = parse_desktop_entry(*text, id, appsDir + "/" + relName);
      if (e && !e->hidden) out.push_back(std::move(*e));
    } else if (is_dir(full)) {
      collect(root, appsDir, relName, seen, out, depth + 1);
    }
  }
}

}  // namespace

std::vector<std::string> xdg_data_dirs() {
  std::string home = env_or("HOME", "");
  std::vector<std::string> dirs;
  // The user folder comes first; when XDG_DATA_HOME is unset and HOME is unknown, no user folder
  // is added.
  std::string dataHome = env_or("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
  if (!dataHome.empty()) dirs.push_back(dataHome);
  for (auto& d : split_colon(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))) dirs.push_back(d);
  std::vector<std::string> extra = {"/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"};
  // The per-user flatpak folder goes before the system flatpak and snap folders.
  if (!home.empty()) extra.insert(extra.begin(), home + "/.local/share/flatpak/exports/share");
  for (auto& e : extra) {
    bool have = false;
    // An extra folder is added only if it is not already listed, with or without one trailing
    // slash.
    for (auto& d : dirs) have = have || d == e || d == e + "/";
    if (!have) dirs.push_back(e);
  }
  return dirs;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id, std::string path) {
  DesktopEntry e;
  e.id = std::move(id);
  e.path = std::move(path);
  bool inMain = false, sawMain = false;
  std::string type;
  for_lines(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      // Any group header ends the main group; keys count only inside [Desktop Entry], and a
      // repeated key keeps its last value.
      inMain = line == "[Desktop Entry]";
      sawMain = sawMain || inMain;
      return;
    }
    if (!inMain) return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, eq));
    std::string value = unescape_value(trim(line.substr(eq + 1)));
    if (key == "Type") type = value;
    else if (key == "Name") e.name = value;
    else if (key == "Name[zh_CN]") e.nameZh = value;
    else if (key == "Exec") e.exec = value;
    else if (key == "TryExec") e.tryExec = value;
    else if (key == "Icon") e.icon = value;
    else if (key == "NoDisplay") e.noDisplay = value == "true";
    else if (key == "Terminal") e.terminal = value == "true";
    else if (key == "Hidden") e.hidden = value == "true";
  });
  if (!sawMain || e.name.empty()) return std::nullopt;
  // A file with no Type line is accepted; only a Type set to something other than Application
  // rejects the entry.
  if (!type.empty() && type != "Application") return std::nullopt;
  return e;
}

std::vector<std::string> split_exec(std::string_view exec) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    // Inside quotes, spaces stay in the argument and a backslash keeps the character after it.
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        cur += exec[++i];
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(cur));
      cur.clear();
      inArg = false;
      continue;
    }
    // A quote opens an argument even when nothing follows inside it, so "" yields an empty
    // argument.
    inArg = true;
    if (c == '"') {
      quoted = true;
    } else {
      cur += c;
    }
  }
  if (inArg) args.push_back(std::move(cur));
  // Field codes stand alone; "%%" is a literal percent sign.
  std::vector<std::string> out;
  for (auto& a : args) {
    // Only an argument that is exactly a two-character code like "%u" is dropped, and "%%" becomes
    // "%"; e.g. `app --x=%%1 %F` gives "app" and "--x=%1".
    if (a.size() == 2 && a[0] == '%' && a[1] != '%') continue;
    std::string r;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
      r += a[i];
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string exec_program(const DesktopEntry& e) {
  if (!e.tryExec.empty()) return e.tryExec;
  auto args = split_exec(e.exec);
  size_t i = 0;
  // A leading env, by path or by bare name, is skipped along with its VAR=value and option
  // arguments; e.g. "env FOO=1 -i prog x" gives "prog".
  if (i < args.size() && base_name(args[i]) == "env") {
    ++i;
    while (i < args.size() && (args[i].find('=') != std::string::npos || (!args[i].empty() && args[i][0] == '-'))) ++i;
  }
  return i < args.size() ? args[i] : std::string();
}

std::vector<DesktopEntry> load_desktop_entries(const std::string& root, const std::vector<std::string>& dataDirs) {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  for (const auto& d : dataDirs) {
    std::string appsDir = d;
    while (appsDir.size() > 1 && appsDir.back() == '/') appsDir.pop_back();
    appsDir += "/applications";
    collect(root, appsDir, "", seen, out, 0);
  }
  return out;
}

DesktopIndex::DesktopIndex(std::vector<DesktopEntry> entries, const std::string& root) : entries_(std::move(entries)) {
  static constexpr const char* kPath[] = {"/usr/local/bin", "/usr/bin", "/bin",      "/usr/local/sbin",
                                          "/usr/sbin",      "/sbin",    "/usr/games"};
  std::string rootDir = root;
  while (rootDir.size() > 1 && rootDir.back() == '/') rootDir.pop_back();
  auto strip_root = [&](const std::string& p) -> std::string {
    if (rootDir == "/" || rootDir.empty()) return p;
    // realpath results carry the root prefix; removing it makes them comparable with the entries'
    // own paths.
    if (p.compare(0, rootDir.size(), rootDir) == 0) return p.substr(rootDir.size());
    return p;
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    const DesktopEntry& e = entries_[i];
    // Every entry can be found by id, including NoDisplay and terminal ones. emplace keeps the
    // first entry for a duplicate key, so an earlier entry wins in every map.
    byId_.emplace(e.id, i);
    if (e.noDisplay || e.terminal) continue;
    std::string prog = exec_program(e);
    if (prog.empty()) continue;
    std::string progBase = base_name(prog);
    // Launchers that start something else: their processes are attributed
    // by cgroup or install path instead.
    if (is_launcher(progBase)) continue;
    std::vector<std::string> paths;
    // An absolute program is used as is, and a bare name takes the first hit in the fixed folder
    // list under root. A relative path containing '/' gets no path key.
    if (prog[0] == '/') {
      paths.push_back(prog);
    } else if (prog.find('/') == std::string::npos) {
      for (const char* d : kPath) {
        std::string cand = std::string(d) + "/" + prog;
        if (path_exists(under_root(root, cand))) {
          paths.push_back(cand);
          break;
        }
      }
    }
    std::vector<std::string> all = paths;
    for (auto& p : paths) {
      char buf[PATH_MAX];
      // The resolved target is indexed too, so a process whose executable is the link's target
      // still matches; e.g. /usr/bin/foo linking to /opt/foo/foo adds both paths and both base
      // names.
      if (::realpath(under_root(root, p).c_str(), buf)) {
        std::string real = strip_root(buf);
        if (real != p) all.push_back(real);
      }
    }
    for (auto& p : all) {
      std::string b = base_name(p);
      // A program that is a link to an interpreter claims none of its processes.
      if (is_launcher(b)) continue;
      byPath_.emplace(p, i);
      if (b == "snap") continue;  // /snap/bin/x resolves to the snap launcher
      byBase_.emplace(b, i);
    }
    // The program's own file name is indexed even when no path was found, so find_by_exe can still
    // match by name.
    byBase_.emplace(progBase, i);
  }
}

const DesktopEntry* DesktopIndex::find_by_exe(std::string_view exePath) const {
  if (exePath.empty()) return nullptr;
  // The exact path is tried first, then the file name; e.g. /opt/x/foo matches an entry whose
  // program is bare "foo" when no path key fits.
  if (auto it = byPath_.find(exePath); it != byPath_.end()) return &entries_[it->second];
  std::string b = base_name(exePath);
  if (auto it = byBase_.find(b); it != byBase_.end()) return &entries_[it->second];
  return nullptr;
}

const DesktopEntry* DesktopIndex::find_by_id(std::string_view id) const {
  if (auto it = byId_.find(id); it != byId_.end()) return &entries_[it->second];
  std::string withSuffix = std::string(id) + ".desktop";
  // The retry with ".desktop" lets callers pass ids taken from unit names, which lack the suffix.
  if (auto it = byId_.find(withSuffix); it != byId_.end()) return &entries_[it->second];
  return nullptr;
}

void SharedDesktopIndex::publish(std::shared_ptr<const DesktopIndex> index) {
  std::lock_guard l(mu_);
  // Readers still holding the previous index keep it alive through their own shared pointer.
  index_ = std::move(index);
}

std::shared_ptr<const DesktopIndex> SharedDesktopIndex::latest() const {
  std::lock_guard l(mu_);
  // Hands out a copy of the pointer taken under the lock, so a concurrent publish cannot free the
  // index in use.
  return index_;
}

}  // namespace vm
