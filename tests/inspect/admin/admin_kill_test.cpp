/*
 * Tests the admin kill path. It filters the requested pids down to those that may be signalled,
 * builds the kill argument list, and runs that list through a prompt program whose exit code and
 * stderr decide the reply, what gets booked for today and whether the wake channel fires. Env
 * bundles a temp tree, a fake shell, the shared app state with its wake channel, and an OwnBackend
 * that says which pids belong to the program. Each test builds a fresh Env, so wakes, today's
 * counts and the recorded arguments all start empty. The prompt is a shell script written into the
 * temp tree; ran() and argv() read the file it leaves behind.
 */
#include "inspect/admin/admin_kill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/state/weekly_data.h"
#include "support/fake_shell.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

// The pid OwnBackend reports as the program's own; it is also passed to admin_killable, which must
// drop it from any input.
constexpr uint32_t kOwn = 999999;

// The program's own processes as the system knows them; signals unused.
struct OwnBackend : ProcBackend {
  // Starts with kOwn only; a test inserts more pids to model the program's processes that the
  // system knows of but the sample does not.
  std::set<uint32_t> own{kOwn};
  // Empty unless a test fills it, as the launcher test does to make pid 500 count as an ancestor
  // and so be refused.
  std::set<uint32_t> ancestors;
  uint32_t own_pid() override { return kOwn; }
  uint32_t own_uid() override { return 501; }
  bool is_own(uint32_t p) override { return own.count(p) > 0; }
  bool is_own_ancestor(uint32_t p) override { return ancestors.count(p) > 0; }
  // Both calls report EINVAL rather than acting, so the outcomes checked here come only from the
  // prompt program.
  CtlError send_signal(uint32_t, uint64_t, CtlSignal) override { return CtlError{EINVAL, {}}; }
  CtlError set_background(uint32_t, uint64_t, bool) override { return CtlError{EINVAL, {}}; }
};

struct Env {
  test::TempTree dir;
  test::FakeShell shell;
  // Declared before state and app because members initialise in declaration order: AppState takes
  // wake.sender, and App takes shell, state and the temp tree's paths.
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.root(), dir.path("settings.json")};
  OwnBackend backend;

  // Drains the receiver and counts each Woken result until try_recv stops reporting one, so a
  // second call returns 0; tests read it once, after the action under test.
  int wakes() {
    int n = 0;
    while (wake.receiver.try_recv() == WakeResult::Woken) ++n;
    return n;
  }
  // A stand-in for pkexec: records its arguments one per line, prints
  // `err` to stderr and exits with `code`.
  std::string prompt(int code, const std::string& err = "") {
    // The script writes each argument on its own line to the argv file, sends err to stderr and
    // exits with code; err is pasted inside single quotes, so it must not contain one.
    std::string path = dir.path("pkexec");
    dir.write("pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.path("argv") + "'\nprintf '%s' '" + err +
                            "' >&2\nexit " + std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string argv() {
    std::ifstream f(dir.path("argv"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The argv file is written only by a prompt script, and each Env has its own temp tree, so its
  // presence means the prompt ran for this Env.
  bool ran() { return ::access(dir.path("argv").c_str(), F_OK) == 0; }
  // Reads today's weekly entry under the state lock, keyed by the current time's day key, and
  // releases the lock on return.
  Day today() {
    auto st = state.lock();
    return get_day_entry(st->longTerm.weekly, day_key(now_ms()));
  }
};

TEST(AdminKill, KeepsOnlyPidsThatMaySafelyBeSignalled) {
  // The test thread's own id is one of the test process's pids; admin_killable must drop it even
  // though it is not kOwn.
  uint32_t ownThread = static_cast<uint32_t>(::gettid());
  struct Case {
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
  } cases[] = {
      {{0, 1}, {}},
      {{kOwn}, {}},
      {{1, 4321}, {4321}},
      {{4321, 4321}, {4321, 4321}},
      {{4322, 4321}, {4322, 4321}},
      {{2147483647u, 2147483648u, 4294967295u}, {2147483647u}},
      {{ownThread, 4321}, {4321}},
  };
  // Order and duplicates are kept: {4322, 4321} stays in that order and {4321, 4321} keeps both
  // entries. Pids 0 and 1, kOwn, the calling thread and values above 2147483647 are dropped.
  for (const Case& c : cases) EXPECT_EQ(admin_killable(c.in, kOwn), c.out);
}

TEST(AdminKill, PassesAnArgumentListToThePrompt) {
  // Graceful requests use -TERM and forced ones -KILL, with the pids after it in the given order.
  EXPECT_EQ(admin_kill_args({4321, 4322}, false), (std::vector<std::string>{"/bin/kill", "-TERM", "4321", "4322"}));
  EXPECT_EQ(admin_kill_args({4321}, true), (std::vector<std::string>{"/bin/kill", "-KILL", "4321"}));

  Env env;
  // Forced, with {1, 4321, 4321}: pid 1 is filtered out, both copies of 4321 reach /bin/kill, and
  // a success reply carries the text "null".
  Reply r = kill_admin(env.app, {1, 4321, 4321}, true, env.backend, env.prompt(0));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(env.argv(), "/bin/kill\n-KILL\n4321\n4321\n");
}

TEST(AdminKill, NothingLeftRunsNothing) {
  // Each input filters down to nothing (0 and 1, the program's own pid, an empty list, a value
  // past 2147483647), so the fixed refusal text comes back before any prompt starts, and nothing
  // wakes.
  for (std::vector<uint32_t> pids : {std::vector<uint32_t>{0, 1}, {kOwn}, {}, {4294967295u}}) {
    Env env;
    Reply r = kill_admin(env.app, pids, false, env.backend, env.prompt(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有能结束的进程");
    EXPECT_FALSE(env.ran());
    EXPECT_EQ(env.wakes(), 0);
  }
}

// The sample holds 4321 with 1000 and 77 with 5. Asking for {4321, 4321, 4400} books two kills and
// frees 1000: the duplicate counts once, 4400 counts without memory, and 77 was never asked for.
TEST(AdminKill, SuccessBooksEachPidOnceWithItsMemoryThenWakes) {
  Env env;
  auto snap = std::make_shared<Snapshot>();
  Proc a;
  a.pid = 4321;
  a.mem = 1000;
  Proc b;
  b.pid = 77;
  b.mem = 5;
  snap->procs = {a, b};
  env.state.lock()->latest = snap;

  Reply r = kill_admin(env.app, {4321, 4321, 4400}, false, env.backend, env.prompt(0));
  ASSERT_TRUE(r.ok()) << r.error();
  Day d = env.today();
  EXPECT_EQ(d.killed, 2u);  // 4321 once, 4400 though not in the sample
  EXPECT_EQ(d.freed, 1000u);
  EXPECT_EQ(env.wakes(), 1);
}

// Exit 126 gives the cancel text. Exit 127 passes stderr through unless it says no agent or
// authority could be reached, which maps to kNoAdminPromptKill. Another nonzero code passes stderr
// through, or gives "pkexec: exit status N" when stderr is empty. Every case wakes once, because
// the prompt did run.
TEST(AdminKill, FailuresBookNothingButStillWakeOnceThePromptRan) {
  struct Case {
    int code;
    std::string stderrText;
    std::string reply;
  } cases[] = {
      {126, "", "取消了"},
      {127, "Error executing command as another user: Not authorized\n",
       "Error executing command as another user: Not authorized\n"},
      // Nobody could be asked: no agent in the session, no authority on the bus.
      {127, "Error executing command as another user: No authentication agent found.\n", kNoAdminPromptKill},
      {127, "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
       kNoAdminPromptKill},
      {1, "kill: (4321): No such process\n", "kill: (4321): No such process\n"},
      {3, "", "pkexec: exit status 3"},
  };
  for (const Case& c : cases) {
    Env env;
    Reply r = kill_admin(env.app, {4321}, false, env.backend, env.prompt(c.code, c.stderrText));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.reply);
    EXPECT_EQ(env.today().killed, 0u);
    EXPECT_EQ(env.wakes(), 1);
  }
}

// While a prompt is open, another request is refused at once without a
// second prompt; once it closes, the next one may open.
TEST(AdminKill, OnePromptOpenAtATime) {
  // The first request runs on another thread inside a script that creates the open marker and then
  // polls every 50 ms for the release file, holding its prompt open.
  Env env;
  const std::string open = env.dir.path("open"), release = env.dir.path("release");
  env.dir.write("waiting", "#!/bin/sh\n: > '" + open + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\n");
  ::chmod(env.dir.path("waiting").c_str(), 0755);
  Reply first = err("");
  std::thread t([&] { first = kill_admin(env.app, {4321}, false, env.backend, env.dir.path("waiting")); });
  // Waits up to 600 × 50 ms, about 30 s, for the marker, so a slow machine still reaches the
  // overlap.
  for (int i = 0; i < 600 && ::access(open.c_str(), F_OK) != 0; ++i) ::usleep(50 * 1000);
  const bool opened = ::access(open.c_str(), F_OK) == 0;

  // Sent while the first prompt is still open; it must fail with kPromptOpen without starting its
  // own script, which would have written the argv file.
  Reply second = kill_admin(env.app, {4322}, false, env.backend, env.prompt(0));
  // The first call is released and joined before any ASSERT can return, since leaving with a
  // joinable thread would end the process.
  env.dir.write("release", "");
  t.join();
  ASSERT_TRUE(opened) << "the first prompt never opened";
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.ok() ? "" : second.error(), kPromptOpen);
  EXPECT_FALSE(env.ran());
  EXPECT_TRUE(first.ok()) << first.error();
  // After the first prompt closed, a new request opens its own, and argv shows only this call's
  // pid.
  EXPECT_TRUE(kill_admin(env.app, {4323}, false, env.backend, env.prompt(0)).ok());
  EXPECT_EQ(env.argv(), "/bin/kill\n-TERM\n4323\n");
}

TEST(AdminKill, APromptThatCannotStartAnswersTheSystemsText) {
  Env env;
  // The prompt path does not exist, so starting it fails with the system's text. Unlike a prompt
  // that ran and failed, nothing wakes and nothing is booked.
  Reply r = kill_admin(env.app, {4321}, false, env.backend, env.dir.path("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_EQ(env.wakes(), 0);
  EXPECT_EQ(env.today().killed, 0u);
}

// What the plain end refuses never reaches the prompt: the program's own
// web process (by the sample and by the system), its launcher, the session
// bus. Too many pids for one command are refused with a clear text.
TEST(AdminKill, RefusesTheProgramsOwnAndProtectedProcessesAndTooManyPids) {
  Env env;
  auto snap = std::make_shared<Snapshot>();
  // Adds a process with only pid, ppid and name to the sample, so the refusal is judged from the
  // tree and the backend.
  auto add = [&](uint32_t pid, uint32_t ppid, const char* name) {
    Proc p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = name;
    snap->procs.push_back(p);
  };
  // Tree: launcher 500 starts the program kOwn, which starts web process 600; dbus-daemon 700 is a
  // separate child of init.
  add(500, 1, "launcher");
  add(kOwn, 500, "velmora");
  add(600, kOwn, "WebKitWebProcess");
  add(700, 1, "dbus-daemon");
  env.state.lock()->latest = snap;
  env.backend.ancestors = {500};
  env.backend.own.insert(610);  // a web process newer than the sample
  // All four are refused (the launcher as an ancestor, 600 by the sample, 610 by the backend, 700
  // as the session bus), so the reply is the empty-list text and no prompt runs.
  Reply r = kill_admin(env.app, {500, 600, 610, 700}, false, env.backend, env.prompt(0));
  EXPECT_EQ(r.error(), "没有能结束的进程");
  EXPECT_FALSE(env.ran());

  // Refused and allowed pids together: 600 is dropped and only 4321 reaches the prompt.
  r = kill_admin(env.app, {600, 4321}, true, env.backend, env.prompt(0));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(env.argv(), "/bin/kill\n-KILL\n4321\n");

  Env many;
  std::vector<uint32_t> pids;
  // 300000 pids starting at 2, none of them refused one by one; the count alone exceeds the 4096
  // cap, and the reply states both numbers.
  for (uint32_t p = 2; p < 2 + 300000; ++p) pids.push_back(p);
  r = kill_admin(many.app, pids, false, many.backend, many.prompt(0));
  EXPECT_EQ(r.error(), "一次最多结束 4096 个进程，这次有 300000 个；请分几次结束");
  EXPECT_FALSE(many.ran());
}

}  // namespace
}  // namespace vm
