// Running a tool with a cap on what is kept of its output, the reasons it
// gave nothing, and ending what is still running when the program quits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system.h"

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(RunTool, KeepsTheHeadOrTheTailAndDrainsTheRest) {
  // 256 MiB of output: what is kept stays at the cap, and the tool still
  // runs to its end (its pipe never fills).
  const std::string script = "echo first; head -c 268435456 /dev/zero | tr '\\0' x; echo; echo last";
  long before = max_rss_kib();
  ToolRun head = run_tool("/bin/sh", {"-c", script}, ToolLimits{60, 4096});
  ToolRun tail = run_tool("/bin/sh", {"-c", script}, ToolLimits{60, 4096, true});
  long grew = max_rss_kib() - before;

  ASSERT_EQ(head.outcome, ToolRun::Outcome::Done);
  EXPECT_TRUE(head.output.success);
  EXPECT_TRUE(head.cut);
  EXPECT_EQ(head.output.out.size(), 4096u);
  EXPECT_EQ(head.output.out.substr(0, 7), "first\nx");
  ASSERT_EQ(tail.outcome, ToolRun::Outcome::Done);
  EXPECT_TRUE(tail.cut);
  EXPECT_EQ(tail.output.out.size(), 4096u);
  EXPECT_EQ(tail.output.out.substr(4096 - 7), "x\nlast\n");
  EXPECT_LT(grew, 64 * 1024) << "KiB";

  ToolRun small = run_tool("/bin/sh", {"-c", "echo hi; echo oops >&2"}, ToolLimits{60, 4096, true});
  ASSERT_EQ(small.outcome, ToolRun::Outcome::Done);
  EXPECT_FALSE(small.cut);
  EXPECT_EQ(small.output.out, "hi\n");
  EXPECT_EQ(small.output.err, "oops\n");
}

TEST(RunTool, SaysWhyThereIsNoOutput) {
  ToolRun missing = run_tool("/no/such/tool", {}, ToolLimits{5});
  EXPECT_EQ(missing.outcome, ToolRun::Outcome::CannotStart);
  EXPECT_EQ(missing.startError, ENOENT);

  auto t = Clock::now();
  ToolRun slow = run_tool("/bin/sh", {"-c", "yes"}, ToolLimits{1, 1024});
  EXPECT_EQ(slow.outcome, ToolRun::Outcome::TimedOut);
  EXPECT_LT(seconds_since(t), 10.0);
}

TEST(RunTool, QuittingEndsTheToolsGroup) {
  std::string pidFile = ::testing::TempDir() + "velmora-quit-" + std::to_string(::getpid()) + ".pid";
  std::remove(pidFile.c_str());
  ToolRun r;
  auto t = Clock::now();
  std::thread runner([&] {
    r = run_tool("/bin/sh", {"-c", "sleep 60 & echo $! > " + pidFile + "; wait"}, ToolLimits{60});
  });
  pid_t sleeper = 0;
  for (int i = 0; i < 500 && sleeper <= 0; ++i) {
    std::ifstream in(pidFile);
    in >> sleeper;
    if (sleeper <= 0) ::usleep(20000);
  }
  ASSERT_GT(sleeper, 0);
  end_running_tools();
  runner.join();
  EXPECT_LT(seconds_since(t), 30.0);
  EXPECT_EQ(r.outcome, ToolRun::Outcome::Done);
  EXPECT_FALSE(r.output.success);  // ended by a signal
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ended(sleeper);
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
  std::remove(pidFile.c_str());
}

}  // namespace
}  // namespace vm
