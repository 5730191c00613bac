// Writes held while a lock is taken: made when the holder flushes, never
// letting an older text of a file replace a newer one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/util/files.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(HeldWrites, WrittenAtFlushAndAtOnceWithoutAHolder) {
  test::TempTree t;
  const std::string path = t.path("sub/a.json");
  {
    HeldWrites held;
    write_file_soon(path, "[1]", true);
    EXPECT_FALSE(std::filesystem::exists(path));
    held.flush();
    EXPECT_EQ(slurp(path), "[1]");
    write_file_soon(path, "[2]", true);
  }  // the holder's end flushes what is left
  EXPECT_EQ(slurp(path), "[2]");

  write_file_soon(path, "[3]", true);
  EXPECT_EQ(slurp(path), "[3]");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(HeldWrites, AnOlderTextFlushedLastDoesNotReplaceANewerOne) {
  test::TempTree t;
  const std::string path = t.path("weekly.json");
  HeldWrites first;
  write_file_soon(path, "old", false);
  // Another thread saves the file after this one and writes first.
  std::thread([&path] {
    HeldWrites second;
    write_file_soon(path, "new", false);
  }).join();
  EXPECT_EQ(slurp(path), "new");
  first.flush();
  EXPECT_EQ(slurp(path), "new");
}

}  // namespace
}  // namespace vm
