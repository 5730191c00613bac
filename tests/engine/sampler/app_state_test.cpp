/*
 * Tests the wake channel and AppState's bounded buffers. Each send queues one message, and
 * try_recv or recv_until takes them one at a time. The receiver reports Closed only after every
 * sender copy is gone and the queue is drained. A send returns false once the receiver is dropped.
 * The push helpers on the locked state keep at most 300 history points, 500 alerts with the newest
 * first, and 90 entries per process, dropping the oldest. A throw while the lock is held ends the
 * program with "poisoned".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/state/app_state.h"
#include "core/state/wake.h"

namespace vm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WakeChannel, MessagesQueueAndTheChannelClosesWithItsLastSender) {
  auto ch = make_wake_channel();
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Timeout);
  WakeSender copy = ch.sender;
  EXPECT_TRUE(ch.sender.send());
  EXPECT_TRUE(copy.send());
  // The channel stays open because copy still holds it, so the recv_until below times out rather
  // than returning Closed.
  ch.sender = WakeSender();  // one sender left
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Woken);
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Woken);
  EXPECT_EQ(ch.receiver.recv_until(Clock::now() + 10ms), WakeResult::Timeout);
  {
    // The move empties copy, so when moved leaves scope no sender remains.
    WakeSender moved = std::move(copy);
    EXPECT_TRUE(moved.send());
  }
  // Queued messages still arrive after the last sender is gone.
  EXPECT_EQ(ch.receiver.try_recv(), WakeResult::Woken);
  EXPECT_EQ(ch.receiver.recv_until(Clock::now() + 10s), WakeResult::Closed);
}

TEST(WakeChannel, WaitingReceiverWakesOnSendAndOnClose) {
  auto ch = make_wake_channel();
  std::thread t([s = ch.sender]() mutable {
    std::this_thread::sleep_for(20ms);
    s.send();
  });
  auto start = Clock::now();
  EXPECT_EQ(ch.receiver.recv_until(start + 10s), WakeResult::Woken);
  t.join();
  // This is the last sender, so resetting it inside the thread closes the channel and wakes the
  // waiting receiver long before its 10 s deadline.
  std::thread closer([s = std::move(ch.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s = WakeSender();
  });
  EXPECT_EQ(ch.receiver.recv_until(Clock::now() + 10s), WakeResult::Closed);
  EXPECT_LT(Clock::now() - start, 5s);
  closer.join();
}

TEST(AppStateTest, WakeAfterTheSamplerEndedReturnsNormally) {
  auto ch = make_wake_channel();
  AppState st(ch.sender);
  { WakeReceiver gone = std::move(ch.receiver); }
  // wake_sampler has to return normally even though the send fails here.
  EXPECT_FALSE(ch.sender.send());
  st.wake_sampler();
}

TEST(AppStateTest, BoundsDropTheOldest) {
  auto ch = make_wake_channel();
  AppState st(ch.sender);
  auto s = st.lock();
  // The 301st push drops ts 1, leaving 2..301.
  for (uint64_t i = 1; i <= 301; ++i) push_history(*s, Point{i});
  ASSERT_EQ(s->history.size(), 300u);
  EXPECT_EQ(s->history.front().ts, 2u);
  EXPECT_EQ(s->history.back().ts, 301u);

  for (uint64_t i = 1; i <= 501; ++i) {
    AlertEvent e;
    e.ts = i;
    push_alert_front(*s, e);
  }
  ASSERT_EQ(s->alerts.size(), 500u);
  EXPECT_EQ(s->alerts.front().ts, 501u);  // newest first
  EXPECT_EQ(s->alerts.back().ts, 2u);

  for (uint64_t i = 1; i <= 91; ++i) push_proc_history(*s, 7, 0.5f, i);
  ASSERT_EQ(s->procHistory[7].size(), 90u);
  EXPECT_EQ(s->procHistory[7].front().second, 2u);
  EXPECT_EQ(s->settings.rules.size(), 12u);  // starts from the defaults
  EXPECT_EQ(s->pausedUntil, 0u);
}

TEST(AppStateDeathTest, ExceptionInsideTheLockEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto ch = make_wake_channel();
        AppState st(ch.sender);
        try {
          auto s = st.lock();
          throw std::runtime_error("half-changed");
        } catch (...) {
        }
      },
      "poisoned");
}

}  // namespace
}  // namespace vm
