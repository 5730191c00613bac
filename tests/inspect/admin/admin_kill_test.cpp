#include "inspect/admin/admin_kill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/state/weekly_data.h"
#include "support/fake_shell.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

constexpr uint32_t kOwn = 999999;

struct Env {
  test::TempTree dir;
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.root(), dir.path("settings.json")};

  int wakes() {
    int n = 0;
    while (wake.receiver.try_recv() == WakeResult::Woken) ++n;
    return n;
  }
  // A stand-in for pkexec: records its arguments one per line, prints
  // `err` to stderr and exits with `code`.
  std::string prompt(int code, const std::string& err = "") {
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
  bool ran() { return ::access(dir.path("argv").c_str(), F_OK) == 0; }
  Day today() {
    auto st = state.lock();
    return get_day_entry(st->longTerm.weekly, day_key(now_ms()));
  }
};

TEST(AdminKill, KeepsOnlyPidsThatMaySafelyBeSignalled) {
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
  for (const Case& c : cases) EXPECT_EQ(admin_killable(c.in, kOwn), c.out);
}

TEST(AdminKill, PassesAnArgumentListToThePrompt) {
  EXPECT_EQ(admin_kill_args({4321, 4322}, false), (std::vector<std::string>{"/bin/kill", "-TERM", "4321", "4322"}));
  EXPECT_EQ(admin_kill_args({4321}, true), (std::vector<std::string>{"/bin/kill", "-KILL", "4321"}));

  Env env;
  Reply r = kill_admin(env.app, {1, 4321, 4321}, true, kOwn, env.prompt(0));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(env.argv(), "/bin/kill\n-KILL\n4321\n4321\n");
}

TEST(AdminKill, NothingLeftRunsNothing) {
  for (std::vector<uint32_t> pids : {std::vector<uint32_t>{0, 1}, {kOwn}, {}, {4294967295u}}) {
    Env env;
    Reply r = kill_admin(env.app, pids, false, kOwn, env.prompt(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有能结束的进程");
    EXPECT_FALSE(env.ran());
    EXPECT_EQ(env.wakes(), 0);
  }
}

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

  Reply r = kill_admin(env.app, {4321, 4321, 4400}, false, kOwn, env.prompt(0));
  ASSERT_TRUE(r.ok()) << r.error();
  Day d = env.today();
  EXPECT_EQ(d.killed, 2u);  // 4321 once, 4400 though not in the sample
  EXPECT_EQ(d.freed, 1000u);
  EXPECT_EQ(env.wakes(), 1);
}

TEST(AdminKill, FailuresBookNothingButStillWakeOnceThePromptRan) {
  struct Case {
    int code;
    std::string stderrText;
    std::string reply;
  } cases[] = {
      {126, "", "取消了"},
      {127, "Error executing command as another user: Not authorized\n",
       "Error executing command as another user: Not authorized\n"},
      {1, "kill: (4321): No such process\n", "kill: (4321): No such process\n"},
      {3, "", "pkexec: exit status 3"},
  };
  for (const Case& c : cases) {
    Env env;
    Reply r = kill_admin(env.app, {4321}, false, kOwn, env.prompt(c.code, c.stderrText));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.reply);
    EXPECT_EQ(env.today().killed, 0u);
    EXPECT_EQ(env.wakes(), 1);
  }
}

TEST(AdminKill, APromptThatCannotStartAnswersTheSystemsText) {
  Env env;
  Reply r = kill_admin(env.app, {4321}, false, kOwn, env.dir.path("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_EQ(env.wakes(), 0);
  EXPECT_EQ(env.today().killed, 0u);
}

}  // namespace
}  // namespace vm
