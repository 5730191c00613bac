// Small files of someone else's making: read whole when they are what they
// claim, refused at once when they are huge, endless or never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

TEST(SmallFile, ReadsOnlyASmallRegularFile) {
  test::TempTree t;
  t.write("port", "9222\n/devtools/browser/x\n");
  int fd = ::open(t.path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // 1 GiB of nothing on disk
  ::close(fd);
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);  // nobody ever writes to it
  t.link("zero", "/dev/zero");

  EXPECT_EQ(read_small_file(t.path("port"), 4096), "9222\n/devtools/browser/x\n");
  struct Case {
    const char* name;
    int err;
  } refused[] = {{"sparse", EFBIG}, {"fifo", EINVAL}, {"zero", EINVAL}, {"missing", ENOENT}};
  for (const Case& c : refused) {
    int e = 0;
    EXPECT_EQ(read_small_file(t.path(c.name), 4096, &e), std::nullopt) << c.name;
    EXPECT_EQ(e, c.err) << c.name;
  }
}

// Every /proc listing reads its entries' names the same way: a pid, or
// none for the folder's other entries and anything a pid cannot be.
TEST(ProcEntryPid, TakesOnlyAPidsName) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"1", 1u},
      {"4194304", 4194304u},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"99999999999", {}},
      {"0", {}},
      {"01", {}},
      {"", {}},
      {"self", {}},
      {"thread-self", {}},
      {"12a", {}},
      {"-1", {}},
      {"+1", {}},
      {" 1", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(proc_entry_pid(name), want) << name;
}

// The /proc readers' command lines and link targets.
TEST(ProcTexts, CommandLinesSplitAtNulAndLinksLoseTheirDeletedMark) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(split_nul(std::string_view("a\0b c\0", 6)), (Args{"a", "b c"}));
  EXPECT_EQ(split_nul(std::string_view("a\0\0b", 4)), (Args{"a", "", "b"}));
  EXPECT_EQ(split_nul("no-nul"), (Args{"no-nul"}));
  EXPECT_EQ(split_nul(""), Args{});

  bool deleted = false;
  EXPECT_EQ(strip_deleted("/usr/bin/x", &deleted), "/usr/bin/x");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(strip_deleted("/usr/bin/x (deleted)", &deleted), "/usr/bin/x");
  EXPECT_TRUE(deleted);
  EXPECT_EQ(strip_deleted(" (deleted)"), " (deleted)");  // nothing before the mark: a name of its own
}

}  // namespace
}  // namespace vm
