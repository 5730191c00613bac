/*
 * Checks the sampler's tick loop and the profiling helpers. FakeTime gives run_schedule its clock,
 * sleep and wait hooks. In those hooks time advances only on a sleep or a timed-out wait, and each
 * tick's start is recorded, so the tests can read exact start times off the loop's spacing rules.
 */
#include "engine/sampler/schedule.h"

#include <gtest/gtest.h>

#include "engine/sampler/profile.h"

namespace vm {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Time moves only when the schedule sleeps or waits, or a tick says so.
struct FakeTime {
  SteadyTime t{};
  int pending = 0;    // wake messages queued
  // Each tick counts this down, and the wait after the last allowed tick reports Closed and ends
  // the loop.
  int ticksLeft = 0;  // the wait reports Closed once this reaches 0
  std::vector<ms> starts;

  ScheduleDeps deps() {
    ScheduleDeps d;
    d.now = [this] { return t; };
    d.sleep_until = [this](SteadyTime u) { t = std::max(t, u); };
    d.wait_until = [this](SteadyTime u) {
      if (ticksLeft <= 0) return WakeResult::Closed;
      if (pending > 0) {
        --pending;
        return WakeResult::Woken;
      }
      t = std::max(t, u);
      return WakeResult::Timeout;
    };
    return d;
  }
  ms at(SteadyTime u) const { return std::chrono::duration_cast<ms>(u.time_since_epoch()); }
  void run(const std::function<ms(int)>& work) {
    int n = 0;
    run_schedule(deps(), [&](SteadyTime t0) {
      starts.push_back(at(t0));
      --ticksLeft;
      return work(n++);
    });
  }
};

TEST(Schedule, IntervalCountsFromTheEndOfTheWork) {
  FakeTime f;
  f.ticksLeft = 3;
  f.run([&](int) {
    f.t += 300ms;  // the tick's work
    return ms(2000);
  });
  // Each start is the previous end plus 2000: 0 + 300 + 2000 = 2300, then 2300 + 300 + 2000 =
  // 4600.
  EXPECT_EQ(f.starts, (std::vector<ms>{0ms, 2300ms, 4600ms}));
}

TEST(Schedule, ThreeWakesDuringOneTickGiveThreeTicksHalfASecondApart) {
  FakeTime f;
  f.ticksLeft = 5;
  f.run([&](int n) {
    f.t += 100ms;
    if (n == 0) f.pending = 3;
    return ms(2000);
  });
  // Woken ticks keep 500 ms from the previous start, not from its end; once the wakes are used up,
  // the wait runs from 1600 to 3600.
  EXPECT_EQ(f.starts, (std::vector<ms>{0ms, 500ms, 1000ms, 1500ms, 3600ms}));
}

TEST(Schedule, SlowTickWokenAgainStartsRightAfterItsWork) {
  FakeTime f;
  f.ticksLeft = 3;
  f.run([&](int) {
    f.t += 700ms;
    f.pending = 1;
    return ms(5000);
  });
  // Work of 700 ms already exceeds the 500 ms spacing, so each woken tick starts as soon as the
  // previous one ends.
  EXPECT_EQ(f.starts, (std::vector<ms>{0ms, 700ms, 1400ms}));
}

TEST(Schedule, EndsWhenEverySenderIsGone) {
  auto ch = make_wake_channel();
  int ticks = 0;
  ScheduleDeps d = real_schedule(ch.receiver);
  d.sleep_until = [](SteadyTime) {};
  { WakeSender gone = std::move(ch.sender); }
  run_schedule(d, [&](SteadyTime) {
    ++ticks;
    return ms(60000);
  });
  EXPECT_EQ(ticks, 1);
}

TEST(Profile, DurationTexts) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {2s, "2s"},   {1500us, "1.5ms"}, {12345678ns, "12.345678ms"},    {850250ns, "850.25µs"}, {900ns, "900ns"},
      {0ns, "0ns"}, {1000ns, "1µs"},   {1000000001ns, "1.000000001s"}, {61s, "61s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

TEST(Profile, AnyUtf8ValueSwitchesItOn) {
  ::unsetenv("QM_PROFILE");
  EXPECT_FALSE(profiling_requested());
  ::setenv("QM_PROFILE", "", 1);
  EXPECT_TRUE(profiling_requested());
  ::setenv("QM_PROFILE", "\xff", 1);
  EXPECT_FALSE(profiling_requested());
  ::unsetenv("QM_PROFILE");

  // The program's own name; it decides when both are set.
  ::setenv("VELMORA_PROFILE", "1", 1);
  EXPECT_TRUE(profiling_requested());
  ::setenv("VELMORA_PROFILE", "\xff", 1);
  ::setenv("QM_PROFILE", "1", 1);
  // A set VELMORA_PROFILE decides alone: its invalid value turns profiling off even though
  // QM_PROFILE is 1.
  EXPECT_FALSE(profiling_requested());
  ::unsetenv("VELMORA_PROFILE");
  ::unsetenv("QM_PROFILE");
}

}  // namespace
}  // namespace vm
