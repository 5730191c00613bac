/*
 * Tests the persisted per-day statistics behind the weekly report. day_key turns milliseconds into
 * a local "YYYY-MM-DD" key. get_day_entry returns the record for a key, opening one if needed, in
 * a list that stays sorted by key and capped at 70 days. It trims earlier days' app maps once a
 * later day opens. write_weekly_json and read_weekly_json form a strict round trip, while
 * load_weekly and save_weekly tie that data to a file path and reset writeCounter. The record_*
 * helpers add cleaned bytes, kills and automatic alerts to the current day and save straight away.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/state/weekly_data.h"
#include "support/temp_dir.h"
#include "tz.h"

namespace vm {
namespace {

using namespace testing_weekly;
namespace fs = std::filesystem;
constexpr uint64_t kGiB = 1ull << 30;

// Each call hands out a path in a fresh temporary location, so a test starts without the file.
std::string temp_file(const std::string& name) { return test::fresh_path(name); }

// 1741131000000 is 23:30 UTC on 3-04. That is already 00:30 on 3-05 in Berlin (UTC+1), but 18:30
// on 3-04 in New York (UTC-5).
TEST(DayKey, LocalDateWithTwoDigitMonthAndDay) {
  struct Case {
    const char* tz;
    uint64_t ms;
    const char* key;
  } cases[] = {
      {"UTC", 0, "1970-01-01"},
      {"UTC", 1741305600000, "2025-03-07"},            // 2025-03-07 00:00 UTC
      {"UTC", 1741305600000 - 1, "2025-03-06"},        // one ms before
      {"Europe/Berlin", 1741131000000, "2025-03-05"},  // 2025-03-04 23:30 UTC
      {"America/New_York", 1741131000000, "2025-03-04"},
  };
  for (const Case& c : cases) {
    TzGuard tz(c.tz);
    EXPECT_EQ(day_key(c.ms), c.key) << c.tz << " " << c.ms;
  }
}

// Lookup goes by key, so the 3-05 record opened first is reused after 3-06 exists: 1438 + 1 =
// 1439.
TEST(GetDayEntry, OneRecordPerDateAcrossMidnight) {
  // Yesterday's minutes were being counted; a kill lands just after
  // midnight (today's day opens), then the sampler closes 23:59.
  FileData data;
  get_day_entry(data, "2025-03-05").mins = 1438;
  get_day_entry(data, "2025-03-06").killed += 1;
  Day& late = get_day_entry(data, "2025-03-05");
  late.mins += 1;
  ASSERT_EQ(data.days.size(), 2u);
  EXPECT_EQ(data.days[0].day, "2025-03-05");
  EXPECT_EQ(data.days[0].mins, 1439u);
  EXPECT_EQ(data.days[1].day, "2025-03-06");
  EXPECT_EQ(data.days[1].killed, 1u);
  // Today still appends nothing new.
  get_day_entry(data, "2025-03-06");
  EXPECT_EQ(data.days.size(), 2u);
}

// A record opened for an earlier key is inserted before later ones rather than appended, which
// keeps the list ascending.
TEST(GetDayEntry, AnEarlierDateOpenedAfterTodayStandsBeforeIt) {
  // Started at 23:59: a kill opens today's record before yesterday's only
  // minute closes.
  FileData data;
  get_day_entry(data, "2025-03-06").killed += 1;
  get_day_entry(data, "2025-03-05").mins += 1;
  ASSERT_EQ(data.days.size(), 2u);
  EXPECT_EQ(data.days[0].day, "2025-03-05");
  EXPECT_EQ(data.days[0].mins, 1u);
  EXPECT_EQ(data.days[1].day, "2025-03-06");
  EXPECT_EQ(data.days[1].killed, 1u);
}

// Keys compare as strings, and day100..day170 sort in creation order. The 71st record therefore
// pushes out day100, leaving day101..day170.
TEST(GetDayEntry, The71stDayDropsTheOldest) {
  FileData data;
  for (int i = 0; i < 71; ++i) get_day_entry(data, "day" + std::to_string(100 + i)).mins = i;
  ASSERT_EQ(data.days.size(), 70u);
  EXPECT_EQ(data.days.front().day, "day101");
  EXPECT_EQ(data.days.back().day, "day170");
  EXPECT_EQ(data.days.back().mins, 70u);
}

// A day keeps every app until a later day opens. It is then cut to the union of its top 25 by
// memory and top 25 by CPU. Here mem = i, so memory keeps a05..a29. cpu = (i+3)%30 gives a02 a
// value of 5 and a26 a value of 29, so CPU keeps a02..a26. The union is a02..a29, 28 apps.
TEST(GetDayEntry, ABusyDayKeepsItsTopAppsWhenTheNextDayBegins) {
  FileData data;
  Day& d = get_day_entry(data, "2025-03-05");
  for (int i = 0; i < 30; ++i) {
    // "a29" plus its terminator fits easily in eight bytes.
    char name[8];
    std::snprintf(name, sizeof name, "a%02d", i);
    d.apps[name] = AppDay{.mins = 1, .cpu = static_cast<double>((i + 3) % 30), .mem = static_cast<double>(i)};
  }
  get_day_entry(data, "2025-03-05");  // same day: nothing trimmed
  EXPECT_EQ(data.days[0].apps.size(), 30u);
  get_day_entry(data, "2025-03-06");
  // Top 25 by memory: a05..a29; top 25 by CPU: a02..a26. Union: a02..a29.
  const auto& apps = data.days[0].apps;
  EXPECT_EQ(apps.size(), 28u);
  EXPECT_EQ(apps.count("a00"), 0u);
  EXPECT_EQ(apps.count("a01"), 0u);
  EXPECT_EQ(apps.count("a02"), 1u);
  EXPECT_EQ(apps.count("a29"), 1u);
}

// A clock that once ran ahead left a day dated in the future at the end:
// every later day lands before it, and the limits must still hold.
TEST(GetDayEntry, AFutureDatedDayStopsNeitherLimit) {
  // The 2099 record stays last, and each real day is inserted before it. i = 99 gives month 1 +
  // 99/28 = 4 and day 1 + 99%28 = 16, so the newest real day is 2025-04-16. The cap keeps 69 real
  // days plus the 2099 day.
  FileData data;
  get_day_entry(data, "2099-01-01");
  char key[16];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(key, sizeof key, "2025-%02d-%02d", 1 + i / 28, 1 + i % 28);
    Day& d = get_day_entry(data, key);
    for (int a = 0; a < 40; ++a) d.apps["app" + std::to_string(a)] = AppDay{.mins = 1, .cpu = 1.0 * a, .mem = 1.0 * a};
  }
  ASSERT_EQ(data.days.size(), 70u);
  EXPECT_EQ(data.days.back().day, "2099-01-01");
  EXPECT_EQ(data.days[68].day, "2025-04-16");  // the newest real day
  for (size_t i = 0; i < 68; ++i) EXPECT_LE(data.days[i].apps.size(), 25u) << data.days[i].day;
  // Every earlier real day was trimmed to at most 25 apps, even though a later-dated record was
  // already present.
  EXPECT_EQ(data.days[68].apps.size(), 40u);  // the open day keeps all until the next begins
  for (size_t i = 1; i < data.days.size(); ++i) EXPECT_LT(data.days[i - 1].day, data.days[i].day);
}

// Day fields follow a fixed order, and autoCount is written as "auto". Apps come out by name, Code
// before Zed, because the map keeps its keys sorted. Doubles carry ".0" and counters do not.
TEST(WeeklyJson, WritesKeysInOrder) {
  FileData data;
  Day& d = get_day_entry(data, "2025-03-07");
  d.mins = 2;
  d.cpu = 30.5;
  d.mem = 100;
  d.freed = 5;
  d.autoCount = 1;
  d.apps["Zed"] = AppDay{1, 2, 3, 4, 1};
  d.apps["Code"] = AppDay{1, 0.5, 1e9, 1000000000, 0};
  data.notified = "2025-03-03";
  const std::string text = write_weekly_json(data);
  EXPECT_EQ(text, R"({"days":[{"day":"2025-03-07","mins":2,"cpu":30.5,"mem":100.0,"stalls":0,"tight":0,"killed":0,)"
                  R"("freed":5,"cleaned":0,"auto":1,"apps":{"Code":{"mins":1,"cpu":0.5,"mem":1000000000.0,)"
                  R"("memMax":1000000000,"first":0},"Zed":{"mins":1,"cpu":2.0,"mem":3.0,"memMax":4,"first":1}}}],)"
                  R"("notified":"2025-03-03"})");
  // Reading the text back and writing it again must reproduce it byte for byte.
  const FileData back = read_weekly_json(text);
  EXPECT_EQ(write_weekly_json(back), text);
}

// Unknown keys are skipped and missing keys keep their defaults. A value of the wrong type, a
// repeated key at any level, non-space text after the object, or unparseable input empties
// everything: no days and an empty notified. Trailing white space is accepted.
TEST(WeeklyJson, Reading) {
  struct Case {
    const char* what;
    const char* text;
    size_t days;  // days read; 0 with an unreadable text
    const char* notified;
  } cases[] = {
      {"a day without \"auto\"", R"({"days":[{"day":"d","mins":3}],"notified":"n"})", 1, "n"},
      {"unknown keys skipped", R"({"days":[{"day":"d","x":[1,{}]}],"notified":"n","v":2})", 1, "n"},
      {"missing days and notified", R"({})", 0, ""},
      {"\"mins\" as text", R"({"days":[{"day":"d","mins":"3"}],"notified":"n"})", 0, ""},
      {"a repeated key in a day", R"({"days":[{"day":"d","mins":1,"mins":2}],"notified":"n"})", 0, ""},
      {"a repeated key in an app", R"({"days":[{"day":"d","apps":{"A":{"mins":1,"mins":1}}}],"notified":"n"})", 0, ""},
      {"a repeated top key", R"({"days":[],"notified":"a","notified":"b"})", 0, ""},
      {"text after the object", R"({"days":[],"notified":"n"} x)", 0, ""},
      {"not JSON", "{", 0, ""},
      {"trailing white space is fine", "{\"days\":[{}],\"notified\":\"n\"}\n ", 1, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileData d = read_weekly_json(c.text);
    EXPECT_EQ(d.days.size(), c.days);
    EXPECT_EQ(d.notified, c.notified);
    // Reading text never sets a file path. Only load_weekly does.
    EXPECT_FALSE(d.path);
    if (!d.days.empty()) {
      // A day without "auto" keeps an autoCount of 0.
      EXPECT_EQ(d.days[0].autoCount, 0u);
    }
  }
}

// Loading a missing file still gives data bound to that path. Saving writes the file, resets
// writeCounter and leaves no ".tmp" file behind.
TEST(WeeklyFile, SaveAndLoad) {
  const std::string path = temp_file("weekly.json");
  FileData missing = load_weekly(path);
  EXPECT_TRUE(missing.days.empty());
  EXPECT_EQ(missing.path, path);

  FileData data = missing;
  data.writeCounter = 7;
  get_day_entry(data, "2025-03-07").mins = 5;
  save_weekly(data);
  EXPECT_EQ(data.writeCounter, 0u);
  FileData back = load_weekly(path);
  ASSERT_EQ(back.days.size(), 1u);
  EXPECT_EQ(back.days[0].mins, 5u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // With no path set there is nothing to write, yet the counter is still reset.
  FileData noPath;
  noPath.writeCounter = 3;
  save_weekly(noPath);
  EXPECT_EQ(noPath.writeCounter, 0u);
}

// writeCounter starts at 4 so each test can tell whether a save ran. The time is five seconds into
// 2025-03-07 UTC.
class WeeklyRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    data.path = temp_file("records.json");
    data.writeCounter = 4;
  }
  TzGuard tz{"UTC"};
  const uint64_t now = local_ms(2025, 3, 7, 0, 0, 5);
  FileData data;
};

// Zero bytes neither opens a record nor saves. Two calls of 4096 add up to 8192 on one record, and
// that total reaches the file.
TEST_F(WeeklyRecords, CleanedZeroDoesNothing) {
  record_cleaned_at(data, 0, now);
  EXPECT_TRUE(data.days.empty());
  EXPECT_EQ(data.writeCounter, 4u);
  EXPECT_FALSE(fs::exists(*data.path));
  record_cleaned_at(data, 4096, now);
  record_cleaned_at(data, 4096, now);
  ASSERT_EQ(data.days.size(), 1u);
  EXPECT_EQ(data.days[0].day, "2025-03-07");
  EXPECT_EQ(data.days[0].cleaned, 8192u);
  EXPECT_EQ(load_weekly(*data.path).days.at(0).cleaned, 8192u);
}

TEST_F(WeeklyRecords, Kills) {
  Snapshot snap;
  // These three pids and memory sizes make up the snapshot that the kills below look up for freed
  // memory.
  for (auto [pid, mem] : {std::pair<uint32_t, uint64_t>{10, kGiB}, {11, kGiB / 2}, {12, 999}}) {
    Proc p;
    p.pid = pid;
    p.mem = mem;
    snap.procs.push_back(p);
  }
  const std::vector<ProcResult> results = {{10, "a", true, false, ""},
                                           {10, "a", true, false, ""},
                                           {11, "b", true, false, ""},
                                           {12, "c", false, true, "没有权限（系统或别的用户的进程）"},
                                           {13, "gone", true, false, ""}};
  // Collects the pids of results whose first flag is set, without repeats. Pid 12, flagged false
  // with an error text, is left out.
  const std::set<uint32_t> pids = ended_pids(results);
  EXPECT_EQ(pids, (std::set<uint32_t>{10, 11, 13}));

  // An empty pid set records nothing and writes nothing.
  record_kills_weekly(data, {}, &snap, now);
  EXPECT_TRUE(data.days.empty());
  EXPECT_FALSE(fs::exists(*data.path));

  // Three processes count as kills. Freed memory adds up the sizes that the snapshot shows: 1 GiB
  // for pid 10 plus 0.5 GiB for pid 11.
  record_kills_weekly(data, pids, &snap, now);
  ASSERT_EQ(data.days.size(), 1u);
  EXPECT_EQ(data.days[0].killed, 3u);
  EXPECT_EQ(data.days[0].freed, kGiB + kGiB / 2);  // 13 is not in the sample
  EXPECT_EQ(data.writeCounter, 0u);
  EXPECT_EQ(load_weekly(*data.path).days.at(0).killed, 3u);

  // Without a snapshot the kill still counts, but no memory is added.
  record_kills_weekly(data, {14}, nullptr, now);  // before the first sample
  EXPECT_EQ(data.days[0].killed, 4u);
  EXPECT_EQ(data.days[0].freed, kGiB + kGiB / 2);
}

// A stubborn process (asked politely, then forced) counts once; its pid
// counts again only for another process.
TEST_F(WeeklyRecords, AProcessCountsOnceHoweverManySignals) {
  // Each sampled process is described by a pid and a start time, and each holds 1 GiB.
  auto sample = [](uint64_t ts, std::vector<std::pair<uint32_t, uint64_t>> procs) {
    Snapshot s;
    s.ts = ts;
    for (auto [pid, start] : procs) {
      Proc p;
      p.pid = pid;
      p.start = start;
      p.mem = kGiB;
      s.procs.push_back(p);
    }
    return s;
  };
  struct Step {
    const char* what;
    std::optional<Snapshot> latest;
    uint32_t pid;
    uint64_t atMs;
    uint32_t killed;  // the day's count after the step
  };
  // A process is identified by its pid together with the sample's start time. A repeated kill is
  // counted again only when the latest sample shows the pid with another start time (step 4) or no
  // longer lists it (step 7). A kill counted with no sample (step 5) is not recounted when a later
  // sample shows the pid.
  const Step steps[] = {
      {"asked politely", sample(now - 1000, {{10, 500}}), 10, now, 1},
      {"forced before the next sample", sample(now - 1000, {{10, 500}}), 10, now + 10, 1},
      {"forced again, still sampled", sample(now + 2000, {{10, 500}}), 10, now + 3000, 1},
      {"its pid reused by a new process", sample(now + 4000, {{10, 900}}), 10, now + 5000, 2},
      {"not sampled yet", std::nullopt, 11, now + 6000, 3},
      {"sampled later, the same process", sample(now + 7000, {{10, 900}, {11, 700}}), 11, now + 8000, 3},
      {"gone from a later sample, the pid counts again", sample(now + 9000, {}), 11, now + 10000, 4},
  };
  for (const Step& s : steps) {
    record_kills_weekly(data, {s.pid}, s.latest ? &*s.latest : nullptr, s.atMs);
    ASSERT_EQ(data.days.size(), 1u) << s.what;
    EXPECT_EQ(data.days[0].killed, s.killed) << s.what;
  }
  // Only steps 1 and 4 were counted while their process appeared in a sample, giving 2 × 1 GiB.
  EXPECT_EQ(data.days[0].freed, 2 * kGiB);  // the two counted while sampled
}

// A count of 0 opens nothing. A count of 2 is added to the day and saved.
TEST_F(WeeklyRecords, AutoRuleAlerts) {
  record_auto_at(data, 0, now);
  EXPECT_TRUE(data.days.empty());
  record_auto_at(data, 2, now);
  ASSERT_EQ(data.days.size(), 1u);
  EXPECT_EQ(data.days[0].autoCount, 2u);
  EXPECT_EQ(load_weekly(*data.path).days.at(0).autoCount, 2u);
}

}  // namespace
}  // namespace vm
