// Paths, the measurement cache and its views.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/disk/disk_model.h"
#include "storage/disk/disk_state.h"

namespace vm {
namespace {

struct HomeEnv {
  std::string old;
  bool had;
  // The old value is copied into a string before setenv, because the text getenv points at may be
  // overwritten by a later setenv; `had` tells an unset HOME apart from an empty one.
  explicit HomeEnv(const char* home) {
    const char* o = std::getenv("HOME");
    had = o != nullptr;
    if (o) old = o;
    setenv("HOME", home, 1);
  }
  // Puts HOME back as it was, unsetting it when there was none, so later tests see the environment
  // they started with.
  ~HomeEnv() {
    if (had) setenv("HOME", old.c_str(), 1);
    else unsetenv("HOME");
  }
};

// Each "." is dropped and each ".." removes one component; at "/" a ".." stays at "/", while the
// relative "a/../.." keeps the leftover "..".
TEST(DiskPaths, NormalizeTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},           {"/x/", "/x"},     {"//x//y/", "/x/y"},
      {"/x/./y/.", "/x/y"}, {"/x/../y", "/y"}, {"/..", "/"},
      {"/x/y/../..", "/"},  {"/../x", "/x"},   {"a/../..", ".."},
      {"a/./b/", "a/b"},    {"", ""},          {"/home/al/", "/home/al"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

// Only a leading "~" is replaced, and the result is normalised, so "~/" loses its slash; a "~"
// later in the path is plain text.
TEST(DiskPaths, TildeExpandsToHomeAndNormalises) {
  HomeEnv h("/home/al");
  EXPECT_EQ(expand_tilde("~"), "/home/al");
  EXPECT_EQ(expand_tilde("~/"), "/home/al");
  EXPECT_EQ(expand_tilde("~/Movies/"), "/home/al/Movies");
  EXPECT_EQ(expand_tilde("/Applications"), "/Applications");
  EXPECT_EQ(expand_tilde("/x/~"), "/x/~");
}

// "/home/alice" is not within "/home/al" even though it shares the text prefix; "/" holds every
// path, and an empty base holds none.
TEST(DiskPaths, WithinComparesWholeComponents) {
  EXPECT_TRUE(path_within("/home/al/x", "/home/al"));
  EXPECT_TRUE(path_within("/home/al", "/home/al"));
  EXPECT_FALSE(path_within("/home/alice", "/home/al"));
  EXPECT_FALSE(path_within("/home", "/home/al"));
  EXPECT_TRUE(path_within("/anything", "/"));
  EXPECT_FALSE(path_within("/x", ""));
}

// A node with only its size and time set and no entries, enough for the cache tests.
DiskNode node(uint64_t size, uint64_t at = 1) {
  DiskNode n;
  n.size = size;
  n.at = at;
  return n;
}

// Each test gets a fresh, empty DiskState.
class DiskCacheTest : public ::testing::Test {
 protected:
  DiskState disk;
};

TEST_F(DiskCacheTest, ViewOfUnmeasuredFolderShowsBigFilesOfEnclosingMeasurement) {
  merge_disk_scan(disk, "/h", {{"/h", node(10)}, {"/h/a", node(7)}},
                  {{"/h/a/big1", 700, 1}, {"/h/b/big2", 900, 2}, {"/hx/not-below", 5, 3}});
  // "/h/b" has no node of its own, yet its view still lists big2 from the enclosing "/h"
  // measurement.
  DiskView v = build_disk_view(disk, "/h/b");
  EXPECT_FALSE(v.node);
  ASSERT_EQ(v.big.size(), 1u);
  EXPECT_EQ(v.big[0].path, "/h/b/big2");
  DiskView a = build_disk_view(disk, "/h/a/");  // trailing slash is the same folder
  ASSERT_TRUE(a.node);
  EXPECT_EQ(a.path, "/h/a");
  EXPECT_EQ(a.node->size, 7u);
  // "/h" must not see "/hx/…": prefixes are whole components.
  DiskView h = build_disk_view(disk, "/h");
  // Both big files under "/h" come back, largest first: big2 (900) before big1 (700).
  ASSERT_EQ(h.big.size(), 2u);
  EXPECT_EQ(h.big[0].path, "/h/b/big2");
}

TEST_F(DiskCacheTest, RemeasureReplacesBelowKeepsAboveAndNeverDuplicates) {
  merge_disk_scan(disk, "/h", {{"/h", node(100)}, {"/h/a", node(60)}, {"/h/a/deep", node(50)}, {"/h/b", node(30)}},
                  {{"/h/a/f", 600, 1}, {"/h/b/g", 500, 1}});
  // Measure "/h/a/" again, given with a trailing slash and a "." as the page might.
  merge_disk_scan(disk, "/h/a/./", {{"/h/a/./", node(61, 2)}}, {{"/h/a/f", 600, 1}});
  merge_disk_scan(disk, "/h/a/", {{"/h/a", node(62, 3)}}, {{"/h/a/f", 600, 1}});
  DiskView top = build_disk_view(disk, "/h");
  EXPECT_EQ(top.node->size, 100u);  // the enclosing node keeps its older size
  ASSERT_EQ(top.big.size(), 2u);    // no second copy of /h/a/f
  EXPECT_FALSE(build_disk_view(disk, "/h/a/deep").node);
  EXPECT_EQ(build_disk_view(disk, "/h/a").node->size, 62u);
  EXPECT_EQ(build_disk_view(disk, "/h/b").node->size, 30u);
}

TEST_F(DiskCacheTest, RootFolderMeasuredTwiceKeepsOneCopyOfItsBigFiles) {
  merge_disk_scan(disk, "/", {{"/", node(1)}}, {{"/var/big", 800, 1}});
  // Every path lies within "/", so the second scan replaces the first one's big file instead of
  // adding a copy.
  merge_disk_scan(disk, "/", {{"/", node(2)}}, {{"/var/big", 800, 1}});
  DiskView v = build_disk_view(disk, "/");
  ASSERT_EQ(v.big.size(), 1u);
  EXPECT_EQ(v.node->size, 2u);
}

TEST_F(DiskCacheTest, CapsAndOrder) {
  std::vector<BigFile> big;
  // Sizes run 1000 to 1006 by i % 7, so the 46 files of size 1000 are those with i a multiple of
  // 7.
  for (int i = 0; i < 320; ++i) big.push_back({"/c/f" + std::to_string(i), uint64_t(1000 + (i % 7)), 0});
  merge_disk_scan(disk, "/c", {{"/c", node(1)}}, big);
  DiskView v = build_disk_view(disk, "/c");
  ASSERT_EQ(v.big.size(), kViewBig);
  EXPECT_EQ(v.big[0].size, 1006u);
  EXPECT_EQ(v.big[0].path, "/c/f6");  // equal sizes keep the order they came in
  EXPECT_EQ(v.big[1].path, "/c/f13");
  // 320 found, 300 kept: the last 20 of the smallest size are gone.
  EXPECT_EQ(remove_big_file(disk, "/c/f315"), 0u);
  EXPECT_EQ(remove_big_file(disk, "/c/f182"), 0u);
  EXPECT_EQ(remove_big_file(disk, "/c/f175"), 1000u);
}

// The trailing slash names the same file; once removed, a second call finds nothing and answers 0.
TEST_F(DiskCacheTest, RemoveBigFileAnswersItsSizeOnce) {
  merge_disk_scan(disk, "/h", {{"/h", node(1)}}, {{"/h/x", 700, 1}, {"/h/y", 600, 1}});
  EXPECT_EQ(remove_big_file(disk, "/h/x/"), 700u);
  EXPECT_EQ(remove_big_file(disk, "/h/x"), 0u);
  EXPECT_EQ(build_disk_view(disk, "/h").big.size(), 1u);
}

TEST_F(DiskCacheTest, TrashedBigFileLeavesTheFoldersThatHeldIt) {
  // /h holds Videos (the file's folder), Music and, past the kept entries,
  // the rest; /h/Videos/old holds the file one level further down.
  DiskNode h;
  h.size = 1600;
  h.items = {{"Videos", 900, true}, {"Music", 700, true}};
  DiskNode videos;
  videos.size = 900;
  videos.items = {{"old", 800, true}, {"clip", 100, false}};
  DiskNode beside;
  beside.size = 50;
  beside.items = {{"x", 50, false}};
  DiskNode rest;
  rest.size = 2000;
  rest.items = {{"a", 1000, false}};
  rest.restCount = 3;
  rest.restSize = 1000;
  merge_disk_scan(disk, "/", {{"/h", h}, {"/h/Videos", videos}, {"/h/Music", beside}, {"/r", rest}},
                  {{"/h/Videos/old/film.mkv", 800, 1}, {"/r/deep/f", 600, 1}});

  // The 800 bytes leave every node above the file: /h goes from 1600 to 800, its Videos entry and
  // node from 900 to 100, and "old" from 800 to 0.
  EXPECT_EQ(remove_big_file(disk, "/h/Videos/old/film.mkv"), 800u);
  DiskView v = build_disk_view(disk, "/h");
  EXPECT_EQ(v.node->size, 800u);
  ASSERT_EQ(v.node->items.size(), 2u);
  EXPECT_EQ(v.node->items[0].name, "Music");  // largest first again
  EXPECT_EQ(v.node->items[1].name, "Videos");
  EXPECT_EQ(v.node->items[1].size, 100u);
  DiskView in = build_disk_view(disk, "/h/Videos");
  EXPECT_EQ(in.node->size, 100u);
  EXPECT_EQ(in.node->items[0].name, "clip");
  EXPECT_EQ(in.node->items[1].size, 0u);
  EXPECT_EQ(build_disk_view(disk, "/h/Music").node->size, 50u);  // not above the file

  // Held by an entry past the kept ones: the rest shrinks.
  EXPECT_EQ(remove_big_file(disk, "/r/deep/f"), 600u);
  DiskView r = build_disk_view(disk, "/r");
  EXPECT_EQ(r.node->size, 1400u);
  EXPECT_EQ(r.node->items[0].size, 1000u);
  EXPECT_EQ(r.node->restSize, 400u);

  // A file not in the big list changes nothing.
  EXPECT_EQ(remove_big_file(disk, "/h/Music/x"), 0u);
  EXPECT_EQ(build_disk_view(disk, "/h/Music").node->size, 50u);
}

// Only one scan can run at a time, even for the same path, and every view reports it until
// clear_scanning.
TEST_F(DiskCacheTest, ScanningSlotIsExclusiveAndShownInEveryView) {
  EXPECT_TRUE(try_start_scanning(disk, "/h"));
  EXPECT_FALSE(try_start_scanning(disk, "/h"));
  EXPECT_FALSE(try_start_scanning(disk, "/z"));
  EXPECT_EQ(build_disk_view(disk, "/elsewhere").scanning, std::optional<std::string>("/h"));
  clear_scanning(disk);
  EXPECT_FALSE(build_disk_view(disk, "/elsewhere").scanning);
}

// Keys come in the fixed order path, node, big, scanning; the quote in the name is escaped, and an
// empty view writes a null node and an empty big list.
TEST(DiskView, JsonKeyOrder) {
  DiskView v;
  v.path = "/h";
  DiskNode n;
  n.size = 5;
  n.items = {{"a\"b", 3, true}};
  n.restCount = 1;
  n.restSize = 2;
  n.at = 9;
  v.node = n;
  v.big = {{"/h/x", 600, 7}};
  EXPECT_EQ(write_disk_view(v),
            R"({"path":"/h","node":{"size":5,"items":[{"name":"a\"b","size":3,"dir":true}],"restCount":1,)"
            R"("restSize":2,"at":9},"big":[{"path":"/h/x","size":600,"mtime":7}],"scanning":null})");
  DiskView empty;
  empty.path = "/n";
  empty.scanning = "/m";
  EXPECT_EQ(write_disk_view(empty), R"({"path":"/n","node":null,"big":[],"scanning":"/m"})");
}

}  // namespace
}  // namespace vm
