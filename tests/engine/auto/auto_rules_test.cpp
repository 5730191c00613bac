/*
 * Tests run_auto_rules, which groups processes by a rule's target, measures the rule's metric over
 * each group, waits out its minutes and then notifies or acts through a backend. FakeBackend
 * records each action as a (what, pid) Call and can be made to fail per pid. The Auto fixture
 * keeps snap, slowed and trackers across ticks, and tests reset trackers when they switch rules.
 * The expected texts pin the titles and bodies for app mode, per-process mode and failed actions,
 * plus action_label and condition_text.
 */
#include "engine/auto/auto_rules.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "../control/fake_backend.h"
#include "core/util/desktop_words.h"

namespace vm {
namespace {

using test::Call;
using test::FakeBackend;

// The fixture's user. Each proc() gets this uid and so does the backend. A process with another
// uid is not acted on.
constexpr uint32_t kUid = 501;
constexpr uint32_t kOwnPid = 4000;
constexpr uint64_t kT0 = 1'700'000'000'000;  // ms
constexpr uint64_t kMin = 60'000;

Proc proc(uint32_t pid, uint32_t ppid, std::string name, std::string app = "App") {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.app = std::move(app);
  p.uid = kUid;
  // Starts ten minutes before kT0, in seconds, well short of the default three-hour age.
  p.start = kT0 / 1000 - 600;
  return p;
}

// The id is always "r1", so a rule swapped in keeps the old tracker state unless trackers is
// reset.
AutoRule rule(std::string target, std::string metric, double threshold, uint64_t mins, std::string action) {
  AutoRule r;
  r.id = "r1";
  r.enabled = true;
  r.target = std::move(target);
  r.metric = std::move(metric);
  r.threshold = threshold;
  r.mins = mins;
  r.action = std::move(action);
  return r;
}

struct Auto : ::testing::Test {
  Snapshot snap;
  Settings settings;
  SlowedSet slowed;
  Trackers trackers;
  FakeBackend backend;
  void SetUp() override {
    settings.autoRules.clear();
    backend.uid = kUid;
  }
  std::vector<AlertEvent> tick(uint64_t ms) {
    // ms is added to kT0. The same snapshot, slowed set, trackers and backend are used on every
    // tick.
    return run_auto_rules(snap, settings, kT0 + ms, kOwnPid, kUid, slowed, trackers, backend);
  }
};

TEST_F(Auto, DefaultRuleQuitsTopmostDebugBrowsersAfterThreeHours) {
  AutoRule r = default_auto_rule();
  r.enabled = true;
  settings.autoRules = {r};
  snap.procs = {proc(100, 1, "chrome"), proc(101, 100, "chrome"), proc(102, 100, "helper"), proc(200, 1, "other")};
  snap.procs[0].tags = {"调试端口 9222"};
  snap.procs[1].tags = {"调试端口 9222"};
  // The group's age comes from its oldest member. Untagged 102 sits in 100's tree and started
  // exactly three hours ago, so the group qualifies, while 100 alone would fall 1 s short.
  snap.procs[0].start = kT0 / 1000 - 3 * 3600 + 1;  // just under three hours
  snap.procs[2].start = kT0 / 1000 - 3 * 3600;      // its oldest process decides
  auto ev = tick(0);
  ASSERT_EQ(ev.size(), 1u);
  // Only the root 100 gets a term. Its tagged child 101 and helper 102 get no call of their own.
  EXPECT_EQ(backend.calls, (std::vector<Call>{{"term", 100}}));
  EXPECT_EQ(ev[0].title, "已自动关掉：chrome（100）");
  EXPECT_EQ(ev[0].body, "规则：调试端口 开了 3 小时 → 关掉");
  EXPECT_EQ(ev[0].ruleId, "auto");
  EXPECT_EQ(ev[0].pid, 100u);
  EXPECT_EQ(ev[0].app, "App");
  EXPECT_NEAR(ev[0].value, 3.0, 1e-9);
  // One event per group per ten minutes: 10 * kMin - 1 is silent and 10 * kMin fires again.
  EXPECT_TRUE(tick(10 * kMin - 1).empty());  // once per ten minutes per group
  EXPECT_EQ(tick(10 * kMin).size(), 1u);

  // Moving the oldest start 1 s later leaves the tree 1 s under three hours, so nothing fires.
  snap.procs[2].start += 1;  // now the tree is just under three hours old
  trackers = {};
  EXPECT_TRUE(tick(0).empty());
}

// Chromium on Linux: the renderers (with the browser's port switch) hang
// below the zygotes, not below the browser. One browser is one group, one
// event and one end; a separate browser on another port is its own.
TEST_F(Auto, RenderersBelowTheZygoteBelongToTheirBrowser) {
  AutoRule r = default_auto_rule();
  r.enabled = true;
  settings.autoRules = {r};
  // Browser 100's renderers 103 and 104 hang under zygote 102, which hangs under 101 and then 100.
  // Browser 200 has its own zygote 201 and renderer 202.
  snap.procs = {proc(100, 1, "chromium"),   proc(101, 100, "chromium"), proc(102, 101, "chromium"),
                proc(103, 102, "chromium"), proc(104, 102, "chromium"), proc(105, 100, "chromium"),
                proc(200, 1, "chromium"),   proc(201, 200, "chromium"), proc(202, 201, "chromium")};
  auto tags = [&](size_t i, std::vector<std::string> t) { snap.procs[i].tags = std::move(t); };
  tags(0, {"调试端口 9222", "无界面"});
  tags(1, {"孵化进程"});  // the unsandboxed zygote and the one below it
  tags(2, {"孵化进程"});
  tags(3, {"渲染进程", "调试端口 9222"});
  tags(4, {"渲染进程", "调试端口 9222"});
  tags(5, {"显卡进程", "调试端口 9222"});
  tags(6, {"调试端口 9333"});
  tags(7, {"孵化进程"});
  tags(8, {"渲染进程", "调试端口 9333"});
  for (Proc& p : snap.procs) p.start = kT0 / 1000 - 4 * 3600;
  auto ev = tick(0);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].title, "已自动关掉：chromium（100）");
  EXPECT_EQ(ev[1].title, "已自动关掉：chromium（200）");
  // The two roots get one term each, in pid order.
  EXPECT_EQ(backend.calls, (std::vector<Call>{{"term", 100}, {"term", 200}}));
}

TEST_F(Auto, CpuMustHoldForItsMinutesOnConsecutiveTicks) {
  // The target make matches the tree of pid 10, so cc1's CPU below it counts. Threshold 100, held
  // for 5 minutes.
  settings.autoRules = {rule("make", "cpu", 100, 5, "notify")};
  snap.procs = {proc(10, 1, "make"), proc(11, 10, "cc1")};
  auto at = [&](uint64_t ms, float cpu) {
    snap.procs[1].cpu = cpu;
    return tick(ms).size();
  };
  EXPECT_EQ(at(0, 100), 0u);
  EXPECT_EQ(at(2 * kMin, 100), 0u);
  // 99 breaks the hold. Counting restarts at 4 min, so 9 min - 1 ms is silent and 9 min fires.
  EXPECT_EQ(at(3 * kMin, 99), 0u);  // a dip starts the wait over
  EXPECT_EQ(at(4 * kMin, 100), 0u);
  EXPECT_EQ(at(9 * kMin - 1, 100), 0u);
  EXPECT_EQ(at(9 * kMin, 100), 1u);
  EXPECT_EQ(at(10 * kMin, 100), 0u);  // notices repeat hourly at most

  settings.autoRules = {rule("make", "cpu", 100, 0, "notify")};
  trackers = {};
  EXPECT_EQ(at(0, 100), 1u);  // mins 0: the first tick
}

TEST_F(Auto, NoticeTextsInAppMode) {
  settings.autoRules = {rule("X", "mem", 8, 5, "notify")};
  snap.procs = {proc(10, 1, "x-main", "X"), proc(11, 10, "x-helper", "X")};
  // The target X is an app name, so both X processes form one group. 5 + 4... no: 5 + 3 = 8 GiB
  // meets the threshold 8.
  snap.procs[0].mem = 5ull << 30;
  snap.procs[1].mem = 3ull << 30;
  EXPECT_TRUE(tick(0).empty());
  auto ev = tick(5 * kMin);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].title, "X 内存已经超过 8 GB");
  EXPECT_EQ(ev[0].body, "规则：X 内存超过 8 GB 持续 5 分钟 → 提醒");
  // A notify rule makes no backend calls, and it repeats at most once an hour.
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_TRUE(tick(5 * kMin + 60 * kMin - 1).empty());
  EXPECT_EQ(tick(5 * kMin + 60 * kMin).size(), 1u);
}

TEST_F(Auto, OneAppWithTwoTreesIsOneGroupWithoutPid) {
  settings.autoRules = {rule("X", "cpu", 10, 0, "pause")};
  // Processes 10 and 20 are two trees of app X. Pid 21 belongs to app Other but sits below 20, and
  // its 10% CPU meets the threshold 10.
  snap.procs = {proc(10, 1, "a", "X"), proc(20, 1, "b", "X"), proc(21, 20, "c", "Other")};
  snap.procs[2].cpu = 10;
  auto ev = tick(0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_FALSE(ev[0].pid);
  EXPECT_EQ(ev[0].app, "X");
  EXPECT_EQ(ev[0].title, "已自动暂停：X");
  EXPECT_EQ(ev[0].body, "规则：X CPU 超过 10% → 暂停。要用时在进程页点「恢复」");
  // Every member of both trees is stopped, including 21 from the other app.
  EXPECT_EQ(backend.calls, (std::vector<Call>{{"stop", 10}, {"stop", 20}, {"stop", 21}}));
}

TEST_F(Auto, SystemTargetNeverSelectsAppMode) {
  settings.autoRules = {rule("系统", "cpu", 0, 0, "notify")};
  // Target 系统 picks pid 11 by name and pid 12 by its tag, but not pid 10, whose app is 系统.
  snap.procs = {proc(10, 1, "kworker", "系统"), proc(11, 1, "系统"), proc(12, 1, "z")};
  snap.procs[2].tags = {"系统托盘"};
  auto ev = tick(0);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].pid, 11u);
  EXPECT_EQ(ev[1].pid, 12u);
}

TEST_F(Auto, GuardsForAllSlowedAndAllPaused) {
  snap.procs = {proc(10, 1, "job"), proc(11, 10, "job-child")};
  for (Proc& p : snap.procs) p.cpu = 50;
  settings.autoRules = {rule("job", "cpu", 50, 0, "throttle")};
  // A throttle rule does nothing while every member is already in the background.
  for (Proc& p : snap.procs) p.bg = true;
  EXPECT_TRUE(tick(0).empty());
  snap.procs[1].bg = false;  // one not yet slowed: act
  auto ev = tick(2000);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].body, desktop_words("规则：job CPU 超过 50% → 放到效率核。要恢复在进程页右键「恢复正常速度」"));
  // Acting on the group puts both pids in slowed, not only the one not yet slowed.
  EXPECT_EQ(slowed.size(), 2u);

  settings.autoRules = {rule("job", "cpu", 50, 0, "pause")};
  trackers = {};
  // A pause rule does nothing while every member is paused. Once one member runs again, it acts.
  for (Proc& p : snap.procs) p.paused = true;
  EXPECT_TRUE(tick(4000).empty());
  snap.procs[0].paused = false;
  EXPECT_EQ(tick(6000).size(), 1u);
}

TEST_F(Auto, ProtectedRootGivesNoEventTickAfterTick) {
  settings.autoRules = {rule("sshd", "cpu", 0, 0, "quit")};
  snap.procs = {proc(10, 1, "sshd")};
  // A root with another uid gets no action, no event and no lastFired entry, tick after tick.
  snap.procs[0].uid = 1002;  // another user's
  for (uint64_t t = 0; t < 5; ++t) EXPECT_TRUE(tick(t * 2000).empty());
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_TRUE(trackers.lastFired.empty());

  settings.autoRules = {rule("gnome-shell", "cpu", 0, 0, "pause")};
  // A gnome-shell root under the fixture's own uid also gets no call.
  snap.procs = {proc(20, 1, "gnome-shell")};
  EXPECT_TRUE(tick(20000).empty());
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(Auto, FailedPauseNamesTheFirstError) {
  settings.autoRules = {rule("job", "cpu", 0, 0, "pause")};
  snap.procs = {proc(10, 1, "job")};
  // Pause fails on pid 10 with EPERM, and the title names that error as 没有权限.
  backend.fails[10] = CtlError{EPERM, {}};
  auto ev = tick(0);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].title, "没能暂停job（10）：没有权限");
  EXPECT_EQ(ev[0].body, "规则：job CPU 超过 0% → 暂停");
  // The failed attempt still waits its hour.
  EXPECT_TRUE(tick(30 * kMin).empty());
  EXPECT_EQ(tick(60 * kMin).size(), 1u);
}

TEST(AutoTexts, LabelsAndConditions) {
  EXPECT_EQ(action_label("quit"), "关掉");
  EXPECT_EQ(action_label("pause"), "暂停");
  EXPECT_EQ(action_label("throttle"), desktop_words("放到效率核"));
  // Any unknown action reads as notify.
  EXPECT_EQ(action_label("anything"), "提醒");
  EXPECT_EQ(condition_text(rule("t", "mem", 1.5, 0, "")), "内存超过 1.5 GB");
  EXPECT_EQ(condition_text(rule("t", "age", 3, 0, "")), "开了 3 小时");
  // Any metric other than mem or age is described as CPU.
  EXPECT_EQ(condition_text(rule("t", "other", 100, 0, "")), "CPU 超过 100%");
}

}  // namespace
}  // namespace vm
