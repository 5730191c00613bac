#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "app/commands/kill.h"
#include "platform/system.h"
#include "test_env.h"
#include "core/state/weekly_data.h"

namespace vm::test {
namespace {

constexpr uint32_t kOwn = 777;

// Records every signal and answers from a table of errno values.
struct FakeSignals {
  std::vector<std::pair<uint32_t, int>> sent;
  std::map<uint32_t, int> errors;
  SignalFn fn() {
    return [this](uint32_t pid, int sig) {
      sent.emplace_back(pid, sig);
      auto it = errors.find(pid);
      return it == errors.end() ? 0 : it->second;
    };
  }
  std::vector<uint32_t> pids() const {
    std::vector<uint32_t> out;
    for (auto& [p, s] : sent) out.push_back(p);
    return out;
  }
};

std::vector<ProcResult> run(Env& env, FakeSignals& sig, std::vector<uint32_t> pids, bool force, bool tree) {
  return kill_procs(env.app, KillRequest{std::move(pids), force, tree}, kOwn, sig.fn());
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
  FakeSignals sig;
  auto r = run(env, sig, {threadId}, true, true);
  done.set_value();
  t.join();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].pid, threadId);
  EXPECT_EQ(r[0].error, kCannotEnd);
  EXPECT_TRUE(sig.sent.empty());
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

  // Recording twice adds up; results naming one pid twice count it once.
  record_kills(env.app, {ProcResult{20, "", true, false, ""}, ProcResult{20, "", true, false, ""}});
  EXPECT_EQ(today(env)->killed, 4u);
  EXPECT_EQ(today(env)->freed, 2 * GiB + GiB / 2);
}

TEST(KillProcs, RealSignalEndsAChild) {
  Env env;
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  auto r = kill_procs(env.app, KillRequest{{static_cast<uint32_t>(child)}, true, false});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(KillProcs, SignalRefusesPidsOutsideThePositiveRange) {
  // 4294967295 would reach kill() as -1: every process the user may signal.
  EXPECT_EQ(send_signal(4294967295u, 0), EINVAL);
  EXPECT_EQ(send_signal(2147483648u, 0), EINVAL);
  EXPECT_EQ(send_signal(0, 0), EINVAL);
  EXPECT_EQ(send_signal(static_cast<uint32_t>(getpid()), 0), 0);
}

}  // namespace
}  // namespace vm::test
