// Moving files to the freedesktop Trash of a home folder made here. GIO
// reads the data folder once, so this program sets it before any GIO call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/trash.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Trash, MovesEachPathAndAnswersOneFlagPerPath) {
  EXPECT_TRUE(trash_paths({}).empty());
  test::TempTree t;
  setenv("HOME", t.root().c_str(), 1);
  setenv("XDG_DATA_HOME", t.path("data").c_str(), 1);
  std::string odd = "quote\"back\\slash 中文";
  t.write("a.bin", "aaaa");
  t.write(odd, "bbbb");
  t.write("folder/inner", "c");
  auto flags = trash_paths({t.path("a.bin"), t.path("gone"), t.path(odd), t.path("folder"), ""});
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true, true, false}));
  EXPECT_FALSE(fs::exists(t.path("a.bin")));
  fs::path trash = t.path("data/Trash");
  ASSERT_TRUE(fs::exists(trash / "files" / "a.bin"));
  std::string info = slurp(trash / "info" / "a.bin.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path="), std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "files" / odd));
  EXPECT_TRUE(fs::exists(trash / "files" / "folder" / "inner"));
}

}  // namespace
}  // namespace vm
