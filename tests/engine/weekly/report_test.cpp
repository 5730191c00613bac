/*
 * Tests the weekly report engine, with the time zone pinned by TzGuard so that local dates are
 * fixed. week_days turns a timestamp and a count of weeks back into seven local date keys running
 * from Monday to Sunday. build_weekly_report folds stored Day records into that week's seven rows,
 * the week totals, the previous week's totals, a ranked app list and an "older" flag.
 * write_weekly_report serialises the result with a fixed key order. decide_weekly decides at most
 * once per week whether to raise a notification about last week, and it persists that decision.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "engine/weekly/report.h"
#include "support/temp_dir.h"
#include "tz.h"

namespace vm {
namespace {

using namespace testing_weekly;
namespace fs = std::filesystem;
constexpr uint64_t kGiB = 1ull << 30;

// Declared ahead of the tests so that the week checks can compare against it. The definition
// follows the first test.
std::vector<std::string> keys_from(const char* first, int n = 7);

// Berlin changes its clocks on 2025-03-30 and 2025-10-26. The cases check that a 23-hour or
// 25-hour Sunday neither drops a day nor repeats one.
TEST(WeekDays, MondayToSundayInLocalTime) {
  TzGuard tz("Europe/Berlin");
  struct Case {
    const char* what;
    uint64_t t;
    uint64_t back;
    const char* from;
    const char* to;
  } cases[] = {
      {"a Sunday: the Monday six days before", local_ms(2025, 3, 9, 18, 0), 0, "2025-03-03", "2025-03-09"},
      {"a Monday: to the next Sunday", local_ms(2025, 3, 10, 0, 30), 0, "2025-03-10", "2025-03-16"},
      {"a Wednesday, last week", local_ms(2025, 3, 12, 12, 0), 1, "2025-03-03", "2025-03-09"},
      {"spring forward on that Sunday", local_ms(2025, 3, 30, 23, 30), 0, "2025-03-24", "2025-03-30"},
      {"the week after spring forward, one back", local_ms(2025, 3, 31, 0, 10), 1, "2025-03-24", "2025-03-30"},
      {"fall back on that Sunday", local_ms(2025, 10, 26, 1, 30), 0, "2025-10-20", "2025-10-26"},
      {"across the new year", local_ms(2025, 1, 1, 9, 0), 0, "2024-12-30", "2025-01-05"},
      {"eleven weeks back, across the year end", local_ms(2025, 3, 12, 12, 0), 11, "2024-12-23", "2024-12-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument counts whole weeks back from the week containing t. With 0 the week can
    // include future dates.
    const std::vector<std::string> keys = week_days(c.t, c.back);
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys.front(), c.from);
    EXPECT_EQ(keys.back(), c.to);
    // Strictly ascending keys, together with the size check, mean there is no duplicate date and
    // no out-of-order date.
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
  }
  // Every day of the spring-forward week is there once.
  EXPECT_EQ(week_days(local_ms(2025, 3, 27, 12, 0), 0), keys_from("2025-03-24"));
  // This is the fall-back week, whose Sunday lasts 25 hours.
  EXPECT_EQ(week_days(local_ms(2025, 10, 22, 12, 0), 0), keys_from("2025-10-20"));
}

// Keeps the first eight characters ("YYYY-MM-") and counts up the day number. It never rolls over
// into the next month, so the start must leave n days in that month. For example, "2025-03-24"
// gives "2025-03-24" through "2025-03-30".
std::vector<std::string> keys_from(const char* first, int n) {
  std::vector<std::string> out;
  // Reads the day digits after the "YYYY-MM-" prefix, for example 24 from "2025-03-24".
  const int day = std::atoi(first + 8);
  for (int i = 0; i < n; ++i)
    out.push_back(std::string(first, 8) + (day + i < 10 ? "0" : "") + std::to_string(day + i));
  return out;
}

// When the number of weeks back exceeds the time since 1970, the week clamps at the epoch instead
// of wrapping around.
TEST(WeekDays, HugeBackStaysAtTheEpoch) {
  TzGuard tz("Europe/Berlin");
  const uint64_t t = local_ms(2025, 3, 12, 12, 0);
  // The values are 2^32 - 1, 2^32 and the largest uint64. Every one of them must give seven copies
  // of 1970-01-01.
  for (uint64_t back : {uint64_t{4294967295u}, uint64_t{4294967296u}, std::numeric_limits<uint64_t>::max()}) {
    const std::vector<std::string> keys = week_days(t, back);
    ASSERT_EQ(keys.size(), 7u);
    for (const std::string& k : keys) EXPECT_EQ(k, "1970-01-01") << back;
  }
  // The report echoes back the requested week count unchanged, even when its dates clamp to the
  // epoch.
  const WeeklyReport r = build_weekly_report({}, t, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(r.back, 4294967295u);
  EXPECT_EQ(r.from, "1970-01-01");
}

// Builds a stored Day. From the expectations below, cpu and mem are totals over the day's sampled
// minutes, and the report divides them by mins.
Day day(const char* key, uint32_t mins, double cpu, double mem, std::map<std::string, AppDay> apps = {}) {
  Day d;
  d.day = key;
  d.mins = mins;
  d.cpu = cpu;
  d.mem = mem;
  d.apps = std::move(apps);
  return d;
}

// With back 0 on Wednesday 3-12, the week runs from 3-10 to 3-16. Row 3-10 gets cpu 1000/100 = 10
// and mem 5000/100 = 50. Row 3-12 gets cpu 2000/50 = 40. The totals are mins 100+50 = 150, cpu
// (1000+2000)/150 = 20 and mem 7000/150. The 3-03 record becomes prev, and the 2025-02-20 record
// sets older.
TEST(WeeklyReportBuild, WednesdayOfThisWeek) {
  TzGuard tz("UTC");
  std::vector<Day> days = {
      day("2025-02-20", 10, 100, 100),  // older than both weeks
      day("2025-03-03", 60, 600, 3000),
      day("2025-03-10", 100, 1000, 5000),
      day("2025-03-12", 50, 2000, 2000),
  };
  days[1].killed = 1;
  days[2].stalls = 3;
  days[2].freed = 7;
  days[3].autoCount = 2;
  days[3].cleaned = 9;
  const WeeklyReport r = build_weekly_report(days, local_ms(2025, 3, 12, 15, 0), 0);
  EXPECT_EQ(r.from, "2025-03-10");
  EXPECT_EQ(r.to, "2025-03-16");  // a future date
  ASSERT_EQ(r.days.size(), 7u);
  EXPECT_EQ(r.days[0].mins, 100u);
  EXPECT_DOUBLE_EQ(r.days[0].cpu, 10);
  EXPECT_DOUBLE_EQ(r.days[0].mem, 50);
  EXPECT_EQ(r.days[1].day, "2025-03-11");
  EXPECT_EQ(r.days[1].mins, 0u);
  EXPECT_DOUBLE_EQ(r.days[2].cpu, 40);
  // Dates with no stored record still get a row, with zero minutes.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(r.days[i].mins, 0u) << i;
  EXPECT_EQ(r.total.mins, 150u);
  EXPECT_DOUBLE_EQ(r.total.cpu, 20);
  EXPECT_DOUBLE_EQ(r.total.mem, 7000.0 / 150);
  EXPECT_EQ(r.total.stalls, 3u);
  EXPECT_EQ(r.total.freed, 7u);
  EXPECT_EQ(r.total.cleaned, 9u);
  EXPECT_EQ(r.total.autoCount, 2u);
  EXPECT_EQ(r.prev.mins, 60u);
  EXPECT_EQ(r.prev.killed, 1u);
  EXPECT_TRUE(r.older);
}

// Only a record dated before the previous week sets older. An empty history leaves it false, and
// so does a record after this week (3-20), which is also left out of every row.
TEST(WeeklyReportBuild, EmptyWeek) {
  TzGuard tz("UTC");
  const uint64_t t = local_ms(2025, 3, 12, 15, 0);
  struct Case {
    std::vector<Day> days;
    bool older;
  } cases[] = {{{}, false}, {{day("2025-01-01", 5, 5, 5)}, true}, {{day("2025-03-20", 5, 5, 5)}, false}};
  for (const Case& c : cases) {
    const WeeklyReport r = build_weekly_report(c.days, t, 0);
    for (const DayRow& row : r.days) EXPECT_EQ(row.mins, 0u);
    EXPECT_EQ(r.total.mins, 0u);
    EXPECT_DOUBLE_EQ(r.total.cpu, 0);
    EXPECT_TRUE(r.apps.empty());
    EXPECT_EQ(r.older, c.older);
  }
}

// Apps are listed if they rank in the top fifteen by memory or by CPU. They are ordered by CPU,
// with ties in memory order. An app that ranks 16th in both lists is dropped.
TEST(WeeklyReportBuild, AppsTopFifteenByMemoryOrCpu) {
  TzGuard tz("UTC");
  struct App {
    std::string name;
    double mem, cpu;
  };
  // Makes apps a10..a24 with memory 100..114. A negative argument gives each app a CPU equal to
  // its memory, so the two rankings agree. Otherwise every app gets the given CPU.
  auto fifteen = [](double cpu) {
    std::vector<App> v;
    for (int i = 0; i < 15; ++i) v.push_back({"a" + std::to_string(10 + i), 100.0 + i, cpu < 0 ? 100.0 + i : cpu});
    return v;
  };
  auto names = [](const std::vector<AppWeek>& apps) {
    std::vector<std::string> out;
    for (const AppWeek& a : apps) out.push_back(a.name);
    return out;
  };
  // a24 down to a10, which is descending memory. The a's appear in this order in both cases.
  std::vector<std::string> a_desc;
  for (int i = 14; i >= 0; --i) a_desc.push_back("a" + std::to_string(10 + i));

  struct Case {
    const char* what;
    std::vector<App> apps;
    std::vector<std::string> listed;
  } cases[2];
  // 16th by memory, 3rd by CPU: listed (the a's tie on CPU, so they follow
  // in memory order).
  cases[0] = {"16th by memory, 3rd by CPU", fifteen(1), {}};
  cases[0].apps.push_back({"c0", 1, 90});
  cases[0].apps.push_back({"c1", 1, 80});
  cases[0].apps.push_back({"x", 50, 70});
  cases[0].listed = {"c0", "c1", "x"};
  cases[0].listed.insert(cases[0].listed.end(), a_desc.begin(), a_desc.end());
  // 16th in both rankings: not listed.
  cases[1] = {"16th in both", fifteen(-1), a_desc};
  cases[1].apps.push_back({"y", 50, 50});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, AppDay> apps;
    // Each app gets one minute on one day, so its weekly figures are just the given cpu and mem.
    for (const App& a : c.apps) apps[a.name] = AppDay{.mins = 1, .cpu = a.cpu, .mem = a.mem, .memMax = 1, .first = 0};
    // The day 3-11 falls inside the week that contains Wednesday 3-12.
    const WeeklyReport r = build_weekly_report({day("2025-03-11", 1, 1, 1, apps)}, local_ms(2025, 3, 12, 15, 0), 0);
    EXPECT_EQ(names(r.apps), c.listed);
  }
}

// Per-app figures add up across days: mins 2+1 = 3, cpu 10+5 = 15 and mem 2e9+1e9 = 3e9. memMax
// keeps the larger value, 1.5e9. first comes out as 1, taken from the first day. Unlike the day
// rows, the app figures are not divided by minutes.
TEST(WeeklyReportBuild, AppsAddUpOverTheWeekAndJsonKeepsKeyOrder) {
  TzGuard tz("UTC");
  std::vector<Day> days = {
      day("2025-03-10", 2, 20, 100, {{"Code", AppDay{2, 10, 2e9, 1500000000, 1}}}),
      day("2025-03-11", 1, 30, 60, {{"Code", AppDay{1, 5, 1e9, 1000000000, 0}}}),
  };
  const WeeklyReport r = build_weekly_report(days, local_ms(2025, 3, 11, 15, 0), 0);
  ASSERT_EQ(r.apps.size(), 1u);
  EXPECT_EQ(r.apps[0].mins, 3u);
  EXPECT_EQ(r.apps[0].memMax, 1500000000u);
  EXPECT_EQ(r.apps[0].first, 1u);
  // Whole doubles are written with ".0" and counters as plain integers. "auto" appears only in
  // total and prev, not in the day rows. The week totals are (20+30)/3 = 16.666… for cpu and
  // (100+60)/3 = 53.333… for mem.
  const std::string json = write_weekly_report(r);
  // The counters of a row with no stored day, shared by the five empty dates and by prev.
  const std::string zero = R"("mins":0,"cpu":0.0,"mem":0.0,"stalls":0,"tight":0,"killed":0,"freed":0,"cleaned":0)";
  EXPECT_EQ(
      json,
      std::string(R"({"back":0,"from":"2025-03-10","to":"2025-03-16","days":[)") +
          R"({"day":"2025-03-10","mins":2,"cpu":10.0,"mem":50.0,"stalls":0,"tight":0,"killed":0,"freed":0,"cleaned":0},)" +
          R"({"day":"2025-03-11","mins":1,"cpu":30.0,"mem":60.0,"stalls":0,"tight":0,"killed":0,"freed":0,"cleaned":0},)" +
          R"({"day":"2025-03-12",)" + zero + "}," + R"({"day":"2025-03-13",)" + zero + "}," +
          R"({"day":"2025-03-14",)" + zero + "}," + R"({"day":"2025-03-15",)" + zero + "}," +
          R"({"day":"2025-03-16",)" + zero + "}]," +
          R"("total":{"mins":3,"cpu":16.666666666666668,"mem":53.333333333333336,"stalls":0,"tight":0,"killed":0,"freed":0,"cleaned":0,"auto":0},)" +
          R"("prev":{)" + zero + R"(,"auto":0},)" +
          R"("apps":[{"name":"Code","mins":3,"cpu":15.0,"mem":3000000000.0,"memMax":1500000000,"first":1}],)" +
          R"("older":false})");
}

TEST(FmtGb, Sizes) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {104857600, "100 MB"},  // 0.098 GiB
      {10 * kGiB, "10 GB"},      {3 * kGiB / 2, "1.5 GB"},        {0, "0 MB"},
      {kGiB / 10 + 1, "0.1 GB"}, {25 * kGiB + kGiB / 2, "26 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_gb(c.bytes), c.text) << c.bytes;
}

// Each case works on weekly.json in its own fresh directory.
class WeeklyDecision : public ::testing::Test {
 protected:
  test::FreshDir dir{"decision"};
  void SetUp() override { data.path = dir / "weekly.json"; }
  // Last week (3-03 .. 3-09) with `mins` minutes, this week starting 3-10.
  void last_week(uint32_t mins, uint32_t stalls = 12) {
    Day a = day("2025-03-04", mins - mins / 2, 10, 10,
                {{"Big", AppDay{1, 1, 9e9, 1, 0}}, {"Small", AppDay{1, 1, 1, 1, 0}}});
    Day b = day("2025-03-08", mins / 2, 10, 10);
    a.stalls = stalls;
    data.days = {a, b};
  }
  // Members are built in declaration order, so the zone is set before data exists and is restored
  // after data is destroyed.
  TzGuard tz{"Europe/Berlin"};
  FileData data;
};

// From Monday 09:00 on, the first call of the week decides. It records this Monday's key in
// notified and saves. A notification follows only if last week had at least 120 minutes: 119
// minutes marks the week with no notice. Before 09:00, or once the week is already marked, nothing
// changes and nothing is written.
TEST_F(WeeklyDecision, WhenItDecides) {
  struct Case {
    const char* what;
    uint64_t t;
    uint32_t lastWeekMins;
    const char* notifiedBefore;
    bool notice;
    const char* notifiedAfter;
  } cases[] = {
      {"Tuesday before 09:00: nothing", local_ms(2025, 3, 11, 8, 59, 59), 500, "", false, ""},
      {"Tuesday 10:30", local_ms(2025, 3, 11, 10, 30), 500, "", true, "2025-03-10"},
      {"Monday 09:00 sharp", local_ms(2025, 3, 10, 9, 0), 120, "2025-03-03", true, "2025-03-10"},
      {"already decided this week", local_ms(2025, 3, 12, 10, 0), 500, "2025-03-10", false, "2025-03-10"},
      {"119 minutes: no notification but the week is marked", local_ms(2025, 3, 11, 10, 30), 119, "", false,
       "2025-03-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file makes the existence check reflect only this case's save.
    fs::remove(*data.path);
    last_week(c.lastWeekMins);
    data.notified = c.notifiedBefore;
    // A nonzero counter shows whether a save happened, because the expectation below checks that a
    // save resets it to 0.
    data.writeCounter = 3;
    const auto n = decide_weekly(data, c.t);
    EXPECT_EQ(n.has_value(), c.notice);
    EXPECT_EQ(data.notified, c.notifiedAfter);
    // A decision is seen as notified changing from its earlier value.
    const bool decided = std::string(c.notifiedBefore) != c.notifiedAfter;
    EXPECT_EQ(fs::exists(*data.path), decided);
    if (decided) {
      EXPECT_EQ(load_weekly(*data.path).notified, c.notifiedAfter);
    }
    EXPECT_EQ(data.writeCounter, decided ? 0u : 3u);
  }
}

// The body lists, in this order, kills with freed memory, cleaned bytes, the stall minutes (or a
// no-stall phrase), and then the top memory app if any apps exist. userInfo points at the report
// for one week back.
TEST_F(WeeklyDecision, NotificationText) {
  struct Case {
    const char* what;
    uint32_t stalls, killed;
    uint64_t freed, cleaned;
    bool apps;
    const char* body;
  } cases[] = {
      {"stalls and the top app", 12, 0, 0, 0, true, "卡过 12 分钟，最占内存的是 Big"},
      {"no stalls, no apps", 0, 0, 0, 0, false, "一次没卡"},
      {"kills and clean-up", 0, 3, 3 * kGiB / 2, 104857600, true,
       "关掉 3 个进程、腾出 1.5 GB，清了 100 MB，一次没卡，最占内存的是 Big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    last_week(200, c.stalls);
    // Putting these counts on the second day checks that the notice sums the whole week, not just
    // one day.
    data.days[1].killed = c.killed;
    data.days[1].freed = c.freed;
    data.days[1].cleaned = c.cleaned;
    if (!c.apps) data.days[0].apps.clear();
    // Clearing notified lets every case decide again at the same Tuesday 10:30.
    data.notified.clear();
    const auto n = decide_weekly(data, local_ms(2025, 3, 11, 10, 30));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "上周报告");
    EXPECT_EQ(n->body, c.body);
    EXPECT_EQ(n->userInfo, R"({"view":"report","week":1})");
  }
}

// A and B have equal memory. The app ranking puts A first by CPU, and the notice names the last
// app holding the highest memory, which is B.
TEST_F(WeeklyDecision, TopAppIsTheLastOfEqualOnes) {
  last_week(200);
  data.days[0].apps = {{"A", AppDay{1, 5, 100, 1, 0}}, {"B", AppDay{1, 1, 100, 1, 0}}};
  // Listed by CPU: A, then B; equal memory: B, the later one, is named.
  const auto n = decide_weekly(data, local_ms(2025, 3, 11, 10, 30));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->body, "卡过 12 分钟，最占内存的是 B");
}

}  // namespace
}  // namespace vm
