#include "storage/startup/startup_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <initializer_list>
#include <mutex>
#include <set>

#include "core/util/data_file.h"
#include "core/util/files.h"
#include "core/util/text.h"
#include "platform/config_dirs.h"
#include "platform/desktop_entries.h"
#include "platform/files.h"
#include "platform/proc_one.h"
#include "platform/services.h"
#include "platform/startup_sources.h"
#include "platform/system.h"

namespace vm {
namespace {

const char* const kVendorUnitDirs[] = {"/run/systemd/system", "/usr/local/lib/systemd/system",
                                       "/usr/lib/systemd/system", "/lib/systemd/system"};

constexpr uint64_t kToolSecs = 20;
constexpr uint64_t kAdminSecs = 300;

std::string base_name(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// A file name ending in `suffix` with a name before it (".service" alone names
// no unit).
bool named_with_suffix(const std::string& s, std::string_view suffix) {
  return s.size() > suffix.size() && s.ends_with(suffix);
}

// Sorted, so items keep their order from one listing to the next.
std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> names = list_dir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> read_text(const std::string& path) { return read_whole_file(path); }

bool is_regular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t mtime_ms(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return uint64_t(st.st_mtim.tv_sec) * 1000;
}

// The states of the units named. Asked by name: a state costs systemctl a
// look through every unit folder, which for all units of a system takes
// over half a second.
std::map<std::string, std::string> unit_states(const StartupEnv& env, bool user, const std::set<std::string>& units) {
  if (units.empty()) return {};
  std::vector<std::string> args;
  if (user) args.push_back("--user");
  for (const char* a : {"list-unit-files", "--type=service", "--no-legend", "--no-pager", "--"}) args.push_back(a);
  args.insert(args.end(), units.begin(), units.end());
  auto r = run_with_timeout(env.systemctl, args, kToolSecs);
  if (!r) return {};
  return parse_unit_file_states(r->out);
}

bool unit_name(const std::string& name) {
  return named_with_suffix(name, ".service") && name.find("@.") == std::string::npos && valid_service_name(name);
}

// The units an enablement link names: a vendor unit is enabled (or an
// alias of it made) by a link in a config folder, directly or in a
// "<target>.wants" (".requires", ...) folder, named after the unit or
// pointing at its file.
void linked_units(const std::string& dir, std::set<std::string>& out, int depth = 0) {
  for (const std::string& name : list_dir(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth == 0 && !named_with_suffix(name, ".d")) linked_units(path, out, 1);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (unit_name(name)) out.insert(name);
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string t = base_name(std::string(target, size_t(n)));
    if (unit_name(t)) out.insert(t);
  }
}

// The system's text for a tool that gave no answer: why it cannot start, or
// that it ran past the time limit every tool run here has.
std::string tool_failure(const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0) return os_error_text(errno);
  return os_error_text(ETIME);
}

// A bare program name found on the search path; as written otherwise.
std::string resolve_program(const StartupEnv& env, const std::string& prog) {
  if (prog.empty() || prog.find('/') != std::string::npos) return prog;
  std::string found = find_program(prog, env.pathDirs, env.root);
  return found.empty() ? prog : found;
}

void set_command(const StartupEnv& env, StartupItem& it, const std::vector<std::string>& cmd) {
  it.command = cmd;
  if (!cmd.empty()) {
    it.program = resolve_program(env, cmd[0]);
    it.args.assign(cmd.begin() + 1, cmd.end());
  }
  it.missing = it.program.empty() || (it.program.front() == '/' && !path_exists(env.root + it.program));
  it.appPath = app_path_of(it.program, cmd.empty() ? it.args : cmd);
}

std::optional<StartupItem> desktop_item(const StartupEnv& env, const std::string& path, const std::string& scope,
                                        const std::string& overridePath) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto over = overridePath.empty() ? std::nullopt : read_text(overridePath);
  std::string name = base_name(path);
  // A user file of the same name replaces the system entry; a minimal one
  // (only the switches) keeps the system entry's command.
  auto entry = over ? parse_desktop_entry(*over, name, overridePath) : std::nullopt;
  if (!entry) entry = parse_desktop_entry(*text, name, path);
  if (!entry) return std::nullopt;
  StartupItem it;
  it.id = path;
  it.label = name.substr(0, name.size() - std::string(".desktop").size());
  it.scope = scope;
  it.appName = entry->nameZh.empty() ? entry->name : entry->nameZh;
  set_command(env, it, autostart_command(entry->exec));
  it.runAtLoad = true;
  it.disabled = read_autostart_flags(over ? *over : *text).disabled();
  it.mtime = mtime_ms(over ? overridePath : path);
  return it;
}

std::optional<StartupItem> unit_item(const StartupEnv& env, const std::string& path, const std::string& scope,
                                     const std::map<std::string, std::string>& states) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  UnitFile u = parse_unit_file(*text);
  StartupItem it;
  it.id = path;
  it.label = base_name(path);
  it.scope = scope;
  it.unit = true;
  set_command(env, it, u.command);
  it.runAtLoad = u.installable;
  it.keepAlive = !u.restart.empty() && u.restart != "no";
  auto st = states.find(it.label);
  it.disabled = st != states.end() && unit_state_off(st->second);
  it.mtime = mtime_ms(path);
  return it;
}

std::string strip_root(const StartupEnv& env, const std::string& p) {
  if (!env.root.empty() && p.rfind(env.root, 0) == 0) return p.substr(env.root.size());
  return p;
}

std::string real_path(const StartupEnv& env, const std::string& p) {
  char* rp = ::realpath((env.root + p).c_str(), nullptr);
  if (!rp) return {};
  std::string real = strip_root(env, rp);
  ::free(rp);
  return real;
}

// Signers (the program's package, also under its resolved path) and the
// packages of the unit files, in one lookup.
void fill_packages(const StartupEnv& env, std::vector<StartupItem>& items) {
  std::vector<std::string> paths;
  std::vector<std::string> realOf(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const StartupItem& it = items[i];
    if (it.unit) paths.push_back(strip_root(env, it.id));
    if (it.missing || it.program.empty() || it.program.front() != '/') continue;
    paths.push_back(it.program);
    std::string real = real_path(env, it.program);
    if (!real.empty() && real != it.program) {
      realOf[i] = real;
      paths.push_back(real);
    }
  }
  if (paths.empty()) return;
  PackageOwnerCache once;
  auto owners = (env.state ? env.state->owners : once).owners(paths, env.root, env.dpkgQuery, kToolSecs);
  auto owner = [&](const std::string& p) {
    auto o = p.empty() ? owners.end() : owners.find(p);
    return o == owners.end() ? std::string() : o->second;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    StartupItem& it = items[i];
    if (it.unit) it.filePackage = owner(strip_root(env, it.id));
    if (it.missing || it.program.empty() || it.program.front() != '/') continue;
    it.signer = owner(it.program);
    if (it.signer.empty()) it.signer = owner(realOf[i]);
  }
}

// What runs the units now, for all units of one scope in one call.
std::map<std::string, UnitRuntime> unit_runtimes(const StartupEnv& env, bool user, const std::set<std::string>& units) {
  if (units.empty()) return {};
  std::vector<std::string> args;
  if (user) args.push_back("--user");
  for (const char* a : {"show", "--property=Id,MainPID,ControlGroup", "--no-pager", "--"}) args.push_back(a);
  args.insert(args.end(), units.begin(), units.end());
  auto r = run_with_timeout(env.systemctl, args, kToolSecs);
  if (!r) return {};
  return parse_unit_runtimes(r->out);
}

// Finds the running process of each item from exact sources only: a unit's
// main process (else the first process of its cgroup), an entry's process
// by its command line, the one in the entry's own app scope first. Many
// items run a shared program (an interpreter, a shell, /usr/bin/sleep), so
// the executable alone names no item's process.
class RunningFinder {
 public:
  RunningFinder(const StartupEnv& env, const Snapshot* latest, const std::map<std::string, UnitRuntime>& userUnits,
                const std::map<std::string, UnitRuntime>& sysUnits)
      : env_(env), latest_(latest), userUnits_(userUnits), sysUnits_(sysUnits) {}

  void fill(StartupItem& it) {
    std::optional<uint32_t> pid = it.unit ? unit_pid(it) : entry_pid(it);
    if (!pid) return;
    it.pid = *pid;
    if (latest_)
      for (const Proc& p : latest_->procs)
        if (p.pid == *pid) {
          it.mem = p.mem;
          break;
        }
  }

 private:
  std::optional<uint32_t> unit_pid(const StartupItem& it) const {
    const auto& units = it.scope == "user" ? userUnits_ : sysUnits_;
    auto u = units.find(it.label);
    if (u == units.end()) return std::nullopt;
    if (u->second.mainPid) return u->second.mainPid;
    std::vector<uint32_t> pids = cgroup_pids(env_.root, u->second.controlGroup);
    if (pids.empty()) return std::nullopt;
    return *std::min_element(pids.begin(), pids.end());
  }

  std::optional<uint32_t> entry_pid(const StartupItem& it) {
    if (!latest_ || it.command.empty()) return std::nullopt;
    // What may run the program as a script: its own "#!" line.
    const std::string shebang = it.program.starts_with('/') ? read_shebang(env_.root + it.program) : std::string();
    std::optional<uint32_t> first;
    for (const Proc& p : latest_->procs) {
      // The session's own processes only: another account's program is
      // not this user's login item.
      if (p.uid != kUnknownUid && p.uid != uid_) continue;
      const ProcFresh* f = fresh(p.pid);
      if (!f || !command_line_runs(f->args, it.command, it.program, shebang)) continue;
      if (cgroup_runs_desktop_app(f->cgroup, it.label)) return p.pid;
      if (!first) first = p.pid;
    }
    return first;
  }

  // Each process is read once per listing, and only when an entry asks.
  const ProcFresh* fresh(uint32_t pid) {
    auto [at, added] = fresh_.try_emplace(pid);
    if (added) at->second = read_proc_fresh(env_.root, pid);
    return at->second ? &*at->second : nullptr;
  }

  const StartupEnv& env_;
  const Snapshot* latest_;
  const std::map<std::string, UnitRuntime>& userUnits_;
  const std::map<std::string, UnitRuntime>& sysUnits_;
  uint32_t uid_ = ::geteuid();
  std::map<uint32_t, std::optional<ProcFresh>> fresh_;
};

// The non-empty components of a path other than ".": doubled and trailing
// "/" do not count; ".." stays, so a folder reached through it is no
// startup folder.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string one = path.substr(at, slash - at);
    if (!one.empty() && one != ".") out.push_back(std::move(one));
    at = slash + 1;
  }
  return out;
}

struct Place {
  std::string scope;
  bool units;
  std::string name;  // the file's name
};

std::optional<Place> place_of(const StartupEnv& env, const std::string& id) {
  if (id.empty() || id.front() != '/') return std::nullopt;
  std::vector<std::string> parts = components(id);
  if (parts.empty()) return std::nullopt;
  std::string name = parts.back();
  parts.pop_back();
  for (const StartupFolder& f : startup_folders(env)) {
    if (f.dir.empty() || f.dir.front() != '/' || components(f.dir) != parts) continue;
    if (!named_with_suffix(name, f.units ? ".service" : ".desktop")) return std::nullopt;
    return Place{f.scope, f.units, name};
  }
  return std::nullopt;
}

Status verify_unit(const StartupEnv& env, bool user, const std::string& unit, bool enable) {
  auto states = unit_states(env, user, {unit});
  auto st = states.find(unit);
  if (st == states.end()) return enable ? Status::success() : Status(err(kNotDisabled));
  bool off = unit_state_off(st->second);
  if (off != enable) return Status::success();
  return err(enable ? kNotEnabled : kNotDisabled);
}

Status toggle_desktop_entry(const StartupEnv& env, const std::string& id, const Place& place, bool enable) {
  auto text = read_text(id);
  if (!text || !parse_desktop_entry(*text, place.name, id)) return err(kUnreadableItem);
  // Entries outside the home folder are switched by a user file of the
  // same name, which the autostart rules read in its place.
  std::string target = place.scope == "agent" ? env.configHome + "/autostart/" + place.name : id;
  std::string base = *text;
  if (target != id) {
    if (auto over = read_text(target)) base = *over;
  }
  // Writing the switch is this system's own way (launchd keeps its marks
  // itself): a failed write answers the file and the system's text.
  WriteError e;
  if (!write_file_atomic(target, switch_autostart_text(base, enable), true, &e)) return err(e.text());
  auto back = read_text(target);
  bool off = back && read_autostart_flags(*back).disabled();
  if (off == !enable) return Status::success();
  return err(enable ? kNotEnabled : kNotDisabled);
}

Status toggle_unit(const StartupEnv& env, const std::string& id, const Place& place, bool enable) {
  const std::string& name = place.name;
  if (!valid_service_name(name) || !read_text(id)) return err(kUnreadableItem);
  bool user = place.scope == "user";
  auto before = unit_states(env, user, {name});
  if (auto st = before.find(name); st != before.end() && !unit_state_switchable(st->second))
    return err(std::string(kFixedUnit) + st->second + "）");
  const char* decide = enable ? "enable" : "disable";
  std::vector<std::string> scope;
  if (user) scope.push_back("--user");
  auto with_scope = [&](std::initializer_list<std::string> rest) {
    std::vector<std::string> args = scope;
    args.insert(args.end(), rest);
    return args;
  };

  // A user's own units are switched without the prompt (root's manager is
  // not this user's); root needs none for system units either.
  if (user || env.asRoot) {
    auto r = run_with_timeout(env.systemctl, with_scope({decide, "--", name}), kToolSecs);
    if (!r) return err(tool_failure(env.systemctl));
    if (!r->success) return err("need-admin:" + std::string(trim(r->err)));
    // Started or stopped only once the switch took: a unit that stays
    // enabled keeps running.
    if (Status v = verify_unit(env, user, name, enable); !v) return v;
    run_with_timeout(env.systemctl, with_scope({enable ? "start" : "stop", "--no-block", "--", name}), kToolSecs);
    return Status::success();
  }

  // Switching on starts the unit in the same prompt: systemctl starts it
  // only after the enable succeeded.
  std::vector<std::string> args = {env.systemctl, decide};
  if (enable) args.push_back("--now");
  args.insert(args.end(), {"--", name});
  auto r = run_with_timeout(env.pkexec, args, kAdminSecs);
  if (!r) return err(tool_failure(env.pkexec));
  // 126: the prompt was dismissed; 127 with polkit's own words: nobody
  // could be asked, and systemctl never ran. Any other failure (not
  // authorised, or systemctl's own) answers the tool's text as it wrote it.
  if (r->exitCode == 126) return err(kCancelled);
  if (pkexec_found_no_prompt(r->exitCode, r->err)) return err(kNoAdminPrompt);
  if (!r->success) return err(r->err);
  if (Status v = verify_unit(env, user, name, enable); !v) return v;
  if (!enable) {
    // Stopping takes the rights again, asked for only when the unit runs; a
    // refusal leaves it running until the next start, switched off.
    auto active = run_with_timeout(env.systemctl, {"is-active", "--quiet", "--", name}, kToolSecs);
    if (active && active->success)
      run_with_timeout(env.pkexec, {env.systemctl, "stop", "--no-block", "--", name}, kAdminSecs);
  }
  return Status::success();
}

}  // namespace

StartupEnv default_startup_env(const std::string& seenPath) {
  StartupEnv env;
  env.configHome = user_config_dir();
  env.configDirs = system_config_dirs();
  env.seenPath = seenPath;
  env.asRoot = ::geteuid() == 0;
  if (!path_exists(env.systemctl) && path_exists("/bin/systemctl")) env.systemctl = "/bin/systemctl";
  return env;
}

std::vector<StartupFolder> startup_folders(const StartupEnv& env) {
  std::vector<StartupFolder> f;
  if (!env.configHome.empty()) {
    f.push_back({env.configHome + "/autostart", "user", false});
    f.push_back({env.configHome + "/systemd/user", "user", true});
  }
  for (const std::string& d : env.configDirs) f.push_back({d + "/autostart", "agent", false});
  f.push_back({env.root + "/etc/systemd/system", "daemon", true});
  for (const char* d : kVendorUnitDirs) f.push_back({env.root + d, "daemon", true, true});
  return f;
}

std::vector<StartupItem> scan_startup_items(const StartupEnv& env, const Snapshot* latest, uint64_t now) {
  std::unique_lock<std::mutex> seenLock;
  if (env.state) seenLock = std::unique_lock(env.state->seenMu);
  std::map<std::string, uint64_t> store;
  // A damaged store counts as a first run, but is kept aside rather than
  // written over by this listing.
  if (auto text = env.seenPath.empty() ? std::nullopt : read_data_file(env.seenPath, kSeenFileMax)) {
    if (auto s = parse_seen_store(*text)) store = std::move(*s);
    else reject_data_file(env.seenPath, *text, "不是启动项首次出现时间的记录");
  }
  std::vector<StartupFolder> folders = startup_folders(env);
  // The units whose state counts: those of the folders listed, those the
  // enablement links name, and vendor units listed before (now off).
  std::set<std::string> userUnits, sysUnits;
  for (const StartupFolder& f : folders) {
    if (!f.units || f.vendor) continue;
    for (const std::string& name : list_names(f.dir))
      if (unit_name(name)) (f.scope == "user" ? userUnits : sysUnits).insert(name);
  }
  for (const char* d : {"/etc/systemd/system", "/run/systemd/system"}) linked_units(env.root + d, sysUnits);
  for (const auto& [id, when] : store) {
    for (const StartupFolder& f : folders)
      if (f.vendor && id.size() > f.dir.size() && id.starts_with(f.dir + "/") && unit_name(base_name(id)))
        sysUnits.insert(base_name(id));
  }
  // Both scopes' unit states are asked for at once, while the folders are read.
  auto userFuture = std::async(std::launch::async, [&env, &userUnits] { return unit_states(env, true, userUnits); });
  auto sysFuture = std::async(std::launch::async, [&env, &sysUnits] { return unit_states(env, false, sysUnits); });
  auto userRunFuture =
      std::async(std::launch::async, [&env, &userUnits] { return unit_runtimes(env, true, userUnits); });
  auto sysRunFuture = std::async(std::launch::async, [&env, &sysUnits] { return unit_runtimes(env, false, sysUnits); });
  const std::map<std::string, std::string> none;

  // A system entry is switched by a user file of its name; of two system
  // entries of one name, the more important folder's counts.
  std::set<std::string> systemEntries;
  for (const StartupFolder& f : folders)
    if (f.scope == "agent")
      for (const std::string& name : list_names(f.dir)) systemEntries.insert(name);
  const std::string userAutostart = env.configHome + "/autostart";
  std::set<std::string> agentsSeen;
  std::vector<StartupItem> items;
  std::set<std::string> unitNames;
  for (const StartupFolder& f : folders) {
    if (f.vendor) continue;
    for (const std::string& name : list_names(f.dir)) {
      std::string path = f.dir + "/" + name;
      std::optional<StartupItem> it;
      if (!f.units) {
        if (!named_with_suffix(name, ".desktop")) continue;
        if (f.scope == "user" && systemEntries.count(name)) continue;  // an agent's override
        if (f.scope == "agent" && !agentsSeen.insert(name).second) continue;
        it = desktop_item(env, path, f.scope, f.scope == "agent" ? userAutostart + "/" + name : "");
      } else {
        // Aliases and masks are symlinks; templates need an instance; a
        // name systemd refuses is no unit.
        if (!unit_name(name) || !is_regular(path)) continue;
        it = unit_item(env, path, f.scope, none);
        if (it) unitNames.insert(name);
      }
      if (it) items.push_back(std::move(*it));
    }
  }
  auto userStates = userFuture.get();
  auto sysStates = sysFuture.get();
  // Units enable/disable cannot switch (started by others, or made by the
  // manager) are no startup items of their own.
  auto state_of = [&](const StartupItem& it) -> const std::string* {
    const auto& states = it.scope == "user" ? userStates : sysStates;
    auto st = it.unit ? states.find(it.label) : states.end();
    return st == states.end() ? nullptr : &st->second;
  };
  std::erase_if(items, [&](const StartupItem& it) {
    const std::string* st = state_of(it);
    return st && !unit_state_switchable(*st);
  });
  for (StartupItem& it : items)
    if (const std::string* st = state_of(it)) it.disabled = unit_state_off(*st);
  // Units of the distribution that start at boot, and those listed before
  // that have been switched off since.
  for (const auto& [name, state] : sysStates) {
    if (unitNames.count(name) || !unit_name(name)) continue;
    for (const StartupFolder& f : folders) {
      if (!f.vendor) continue;
      std::string path = f.dir + "/" + name;
      if (!path_exists(path)) continue;
      if (state == "enabled" || (unit_state_off(state) && store.count(path))) {
        if (auto it = unit_item(env, path, "daemon", sysStates)) items.push_back(std::move(*it));
        unitNames.insert(name);
      }
      break;
    }
  }

  fill_packages(env, items);
  auto userRuns = userRunFuture.get();
  auto sysRuns = sysRunFuture.get();
  RunningFinder running(env, latest, userRuns, sysRuns);
  for (StartupItem& it : items) {
    it.owner = startup_owner(it);
    running.fill(it);
  }
  apply_first_seen(items, store, now);
  if (!env.seenPath.empty()) {
    auto reads = [](const std::string& text) { return parse_seen_store(text).has_value(); };
    write_data_file(env.seenPath, write_seen_store(store), true, reads);
  }
  std::stable_sort(items.begin(), items.end(), cmp_startup_items);
  return items;
}

Status toggle_startup_item(const StartupEnv& env, const std::string& id, bool enable, bool admin) {
  // The prompt follows the unit's scope: a user's own items never need it,
  // system units always do unless the program runs as root.
  (void)admin;
  auto place = place_of(env, id);
  if (!place) return err(kNotStartupFile);
  if (!place->units) return toggle_desktop_entry(env, id, *place, enable);
  return toggle_unit(env, id, *place, enable);
}

}  // namespace vm
