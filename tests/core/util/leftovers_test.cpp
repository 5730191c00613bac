#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/files.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

bool present(const test::TempTree& t, const std::string& name) {
  struct stat st;
  return ::lstat(t.path(name).c_str(), &st) == 0;
}

// Temporaries a killed save left go; whatever merely looks like one, or is
// not plainly ours, stays.
TEST(LeftoverTemporaries, OnlyOurOwnPlainTemporariesOfDataFilesGo) {
  test::TempTree t;
  test::TempTree outside;
  const std::vector<std::string> names = {"settings.json", "history-top.json", "disk-today.json", "weekly.json",
                                          "alerts.json",   "ball.json",        "history-24h.json"};
  const std::vector<std::string> leftovers = {"settings.json.tmp-aB3xY9", "history-top.json.tmp-ZZZZZZ",
                                              "disk-today.json.tmp-000000"};
  for (const std::string& n : leftovers) t.write(n, "{\"half\":");
  t.write("settings.json", "{}");

  outside.write("keep.txt", "someone's");
  std::vector<std::string> kept = {
      "settings.json",
      "settings.json.tmp-abc12",       // five letters
      "settings.json.tmp-abc1234",     // seven
      "settings.json.tmp-ab-_12",      // letters the helper never uses
      "settings.json.tmp-abc123.bak",  // another name
      "xsettings.json.tmp-abc123",
      "notes.txt.tmp-abc123",
      "settings.json.tmp-Link01",  // a link to someone's file
      "alerts.json.tmp-Dir001",    // a folder
      "weekly.json.tmp-Hard01",    // a second name of someone's file
      "ball.json.tmp-Fifo01",
  };
  for (const char* n : {"settings.json.tmp-abc12", "settings.json.tmp-abc1234", "settings.json.tmp-ab-_12",
                        "settings.json.tmp-abc123.bak", "xsettings.json.tmp-abc123", "notes.txt.tmp-abc123"})
    t.write(n, "x");
  t.link("settings.json.tmp-Link01", outside.path("keep.txt"));
  t.write("alerts.json.tmp-Dir001/inside", "x");
  ASSERT_EQ(::link(outside.path("keep.txt").c_str(), t.path("weekly.json.tmp-Hard01").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.path("ball.json.tmp-Fifo01").c_str(), 0600), 0);
  // Another user's file of that name, where this account can make one.
  t.write("history-24h.json.tmp-Other1", "x");
  if (::chown(t.path("history-24h.json.tmp-Other1").c_str(), 65534, 65534) == 0)
    kept.push_back("history-24h.json.tmp-Other1");
  // Only the folder itself is looked at.
  t.write("sub/settings.json.tmp-abcdef", "x");
  kept.push_back("sub/settings.json.tmp-abcdef");

  remove_leftover_temporaries(t.root(), names);

  for (const std::string& n : leftovers) EXPECT_FALSE(present(t, n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(present(t, n)) << n;
  EXPECT_TRUE(present(t, "alerts.json.tmp-Dir001/inside"));
  EXPECT_TRUE(present(outside, "keep.txt"));
  EXPECT_EQ(fs::read_symlink(t.path("settings.json.tmp-Link01")), outside.path("keep.txt"));

  // A folder that is not there is no error.
  remove_leftover_temporaries(t.path("missing"), names);
}

}  // namespace
}  // namespace vm
