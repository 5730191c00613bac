#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyed_map.h"
#include "platform/system.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gone, or dead and waiting for a reaper (a container's init may not reap).
bool ended(pid_t pid) {
  if (!pid_alive(static_cast<uint32_t>(pid))) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunWithTimeout, ExitStatusAndBothOutputs) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    bool success;
  } cases[] = {
      {"echo hello; echo oops >&2", "hello\n", "oops\n", true},
      {"echo 'no such thing' >&2; exit 1", "", "no such thing\n", false},
      {"kill -9 $$", "", "", false},
  };
  for (const auto& c : cases) {
    auto r = run_with_timeout("/bin/sh", {"-c", c.script}, 5);
    ASSERT_TRUE(r.has_value()) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    EXPECT_EQ(r->success, c.success) << c.script;
  }
}

TEST(RunWithTimeout, StdinIsTheNullDevice) {
  auto r = run_with_timeout("/bin/cat", {}, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->success);
}

TEST(RunWithTimeout, MissingProgramFailsAtOnce) {
  auto t = Clock::now();
  EXPECT_FALSE(run_with_timeout("/no/such/tool", {}, 5).has_value());
  EXPECT_LT(seconds_since(t), 1.0);
}

TEST(RunWithTimeout, LargeOutputArrivesWhole) {
  // 500 KB on stdout and 200 KB on stderr: far more than a pipe holds.
  auto r = run_with_timeout(
      "/bin/sh", {"-c", "head -c 512000 /dev/zero | tr '\\0' a; head -c 204800 /dev/zero | tr '\\0' b >&2"}, 20);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, std::string(512000, 'a'));
  EXPECT_EQ(r->err, std::string(204800, 'b'));
  EXPECT_TRUE(r->success);
}

TEST(RunWithTimeout, InvalidUtf8IsReplaced) {
  auto r = run_with_timeout("/usr/bin/printf", {"a\\377b\\303"}, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(r->outUtf8);
  EXPECT_TRUE(run_with_timeout("/usr/bin/printf", {"\303\251"}, 5)->outUtf8);
}

TEST(RunWithTimeout, ToolPastTheLimitIsKilledAndGivesNone) {
  auto t = Clock::now();
  EXPECT_FALSE(run_with_timeout("/bin/sleep", {"30"}, 1).has_value());
  double took = seconds_since(t);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 5.0);
}

// The tool ends at once but leaves a child holding its output pipe: the
// output it wrote still arrives, and the call does not wait for the child
// beyond the limit; the child is killed with the group.
TEST(RunWithTimeout, ChildHoldingThePipeCannotHoldTheCall) {
  test::FreshDir dir("straggler");
  std::string pidFile = dir / "straggler.pid";
  auto t = Clock::now();
  auto r = run_with_timeout("/bin/sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; echo hi"}, 1);
  EXPECT_LT(seconds_since(t), 5.0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_TRUE(r->success);

  std::ifstream in(pidFile);
  pid_t straggler = 0;
  in >> straggler;
  ASSERT_GT(straggler, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ended(straggler);
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone);
}

// Several pool threads run tools at once: a slow tool started by one thread
// must not inherit, and so hold open, the pipes of a quick tool of another.
TEST(RunWithTimeout, ParallelRunsDoNotHoldEachOthersPipes) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i)
    slow.emplace_back([&] {
      while (!stop) run_with_timeout("/bin/sleep", {"1"}, 5);
    });
  double worst = 0;
  for (int i = 0; i < 40; ++i) {
    auto t = Clock::now();
    auto r = run_with_timeout("/bin/echo", {"x"}, 5);
    worst = std::max(worst, seconds_since(t));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "x\n");
  }
  stop = true;
  for (auto& t : slow) t.join();
  EXPECT_LT(worst, 0.9);
}

// The sampler raises its own soft open-file limit and may then hold more
// descriptors than the program started with; tools it starts must still
// start, and see the limit the program started with. Run in a copy of this
// test program started with a low soft limit, so there is room to raise it.
TEST(RunWithTimeout, ChildrenGetTheOpenFileLimitTheProgramStartedWith) {
  if (std::getenv("VELMORA_LIMIT_INNER")) {
    rlimit start{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    ASSERT_LT(start.rlim_cur, start.rlim_max);
    rlimit raised = start;
    raised.rlim_cur = start.rlim_max == RLIM_INFINITY ? start.rlim_cur * 4 : start.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    // Every descriptor below the start limit taken.
    std::vector<int> held;
    for (int fd = 0; fd >= 0 && static_cast<rlim_t>(fd) < start.rlim_cur;) {
      fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) held.push_back(fd);
    }
    ASSERT_GE(static_cast<rlim_t>(held.back()), start.rlim_cur);
    auto r = run_with_timeout("/bin/sh", {"-c", "ulimit -Sn"}, 10);
    for (int fd : held) ::close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, std::to_string(start.rlim_cur) + "\n");
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("VELMORA_LIMIT_INNER=1");
  auto r = run_with_timeout(
      "/bin/sh",
      {"-c", "ulimit -Sn 256 && exec \"$0\" --gtest_filter=RunWithTimeout.ChildrenGetTheOpenFileLimit*", self}, 120,
      env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}

TEST(RunWithTimeout, ToolsLeadTheirOwnGroupWithDefaultSignals) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGTERM, &ign, &old);
  auto r = run_with_timeout("/bin/sh", {"-c", "kill -TERM $$; echo still"}, 10);
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");  // SIGTERM was not inherited as ignored
  auto g = run_with_timeout("/bin/sh", {"-c", "ps -o pgid= -p $$; echo $$"}, 10);
  ASSERT_TRUE(g);
  std::istringstream lines(g->out);
  long pgid = 0, pid = 0;
  lines >> pgid >> pid;
  if (pgid != 0) {
    EXPECT_EQ(pgid, pid);
  }
}

TEST(PidAlive, LiveGoneAndOutOfRange) {
  EXPECT_TRUE(pid_alive(static_cast<uint32_t>(getpid())));
  EXPECT_TRUE(pid_alive(1));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(pid_alive(static_cast<uint32_t>(child)));
  // A zombie (ended, not yet collected) is not alive.
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);
  EXPECT_FALSE(pid_alive(static_cast<uint32_t>(zombie)));
  waitpid(zombie, nullptr, 0);
  // Would be kill(-1, 0), "every process", if passed on.
  EXPECT_FALSE(pid_alive(4294967295u));
  EXPECT_FALSE(pid_alive(2147483648u));
  // kill(0, 0) asks about the caller's own group: pid 0 is never a process.
  EXPECT_FALSE(pid_alive(0));
}

TEST(FileMtime, FollowsLinksAndDanglingIsNone) {
  namespace fs = std::filesystem;
  test::FreshDir fresh("mtime");
  fs::path dir = fresh.path();
  std::ofstream(dir / "f") << "x";
  timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");

  auto m = file_mtime((dir / "link").string());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->secs, 1700000000);
  EXPECT_EQ(m->nanos, 123456789u);
  EXPECT_FALSE(file_mtime((dir / "dangling").string()).has_value());
}

TEST(LoadSymbol, FoundOrNone) {
  using GetPid = pid_t (*)();
  auto* fn = reinterpret_cast<GetPid>(load_symbol("libc.so.6", "getpid"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), getpid());
  EXPECT_EQ(load_symbol("libc.so.6", "velmora_no_such_symbol"), nullptr);
  EXPECT_EQ(load_symbol("/no/such/library.so", "getpid"), nullptr);
}

TEST(KeyedMap, EveryAccessLocked) {
  // Eight threads start at the same moment and count into one map.
  KeyedMap<std::string, uint64_t> m;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i) m.with([&](auto& map) { ++map["port:" + std::to_string(i % 10)]; });
      m.with([&](auto& map) { map["thread:" + std::to_string(t)] = 1; });
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.with([](auto& map) { return map.size(); }), 18u);
  EXPECT_EQ(m.with([](auto& map) { return map.at("port:3"); }), 800u);
}

void fail_half_way() {
  KeyedMap<uint32_t, int> m;
  m.with([](auto& map) -> int {
    map[7] = 1;
    throw std::runtime_error("half done");
  });
}

TEST(KeyedMapDeathTest, AFailureInsideTheLockEndsTheProgram) { EXPECT_DEATH(fail_half_way(), "poisoned"); }

TEST(SystemFigures, FromThisMachine) {
  uint64_t now = now_ms();
  EXPECT_GT(now, 1600000000000ull);
  uint64_t boot = boot_time();
  EXPECT_GT(boot, 0u);
  EXPECT_LE(boot, now / 1000);
  // Most machines here never swap; the figure is still a whole number of pages.
  EXPECT_EQ(swapout_bytes() % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0u);
}

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(UserDataDir, XdgThenHome) {
  const char* oldXdg = getenv("XDG_DATA_HOME");
  const char* oldHome = getenv("HOME");
  std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(user_data_dir("app.velmora"), "/x/data/app.velmora");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(user_data_dir("app.velmora"), "/home/u/.local/share/app.velmora");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(user_data_dir("app.velmora"), "/home/u/.local/share/app.velmora");
  if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace
}  // namespace vm
