/*
 * Drives roll_minute through the tick helper: each tick feeds one Snapshot and Point into a
 * HistoryStore, and a tick falling in a later minute than the open one closes that minute and
 * returns its Point, stamped at the minute's end. The cases check when a minute closes, how its
 * figures are combined, which marks it carries, how the top list is built, what the weekly day and
 * per-app counts receive, how per-process trends follow pid and start time, and the 1440-entry
 * caps on points and minutes. MinuteRoll pins the zone to UTC so t0 and the day boundaries stay
 * fixed.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/longterm/history_store.h"
#include "helpers.h"

namespace vm {
namespace {

using namespace testing_history;

constexpr uint64_t kMin = 60'000;
constexpr uint64_t kGiB = 1ull << 30;

class MinuteRoll : public ::testing::Test {
 protected:
  TzGuard tz{"UTC"};
  // Offsets below 60'000 stay in the minute that starts at t0; that minute closes with ts t0 +
  // kMin.
  const uint64_t t0 = local_ms(2025, 3, 5, 10, 0);  // a Wednesday, on a minute boundary
  HistoryStore store;
};

TEST_F(MinuteRoll, WhenAMinuteCloses) {
  struct Step {
    uint64_t at;                     // offset from t0
    // The closed minute's stamp is its end: the minute holding +5'000 closes as kMin.
    std::optional<uint64_t> closes;  // ts of the closed minute, offset from t0
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"first tick only opens a minute", {{5'000, {}}}},
      {"same minute only accumulates", {{5'000, {}}, {30'000, {}}, {59'999, {}}}},
      {"next minute closes the previous one", {{5'000, {}}, {62'000, kMin}, {64'000, {}}}},
      {"an hour asleep closes the last minute before it, no empty minutes",
       {{5'000, {}}, {3'600'000 + 5'000, kMin}, {3'600'000 + 65'000, 3'660'000}}},
      {"a clock set back closes too", {{125'000, {}}, {65'000, 3 * kMin}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own store, so no open minute carries over from the case before.
    HistoryStore s;
    for (const Step& st : c.steps) {
      // After an hour's gap the tick at +3'605'000 closes only the minute ending at kMin, with no
      // empty minutes in between; a clock set back from +125'000 to +65'000 still closes the
      // minute ending at 3 * kMin.
      auto closed = tick(s, {.ts = t0 + st.at});
      ASSERT_EQ(closed.has_value(), st.closes.has_value()) << "tick at +" << st.at;
      if (closed) {
        EXPECT_EQ(closed->ts, t0 + *st.closes);
      }
    }
  }
}

TEST_F(MinuteRoll, ClosedMinuteAveragesTicksAndKeepsLatestSwap) {
  tick(store, {.ts = t0 + 1'000, .cpu = 10, .mem = 40, .swap = 100, .pressure = 2});
  tick(store, {.ts = t0 + 31'000, .cpu = 30, .mem = 60, .swap = 300, .pressure = 1});
  // This tick falls in the next minute, so it closes the first one: cpu (10 + 30) / 2 = 20 and mem
  // (40 + 60) / 2 = 50, and its own 99 goes into the new minute.
  auto p = tick(store, {.ts = t0 + 61'000, .cpu = 99, .pressure = 4});
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->cpu, 20);
  EXPECT_FLOAT_EQ(p->mem, 50);
  EXPECT_FLOAT_EQ(p->gpu, 1);
  // Swap is not averaged: the last tick's 300 is kept, not the mean of 200.
  EXPECT_EQ(p->swap, 300u);
  EXPECT_EQ(p->compressed, 7u);
  ASSERT_EQ(store.minutes.size(), 1u);
  // The minute's pressure is the highest among its ticks, 2 from the first, not the mean.
  EXPECT_EQ(store.minutes[0].pressure, 2u);
  EXPECT_EQ(store.points.back().ts, p->ts);
  // The closing tick opened the next minute with only its own figures.
  EXPECT_EQ(store.current.ticks, 1u);
  EXPECT_EQ(store.current.pressureMax, 4u);
}

TEST_F(MinuteRoll, Marks) {
  struct Case {
    const char* what;
    float cpu;
    uint32_t pressure;
    uint64_t prevSwap, swap;
    // With kMin the two minutes are adjacent; with 60 * kMin the gap is too long for the swap to
    // be compared.
    uint64_t prevGap;  // ms between the previous minute's end and this one's
    std::vector<std::string> marks;
    uint32_t tight;
  } cases[] = {
      {"calm", 50, 1, 0, 0, kMin, {}, 0},
      {"CPU exactly 90", 90, 1, 0, 0, kMin, {"CPU 满载 90%"}, 0},
      {"CPU just below 90", 89.99f, 1, 0, 0, kMin, {}, 0},
      {"pressure 3 is tight, no mark", 10, 3, 0, 0, kMin, {}, 1},
      {"pressure 4", 10, 4, 0, 0, kMin, {"内存压力严重"}, 1},
      {"swap up exactly 1 GiB", 10, 1, kGiB, 2 * kGiB, kMin, {"交换区一分钟涨了 1.0 GB"}, 0},
      {"swap up 1 byte short of 1 GiB", 10, 1, kGiB, 2 * kGiB - 1, kMin, {}, 0},
      {"swap going down", 10, 1, 3 * kGiB, kGiB, kMin, {}, 0},
      {"swap growth 2 minutes after the previous point",
       10,
       1,
       0,
       3 * kGiB / 2,
       2 * kMin,
       {"交换区一分钟涨了 1.5 GB"},
       0},
      {"after a sleep the swap is not compared", 10, 1, 0, 5 * kGiB, 60 * kMin, {}, 0},
      {"all three, in order", 95.4f, 4, 0, kGiB, kMin, {"内存压力严重", "交换区一分钟涨了 1.0 GB", "CPU 满载 95%"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryStore s;
    tick(s, {.ts = t0 + 1'000, .swap = c.prevSwap});
    // Ends the minute before with the previous swap; opens the minute under test.
    const uint64_t at = t0 + c.prevGap + 1'000;
    // at lands past the first minute and closes it with prevSwap; the tick at at + kMin then
    // closes the minute under test, which is minutes[1].
    tick(s, {.ts = at, .cpu = c.cpu, .swap = c.swap, .pressure = c.pressure});
    tick(s, {.ts = at + kMin});
    ASSERT_EQ(s.minutes.size(), 2u);
    EXPECT_EQ(s.minutes[1].marks, c.marks);
    const Day& day = s.weekly.days.back();
    // Pressure 3 and pressure 4 each add one tight minute, and only 4 also gives a mark; each
    // marked minute adds one stall however many marks it has.
    EXPECT_EQ(day.tight, c.tight);
    EXPECT_EQ(day.stalls, c.marks.empty() ? 0u : 1u);
  }
}

// In the first case b with 1.9 CPU is ranked only by memory, while c with 2 counts as busy in the
// second; busy processes come first by CPU, then the largest by memory that are not listed yet.
TEST_F(MinuteRoll, TopListTakesCpuThenMemoryWithoutDuplicates) {
  struct Case {
    const char* what;
    std::vector<Proc> procs;
    std::vector<uint32_t> top;
  } cases[] = {
      {"nobody busy: the 6 largest by memory",
       {proc(1, "a", "", 1, 10), proc(2, "b", "", 1.9f, 70), proc(3, "c", "", 0, 30), proc(4, "d", "", 0, 90),
        proc(5, "e", "", 0, 20), proc(6, "f", "", 0, 80), proc(7, "g", "", 0, 60), proc(8, "h", "", 0, 40)},
       {4, 6, 2, 7, 8, 3}},
      {"busy and big processes listed once",
       {proc(1, "a", "", 50, 1000), proc(2, "b", "", 40, 900), proc(3, "c", "", 2, 5), proc(4, "d", "", 0, 800),
        proc(5, "e", "", 0, 10)},
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryStore s;
    tick(s, {.ts = t0 + 1'000, .procs = c.procs});
    tick(s, {.ts = t0 + kMin + 1'000});
    std::vector<uint32_t> pids;
    for (const Top& t : s.minutes.back().top) pids.push_back(t.pid);
    EXPECT_EQ(pids, c.top);
  }
}

TEST_F(MinuteRoll, TopListIsAtMostTwelve) {
  std::vector<Proc> procs;
  for (uint32_t pid = 1; pid <= 40; ++pid) {
    // CPU rises with the pid, memory falls: the two rankings barely overlap.
    procs.push_back(proc(pid, "p" + std::to_string(pid), "", static_cast<float>(pid), 1000 - pid));
  }
  tick(store, {.ts = t0 + 1'000, .procs = procs});
  tick(store, {.ts = t0 + kMin + 1'000});
  const auto& top = store.minutes.back().top;
  // CPU rises with the pid, so pid 40 leads; top[6] being pid 1, the largest by memory, shows that
  // six entries come from the CPU ranking and the rest from the memory ranking.
  ASSERT_EQ(top.size(), 12u);
  std::set<uint32_t> seen;
  for (const Top& t : top) EXPECT_TRUE(seen.insert(t.pid).second) << t.pid;
  EXPECT_EQ(top[0].pid, 40u);
  EXPECT_EQ(top[0].name, "p40");
  EXPECT_EQ(top[6].pid, 1u);
}

TEST_F(MinuteRoll, ReusedPidCountsOnlyTheNewerProcess) {
  tick(store, {.ts = t0 + 1'000, .procs = {proc(9, "old", "Old", 80, 500, 100)}});
  tick(store, {.ts = t0 + 20'000, .procs = {proc(9, "new", "New", 4, 100, 200)}});
  tick(store, {.ts = t0 + 40'000, .procs = {proc(9, "new", "New", 6, 120, 200)}});
  tick(store, {.ts = t0 + kMin + 1'000});
  const auto& top = store.minutes.back().top;
  ASSERT_EQ(top.size(), 1u);
  // Only the process started at 200 counts: cpu is the mean of 4 and 6, so the old process's 80 is
  // dropped, and mem is 120.
  EXPECT_EQ(top[0].name, "new");
  EXPECT_FLOAT_EQ(top[0].cpu, 5);
  EXPECT_EQ(top[0].mem, 120u);
  const ProcTrend* t = find_proc_trend(store, 9, 200);
  ASSERT_NE(t, nullptr);
  // Trends are keyed by pid together with start time, so the old process at start 100 has none.
  EXPECT_EQ(find_proc_trend(store, 9, 100), nullptr);
}

TEST_F(MinuteRoll, WeeklyAppsOfTheMinute) {
  const uint64_t mib = 1 << 20;
  tick(store, {.ts = t0 + 1'000,
               .procs = {proc(0, "kernel_task", "系统", 30, 2000 * mib), proc(11, "Safari", "Safari", 0.3f, 20 * mib),
                         proc(12, "WebContent", "Safari", 0.3f, 20 * mib), proc(13, "launchd", "系统", 0.1f, 5 * mib),
                         proc(14, "idle", "", 0.4f, 29 * mib), proc(15, "tiny", "", 0.5f, 1 * mib)}});
  tick(store, {.ts = t0 + kMin + 1'000});
  const Day& day = store.weekly.days.back();
  EXPECT_EQ(day.mins, 1u);
  // pid 0 is in the top list but not among the apps.
  EXPECT_EQ(store.minutes.back().top.front().pid, 0u);
  EXPECT_EQ(day.apps.count("kernel_task"), 0u);
  // Safari: two processes, 40 MiB together; the "系统" process counts under
  // its own name, but is too small; "idle" is just below both limits.
  ASSERT_EQ(day.apps.size(), 2u);
  const AppDay& safari = day.apps.at("Safari");
  EXPECT_EQ(safari.mins, 1u);
  EXPECT_EQ(safari.memMax, 40 * mib);
  EXPECT_EQ(safari.first, 1u);
  EXPECT_NEAR(safari.cpu, 0.6, 1e-6);
  EXPECT_EQ(day.apps.at("tiny").first, 0u);
}

// A web process first seen under the kernel's 15-byte name and then under
// its full one is one app, in the weekly data and in the replay's top list.
TEST_F(MinuteRoll, AppKeysTakeTheFullNameTheSamplerShows) {
  const uint64_t mib = 1 << 20;
  // The first tick uses the 15-byte name and the later ticks the full one; the minute's top list
  // and the weekly key both end up with the full name, and the app counts two minutes.
  tick(store, {.ts = t0 + 1'000, .procs = {proc(21, "WebKitWebProces", "WebKitWebProces", 1, 100 * mib)}});
  tick(store, {.ts = t0 + 20'000, .procs = {proc(21, "WebKitWebProcess", "WebKitWebProcess", 1, 100 * mib)}});
  tick(store, {.ts = t0 + kMin + 1'000, .procs = {proc(21, "WebKitWebProcess", "WebKitWebProcess", 1, 100 * mib)}});
  tick(store, {.ts = t0 + 2 * kMin + 1'000});
  const Day& day = store.weekly.days.back();
  ASSERT_EQ(day.apps.size(), 1u);
  EXPECT_EQ(day.apps.begin()->first, "WebKitWebProcess");
  EXPECT_EQ(day.apps.begin()->second.mins, 2u);
  for (const Minute& m : store.minutes) {
    ASSERT_EQ(m.top.size(), 1u);
    EXPECT_EQ(m.top[0].name, "WebKitWebProcess");
    EXPECT_EQ(m.top[0].app, "WebKitWebProcess");
  }
}

TEST_F(MinuteRoll, LastMinuteOfTheDayCountsForThatDay) {
  const uint64_t late = local_ms(2025, 3, 5, 23, 59, 10);
  tick(store, {.ts = late});
  auto p = tick(store, {.ts = late + kMin});  // 00:00:10 next day
  ASSERT_TRUE(p);
  // The minute from 23:59 is stamped 00:00 of 2025-03-06 but counts for 2025-03-05, the day it
  // started in.
  EXPECT_EQ(p->ts, local_ms(2025, 3, 6, 0, 0));
  ASSERT_EQ(store.weekly.days.size(), 1u);
  EXPECT_EQ(store.weekly.days[0].day, "2025-03-05");
  EXPECT_EQ(store.weekly.days[0].mins, 1u);
}

TEST_F(MinuteRoll, KillJustAfterMidnightDoesNotSplitYesterday) {
  const uint64_t late = local_ms(2025, 3, 5, 23, 59, 10);
  tick(store, {.ts = late - kMin});
  tick(store, {.ts = late});  // closes 23:58
  // A process ended at 00:00:03, before the sampler closes 23:59.
  record_kills_weekly(store.weekly, {42}, nullptr, local_ms(2025, 3, 6, 0, 0, 3));
  tick(store, {.ts = late + kMin});      // closes 23:59
  tick(store, {.ts = late + 2 * kMin});  // closes 00:00
  const auto& days = store.weekly.days;
  // The kill at 00:00:03 opens a 2025-03-06 entry before the 23:59 minute closes; that minute
  // still goes to 2025-03-05, which then has 2 minutes, and the new day's entry gets the 00:00
  // minute.
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].day, "2025-03-05");
  EXPECT_EQ(days[0].mins, 2u);
  EXPECT_EQ(days[1].day, "2025-03-06");
  EXPECT_EQ(days[1].killed, 1u);
  EXPECT_EQ(days[1].mins, 1u);
}

TEST_F(MinuteRoll, RingsKeepTheNewest1440) {
  for (uint64_t i = 0; i < 1500; ++i) store.points.push_back(Point{.ts = i});
  tick(store, {.ts = t0 + 1'000});
  // The 1500 restored points are trimmed only when a minute closes, not when one opens.
  EXPECT_EQ(store.points.size(), 1500u);  // restored points stay until a minute closes
  for (uint64_t i = 1; i <= 1441; ++i) tick(store, {.ts = t0 + i * kMin + 1'000});
  ASSERT_EQ(store.points.size(), 1440u);
  ASSERT_EQ(store.minutes.size(), 1440u);
  // 1441 minutes close, stamped t0 + kMin through t0 + 1441 * kMin; the oldest is dropped, so the
  // ring starts at t0 + 2 * kMin.
  EXPECT_EQ(store.minutes.front().ts, t0 + 2 * kMin);
  EXPECT_EQ(store.minutes.back().ts, t0 + 1441 * kMin);
  EXPECT_EQ(store.points.back().ts, t0 + 1441 * kMin);
}

TEST_F(MinuteRoll, TrendsFollowPidAndStartTime) {
  auto minute = [&](uint64_t i, std::vector<Proc> procs) {
    tick(store, {.ts = t0 + i * kMin + 1'000, .procs = procs});
  };
  minute(0, {proc(5, "a", "", 10, 100, 1), proc(6, "b", "", 1, 10, 1)});
  minute(1, {proc(5, "a", "", 20, 200, 1)});
  minute(2, {proc(5, "a2", "", 30, 300, 2)});  // pid 5 reused
  minute(3, {});
  ASSERT_EQ(store.minutes.size(), 3u);

  const ProcTrend* a = find_proc_trend(store, 5, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->entries.size(), 1u);  // fresh trend for the new process
  EXPECT_FLOAT_EQ(a->entries[0].cpu, 30);
  EXPECT_EQ(a->entries[0].ts, t0 + 3 * kMin);
  // The pid reused with start 2 gets a new trend, and the trend for start 1 is gone at once; it is
  // not aged out.
  EXPECT_EQ(find_proc_trend(store, 5, 1), nullptr);
  // pid 6 was last seen in the minute ending at +1 min: two minutes later it
  // is still kept, past that it is gone.
  EXPECT_NE(find_proc_trend(store, 6, 1), nullptr);
  minute(4, {});
  EXPECT_EQ(find_proc_trend(store, 6, 1), nullptr);
  EXPECT_EQ(find_proc_trend(HistoryStore{}, 5, 2), nullptr);
}

TEST_F(MinuteRoll, TrendHoldsAtMost120Minutes) {
  // 131 ticks close 130 minutes with the process present, but the trend keeps only the newest 120
  // entries, ending at t0 + 130 * kMin.
  for (uint64_t i = 0; i <= 130; ++i) tick(store, {.ts = t0 + i * kMin + 1'000, .procs = {proc(5, "a", "", 1, 1, 1)}});
  const ProcTrend* t = find_proc_trend(store, 5, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries.size(), 120u);
  EXPECT_EQ(t->entries.back().ts, t0 + 130 * kMin);
}

TEST_F(MinuteRoll, MinuteEventPayloadIsThePoint) {
  Point p{.ts = 120000, .cpu = 12.5f, .mem = 50, .gpu = 0, .compressed = 1, .swap = 2};
  // The payload has the same keys and order as the points file; mem and gpu are written with a
  // decimal part even when whole, and the integer fields are written without one.
  EXPECT_EQ(minute_event_payload(p), R"({"ts":120000,"cpu":12.5,"mem":50.0,"gpu":0.0,"compressed":1,"swap":2})");
}

}  // namespace
}  // namespace vm
