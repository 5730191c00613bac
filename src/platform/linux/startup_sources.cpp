/*
 * Parses and edits the text behind startup entries: autostart desktop files, unit files, and
 * listings of unit states, package owners of paths and unit runtime properties; it also matches a
 * running process's command line or cgroup path against an entry. each_key is the shared reader of
 * bracketed groups and key=value lines that read_autostart_flags and parse_unit_file build on,
 * while switch_autostart_text rewrites a file line by line to set Hidden. The other functions
 * parse or test one value each; read_shebang is the only one that reads a file.
 */
#include "platform/startup_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/util/text.h"
#include "platform/desktop_entries.h"
#include "platform/files.h"

namespace vm {
namespace {

// Calls f(group, key, value) for every key line.
template <class F>
void each_key(std::string_view text, F f) {
  // The current group stays in force until the next bracket line; keys before any group see an
  // empty group.
  std::string group;
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') return;
    if (line.front() == '[') {
      // The group is kept with its brackets, so callers compare against "[Desktop Entry]".
      group = std::string(line);
      return;
    }
    // The first "=" splits the line, so a value may itself contain "=".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    f(std::string_view(group), trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  });
}

}  // namespace

AutostartFlags read_autostart_flags(std::string_view text) {
  AutostartFlags fl;
  each_key(text, [&](std::string_view group, std::string_view key, std::string_view value) {
    // Keys in any other group are ignored.
    if (group != "[Desktop Entry]") return;
    // Only the exact value "true" hides the entry, while the GNOME key turns the entry off only
    // with the exact value "false".
    if (key == "Hidden") fl.hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") fl.gnomeEnabled = value != "false";
  });
  return fl;
}

std::string switch_autostart_text(std::string_view text, bool enable) {
  std::string out;
  std::string group;
  bool sawGroup = false, wroteHidden = false;
  // Adds a Hidden line at the end of a Desktop Entry group that had none.
  auto finish_group = [&] {
    if (group == "[Desktop Entry]" && !wroteHidden) {
      out += enable ? "Hidden=false\n" : "Hidden=true\n";
      wroteHidden = true;
    }
  };
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (!line.empty() && line.front() == '[') {
      finish_group();
      group = std::string(line);
      sawGroup = sawGroup || group == "[Desktop Entry]";
    } else if (group == "[Desktop Entry]") {
      size_t eq = line.find('=');
      std::string_view key = eq == std::string_view::npos ? std::string_view() : trim(line.substr(0, eq));
      // The first Hidden line is replaced with the wanted value and any later ones are dropped.
      if (key == "Hidden") {
        if (!wroteHidden) out += enable ? "Hidden=false\n" : "Hidden=true\n";
        wroteHidden = true;
        return;
      }
      // Enabling forces the GNOME key to true; disabling leaves it as written, since Hidden=true
      // is set either way.
      if (key == "X-GNOME-Autostart-enabled" && enable) {
        out += "X-GNOME-Autostart-enabled=true\n";
        return;
      }
    }
    // All other lines are copied untrimmed, as they were.
    out += raw;
    out += '\n';
  });
  // Closes the last group, which covers a Desktop Entry group that runs to the end of the text.
  finish_group();
  // Text without a Desktop Entry group gets one prepended, with Type and the wanted Hidden value.
  if (!sawGroup) {
    std::string head = "[Desktop Entry]\nType=Application\n";
    head += enable ? "Hidden=false\n" : "Hidden=true\n";
    out = head + out;
  }
  return out;
}

std::vector<std::string> autostart_command(std::string_view exec) {
  std::vector<std::string> words = split_exec(exec);
  size_t i = 0;
  // Drops a leading env and its NAME=value words: "env LANG=C foo --x" gives "foo --x". A word
  // starting with "-" stops the skipping, so env options stay in the command.
  if (i < words.size() && (words[i] == "env" || words[i] == "/usr/bin/env")) {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos && words[i].front() != '-') ++i;
  }
  return std::vector<std::string>(words.begin() + long(i), words.end());
}

std::vector<std::string> split_unit_command(std::string_view v) {
  v = trim(v);
  bool dropArgv0 = false;
  // The leading marker characters are stripped; "@" means the second word is the argv[0] passed to
  // the program, so it is removed once the line is split.
  while (!v.empty() && std::string_view("@-:+!").find(v.front()) != std::string_view::npos) {
    dropArgv0 = dropArgv0 || v.front() == '@';
    v.remove_prefix(1);
  }
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // A backslash takes the next character literally, inside quotes or not; one at the very end is
    // kept as a plain character.
    if (c == '\\' && i + 1 < v.size()) {
      cur += v[++i];
      inWord = true;
    } else if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '"' || c == '\'') {
      // An opening quote starts a word, so '' yields an empty word.
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(cur));
  // Example: "@/bin/foo name --x" splits into /bin/foo, name, --x and becomes /bin/foo, --x.
  if (dropArgv0 && words.size() >= 2) words.erase(words.begin() + 1);
  return words;
}

UnitFile parse_unit_file(std::string_view text) {
  UnitFile u;
  bool haveExec = false;
  // Continuation lines ("\" at the end) are joined first.
  std::string joined;
  for_lines(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    // A trailing backslash joins the line to the next one with a space, so each_key sees a single
    // logical line.
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1);
      joined += ' ';
    } else {
      joined += line;
      joined += '\n';
    }
  });
  each_key(joined, [&](std::string_view group, std::string_view key, std::string_view value) {
    if (group == "[Service]") {
      if (key == "ExecStart") {
        // An empty ExecStart= clears the list, so the first non-empty ExecStart after the last
        // reset is the one kept.
        if (value.empty()) {
          u.command.clear();
          haveExec = false;
        } else if (!haveExec) {
          u.command = split_unit_command(value);
          haveExec = true;
        }
      } else if (key == "Restart") {
        u.restart = std::string(value);
      }
    } else if (group == "[Install]") {
      // Any non-empty target in WantedBy, RequiredBy or UpheldBy makes the unit installable.
      if ((key == "WantedBy" || key == "RequiredBy" || key == "UpheldBy") && !value.empty()) u.installable = true;
    }
  });
  return u;
}

std::map<std::string, std::string> parse_unit_file_states(std::string_view output) {
  std::map<std::string, std::string> m;
  for_lines(output, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    // The first column is the unit and the second the state: "foo.service enabled enabled" maps
    // foo.service to enabled. The "UNIT" heading is skipped, and a repeated unit takes its last
    // line.
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) return;
    std::string_view unit = line.substr(0, sp);
    std::string_view rest = trim(line.substr(sp));
    std::string_view state = rest.substr(0, rest.find_first_of(" \t"));
    if (unit.empty() || state.empty() || unit == "UNIT") return;
    m[std::string(unit)] = std::string(state);
  });
  return m;
}

bool unit_state_off(std::string_view state) {
  return state == "disabled" || state == "masked" || state == "masked-runtime";
}

bool unit_state_switchable(std::string_view state) {
  for (std::string_view fixed : {"static", "indirect", "generated", "transient", "alias"})
    if (state == fixed) return false;
  return true;
}

bool valid_service_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".service";
  // The stem must be non-empty: ".service" alone fails the size test.
  if (name.size() > 255 || name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem.front() == '@') return false;
  for (char c : stem) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(":-_.\\@").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string merged_usr_twin(std::string_view path) {
  for (std::string_view top : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
    // "/bin/ls" gives "/usr/bin/ls" and "/usr/lib/x" gives "/lib/x"; a bare "/bin/" has no twin,
    // and "" means no twin.
    if (path.starts_with(top) && path.size() > top.size()) return "/usr" + std::string(path);
    if (path.starts_with("/usr") && path.substr(4).starts_with(top) && path.size() > top.size() + 4)
      return std::string(path.substr(4));
  }
  return {};
}

std::map<std::string, std::string> parse_dpkg_owners(std::string_view output) {
  std::map<std::string, std::string> m;
  for_lines(output, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    // Diversion lines are skipped.
    if (line.rfind("diversion ", 0) == 0) return;
    size_t sep = line.find(": /");
    // Splits at ": /", which keeps the path's leading "/"; a line with nothing before the
    // separator is dropped.
    if (sep == std::string_view::npos || sep == 0) return;
    std::string path(line.substr(sep + 2));
    // Only the first line naming a path counts, and the whole text before the separator is stored
    // as the owner, even when it lists several packages.
    if (!m.count(path)) m[path] = std::string(line.substr(0, sep));
  });
  return m;
}

std::map<std::string, UnitRuntime> parse_unit_runtimes(std::string_view output) {
  std::map<std::string, UnitRuntime> m;
  std::string id;
  UnitRuntime cur;
  auto finish = [&] {
    if (!id.empty()) m[id] = cur;
    id.clear();
    cur = UnitRuntime();
  };
  // One block of KEY=value lines per unit, blocks apart by an empty line.
  for_lines(output, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    // A blank line ends a block; a block without an Id is dropped and the next block starts from
    // empty values.
    if (line.empty()) return finish();
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Id") {
      id = std::string(value);
    } else if (key == "MainPID") {
      // An unreadable MainPID counts as 0.
      cur.mainPid = parse_decimal<uint32_t>(value).value_or(0);
    } else if (key == "ControlGroup") {
      cur.controlGroup = std::string(value);
    }
  });
  // The last block may have no blank line after it.
  finish();
  return m;
}

std::string read_shebang(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the fstat check below allows only regular
  // files to be read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  // The kernel reads no more of the line than this either.
  char buf[256];
  struct stat st;
  ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buf, sizeof buf) : -1;
  ::close(fd);
  if (n < 2 || buf[0] != '#' || buf[1] != '!') return {};
  std::string_view line(buf + 2, size_t(n) - 2);
  // Without a newline among the bytes read, all of them are taken as the line.
  line = line.substr(0, line.find('\n'));
  return std::string(trim(line));
}

namespace {

std::string_view last_piece(std::string_view p) {
  size_t s = p.rfind('/');
  return s == std::string_view::npos ? p : p.substr(s + 1);
}

// Whether `program` (a command line's first word) is one that runs a script
// whose "#!" line is `shebang`.
bool runs_scripts_of(std::string_view program, std::string_view shebang) {
  std::string_view name = last_piece(program);
  // sh and bash count as running any script, whatever its "#!" line.
  if (name == "sh" || name == "bash") return true;
  std::vector<std::string_view> words = split_words(shebang);
  if (name.empty() || words.empty()) return false;
  if (name == last_piece(words[0])) return true;
  if (last_piece(words[0]) != "env") return false;
  // env's program, after env's options and variables.
  for (size_t i = 1; i < words.size(); ++i)
    if (!words[i].starts_with("-") && words[i].find('=') == std::string_view::npos) return name == last_piece(words[i]);
  return false;
}

}  // namespace

bool command_line_runs(const std::vector<std::string>& cmdline, const std::vector<std::string>& words,
                       std::string_view program, std::string_view shebang) {
  if (words.empty() || cmdline.size() < words.size()) return false;
  // A script is started by the kernel as: interpreter, its one option from
  // the "#!" line, the script's path, the arguments.
  for (size_t skip = 0; skip <= 2 && skip + words.size() <= cmdline.size(); ++skip) {
    if (cmdline.size() != skip + words.size()) continue;
    const std::string& first = cmdline[skip];
    bool sameFirst = first == program || (skip == 0 && first == words[0]);
    // When an interpreter comes first, the script must be named by an absolute path equal to
    // `program`.
    if (!sameFirst || (skip > 0 && (program.empty() || program.front() != '/'))) continue;
    if (skip > 0 && !runs_scripts_of(cmdline[0], shebang)) continue;
    if (std::equal(words.begin() + 1, words.end(), cmdline.begin() + long(skip) + 1)) return true;
  }
  return false;
}

namespace {

// systemd's escape of a name inside a unit name.
std::string unit_escape(std::string_view s) {
  static constexpr const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                 (c == '.' && i > 0);
    if (plain) {
      out += char(c);
    } else {
      out += "\\x";
      // The high and low nibbles as two lowercase hex digits.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool cgroup_runs_desktop_app(std::string_view cgroupPath, std::string_view desktopId) {
  // Strips ".desktop", 8 characters.
  if (desktopId.ends_with(".desktop")) desktopId.remove_suffix(8);
  if (desktopId.empty()) return false;
  const std::string id = unit_escape(desktopId);
  bool found = false;
  for_parts(cgroupPath, '/', [&](std::string_view comp) {
    std::string_view rest;
    bool scope = comp.ends_with(".scope");
    if (!comp.starts_with("app-") || (!scope && !comp.ends_with(".service"))) return true;
    // Cuts "app-" and ".scope" (6) or ".service" (8) from the component.
    rest = comp.substr(4, comp.size() - 4 - (scope ? 6 : 8));
    // The id stands after "app-" or after the launcher's "-", and is
    // followed by the end, "@…" (services) or "-…" (scopes).
    for (size_t at = 0; at < rest.size() && !found; ++at) {
      if (at > 0 && rest[at - 1] != '-') continue;
      if (rest.compare(at, id.size(), id) != 0) continue;
      std::string_view after = rest.substr(at + id.size());
      // Example: "app-gnome-org.foo\x2dbar-1234.scope" has rest "gnome-org.foo\x2dbar-1234"; at 6
      // the id matches and "-1234" follows, so it counts.
      found = scope ? after.starts_with('-') : (after.empty() || after.starts_with('@'));
    }
    // Returns false once a match is found.
    return !found;
  });
  return found;
}

}  // namespace vm
