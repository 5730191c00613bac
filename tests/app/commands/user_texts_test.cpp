// Every text the core sends to a user (alerts and auto actions in the alert
// log and notifications, error texts in toasts, notes in replies) passes the
// check the page's texts pass: no word that names a macOS-only thing.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "app/commands/core_commands.h"
#include "app/commands/kill.h"
#include "core/command/command.h"
#include "core/state/end_guard.h"
#include "core/util/path_text.h"
#include "engine/alerts/alerts.h"
#include "engine/auto/auto_rules.h"
#include "engine/control/fake_backend.h"
#include "engine/control/proc_control.h"
#include "inspect/admin/admin_kill.h"
#include "inspect/breakdown/breakdown.h"
#include "storage/junk/junk_clean.h"
#include "support/mac_words.h"
#include "test_env.h"

namespace vm::test {
namespace {

// Memory sizes below are multiples of one GiB, 2^30 bytes.
constexpr uint64_t kGiB = 1ull << 30;
// Base time in milliseconds. user_proc divides it by 1000, so start times are in seconds.
constexpr uint64_t kT0 = 1'700'000'000'000;
constexpr uint32_t kUid = 501;
constexpr uint32_t kOwnPid = 4000;

// The texts gathered, each with where it came from.
struct Texts {
  std::vector<std::pair<std::string, std::string>> all;
  void add(const std::string& where, const std::string& text) { all.emplace_back(where, text); }
  // Requires more than 50 texts, so a gatherer that silently adds nothing fails here rather than
  // passing vacuously.
  void expect_clean() const {
    EXPECT_GT(all.size(), 50u);
    for (const auto& [where, text] : all)
      EXPECT_EQ(mac_words_in(text), std::vector<std::string>{}) << where << ": " << text;
  }
};

// Every process belongs to kUid and started four hours before kT0 (1,700,000,000 − 14,400
// seconds), old enough for age-based rules.
Proc user_proc(uint32_t pid, uint32_t ppid, const std::string& name, const std::string& app) {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = name;
  p.app = app;
  p.uid = kUid;
  p.start = kT0 / 1000 - 4 * 3600;
  return p;
}

// Zero thresholds and durations make every default rule fire at once. Running pressure and thermal
// through levels 1 to 4 gathers each level's wording.
void alert_texts(Texts& t) {
  Settings s = default_settings();
  for (Rule& r : s.rules) {
    r.enabled = true;
    r.threshold = 0;
    r.durationSecs = 0;
  }
  for (uint32_t level : {1u, 2u, 3u, 4u}) {
    Snapshot snap;
    snap.cpu.total = 97;
    snap.mem.total = 16 * kGiB;
    snap.mem.used = 15 * kGiB;
    snap.mem.pressure = level;
    snap.mem.compressed = 7 * kGiB;
    snap.mem.swapUsed = 5 * kGiB;
    snap.gpu.usage = 95;
    snap.thermal = level;
    snap.procs = {user_proc(10, 1, "job", "Editor"), user_proc(11, 1, "ui", "")};
    snap.procs[0].cpu = 150;
    snap.procs[0].mem = 5 * kGiB;
    snap.procs[0].hang = 20;
    // Unresponsiveness alternates: set at levels 2 and 4, clear at 1 and 3, so both wordings
    // appear.
    snap.procs[0].unresp = level % 2 == 0;
    snap.procs[1].hang = 30;
    HistoryStore store;
    ProcTrend trend;
    trend.start = snap.procs[0].start;
    // Sixty trend entries a minute apart, the last one minute before kT0, give the memory rule an
    // hour of history for pid 10.
    for (int m = 60; m >= 1; --m) trend.entries.push_back({kT0 - m * 60000ull, 0, kGiB});
    store.trends[10] = trend;
    Trackers trackers;
    std::vector<AlertEvent> ev = run_alert_rules(snap, s, kT0, store, trackers, true);
    std::set<std::string> kinds;
    for (const AlertEvent& e : ev) {
      kinds.insert(e.ruleId);
      t.add("alert " + e.ruleId + " title", e.title);
      t.add("alert " + e.ruleId + " body", e.body);
    }
    // Each rule must produce at least one event at every level, or that level's texts would go
    // unchecked.
    EXPECT_EQ(kinds.size(), s.rules.size()) << "every kind fires at level " << level;
  }
}

// Covers 4 actions × 3 metrics × success or failure × a single process or a whole app, 48 runs,
// each adding the condition text and the one event's title and body.
void auto_texts(Texts& t) {
  for (const char* action : {"notify", "throttle", "pause", "quit"}) {
    t.add(std::string("action label ") + action, action_label(action));
    for (const char* metric : {"cpu", "mem", "age"}) {
      for (bool fails : {false, true}) {
        for (const char* target : {"job", "Editor"}) {  // one process tree; a whole app
          AutoRule r;
          r.id = "r1";
          r.enabled = true;
          r.target = target;
          r.metric = metric;
          r.threshold = 0;
          r.mins = 5;
          r.action = action;
          Settings s;
          s.autoRules = {r};
          t.add(std::string("condition ") + metric, condition_text(r));
          Snapshot snap;
          snap.procs = {user_proc(10, 1, "job", "Editor"), user_proc(11, 10, "job-helper", "Editor")};
          FakeBackend backend;
          backend.uid = kUid;
          // Failing both the process and its child with EPERM yields the "could not act" wording
          // instead of the success wording.
          if (fails) backend.fails[10] = backend.fails[11] = CtlError{EPERM, {}};
          SlowedSet slowed;
          Trackers trackers;
          std::vector<AlertEvent> ev;
          // Runs at kT0 and five minutes later to match mins = 5, so the rule triggers exactly
          // once across the two calls.
          for (uint64_t ms : {uint64_t{0}, uint64_t{5 * 60000}}) {
            auto more = run_auto_rules(snap, s, kT0 + ms, kOwnPid, kUid, slowed, trackers, backend);
            ev.insert(ev.end(), more.begin(), more.end());
          }
          ASSERT_EQ(ev.size(), 1u) << action << " " << metric << " " << target;
          std::string where = std::string("auto ") + action + " " + metric + (fails ? " failed" : "");
          t.add(where + " title", ev[0].title);
          t.add(where + " body", ev[0].body);
        }
      }
    }
  }
}

// Gathers protection reasons and action errors from processes built to be refused or to fail.
void control_texts(Texts& t) {
  std::vector<Proc> procs = {user_proc(1, 0, "init", ""),
                             user_proc(kOwnPid, 1, "velmora", ""),
                             user_proc(20, 1, "gnome-shell", ""),
                             user_proc(21, 1, "root-job", ""),
                             user_proc(22, 1, "sys", std::string(kSystemApp)),
                             user_proc(23, 1, "other", ""),
                             user_proc(24, 1, "gone", ""),
                             user_proc(25, 1, "odd", "")};
  // Root-owned and another user's processes, alongside init, the own pid and a system-app entry,
  // each give a different protection reason.
  procs[3].uid = 0;
  procs[5].uid = kUid + 1;
  FakeBackend backend;
  backend.uid = kUid;
  backend.pid = kOwnPid;
  // ESRCH (no such process) and EIO make failures with different errno values; pid 99 is not in
  // the list at all.
  backend.fails[24] = CtlError{ESRCH, {}};
  backend.fails[25] = CtlError{EIO, {}};
  for (const Proc& p : procs)
    if (auto why = protection_reason(p, kOwnPid, kUid)) t.add("protection " + p.name, *why);
  SlowedSet slowed;
  for (ProcAction a : {ProcAction::Stop, ProcAction::Background, ProcAction::Terminate}) {
    for (const ProcResult& r :
         apply_proc_action(procs, slowed, {1, kOwnPid, 20, 21, 22, 23, 24, 25, 99}, false, a, kOwnPid, backend))
      if (!r.ok) t.add("process action error " + r.name, r.error);
  }
}

// Trash reports failure for every path, and the quiet item's command exits with status 3, so both
// cleans fail and report an error text.
void junk_texts(Texts& t) {
  JunkCache cache;
  JunkItem folder;
  folder.id = "npm";
  folder.size = 10;
  folder.how = "trash";
  folder.paths = {"/nowhere/.npm"};
  JunkItem quiet;
  quiet.id = "quiet";
  quiet.how = "cmd";
  quiet.cmd = quiet.path = "exit 3";
  cache.items = {folder, quiet};
  cache.publish(1);
  CleanTools tools;
  tools.shell = "/bin/sh";
  tools.trash = [](const std::vector<std::string>& paths) { return std::vector<bool>(paths.size(), false); };
  std::vector<CleanResult> r = clean_junk(cache, {"npm", "quiet"}, "trash", tools);
  ASSERT_EQ(r.size(), 2u);
  for (const CleanResult& x : r) t.add("junk clean " + x.id, x.error);
  // A shell path that does not exist gives the error for a command that cannot start.
  tools.shell = "/no/shell";
  for (const CleanResult& x : clean_junk(cache, {"quiet"}, "trash", tools)) t.add("junk clean, no shell", x.error);
}

// Points XDG_CONFIG_HOME into the temp dir and every tool at a missing path, so opening login
// items must fail with its error text.
void login_items_texts(Texts& t) {
  Env env;
  EnvVarGuard vars;
  vars.set("XDG_CONFIG_HOME", env.dir.path.c_str());
  LoginItemsTools tools;
  tools.desktops = "";
  tools.pathDirs = {};
  tools.gdbus = "/no/gdbus";
  tools.opener = "/no/xdg-open";
  auto r = cmd_open_login_items(env.app, tools);
  ASSERT_FALSE(r);
  t.add("open_login_items", r.error());
}

// Three apps, each with a fixed command table, so build_breakdown names the roles of their
// helpers.
void breakdown_texts(Texts& t) {
  struct AppCase {
    const char* name;
    CommandTable cmds;
  } apps[] = {
      {"Google Chrome", {{10, "chrome"}, {11, "chrome --type=renderer"}, {12, "chrome --type=gpu-process"}}},
      {"Slack", {{10, "slack"}, {11, "slack --type=renderer"}, {12, "slack --type=utility"}}},
      {"Demo", {{10, "demo"}, {11, "demo --worker"}}},
  };
  for (const AppCase& a : apps) {
    std::vector<Proc> ps = {user_proc(10, 1, "main", a.name), user_proc(11, 10, "helper", a.name),
                            user_proc(12, 10, "helper", a.name)};
    BreakdownSources src;
    CommandTable cmds = a.cmds;
    // Returns the same table whatever pids are asked for.
    src.commands = [cmds](const std::vector<uint32_t>&) { return cmds; };
    auto b = build_breakdown(ps, a.name, src);
    ASSERT_TRUE(b) << a.name;
    std::string where = std::string("breakdown ") + a.name;
    t.add(where + " note", b->note);
    for (const BreakdownSection& s : b->sections) {
      t.add(where + " section", s.title + " " + s.sub + " " + s.tabNote);
      for (const BreakdownGroup& g : s.groups) {
        t.add(where + " group", g.title + " " + g.sub);
        for (const BreakdownItem& i : g.items) t.add(where + " item", i.role);
      }
    }
  }
}

// Sent as written.
void fixed_texts(Texts& t) {
  // Constants the core sends unchanged, checked as they are.
  for (const char* text : {kTestTitle,         kTestBody,     kFileGone,       kNoPermission,   kGone,
                           kNoSample,          kNothingToEnd, kNotAvailable,   kCannotEnd,      kDesktopCannotEnd,
                           kLauncherCannotEnd, kPathHasNul,   kPathNotUtf8,    kPathTwins,      kCancelled,
                           kNoAdminPromptKill, kPromptOpen,   kCommandTimeout, kCommandNoStart, kCommandFailed,
                           kCleanNoMemory,     kCleanBroke})
    t.add("fixed text", text);
}

// Collects texts from every source into one list, then checks them all for macOS-only words.
TEST(UserTexts, NoneNamesAMacOsOnlyThing) {
  Texts t;
  alert_texts(t);
  auto_texts(t);
  control_texts(t);
  junk_texts(t);
  login_items_texts(t);
  breakdown_texts(t);
  fixed_texts(t);
  t.expect_clean();
}

}  // namespace
}  // namespace vm::test
