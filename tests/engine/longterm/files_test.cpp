#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/longterm/history_store.h"
#include "helpers.h"

namespace vm {
namespace {

using namespace testing_history;
namespace fs = std::filesystem;

constexpr uint64_t kMin = 60'000;
constexpr uint64_t kNow = 1741176000000;  // 2025-03-05 12:00 UTC

// A copy of the fixture folder: unreadable files are moved aside, and the
// source tree must stay as it is.
struct FixtureCopy {
  std::string dir;
  explicit FixtureCopy(const std::string& name) {
    dir = fresh_dir("fixture-" + name);
    fs::create_directories(dir);
    fs::path src = fs::path(VELMORA_FIXTURES) / "history" / name;
    if (fs::exists(src)) fs::copy(src, dir, fs::copy_options::recursive);
  }
  ~FixtureCopy() { fs::remove_all(dir); }
  std::string points() const { return dir + "/history-24h.json"; }
  std::vector<std::string> set_aside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.find(".unreadable-") != std::string::npos) out.push_back(n.substr(0, n.find(".unreadable-")));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(LoadHistory, WithoutPathIsTheEmptyStore) {
  HistoryStore s = load_history(std::nullopt, kNow);
  EXPECT_TRUE(s.points.empty());
  EXPECT_TRUE(s.minutes.empty());
  EXPECT_FALSE(s.pointsPath);
  EXPECT_FALSE(s.minutesPath);
  EXPECT_FALSE(s.weekly.path);
  EXPECT_EQ(s.current.minute, 0u);
}

TEST(LoadHistory, Fixtures) {
  struct Case {
    const char* dir;
    std::vector<uint64_t> points;   // restored point times
    std::vector<uint64_t> minutes;  // restored minute times
    size_t weeklyDays;
    std::vector<std::string> setAside;  // unreadable files kept aside
  } cases[] = {
      // The 25-hour-old records go, the one exactly 24 h old stays.
      {"restore", {1741089600000, 1741175940000}, {1741175940000}, 1, {}},
      // One point without "swap": no points at all; the minutes are unaffected.
      {"missing-swap", {}, {1741175940000}, 0, {"history-24h.json"}},
      {"top-only", {}, {1741175940000}, 0, {}},
      // Text after the array makes the file unreadable; so does a "mins" text.
      {"bad-tail", {}, {}, 0, {"history-24h.json", "weekly.json"}},
      {"does-not-exist", {}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    FixtureCopy f(c.dir);
    ::testing::internal::CaptureStderr();
    HistoryStore s = load_history(f.points(), kNow);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<uint64_t> pts, mins;
    for (const Point& p : s.points) pts.push_back(p.ts);
    for (const Minute& m : s.minutes) mins.push_back(m.ts);
    EXPECT_EQ(pts, c.points);
    EXPECT_EQ(mins, c.minutes);
    EXPECT_EQ(s.weekly.days.size(), c.weeklyDays);
    EXPECT_EQ(s.pointsPath, f.points());
    EXPECT_EQ(s.minutesPath, sibling_path(f.points(), "history-top.json"));
    EXPECT_EQ(s.weekly.path, sibling_path(f.points(), "weekly.json"));
    EXPECT_TRUE(s.trends.empty());
    EXPECT_EQ(s.filesCounter, 0u);
    EXPECT_EQ(f.set_aside(), c.setAside);
    EXPECT_EQ(err.empty(), c.setAside.empty()) << err;
  }
}

TEST(LoadHistory, RestoresRecordsWhole) {
  FixtureCopy f("restore");
  HistoryStore s = load_history(f.points(), kNow);
  ASSERT_EQ(s.minutes.size(), 1u);
  const Minute& m = s.minutes[0];
  EXPECT_EQ(m.pressure, 4u);
  ASSERT_EQ(m.top.size(), 1u);
  EXPECT_EQ(m.top[0].name, "node");
  EXPECT_EQ(m.top[0].app, "Code");
  EXPECT_EQ(m.marks, (std::vector<std::string>{"内存压力严重", "CPU 满载 95%"}));
  ASSERT_EQ(s.weekly.days.size(), 1u);
  EXPECT_EQ(s.weekly.days[0].autoCount, 0u);  // missing "auto" reads as 0
  EXPECT_EQ(s.weekly.days[0].apps.at("Code").first, 3u);
  EXPECT_EQ(s.weekly.notified, "2025-03-03");
}

TEST(LoadHistory, NullFloatComesBackAsNaN) {
  FixtureCopy f("null-float");
  HistoryStore s = load_history(f.points(), kNow);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_TRUE(std::isnan(s.points[0].cpu));
}

// One bad record among 600 emptied the history, and the next closed minute
// wrote 86 bytes over 46 KB: the file is kept aside before any write.
TEST(LoadHistory, AnUnreadableFileSurvivesTheNextWrite) {
  FixtureCopy f("none");
  std::string text = "[";
  for (int i = 0; i < 600; ++i) {
    if (i) text += ",";
    text += R"({"ts":)" + std::to_string(kNow - (600 - i) * kMin) +
            R"(,"cpu":1.0,"mem":2.0,"gpu":0.0,"compressed":0,"swap":)" +
            (i == 300 ? std::string("NaN") : std::string("0")) + "}";
  }
  text += "]";
  { std::ofstream(f.points()) << text; }
  ::testing::internal::CaptureStderr();
  HistoryStore s = load_history(f.points(), kNow);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.points.empty());
  tick(s, {.ts = kNow + 1'000});
  tick(s, {.ts = kNow + kMin + 1'000});  // closes a minute: history-24h.json is written
  ASSERT_EQ(f.set_aside(), std::vector<std::string>{"history-24h.json"});
  for (const auto& e : fs::directory_iterator(f.dir)) {
    if (e.path().filename().string().rfind("history-24h.json.unreadable-", 0) == 0) {
      std::ifstream in(e.path());
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, text);
    }
  }
}

TEST(LoadHistory, ReadsAtMostOneDayOfRecordsAndRefusesAFileFarLarger) {
  FixtureCopy f("none");
  std::string text = "[";
  for (int i = 0; i < 1500; ++i) {
    if (i) text += ",";
    text += R"({"ts":)" + std::to_string(kNow - (1500 - i) * 1000) +
            R"(,"cpu":1.0,"mem":2.0,"gpu":0.0,"compressed":0,"swap":0})";
  }
  text += "]";
  { std::ofstream(f.points()) << text; }
  HistoryStore s = load_history(f.points(), kNow);
  ASSERT_EQ(s.points.size(), 1440u);
  EXPECT_EQ(s.points.back().ts, kNow - 1000);  // the newest kept

  std::string huge(5u << 20, ' ');
  huge.front() = '[';
  huge.back() = ']';
  { std::ofstream(f.points(), std::ios::trunc) << huge; }
  ::testing::internal::CaptureStderr();
  s = load_history(f.points(), kNow);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.points.empty());
  EXPECT_EQ(f.set_aside(), std::vector<std::string>{"history-24h.json"});
}

class HistoryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder does not exist yet: the history-24h.json write creates it.
    store = load_history(dir + "/data/history-24h.json", kNow);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string points() const { return dir + "/data/history-24h.json"; }
  std::string top() const { return dir + "/data/history-top.json"; }
  std::string weekly() const { return dir + "/data/weekly.json"; }
  void minute(uint64_t i, float cpu = 10) { tick(store, {.ts = t0 + i * kMin + 1'000, .cpu = cpu}); }

  TzGuard tz{"UTC"};
  const uint64_t t0 = kNow;
  std::string dir;
  HistoryStore store;
};

TEST_F(HistoryFiles, Cadences) {
  minute(0);
  EXPECT_FALSE(fs::exists(points()));
  minute(1);  // first close: points written, folder made; the top file waits
  EXPECT_EQ(read_file(points()), R"([{"ts":1741176060000,"cpu":10.0,"mem":50.0,"gpu":1.0,"compressed":7,"swap":0}])");
  EXPECT_FALSE(fs::exists(top()));
  EXPECT_FALSE(fs::exists(points() + ".tmp"));
  for (uint64_t i = 2; i <= 4; ++i) minute(i);
  EXPECT_FALSE(fs::exists(top()));
  minute(5);  // fifth close
  ASSERT_TRUE(fs::exists(top()));
  EXPECT_EQ(read_file(top()).substr(0, 2), "[{");
  EXPECT_EQ(store.filesCounter, 0u);

  minute(6, 95);
  minute(7);  // a marked minute writes the top file at once
  EXPECT_EQ(store.filesCounter, 0u);
  HistoryStore back = load_history(points(), t0 + 8 * kMin);
  EXPECT_EQ(back.points.size(), 7u);
  ASSERT_EQ(back.minutes.size(), 7u);
  EXPECT_EQ(back.minutes.back().marks, (std::vector<std::string>{"CPU 满载 95%"}));

  EXPECT_FALSE(fs::exists(weekly()));
  for (uint64_t i = 8; i <= 11; ++i) minute(i);  // the tenth close writes weekly.json
  HistoryStore again = load_history(points(), t0 + 12 * kMin);
  ASSERT_EQ(again.weekly.days.size(), 1u);
  EXPECT_EQ(again.weekly.days[0].mins, 10u);
  EXPECT_EQ(again.weekly.days[0].stalls, 1u);
}

// A sample whose figures are no numbers (a counter that went backwards, a
// zero divisor) still gives files that read back whole after a restart:
// such a figure counts as 0 and is never written as null.
TEST_F(HistoryFiles, NonFiniteFiguresStillGiveFilesThatReadBack) {
  const float nan = std::nanf(""), inf = INFINITY;
  for (uint64_t i = 0; i <= 10; ++i) {
    std::vector<Proc> procs = {proc(10, "odd", "Odd", i % 2 ? nan : inf, 1 << 30),
                               proc(11, "plain", "Plain", 5, 40 << 20)};
    tick(store, {.ts = t0 + i * kMin + 1'000, .cpu = i % 3 ? nan : 10, .mem = i % 2 ? -inf : 50, .procs = procs});
  }
  for (const std::string& file : {points(), top(), weekly()}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(read_file(file).find("null"), std::string::npos) << file;
  }
  ::testing::internal::CaptureStderr();
  HistoryStore back = load_history(points(), t0 + 11 * kMin);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing set aside
  EXPECT_EQ(back.points.size(), 10u);
  EXPECT_EQ(back.minutes.size(), 10u);
  ASSERT_EQ(back.weekly.days.size(), 1u);
  EXPECT_EQ(back.weekly.days[0].mins, 10u);
  EXPECT_TRUE(std::isfinite(back.weekly.days[0].cpu));
  for (const Point& p : back.points) EXPECT_TRUE(std::isfinite(p.cpu) && std::isfinite(p.mem)) << p.ts;
  for (const auto& [name, app] : back.weekly.days[0].apps) EXPECT_TRUE(std::isfinite(app.cpu)) << name;
}

TEST_F(HistoryFiles, TopFileWithoutFolderIsLostButPointsCreateIt) {
  minute(0, 95);
  minute(1);  // marked: the top file is due, but its folder is missing
  EXPECT_FALSE(fs::exists(top()));
  EXPECT_TRUE(fs::exists(points()));
}

TEST(HistoryFilesNoPath, CounterRunsButNothingIsWritten) {
  TzGuard tz{"UTC"};
  HistoryStore s = load_history(std::nullopt, kNow);
  for (uint64_t i = 0; i <= 6; ++i) tick(s, {.ts = kNow + i * kMin + 1'000});
  EXPECT_EQ(s.filesCounter, 1u);
  EXPECT_EQ(s.minutes.size(), 6u);
}

TEST(WriteFileAtomic, ReplacesThroughTheTemporarySibling) {
  const std::string dir = fresh_dir("atomic");
  const std::string path = dir + "/x.json";
  EXPECT_FALSE(write_file_atomic(path, "[]", false));  // no folder, none made
  EXPECT_TRUE(write_file_atomic(path, "[]", true));
  EXPECT_TRUE(write_file_atomic(path, "[1]", false));
  EXPECT_EQ(read_file(path), "[1]");
  EXPECT_FALSE(fs::exists(dir + "/x.json.tmp"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm
