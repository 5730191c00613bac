#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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

TEST(Saturating, RoundI32) {
  EXPECT_EQ(round_i32(2.5), 3);
  EXPECT_EQ(round_i32(-2.5), -3);
  EXPECT_EQ(round_i32(std::nan("")), 0);
  EXPECT_EQ(round_i32(1e300), 2147483647);
  EXPECT_EQ(round_i32(-1e300), -2147483647 - 1);
}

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

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test::TempTree t;
  std::string path = t.path("a/b/data.json");
  ASSERT_TRUE(write_file_atomic(path, "one", true));
  ASSERT_TRUE(write_file_atomic(path, "two", false));
  EXPECT_EQ(slurp(path), "two");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteFileAtomic, FailuresReportTheErrnoAndKeepTheOldFile) {
  test::TempTree t;
  t.write("plain", "x");
  int e = 0;
  EXPECT_FALSE(write_file_atomic(t.path("plain/data.json"), "x", true, &e));
  EXPECT_EQ(e, EEXIST);
  EXPECT_FALSE(write_file_atomic(t.path("missing/data.json"), "x", false, &e));
  EXPECT_EQ(e, ENOENT);

  std::string path = t.path("data.json");
  t.write("data.json", "old");
  fs::create_directory(path + ".tmp");
  EXPECT_FALSE(write_file_atomic(path, "new", false, &e));
  EXPECT_EQ(e, EISDIR);
  EXPECT_EQ(slurp(path), "old");
}

}  // namespace
}  // namespace vm
