#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "app/commands/kill.h"
#include "core/state/weekly_data.h"
#include "platform/proc_control.h"
#include "platform/system.h"
#include "test_env.h"

namespace vm::test {
namespace {

constexpr uint32_t kOwn = 777;

// Records every signal (pid, signal number and the sampled start time it
// came with) and answers from a table of errno values.
struct FakeSignals : ProcBackend {
  std::vector<std::pair<uint32_t, int>> sent;
  std::vector<uint64_t> starts;
  std::map<uint32_t, int> errors;
  std::set<uint32_t> ownLive;    // children of the program the sample missed
  std::set<uint32_t> ancestors;  // the program's, up to its session leader

  uint32_t own_pid() override { return kOwn; }
  uint32_t own_uid() override { return 501; }
  bool is_own(uint32_t pid) override { return pid == kOwn || ownLive.count(pid) > 0; }
  bool is_own_ancestor(uint32_t pid) override { return ancestors.count(pid) > 0; }
  CtlError send_signal(uint32_t pid, uint64_t start, CtlSignal s) override {
    sent.emplace_back(pid, s == CtlSignal::kill ? SIGKILL : s == CtlSignal::term ? SIGTERM : 0);
    starts.push_back(start);
    auto it = errors.find(pid);
    return CtlError{it == errors.end() ? 0 : it->second, {}};
  }
  CtlError set_background(uint32_t, uint64_t, bool) override { return CtlError{EINVAL, {}}; }

  std::vector<uint32_t> pids() const {
    std::vector<uint32_t> out;
    for (auto& [p, s] : sent) out.push_back(p);
    return out;
  }
};

std::vector<ProcResult> run(Env& env, FakeSignals& sig, std::vector<uint32_t> pids, bool force, bool tree) {
  return kill_procs(env.app, KillRequest{std::move(pids), force, tree}, sig);
}

Day* today(Env& env) {
  auto st = env.state.lock();
  auto& days = st->longTerm.weekly.days;
  return days.empty() ? nullptr : &days.back();
}

TEST(KillProcs, RefusalsComeFirstAndNothingIsSignalled) {
  Env env;
  FakeSignals sig;
  auto r = run(env, sig, {0, 1, kOwn}, false, false);
  ASSERT_EQ(r.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].pid, (std::vector<uint32_t>{0, 1, kOwn})[i]);
    EXPECT_EQ(r[i].name, "");
    EXPECT_FALSE(r[i].ok);
    EXPECT_FALSE(r[i].needAdmin);
    EXPECT_EQ(r[i].error, kCannotEnd);
  }
  EXPECT_TRUE(sig.sent.empty());
  EXPECT_EQ(today(env), nullptr);  // nothing booked, weekly.json untouched
  EXPECT_EQ(env.wakes(), 1);
}

// Linux hands a signal sent to a thread id to the whole program.
TEST(KillProcs, AThreadOfTheProgramIsTheProgram) {
  Env env;
  std::promise<uint32_t> tid;
  std::promise<void> done;
  std::thread t([&] {
    tid.set_value(static_cast<uint32_t>(gettid()));
    done.get_future().wait();
  });
  uint32_t threadId = tid.get_future().get();
  auto r = kill_procs(env.app, KillRequest{{threadId}, true, true});  // the real backend
  done.set_value();
  t.join();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].pid, threadId);
  EXPECT_EQ(r[0].error, kCannotEnd);
}

TEST(KillProcs, DuplicatesSignalledOnceAfterTheRefusals) {
  Env env;
  set_latest(env.state, {proc(500, 1, "node", 100)});
  FakeSignals sig;
  auto r = run(env, sig, {500, 500, 0}, false, false);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pid, 0u);
  EXPECT_EQ(r[0].error, kCannotEnd);
  EXPECT_EQ(r[1].pid, 500u);
  EXPECT_EQ(r[1].name, "node");
  EXPECT_TRUE(r[1].ok);
  EXPECT_EQ(r[1].error, "");
  EXPECT_EQ(sig.sent, (std::vector<std::pair<uint32_t, int>>{{500, SIGTERM}}));
}

TEST(KillProcs, TreeGoesDeepestFirstThenTheParent) {
  Env env;
  // 100 -> 200 -> 300, 100 -> 201; the program itself (777) is a child of 201.
  set_latest(env.state, {proc(100, 1, "parent"), proc(200, 100, "a"), proc(201, 100, "b"), proc(300, 200, "c"),
                         proc(kOwn, 201, "velmora"), proc(400, 1, "other")});
  FakeSignals sig;
  auto r = run(env, sig, {100, 400}, true, true);
  EXPECT_EQ(sig.pids(), (std::vector<uint32_t>{300, 200, 201, 100, 400}));
  for (auto& [p, s] : sig.sent) EXPECT_EQ(s, SIGKILL);
  ASSERT_EQ(r.size(), 5u);  // the program is skipped without a result
  for (auto& x : r) EXPECT_NE(x.pid, kOwn);
}

// The tree of pid 0 or 1 is every process, the program's own holds its web
// views: a refused pid takes nothing of its tree along.
TEST(KillProcs, ARefusedPidKeepsItsTree) {
  Env env;
  set_latest(env.state, {proc(1, 0, "init"), proc(2, 0, "kthreadd"), proc(50, 1, "editor"), proc(60, 50, "helper"),
                         proc(kOwn, 1, "velmora"), proc(800, kOwn, "webkit")});
  FakeSignals sig;
  auto r = run(env, sig, {0, 1, kOwn, 60}, false, true);
  EXPECT_EQ(sig.pids(), (std::vector<uint32_t>{60}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].pid, 60u);
  EXPECT_TRUE(r[3].ok);
}

// Ending the session bus, the sound server, the user's service manager, the
// display server or the program's launcher ends the program (or the
// desktop): refused with the reason, as pausing them is, and inside a tree
// each takes everything below it out of the end.
TEST(KillProcs, ProtectedProcessesAndTheProgramsAncestorsAreRefusedWithTheReason) {
  Env env;
  // 100 -> 110 (the session bus) -> 120 -> 130; 100 -> 140; 150 launched the program.
  set_latest(env.state, {proc(100, 1, "work"), proc(110, 100, "dbus-daemon"), proc(120, 110, "bus-child"),
                         proc(130, 120, "bus-grandchild"), proc(140, 100, "plain"), proc(150, 1, "launcher"),
                         proc(160, 1, "Xorg"), proc(170, 1, "pipewire"), proc(180, 1, "systemd"),
                         proc(190, 1, "gnome-shell"), proc(kOwn, 150, "velmora")});
  FakeSignals sig;
  sig.ancestors = {150};
  auto r = run(env, sig, {110, 150, 160, 170, 180, 190, 0}, true, false);
  const std::pair<uint32_t, const char*> want[] = {
      {110, "系统界面进程，停了电脑会卡住，不能结束"},
      {150, "Velmora是从它启动的，结束它Velmora也会退出，不能结束"},
      {160, "系统界面进程，停了电脑会卡住，不能结束"},
      {170, "系统界面进程，停了电脑会卡住，不能结束"},
      {180, "系统界面进程，停了电脑会卡住，不能结束"},
      {190, "系统界面进程，停了电脑会卡住，不能结束"},
      {0, "这个进程不能结束"},
  };
  ASSERT_EQ(r.size(), std::size(want));
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].pid, want[i].first);
    EXPECT_EQ(r[i].error, want[i].second) << r[i].pid;
    EXPECT_FALSE(r[i].ok);
    EXPECT_FALSE(r[i].needAdmin);
  }
  EXPECT_TRUE(sig.sent.empty());

  r = run(env, sig, {100}, false, true);
  EXPECT_EQ(sig.pids(), (std::vector<uint32_t>{140, 100}));
  EXPECT_EQ(r.size(), 2u);
}

TEST(KillProcs, TreeBeforeTheFirstSampleSignalsOnlyTheRequested) {
  Env env;
  FakeSignals sig;
  auto r = run(env, sig, {100, 200}, false, true);
  EXPECT_EQ(sig.pids(), (std::vector<uint32_t>{100, 200}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "");
}

TEST(KillProcs, ErrorsMapToTheirTexts) {
  Env env;
  set_latest(env.state, {proc(10, 1, "gone"), proc(11, 1, "root-owned"), proc(12, 1, "odd")});
  FakeSignals sig;
  sig.errors = {{10, ESRCH}, {11, EPERM}, {12, EINVAL}};
  auto r = run(env, sig, {10, 11, 12}, false, false);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].error, kGone);
  EXPECT_FALSE(r[0].needAdmin);
  EXPECT_EQ(r[0].name, "gone");
  EXPECT_EQ(r[1].error, kNoPermission);
  EXPECT_TRUE(r[1].needAdmin);
  EXPECT_EQ(r[2].error, os_error_text(EINVAL));
  EXPECT_FALSE(r[2].needAdmin);
  EXPECT_EQ(today(env), nullptr);  // no success, nothing booked
}

TEST(KillProcs, RecordsEndedProcessesAndTheirMemory) {
  Env env;
  const uint64_t GiB = 1ull << 30;
  set_latest(env.state, {proc(20, 1, "big", GiB), proc(21, 1, "half", GiB / 2), proc(22, 1, "denied", GiB)});
  FakeSignals sig;
  sig.errors = {{22, EPERM}};
  run(env, sig, {20, 21, 22, 23}, false, false);  // 23 is not in the sample
  Day* d = today(env);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->day, day_key(now_ms()));
  EXPECT_EQ(d->killed, 3u);
  EXPECT_EQ(d->freed, GiB + GiB / 2);

  // A process ended again (politely, then by force) counts once; another
  // one adds up, and results naming one pid twice count it once.
  run(env, sig, {20}, true, false);
  EXPECT_EQ(today(env)->killed, 3u);
  record_kills(env.app, {ProcResult{22, "", true, false, ""}, ProcResult{22, "", true, false, ""}});
  EXPECT_EQ(today(env)->killed, 4u);
  EXPECT_EQ(today(env)->freed, 2 * GiB + GiB / 2);
}

// A process that is not the test's descendant (its parent exits at once),
// as the program's own children are never signalled.
pid_t start_stranger() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t g = fork();
    if (g == 0) {
      for (;;) pause();
    }
    (void)!write(fds[1], &g, sizeof g);
    _exit(0);
  }
  close(fds[1]);
  pid_t g = -1;
  if (read(fds[0], &g, sizeof g) != sizeof g) g = -1;
  close(fds[0]);
  waitpid(middle, nullptr, 0);
  return g;
}

// Gone or a zombie nobody reaps yet.
bool ended(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(KillProcs, RealSignalEndsAProcess) {
  Env env;
  pid_t p = start_stranger();
  ASSERT_GT(p, 0);
  auto r = kill_procs(env.app, KillRequest{{static_cast<uint32_t>(p)}, true, false});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_TRUE(ended(p));
  kill(p, SIGKILL);
}

TEST(KillProcs, TheProgramsOwnChildIsNotSignalled) {
  Env env;
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  auto r = kill_procs(env.app, KillRequest{{static_cast<uint32_t>(child)}, true, false});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].error, kCannotEnd);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// The speed-up once offered the program's own re-parented launcher with its
// tree: the program, its web views and children the sample has not seen yet
// are never signalled, asked for directly or as part of a tree.
TEST(KillProcs, TheProgramsOwnDescendantsAreRefusedAndSkippedInTrees) {
  Env env;
  // 90 launched the program (777), whose web views are 800 and 801 (801's
  // own child 802); 95 is an unrelated child of the launcher.
  set_latest(env.state, {proc(90, 1, "launcher"), proc(kOwn, 90, "velmora"), proc(800, kOwn, "WebKitWebProcess"),
                         proc(801, kOwn, "WebKitNetworkProcess"), proc(802, 801, "helper"), proc(95, 90, "other")});
  FakeSignals sig;
  sig.ownLive = {803};  // started after the sample
  auto r = run(env, sig, {800, 802, 803, 90}, false, true);
  EXPECT_EQ(sig.pids(), (std::vector<uint32_t>{95, 90}));
  ASSERT_EQ(r.size(), 5u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].error, kCannotEnd) << r[i].pid;
    EXPECT_FALSE(r[i].ok);
  }
  EXPECT_EQ(r[3].pid, 95u);
  EXPECT_EQ(r[4].pid, 90u);
}

// Pids come from a sample up to a minute old: each signal carries the
// sampled start time, and a live process with another start is left alone.
TEST(KillProcs, SignalsCarryTheSampledStartTime) {
  Env env;
  Proc a = proc(30, 1, "a");
  a.start = 1700000000;
  set_latest(env.state, {a});
  FakeSignals sig;
  run(env, sig, {30, 31}, false, false);  // 31 is not in the sample: no start to check
  EXPECT_EQ(sig.starts, (std::vector<uint64_t>{1700000000u, 0u}));
}

TEST(KillProcs, AReusedPidIsNotSignalled) {
  Env env;
  pid_t p = start_stranger();
  ASSERT_GT(p, 0);
  uint64_t start = proc_start_secs(static_cast<uint32_t>(p));
  ASSERT_GT(start, 0u);
  // The sample knew this pid as a process started ten minutes earlier.
  Proc old = proc(static_cast<uint32_t>(p), 1, "old");
  old.start = start - 600;
  set_latest(env.state, {old});
  auto r = kill_procs(env.app, KillRequest{{static_cast<uint32_t>(p)}, true, false});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(r[0].error, kGone);
  EXPECT_EQ(kill(p, 0), 0) << "the new process was ended";
  kill(p, SIGKILL);
}

}  // namespace
}  // namespace vm::test
