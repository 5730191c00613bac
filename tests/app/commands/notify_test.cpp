/*
 * Checks how posted notifications are handed to the fake shell: at most six are held waiting for
 * an answer at a time, and any past that are handed over without waiting. An answer frees a place,
 * a click posts main-window work that emits one "goto", and a thread that fails to start gives its
 * place back. notifications_waiting() is a free function, so its count outlives each Env. That is
 * why every test ends by waiting for it to reach zero, so the next test starts with all six places
 * free.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/commands/core_commands.h"
#include "app/commands/notify.h"
#include "test_env.h"

namespace vm::test {
namespace {

// Polls up to 500 times with 10 ms sleeps, about five seconds, then checks once more so a
// condition met during the last sleep still counts.
bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Keeps only the "goto" events from a copy of what the shell emitted, since clicks are the only
// thing expected to send them.
std::vector<Emitted> gotos(FakeShell& shell) {
  std::vector<Emitted> out;
  for (auto& e : shell.emitted_copy())
    if (e.event == "goto") out.push_back(e);
  return out;
}

// Seven posts against six places: the counts of waiting flags and of notifications_waiting() must
// both be 6, and the extra one queues no main-thread work.
TEST(Notifications, AtMostSixWaitAndAnAnswerFreesAPlace) {
  Env env;
  env.shell.holdWaiting = true;
  for (int i = 0; i < 7; ++i) post_notification(env.app, "t" + std::to_string(i), "b", std::nullopt);
  ASSERT_TRUE(env.shell.wait_notified(7));
  auto n = env.shell.notified();
  int waiting = 0;
  for (auto& x : n) waiting += x.wait;
  EXPECT_EQ(waiting, 6);
  EXPECT_EQ(notifications_waiting(), 6u);
  // The one that did not wait was handed over without waiting; no click follows.
  EXPECT_EQ(env.shell.drain_main(), 0u);

  // Answers the first one that waited, so the count drops to five and the next post (index 7)
  // takes the freed place and waits.
  size_t firstWaiting = 0;
  while (!n[firstWaiting].wait) ++firstWaiting;
  env.shell.answer(firstWaiting, NotifyResponse::Dismissed);
  ASSERT_TRUE(wait_until([] { return notifications_waiting() == 5; }));
  post_notification(env.app, "t7", "b", std::nullopt);
  ASSERT_TRUE(env.shell.wait_notified(8));
  EXPECT_TRUE(env.shell.notified()[7].wait);

  // Answers all eight by index; dismissal must bring the count to zero without any goto or
  // main-thread work.
  for (size_t i = 0; i < 8; ++i) env.shell.answer(i, NotifyResponse::Dismissed);
  ASSERT_TRUE(wait_until([] { return notifications_waiting() == 0; }));
  EXPECT_TRUE(gotos(env.shell).empty());  // dismissing sends nothing
  EXPECT_EQ(env.shell.drain_main(), 0u);
}

// Each case gets a fresh Env. The expected payloads list keys in sorted order, and a default
// AlertEvent serialises pid and app as null.
TEST(Notifications, ClickShowsMainWindowAndSendsTheTarget) {
  struct Case {
    std::optional<AlertEvent> alert;
    const char* payload;
  };
  AlertEvent withProc;
  withProc.pid = 42;
  withProc.app = "X";
  AlertEvent machineWide;  // no process: pid and app are null
  Case cases[] = {
      {std::nullopt, R"({"view":"alerts"})"},
      {withProc, R"({"app":"X","pid":42,"view":"alerts"})"},
      {machineWide, R"({"app":null,"pid":null,"view":"alerts"})"},
  };
  for (const Case& c : cases) {
    Env env;
    env.shell.holdWaiting = true;
    post_notification(env.app, "title", "body", c.alert);
    ASSERT_TRUE(env.shell.wait_notified(1));
    env.shell.answer(0, NotifyResponse::Clicked);
    // The shell runs the main thread in Queued mode, so the click's work only runs inside
    // drain_main(), which must report exactly one item.
    ASSERT_TRUE(env.shell.wait_main_queue(1));
    EXPECT_EQ(env.shell.drain_main(), 1u);
    auto g = gotos(env.shell);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].target, "main");
    EXPECT_EQ(g[0].payload, c.payload);
    // wakes() empties the wake channel, so exactly one wake means the shown main window asked for
    // one sample.
    EXPECT_EQ(env.wakes(), 1);  // showing the main window asks for a sample
    ASSERT_TRUE(wait_until([] { return notifications_waiting() == 0; }));
  }
}

TEST(Notifications, TestNotifyUsesTheFixedTexts) {
  Env env;
  // The command's reply text is "null"; the notification itself arrives asynchronously.
  EXPECT_EQ(cmd_test_notify(env.app), "null");
  ASSERT_TRUE(env.shell.wait_notified(1));
  auto n = env.shell.notified();
  EXPECT_EQ(n[0].title, "Velmora");
  EXPECT_EQ(n[0].body, "通知能正常弹出来。超过阈值时会这样提醒你，点一下能跳到那个进程。");
  ASSERT_TRUE(wait_until([] { return notifications_waiting() == 0; }));
}

TEST(Notifications, AThreadThatCannotStartGivesItsPlaceBack) {
  Env env;
  // A thread starter that reports failure: none of the ten posts may reach the shell or keep a
  // place.
  env.app.services.notificationThread = [](std::function<void()>) { return false; };
  for (int i = 0; i < 10; ++i) post_notification(env.app, "t", "b", std::nullopt);
  // Restored before the following posts, which must start real threads.
  env.app.services.notificationThread = start_detached_thread;
  EXPECT_EQ(notifications_waiting(), 0u);
  EXPECT_TRUE(env.shell.notified().empty());

  // Places are all free again: the next six still wait.
  env.shell.holdWaiting = true;
  for (int i = 0; i < 6; ++i) post_notification(env.app, "t", "b", std::nullopt);
  ASSERT_TRUE(env.shell.wait_notified(6));
  for (auto& x : env.shell.notified()) EXPECT_TRUE(x.wait);
  for (size_t i = 0; i < 6; ++i) env.shell.answer(i, NotifyResponse::Dismissed);
  ASSERT_TRUE(wait_until([] { return notifications_waiting() == 0; }));
}

}  // namespace
}  // namespace vm::test
