/*
 * Covers saturating arithmetic and rounding, the memory percentage, and write_file_atomic, which
 * writes through a temporary file. The write tests check both the file's contents and the folder
 * listing afterwards. On success the target holds the new text and no temporary is left. A failure
 * reports the errno and the path it applies to, leaves the old file alone and removes its
 * temporary. Something already standing at the plain .tmp name is neither written through nor
 * removed.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "core/util/figures.h"
#include "core/util/files.h"
#include "core/util/saturating.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMax = UINT64_MAX;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Results clamp to 0 and UINT64_MAX. For example, (kMax/2)*2 is kMax-1 and fits, while
// (kMax/2+1)*2 would be 2^64 and is held at kMax.
TEST(Saturating, StopsAtTheEndsInsteadOfWrapping) {
  EXPECT_EQ(sat_add(1, 2), 3u);
  EXPECT_EQ(sat_add(kMax, 1), kMax);
  EXPECT_EQ(sat_add(kMax - 1, 1), kMax);
  EXPECT_EQ(sat_mul(kMax / 2, 2), kMax - 1);
  EXPECT_EQ(sat_mul(kMax / 2 + 1, 2), kMax);
  EXPECT_EQ(sat_mul(0, kMax), 0u);
  EXPECT_EQ(sat_sub(5, 3), 2u);
  EXPECT_EQ(sat_sub(3, 5), 0u);
}

// Halves round away from zero, NaN gives 0, and values beyond the int32 range clamp to its ends.
TEST(Saturating, RoundI32) {
  EXPECT_EQ(round_i32(2.5), 3);
  EXPECT_EQ(round_i32(-2.5), -3);
  EXPECT_EQ(round_i32(std::nan("")), 0);
  EXPECT_EQ(round_i32(1e300), 2147483647);
  EXPECT_EQ(round_i32(-1e300), -2147483647 - 1);
}

// Two used of 8 total gives 25, and a zero total gives 0 rather than a division by zero. The
// Snapshot overload reads its mem field.
TEST(MemPercent, UsedOverTotalAndZeroWithoutATotal) {
  MemFigures m;
  EXPECT_EQ(mem_percent(m), 0.0);
  m.total = 8;
  m.used = 2;
  EXPECT_DOUBLE_EQ(mem_percent(m), 25.0);
  Snapshot s;
  s.mem = m;
  EXPECT_DOUBLE_EQ(mem_percent(s), 25.0);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test::TempTree t;
  std::string path = t.path("a/b/data.json");
  ASSERT_TRUE(write_file_atomic(path, "one", true));
  ASSERT_TRUE(write_file_atomic(path, "two", false));
  EXPECT_EQ(slurp(path), "two");
  EXPECT_EQ(names_in(t.path("a/b")), std::vector<std::string>{"data.json"});
}

TEST(WriteFileAtomic, FailuresNameTheFileKeepTheOldOneAndLeaveNoTemporary) {
  test::TempTree t;
  t.write("plain", "x");
  WriteError e;
  // The parent here is a plain file, so making the folders fails with EEXIST, and the error text
  // names that parent rather than the data file.
  EXPECT_FALSE(write_file_atomic(t.path("plain/data.json"), "x", true, &e));
  EXPECT_EQ(e.code, EEXIST);
  EXPECT_EQ(e.text(), t.path("plain") + ": " + os_error_text(EEXIST));
  // With the create flag false, a missing folder is not made, so the write fails with ENOENT
  // naming the file itself.
  EXPECT_FALSE(write_file_atomic(t.path("missing/data.json"), "x", false, &e));
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(e.text(), t.path("missing/data.json") + ": " + os_error_text(ENOENT));

  // A folder in the file's place: the rename fails, the temporary goes.
  t.write("kept/data.json/inside", "old");
  EXPECT_FALSE(write_file_atomic(t.path("kept/data.json"), "new", false, &e));
  EXPECT_EQ(e.code, EISDIR);
  EXPECT_EQ(e.file, t.path("kept/data.json"));
  EXPECT_EQ(slurp(t.path("kept/data.json/inside")), "old");
  EXPECT_EQ(names_in(t.path("kept")), std::vector<std::string>{"data.json"});
}

// Whatever was left or planted at the old temporary name is neither written
// through nor in the way: a hard link to another file, a link to a missing
// or to an existing file, a folder.
TEST(WriteFileAtomic, ATemporaryNameTakenAlreadyIsLeftAlone) {
  test::TempTree t;
  t.write("elsewhere", "someone else's");
  struct Case {
    const char* what;
    std::function<void(const std::string& tmp)> plant;
  } cases[] = {
      {"hard link", [&](const std::string& tmp) { fs::create_hard_link(t.path("elsewhere"), tmp); }},
      {"link to a missing file", [&](const std::string& tmp) { fs::create_symlink(t.path("nowhere"), tmp); }},
      {"link to another file", [&](const std::string& tmp) { fs::create_symlink(t.path("elsewhere"), tmp); }},
      {"folder", [&](const std::string& tmp) { fs::create_directory(tmp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = t.path(std::string("d-") + c.what);
    fs::create_directories(dir);
    const std::string path = dir + "/settings.json", tmp = path + ".tmp";
    c.plant(tmp);
    WriteError e;
    ASSERT_TRUE(write_file_atomic(path, "{}", false, &e)) << e.text();
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_EQ(slurp(t.path("elsewhere")), "someone else's");
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp)));
    // The planted entry is still listed beside the new file, so the write went through some other
    // temporary name.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "settings.json.tmp"}));
  }
  EXPECT_FALSE(fs::exists(t.path("nowhere")));
}

}  // namespace
}  // namespace vm
