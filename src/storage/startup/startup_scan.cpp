#include "storage/startup/startup_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "core/util/data_file.h"
#include "core/util/files.h"
#include "platform/desktop_entries.h"
#include "platform/files.h"
#include "platform/startup_sources.h"
#include "platform/system.h"

namespace vm {
namespace {

// Listings read and rewrite startup-seen.json one at a time.
std::mutex& seen_mutex() {
  static std::mutex mu;
  return mu;
}

const char* const kVendorUnitDirs[] = {"/run/systemd/system", "/usr/local/lib/systemd/system",
                                       "/usr/lib/systemd/system", "/lib/systemd/system"};

constexpr uint64_t kToolSecs = 20;
constexpr uint64_t kAdminSecs = 300;

std::string base_name(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool ends_with(const std::string& s, std::string_view suf) { return s.size() > suf.size() && s.ends_with(suf); }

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

std::map<std::string, std::string> unit_states(const StartupEnv& env, bool user, const std::string& unit = "") {
  std::vector<std::string> args;
  if (user) args.push_back("--user");
  for (const char* a : {"list-unit-files", "--type=service", "--no-legend", "--no-pager"}) args.push_back(a);
  if (!unit.empty()) {
    args.push_back("--");
    args.push_back(unit);
  }
  auto r = run_with_timeout(env.systemctl, args, kToolSecs);
  if (!r) return {};
  return parse_unit_file_states(r->out);
}

// A bare program name found on the search path; as written otherwise.
std::string resolve_program(const StartupEnv& env, const std::string& prog) {
  if (prog.empty() || prog.find('/') != std::string::npos) return prog;
  for (const std::string& d : env.pathDirs) {
    std::string p = d + "/" + prog;
    if (::access((env.root + p).c_str(), X_OK) == 0) return p;
  }
  return prog;
}

void set_command(const StartupEnv& env, StartupItem& it, const std::vector<std::string>& cmd) {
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

void fill_signers(const StartupEnv& env, std::vector<StartupItem>& items) {
  std::vector<std::string> args = {"-S", "--"};
  std::map<size_t, std::string> realOf;
  for (size_t i = 0; i < items.size(); ++i) {
    const StartupItem& it = items[i];
    if (it.missing || it.program.empty() || it.program.front() != '/') continue;
    args.push_back(it.program);
    char* rp = ::realpath((env.root + it.program).c_str(), nullptr);
    if (rp) {
      std::string real = strip_root(env, rp);
      ::free(rp);
      if (real != it.program) {
        realOf[i] = real;
        args.push_back(real);
      }
    }
  }
  if (args.size() == 2) return;
  auto r = run_with_timeout(env.dpkgQuery, args, kToolSecs);
  if (!r) return;
  auto owners = parse_dpkg_owners(r->out);
  for (size_t i = 0; i < items.size(); ++i) {
    auto o = owners.find(items[i].program);
    if (o == owners.end() && realOf.count(i)) o = owners.find(realOf[i]);
    if (o != owners.end()) items[i].signer = o->second;
  }
}

void fill_process(const StartupEnv& env, StartupItem& it, const Snapshot* latest) {
  if (!latest || it.program.empty()) return;
  std::string real;
  if (it.program.front() == '/') {
    char* rp = ::realpath((env.root + it.program).c_str(), nullptr);
    if (rp) {
      real = strip_root(env, rp);
      ::free(rp);
    }
  }
  for (const Proc& p : latest->procs) {
    if (p.exe == it.program || (!real.empty() && p.exe == real)) {
      it.pid = p.pid;
      it.mem = p.mem;
      return;
    }
  }
}

struct Place {
  std::string dir;
  std::string scope;
  bool units;
};

std::optional<Place> place_of(const StartupEnv& env, const std::string& id) {
  namespace fs = std::filesystem;
  fs::path p = fs::path(id).lexically_normal();
  fs::path dir = p.parent_path();
  std::string name = p.filename().string();
  auto same = [](const fs::path& a, const std::string& b) {
    fs::path x = a.lexically_normal(), y = fs::path(b).lexically_normal();
    std::string xs = x.string(), ys = y.string();
    while (xs.size() > 1 && xs.back() == '/') xs.pop_back();
    while (ys.size() > 1 && ys.back() == '/') ys.pop_back();
    return xs == ys;
  };
  for (const StartupFolder& f : startup_folders(env)) {
    if (!same(dir, f.dir)) continue;
    if (!ends_with(name, f.units ? ".service" : ".desktop")) return std::nullopt;
    return Place{f.dir, f.scope, f.units};
  }
  return std::nullopt;
}

Status verify_unit(const StartupEnv& env, bool user, const std::string& unit, bool enable) {
  auto states = unit_states(env, user, unit);
  auto st = states.find(unit);
  if (st == states.end()) return enable ? Status::success() : Status(err(kNotDisabled));
  bool off = unit_state_off(st->second);
  if (off != enable) return Status::success();
  return err(enable ? kNotEnabled : kNotDisabled);
}

}  // namespace

StartupEnv default_startup_env(const std::string& seenPath) {
  StartupEnv env;
  env.home = home_dir();
  env.seenPath = seenPath;
  if (!path_exists(env.systemctl) && path_exists("/bin/systemctl")) env.systemctl = "/bin/systemctl";
  return env;
}

std::vector<StartupFolder> startup_folders(const StartupEnv& env) {
  std::vector<StartupFolder> f = {
      {env.home + "/.config/autostart", "user", false},
      {env.home + "/.config/systemd/user", "user", true},
      {env.root + "/etc/xdg/autostart", "agent", false},
      {env.root + "/etc/systemd/system", "daemon", true},
  };
  for (const char* d : kVendorUnitDirs) f.push_back({env.root + d, "daemon", true});
  return f;
}

std::vector<StartupItem> scan_startup_items(const StartupEnv& env, const Snapshot* latest, uint64_t now) {
  std::lock_guard seenLock(seen_mutex());
  std::map<std::string, uint64_t> store;
  // A damaged store counts as a first run, but is kept aside rather than
  // written over by this listing.
  if (auto text = env.seenPath.empty() ? std::nullopt : read_data_file(env.seenPath, kSeenFileMax)) {
    if (auto s = parse_seen_store(*text)) store = std::move(*s);
    else reject_data_file(env.seenPath, *text, "不是启动项首次出现时间的记录");
  }
  // Both scopes' unit states are asked for at once, while the folders are read.
  auto userFuture = std::async(std::launch::async, [&env] { return unit_states(env, true); });
  auto sysFuture = std::async(std::launch::async, [&env] { return unit_states(env, false); });
  const std::map<std::string, std::string> none;

  std::vector<StartupFolder> folders = startup_folders(env);
  const std::string userAutostart = folders[0].dir;
  const std::string agentAutostart = folders[2].dir;
  std::vector<StartupItem> items;
  std::set<std::string> unitNames;
  for (size_t fi = 0; fi < folders.size(); ++fi) {
    const StartupFolder& f = folders[fi];
    bool vendor = fi >= 4;
    if (vendor) continue;
    for (const std::string& name : list_names(f.dir)) {
      std::string path = f.dir + "/" + name;
      std::optional<StartupItem> it;
      if (!f.units) {
        if (!ends_with(name, ".desktop")) continue;
        if (f.scope == "user" && path_exists(agentAutostart + "/" + name)) continue;  // an agent's override
        it = desktop_item(env, path, f.scope, f.scope == "agent" ? userAutostart + "/" + name : "");
      } else {
        // Aliases and masks are symlinks; templates need an instance.
        if (!ends_with(name, ".service") || name.find("@.") != std::string::npos || !is_regular(path)) continue;
        it = unit_item(env, path, f.scope, none);
        if (it) unitNames.insert(name);
      }
      if (it) items.push_back(std::move(*it));
    }
  }
  auto userStates = userFuture.get();
  auto sysStates = sysFuture.get();
  for (StartupItem& it : items) {
    if (it.id.ends_with(".desktop")) continue;
    const auto& states = it.scope == "user" ? userStates : sysStates;
    auto st = states.find(it.label);
    it.disabled = st != states.end() && unit_state_off(st->second);
  }
  // Units of the distribution that start at boot, and those listed before
  // that have been switched off since.
  for (const auto& [name, state] : sysStates) {
    if (unitNames.count(name) || name.find("@.") != std::string::npos) continue;
    for (size_t fi = 4; fi < folders.size(); ++fi) {
      std::string path = folders[fi].dir + "/" + name;
      if (!path_exists(path)) continue;
      if (state == "enabled" || (unit_state_off(state) && store.count(path))) {
        if (auto it = unit_item(env, path, "daemon", sysStates)) items.push_back(std::move(*it));
        unitNames.insert(name);
      }
      break;
    }
  }

  fill_signers(env, items);
  for (StartupItem& it : items) {
    it.owner = startup_owner(it);
    fill_process(env, it, latest);
  }
  apply_first_seen(items, store, now);
  if (!env.seenPath.empty()) write_file_atomic(env.seenPath, write_seen_store(store), true);
  std::stable_sort(items.begin(), items.end(), cmp_startup_items);
  return items;
}

Status toggle_startup_item(const StartupEnv& env, const std::string& id, bool enable, bool admin) {
  (void)admin;  // system units always take the prompt; user items never need one
  auto place = place_of(env, id);
  if (!place) return err(kNotStartupFile);
  std::string name = base_name(id);

  if (!place->units) {
    auto text = read_text(id);
    if (!text || !parse_desktop_entry(*text, name, id)) return err(kUnreadableItem);
    // Entries outside the home folder are switched by a user file of the
    // same name, which the autostart rules read in its place.
    std::string target = place->scope == "agent" ? env.home + "/.config/autostart/" + name : id;
    std::string base = *text;
    if (target != id) {
      if (auto over = read_text(target)) base = *over;
    }
    if (!write_file_atomic(target, switch_autostart_text(base, enable), true)) return err("改不了 " + target);
    auto back = read_text(target);
    bool off = back && read_autostart_flags(*back).disabled();
    if (off == !enable) return Status::success();
    return err(enable ? kNotEnabled : "没停用成功");
  }

  if (!read_text(id)) return err(kUnreadableItem);
  bool user = place->scope == "user";
  const char* decide = enable ? "enable" : "disable";
  if (user || ::geteuid() == 0) {  // root needs no prompt
    std::vector<std::string> args;
    if (user) args.push_back("--user");
    args.insert(args.end(), {decide, "--", name});
    auto r = run_with_timeout(env.systemctl, args, kToolSecs);
    if (!r) return err("systemctl 启动不了");
    if (!r->success) return err("need-admin:" + std::string(trim(r->err)));
    std::vector<std::string> now;
    if (user) now.push_back("--user");
    now.insert(now.end(), {enable ? "start" : "stop", "--no-block", "--", name});
    run_with_timeout(env.systemctl, now, kToolSecs);
  } else {
    // One administrator prompt switches the unit and starts or stops it.
    auto r = run_with_timeout(env.pkexec, {env.systemctl, decide, "--now", "--", name}, kAdminSecs);
    if (!r) return err("pkexec 启动不了");
    if (r->exitCode == 126) return err(kCancelled);
    if (r->exitCode == 127) return err(r->err.empty() ? std::string("没拿到管理员权限") : r->err);
  }
  return verify_unit(env, user, name, enable);
}

}  // namespace vm
