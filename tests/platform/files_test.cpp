// Small files of someone else's making: read whole when they are what they
// claim, refused at once when they are huge, endless or never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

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

}  // namespace
}  // namespace vm
