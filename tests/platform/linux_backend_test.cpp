// Pauses, resumes and throttles a real child process through the Linux
// backend and reads the outcome back from /proc and the scheduler.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_control.h"
#include "platform/procfs.h"
#include "platform/system.h"

namespace vm {
namespace {

char proc_state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

// Waits (bounded) until the state letter satisfies `want`.
bool wait_state(pid_t pid, bool (*want)(char)) {
  for (int i = 0; i < 400; ++i) {
    if (want(proc_state(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<int> tids(pid_t pid) {
  std::vector<int> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(std::stoi(e->d_name));
    }
    closedir(d);
  }
  return out;
}

int io_class(int tid) { return static_cast<int>(syscall(SYS_ioprio_get, 1, tid)) >> 13; }

struct Child : ::testing::Test {
  pid_t pid = -1;
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A second thread, so "every thread" is checked.
      std::thread t([] {
        for (;;) pause();
      });
      t.detach();
      char c = 1;
      (void)!write(ready[1], &c, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    for (int i = 0; i < 200 && tids(pid).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(Child, PauseAndResume) {
  ProcBackend& b = linux_proc_backend();
  uint64_t start = proc_start_secs(static_cast<uint32_t>(pid));
  ASSERT_GT(start, 0u);
  ASSERT_TRUE(b.send_signal(pid, start, CtlSignal::stop).ok());
  EXPECT_TRUE(wait_state(pid, [](char c) { return c == 'T'; })) << proc_state(pid);
  ASSERT_TRUE(b.send_signal(pid, start, CtlSignal::cont).ok());
  EXPECT_TRUE(wait_state(pid, [](char c) { return c == 'S' || c == 'R'; })) << proc_state(pid);
}

TEST_F(Child, BackgroundBandOnEveryThreadAndBack) {
  ProcBackend& b = linux_proc_backend();
  uint64_t start = proc_start_secs(static_cast<uint32_t>(pid));
  auto threads = tids(pid);
  ASSERT_EQ(threads.size(), 2u);

  CtlError e = b.set_background(pid, start, true);
  ASSERT_TRUE(e.ok()) << e.code << " " << e.text;
  for (int tid : threads) {
    int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    EXPECT_TRUE(policy == SCHED_IDLE || policy == SCHED_BATCH) << tid << " policy " << policy;
    EXPECT_EQ(io_class(tid), 3) << tid;
  }
  e = b.set_background(pid, start, false);
  ASSERT_TRUE(e.ok()) << e.code << " " << e.text;
  for (int tid : threads) {
    EXPECT_EQ(sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK, SCHED_OTHER) << tid;
    EXPECT_NE(io_class(tid), 3) << tid;
  }
}

TEST_F(Child, NormalLeavesARealTimeThreadItNeverThrottledAlone) {
  sched_param sp{};
  sp.sched_priority = 1;
  if (sched_setscheduler(pid, SCHED_FIFO, &sp) != 0) GTEST_SKIP() << "no right to make a real-time thread here";
  ProcBackend& b = linux_proc_backend();
  ASSERT_TRUE(b.set_background(pid, proc_start_secs(static_cast<uint32_t>(pid)), false).ok());
  EXPECT_EQ(sched_getscheduler(pid) & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
}

TEST_F(Child, AnotherStartTimeIsAReusedPidAndIsLeftAlone) {
  ProcBackend& b = linux_proc_backend();
  uint64_t start = proc_start_secs(static_cast<uint32_t>(pid));
  EXPECT_EQ(b.send_signal(pid, start - 100, CtlSignal::stop).code, ESRCH);
  EXPECT_EQ(b.set_background(pid, start + 100, true).code, ESRCH);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(proc_state(pid), 'T');
  EXPECT_EQ(sched_getscheduler(pid) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

int policy_now(int tid) { return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK; }

// Throttling and unthrottling gives every thread back exactly what it had:
// a batch policy of its own, an idle I/O class of its own.
TEST_F(Child, UnthrottleGivesBackWhatEachThreadHad) {
  auto threads = tids(pid);
  ASSERT_EQ(threads.size(), 2u);
  int mainTid = pid, other = threads[0] == pid ? threads[1] : threads[0];
  sched_param sp{};
  ASSERT_EQ(sched_setscheduler(other, SCHED_BATCH, &sp), 0);
  ASSERT_EQ(syscall(SYS_ioprio_set, 1, mainTid, 3 << 13), 0);  // idle I/O class, chosen by the process
  const int otherIo = static_cast<int>(syscall(SYS_ioprio_get, 1, other));

  ProcBackend& b = linux_proc_backend();
  uint64_t start = proc_start_secs(static_cast<uint32_t>(pid));
  ASSERT_TRUE(b.set_background(pid, start, true).ok());
  ASSERT_TRUE(b.set_background(pid, start, false).ok());
  EXPECT_EQ(policy_now(mainTid), SCHED_OTHER);
  EXPECT_EQ(policy_now(other), SCHED_BATCH);
  EXPECT_EQ(io_class(mainTid), 3);
  EXPECT_EQ(static_cast<int>(syscall(SYS_ioprio_get, 1, other)), otherIo);
}

// An audio thread that rtkit made real-time stays real-time.
TEST_F(Child, ThrottleLeavesARealTimeThreadAlone) {
  auto threads = tids(pid);
  int other = threads[0] == pid ? threads[1] : threads[0];
  sched_param sp{};
  sp.sched_priority = 5;
  if (sched_setscheduler(other, SCHED_FIFO, &sp) != 0) GTEST_SKIP() << "no right to make a real-time thread here";
  ProcBackend& b = linux_proc_backend();
  uint64_t start = proc_start_secs(static_cast<uint32_t>(pid));
  ASSERT_TRUE(b.set_background(pid, start, true).ok());
  EXPECT_EQ(policy_now(other), SCHED_FIFO);
  EXPECT_NE(policy_now(pid), SCHED_OTHER);
  ASSERT_TRUE(b.set_background(pid, start, false).ok());
  EXPECT_EQ(policy_now(other), SCHED_FIFO);
  sched_param now{};
  sched_getparam(other, &now);
  EXPECT_EQ(now.sched_priority, 5);
  EXPECT_EQ(policy_now(pid), SCHED_OTHER);
}

// Linux credentials are per thread: a target whose second thread keeps
// another user id lets an unprivileged caller change its first thread but
// not its second. The throttle then fails and must leave the first thread
// as it found it.
TEST(LinuxBackend, AThrottleThatFailsPartWayIsUndone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up threads of two users";
  constexpr uid_t kNobody = 65534;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t target = fork();
  ASSERT_GE(target, 0);
  if (target == 0) {
    std::thread t([] {
      for (;;) pause();
    });  // stays root
    t.detach();
    syscall(SYS_setresuid, kNobody, kNobody, kNobody);  // this thread only
    char c = 1;
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  for (int i = 0; i < 200 && tids(target).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int ioBefore = static_cast<int>(syscall(SYS_ioprio_get, 1, target));
  uint64_t start = proc_start_secs(static_cast<uint32_t>(target));

  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
    CtlError e = linux_proc_backend().set_background(static_cast<uint32_t>(target), start, true);
    _exit(e.ok() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(policy_now(target), SCHED_OTHER);
  EXPECT_EQ(static_cast<int>(syscall(SYS_ioprio_get, 1, target)), ioBefore);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
}

// The kernel's boot time moves when the clock is stepped; start times taken
// from the sampler's reading must still match the backend's check.
TEST_F(Child, StartTimesAgreeAfterAClockStep) {
  const uint64_t real = boot_time_once();
  ASSERT_GT(real, 0u);
  uint64_t before = proc_start_secs(static_cast<uint32_t>(pid));
  keep_boot_time_for_test(real + 3600);  // as read before a one-hour step
  ProcReaderOptions opts;
  opts.keepFds = false;
  opts.raiseFdLimit = false;
  ProcReader reader("/", opts);
  reader.refresh();
  uint64_t sampled = 0;
  for (const ProcEntry& e : reader.procs())
    if (e.pid == static_cast<uint32_t>(pid)) sampled = e.start;
  ProcBackend& b = linux_proc_backend();
  CtlError e = b.send_signal(pid, sampled, CtlSignal::cont);
  keep_boot_time_for_test(real);
  EXPECT_EQ(sampled, before + 3600);
  EXPECT_TRUE(e.ok()) << e.code;
}

TEST(LinuxBackend, PidsOutsideTheSignalRangeAreRefused) {
  ProcBackend& b = linux_proc_backend();
  for (uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    EXPECT_EQ(b.send_signal(pid, 0, CtlSignal::cont).code, EINVAL) << pid;
    EXPECT_EQ(b.set_background(pid, 0, false).code, EINVAL) << pid;
  }
}

TEST(LinuxBackend, GonePidAnswersEsrch) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(0);
  ProcBackend& b = linux_proc_backend();
  // First as a zombie (ended, its status not yet collected), then gone.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  for (CtlSignal sig : {CtlSignal::term, CtlSignal::kill, CtlSignal::stop, CtlSignal::cont})
    EXPECT_EQ(b.send_signal(pid, 0, sig).code, ESRCH);
  EXPECT_EQ(b.set_background(pid, 0, true).code, ESRCH);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(b.send_signal(pid, 0, CtlSignal::cont).code, ESRCH);
  EXPECT_EQ(b.set_background(pid, 0, false).code, ESRCH);
}

// A leads a session of its own and starts B: from B, A is an ancestor up to
// the session; the test process above that session, and pid 1, are not.
TEST(LinuxBackend, AncestorsCountUpToTheSessionLeader) {
  const pid_t outside = getpid();
  pid_t a = fork();
  ASSERT_GE(a, 0);
  if (a == 0) {
    if (setsid() < 0) _exit(10);
    pid_t b = fork();
    if (b < 0) _exit(11);
    if (b == 0) {
      ProcBackend& be = linux_proc_backend();
      int code = 0;
      if (!be.is_own_ancestor(static_cast<uint32_t>(getppid()))) code |= 1;
      if (be.is_own_ancestor(static_cast<uint32_t>(outside))) code |= 2;
      if (be.is_own_ancestor(1)) code |= 4;
      if (be.is_own_ancestor(static_cast<uint32_t>(getpid()))) code |= 8;
      _exit(code);
    }
    int st = 0;
    waitpid(b, &st, 0);
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 12);
  }
  int st = 0;
  waitpid(a, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
}  // namespace vm
