// Where a path to be moved to the Trash really is: NULs, links in the folders
// above it, names that are not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/path_text.h"
#include "storage/disk/disk_commands.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

using test::TempTree;

std::string with_nul(const char* before, const char* after) {
  std::string s = before;
  s += '\0';
  s += after;
  return s;
}

TEST(DiskTrash, TextWithNulIsRefusedBeforeAnyCheck) {
  TempTree t;
  t.write("home/plainfile", "x");
  const std::string home = t.path("home");
  for (const std::string& raw : {with_nul("~/plainfile", "x"), with_nul("~/", ""), with_nul("/mnt/", ""),
                                 with_nul(t.path("home/plainfile").c_str(), "")}) {
    auto r = trash_resolved(raw, home);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), kPathHasNul);
  }
}

TEST(DiskTrash, LinksAboveTheFileAreResolvedBeforeTheRule) {
  TempTree t;
  t.write("home/docs/a.bin", "a");
  t.write("outside/big.bin", "b");
  namespace fs = std::filesystem;
  fs::create_directory_symlink(t.path("outside"), t.path("home/shared"));
  fs::create_directory_symlink(t.path("home/docs"), t.path("home/docs-link"));
  fs::create_directory_symlink(t.path("home"), t.path("home-link"));
  const std::string home = t.path("home");

  struct Case {
    std::string raw;
    std::string home;
    std::string want;  // "" : refused
  } cases[] = {
      // Through a link to outside the home: where the file really is counts.
      {"~/shared/big.bin", home, ""},
      {home + "/shared/big.bin", home, ""},
      // The link itself, named as itself, is moved as the link.
      {"~/shared", home, home + "/shared"},
      // A link inside the home to a folder inside it: the real place.
      {"~/docs-link/a.bin", home, home + "/docs/a.bin"},
      // A home reached through a link holds its files where it really is.
      {"~/docs/a.bin", t.path("home-link"), home + "/docs/a.bin"},
      // The home folder itself, also through its link: refused.
      {t.path("home-link"), home, ""},
      {"~", home, ""},
  };
  for (const Case& c : cases) {
    auto r = trash_resolved(c.raw, c.home);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.raw << " -> " << *r;
      EXPECT_EQ(r.error(), kTrashOutside) << c.raw;
    } else {
      ASSERT_TRUE(r) << c.raw << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.raw;
    }
  }
}

TEST(DiskTrash, ReplacedNameThatFindsNothingSaysWhy) {
  TempTree t;
  t.write("home/x", "x");
  const std::string home = t.path("home");
  // The page sends a folder whose real name had a byte that is not UTF-8.
  auto r = trash_resolved("~/caf\xEF\xBF\xBD/big.bin", home);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPathNotUtf8);
  auto plain = trash_resolved("~/gone/big.bin", home);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), kTrashFailed);
}

// "movie\xff.mkv" (not UTF-8) shows as "movie\uFFFD.mkv", the name of the
// file beside it: the text names both, so nothing is moved. The same holds
// for twin folders higher up, and a real U+FFFD name without a twin still
// reaches its own file.
TEST(DiskTrash, TextNamingTwoEntriesIsRefused) {
  TempTree t;
  const std::string home = t.path("home");
  const std::string shown = "movie\xEF\xBF\xBD.mkv";
  t.write("home/movie\xFF.mkv", "raw");
  t.write("home/" + shown, "replaced");
  t.write("home/d\xFF/x.bin", "raw");
  t.write("home/d\xEF\xBF\xBD/x.bin", "replaced");
  t.write("home/only/" + shown, "alone");
  for (const std::string& raw : {"~/" + shown, home + "/" + shown, std::string("~/d\xEF\xBF\xBD/x.bin")}) {
    auto r = trash_resolved(raw, home);
    ASSERT_FALSE(r) << raw << " -> " << *r;
    EXPECT_EQ(r.error(), kPathTwins) << raw;
  }
  auto alone = trash_resolved("~/only/" + shown, home);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(*alone, home + "/only/" + shown);
}

}  // namespace
}  // namespace vm
