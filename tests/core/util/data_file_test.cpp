#include "core/util/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> copies(const test::TempTree& t, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(t.root())) {
    std::string n = e.path().filename().string();
    if (n.rfind(name + ".unreadable-", 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ReadDataFile, MissingIsNoneAndLeavesNothingBehind) {
  test::TempTree t;
  EXPECT_FALSE(read_data_file(t.path("history-24h.json"), 100));
  EXPECT_TRUE(copies(t, "history-24h.json").empty());
  t.write("history-24h.json", "[1]");
  EXPECT_EQ(read_data_file(t.path("history-24h.json"), 100), "[1]");
}

// A FIFO in place of a data file once held the program at start for good.
TEST(ReadDataFile, AFifoIsRefusedAtOnceAndMovedAside) {
  test::TempTree t;
  ASSERT_EQ(::mkfifo(t.path("settings.json").c_str(), 0600), 0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_data_file(t.path("settings.json"), 1 << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(t.path("settings.json")));
  EXPECT_EQ(copies(t, "settings.json").size(), 1u);
}

TEST(ReadDataFile, AFolderOrAFileFarTooLargeIsRefusedAndKept) {
  test::TempTree t;
  fs::create_directories(t.path("weekly.json/inner"));
  EXPECT_FALSE(read_data_file(t.path("weekly.json"), 100));
  t.write("alerts.json", std::string(101, 'x'));
  EXPECT_FALSE(read_data_file(t.path("alerts.json"), 100));
  ASSERT_EQ(copies(t, "alerts.json").size(), 1u);
  EXPECT_EQ(slurp(t.path(copies(t, "alerts.json")[0])), std::string(101, 'x'));
  ASSERT_EQ(copies(t, "weekly.json").size(), 1u);
  EXPECT_TRUE(fs::is_directory(t.path(copies(t, "weekly.json")[0] + "/inner")));
}

// Every copy stays until a good file stands in its place and reads back:
// a program that keeps writing files it cannot read must not push the
// user's last good copy out. Then the newest three are kept.
TEST(RejectDataFile, MovesTheTextAsideSaysSoAndKeepsEveryCopyUntilAGoodFileReadsBack) {
  test::TempTree t;
  const std::string path = t.path("weekly.json");
  std::vector<std::string> moved;
  for (int i = 0; i < 5; ++i) {
    t.write("weekly.json", "broken " + std::to_string(i));
    testing::internal::CaptureStderr();
    auto to = set_aside_unreadable(path, "bad");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(to);
    moved.push_back(fs::path(*to).filename().string());
    EXPECT_NE(err.find("weekly.json"), std::string::npos) << err;
    EXPECT_NE(err.find(*to), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(copies(t, "weekly.json").size(), 5u);

  auto good = [](const std::string& s) { return s == "good"; };
  ASSERT_TRUE(write_data_file(path, "bad again", false, good));
  EXPECT_EQ(copies(t, "weekly.json").size(), 5u);
  ASSERT_TRUE(write_data_file(path, "good", false, good));
  EXPECT_EQ(slurp(path), "good");
  auto left = copies(t, "weekly.json");
  ASSERT_EQ(left.size(), 3u);
  // The three newest are kept.
  std::vector<std::string> texts;
  for (const auto& n : left) texts.push_back(slurp(t.path(n)));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"broken 2", "broken 3", "broken 4"}));
  EXPECT_EQ(slurp(t.path(moved[4])), "broken 4");
}

TEST(RejectDataFile, WhiteSpaceAloneIsLeftInPlace) {
  test::TempTree t;
  t.write("settings.json", " \n");
  reject_data_file(t.path("settings.json"), " \n", "empty");
  EXPECT_TRUE(fs::exists(t.path("settings.json")));
  EXPECT_TRUE(copies(t, "settings.json").empty());
}

// A tracker's writer: unchanged text is not written again (a hand edit in
// between stays), changed text or another path is, and a failed write is
// forgotten so the next pass tries again.
TEST(WriteDataFileIfChanged, WritesOnlyWhatChangedAndRetriesAFailure) {
  test::TempTree t;
  auto any = [](const std::string&) { return true; };
  LastWrite last;
  const std::string file = t.path("disk-today.json");
  ASSERT_TRUE(write_data_file_if_changed(last, file, "a", false, any));
  EXPECT_EQ(slurp(file), "a");
  t.write("disk-today.json", "edited");
  EXPECT_TRUE(write_data_file_if_changed(last, file, "a", false, any));
  EXPECT_EQ(slurp(file), "edited");
  EXPECT_TRUE(write_data_file_if_changed(last, file, "b", false, any));
  EXPECT_EQ(slurp(file), "b");
  EXPECT_TRUE(write_data_file_if_changed(last, t.path("other.json"), "b", false, any));
  EXPECT_EQ(slurp(t.path("other.json")), "b");

  const std::string inside = t.path("sub/net-today.json");
  EXPECT_FALSE(write_data_file_if_changed(last, inside, "c", false, any));
  EXPECT_FALSE(fs::exists(inside));
  fs::create_directory(t.path("sub"));
  EXPECT_TRUE(write_data_file_if_changed(last, inside, "c", false, any));
  EXPECT_EQ(slurp(inside), "c");
}

}  // namespace
}  // namespace vm
