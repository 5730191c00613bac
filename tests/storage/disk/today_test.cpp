// Today's disk writes across restarts, reboots, new days and bad readings;
// and which paths may be moved to the Trash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/state/app_state.h"
#include "core/util/data_file.h"
#include "storage/disk/disk_commands.h"
#include "storage/disk/disk_today.h"
#include "support/fake_shell.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

constexpr uint64_t kBoot = 1700000000;

TEST(DiskToday, FirstUpdateStartsTheDayAtTheCurrentCounters) {
  DiskToday t;
  ASSERT_TRUE(update_disk_today(t, 5000, 300, kBoot, "id-a", "2026-03-01"));
  EXPECT_EQ(t.day, "2026-03-01");
  EXPECT_EQ(t.boot, kBoot);
  EXPECT_EQ(t.bootId, "id-a");
  EXPECT_EQ(t.baseW, 5000u);
  EXPECT_EQ(t.baseSwap, 300u);
  EXPECT_EQ(today_write(t), 0u);
  update_disk_today(t, 7000, 350, kBoot, "id-a", "2026-03-01");
  EXPECT_EQ(today_write(t), 2000u);
  EXPECT_EQ(today_swap(t), 50u);
}

struct Step {
  uint64_t write, swap, boot;
  const char* bootId;
  const char* day;
  uint64_t todayW, todaySwap;
};

void run_steps(DiskToday t, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& s : steps) {
    update_disk_today(t, s.write, s.swap, s.boot, s.bootId, s.day);
    EXPECT_EQ(today_write(t), s.todayW) << "step " << i;
    EXPECT_EQ(today_swap(t), s.todaySwap) << "step " << i;
    ++i;
  }
}

TEST(DiskToday, Table) {
  DiskToday fresh;
  // Program restarted in the same boot and day: the restored record goes on.
  DiskToday restored;
  restored.day = "d1";
  restored.boot = kBoot;
  restored.bootId = "A";
  restored.baseW = 1000;
  restored.lastW = 4000;
  run_steps(restored, {{4500, 0, kBoot, "A", "d1", 3500, 0}});
  // A reboot during the day carries the earlier boot's writes and counts the whole new counter.
  run_steps(fresh, {{1000, 10, kBoot, "A", "d1", 0, 0},
                    {3000, 30, kBoot, "A", "d1", 2000, 20},
                    {500, 5, kBoot + 9000, "B", "d1", 2500, 25},
                    {800, 5, kBoot + 9000, "B", "d1", 2800, 25}});
  // A new day starts at the current counters, with or without a reboot.
  run_steps(fresh, {{1000, 0, kBoot, "A", "d1", 0, 0},
                    {3000, 0, kBoot, "A", "d1", 2000, 0},
                    {3500, 0, kBoot, "A", "d2", 0, 0},
                    {3600, 0, kBoot + 5, "B", "d3", 0, 0},
                    {3700, 0, kBoot + 5, "B", "d3", 100, 0}});
  // A counter below its base: the carry alone, never negative.
  DiskToday below;
  below.day = "d1";
  below.boot = kBoot;
  below.bootId = "A";
  below.baseW = 9000;
  below.carryW = 77;
  run_steps(below, {{100, 0, kBoot, "A", "d1", 77, 0}});
  // A failed read (boot 0 or write 0) changes nothing, once or twice.
  run_steps(fresh, {{1000, 0, kBoot, "A", "d1", 0, 0},
                    {2000, 0, 0, "A", "d1", 0, 0},
                    {0, 0, kBoot, "A", "d1", 0, 0},
                    {2500, 0, kBoot, "A", "d1", 1500, 0}});
  // The clock stepped: the boot time moves, the boot id does not; no double count.
  run_steps(fresh, {{1000, 0, kBoot, "A", "d1", 0, 0},
                    {2000, 0, kBoot + 3600, "A", "d1", 1000, 0},
                    {2600, 0, kBoot - 60, "A", "d1", 1600, 0}});
  // Without a boot id (unreadable, or an older file) the boot time decides.
  run_steps(
      fresh,
      {{1000, 0, kBoot, "", "d1", 0, 0}, {2000, 0, kBoot, "", "d1", 1000, 0}, {300, 0, kBoot + 50, "", "d1", 1300, 0}});
}

TEST(DiskToday, FileKeepsKeyOrderAndReadsOlderFiles) {
  DiskToday t{"2026-03-01", 1, 2, 3, 4, 5, 6, 7, "x"};
  EXPECT_EQ(
      disk_today_json(t),
      R"({"day":"2026-03-01","boot":1,"baseW":2,"baseSwap":3,"lastW":4,"lastSwap":5,"carryW":6,"carrySwap":7,"bootId":"x"})");
  auto old = read_json_text<DiskToday>(R"({"day":"d","boot":9,"lastW":4,"other":1})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->boot, 9u);
  EXPECT_EQ(old->lastW, 4u);
  EXPECT_EQ(old->bootId, "");
  auto arr = read_json_text<DiskToday>(R"(["d",1,2,3,4,5,6,7])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->carrySwap, 7u);
  EXPECT_FALSE(read_json_text<DiskToday>(R"({"boot":"x"})"));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The tracker over a throw-away data folder, reading `now` on each pass.
struct TrackerEnv {
  test::TempTree dir;
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.root(), dir.path("settings.json")};
  const std::string file = dir.path("disk-today.json");
  DiskReading now{5000, 300, kBoot, "id-a", "2026-03-01"};
  Tracker tracker = disk_today_tracker(app, [this] { return now; });
};

std::vector<std::string> set_aside(const test::TempTree& t) {
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(t.root()))
    if (e.path().filename().string().rfind("disk-today.json.unreadable-", 0) == 0) aside.push_back(e.path());
  return aside;
}

// Restoring at start: a damaged file is kept aside before the tracker's next
// write, and a FIFO in its place does not hold the start.
TEST(DiskToday, RestoreKeepsADamagedFileAndNeverWaitsOnAFifo) {
  TrackerEnv e;
  const std::string& path = e.file;
  EXPECT_EQ(e.tracker.thread, "disk-today");
  DiskToday good{"2026-03-01", 1, 2, 3, 4, 5, 6, 7, "x"};
  e.dir.write("disk-today.json", disk_today_json(good));
  e.tracker.restore();
  EXPECT_EQ(disk_today_copy(e.app).lastW, 4u);
  EXPECT_EQ(read_file(path), disk_today_json(good));  // another day's record is adopted as it is

  const std::string bad = R"({"day":"2026-03-01","boot":1,"boot":2})";
  e.dir.write("disk-today.json", bad);
  testing::internal::CaptureStderr();
  e.tracker.restore();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("disk-today.json"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(disk_today_copy(e.app).lastW, 4u);  // what was there stays
  e.tracker.pass();
  auto written = read_json_text<DiskToday>(read_file(path));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->lastW, e.now.write);
  std::vector<std::string> aside = set_aside(e.dir);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), bad);

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { e.tracker.restore(); });
  bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
  done.wait();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(finished);
}

// A pass writes the file when the counters changed, and only then; a write
// that failed is made on the next pass even with nothing new. Once a good
// file stands, the copies set aside earlier shrink to the newest few.
TEST(DiskToday, PassWritesTheFileWhenTheCountersChanged) {
  TrackerEnv e;
  for (int i = 0; i < kUnreadableKept + 2; ++i) e.dir.write("disk-today.json.unreadable-" + std::to_string(i), "x");
  e.tracker.pass();
  EXPECT_EQ(set_aside(e.dir).size(), size_t(kUnreadableKept));
  EXPECT_EQ(
      read_file(e.file),
      R"({"day":"2026-03-01","boot":1700000000,"baseW":5000,"baseSwap":300,"lastW":5000,"lastSwap":300,"carryW":0,)"
      R"("carrySwap":0,"bootId":"id-a"})");

  // Unchanged counters are not written again: a text put in its place stays.
  e.dir.write("disk-today.json", "kept");
  e.tracker.pass();
  EXPECT_EQ(read_file(e.file), "kept");

  e.now.write = 7000;
  e.tracker.pass();
  auto t = read_json_text<DiskToday>(read_file(e.file));
  ASSERT_TRUE(t);
  EXPECT_EQ(today_write(*t), 2000u);
  EXPECT_EQ(today_write(disk_today_copy(e.app)), 2000u);

  // A folder in the file's place makes the write fail.
  std::filesystem::remove(e.file);
  std::filesystem::create_directory(e.file);
  e.now.write = 8000;
  testing::internal::CaptureStderr();
  e.tracker.pass();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::filesystem::is_directory(e.file));
  std::filesystem::remove(e.file);
  e.tracker.pass();
  t = read_json_text<DiskToday>(read_file(e.file));
  ASSERT_TRUE(t);
  EXPECT_EQ(today_write(*t), 3000u);
}

TEST(DiskTrash, AllowedPaths) {
  struct Case {
    const char* path;
    const char* home;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"/home/al/big.iso", "/home/al", "/home/al/big.iso"},
      {"~/big.iso", "/home/al", "/home/al/big.iso"},
      {"~/Movies/", "/home/al/", "/home/al/Movies"},
      {"/home/alice/big.iso", "/home/al", nullptr},
      {"/home/al", "/home/al", nullptr},
      {"~", "/home/al", nullptr},
      {"/home/al/../alice/x", "/home/al", nullptr},
      {"~/../../etc/passwd", "/home/al", nullptr},
      {"/home/al/a/../b", "/home/al", nullptr},
      {"/home/al/x", "", nullptr},
      {"~/x", "", nullptr},
      {"/media/al/USB/film.mkv", "/home/al", "/media/al/USB/film.mkv"},
      {"/run/media/al/USB/f", "/home/al", "/run/media/al/USB/f"},
      {"/mnt/data/f", "/home/al", "/mnt/data/f"},
      {"/Volumes/X/f", "/home/al", "/Volumes/X/f"},
      {"/mediax/f", "/home/al", nullptr},
      {"/media", "/home/al", nullptr},
      {"/etc/passwd", "/home/al", nullptr},
      {"relative/x", "/home/al", nullptr},
      {"/home/al/./x//y", "/home/al", "/home/al/x/y"},
  };
  for (const Case& c : cases) {
    auto got = trash_target(c.path, c.home);
    if (c.want) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      EXPECT_FALSE(got) << c.path << " -> " << got.value_or("");
    }
  }
}

}  // namespace
}  // namespace vm
