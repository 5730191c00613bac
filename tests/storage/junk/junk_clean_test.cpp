// Cleaning junk items: the Trash run, deletion and clean-up commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "core/util/desktop_words.h"
#include "core/util/path_text.h"
#include "storage/junk/junk_clean.h"
#include "storage/junk/junk_fs.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Builds an item that is cleaned by moving each of its paths to the Trash; its size is what a
// successful clean reports as freed.
JunkItem folder_item(const std::string& id, uint64_t size, std::vector<std::string> paths) {
  JunkItem it;
  it.id = id;
  it.size = size;
  it.how = "trash";
  it.paths = std::move(paths);
  return it;
}

// Builds an item that is cleaned by running a shell command; the command text also fills path.
JunkItem cmd_item(const std::string& id, uint64_t size, const std::string& cmd) {
  JunkItem it;
  it.id = id;
  it.size = size;
  it.how = "cmd";
  it.path = cmd;
  it.cmd = cmd;
  return it;
}

// Holds a cache already published with the given items, plus tools whose Trash is a fake. The fake
// records each batch of paths it is handed and answers with flags.
struct Cleaner {
  JunkCache cache;
  std::vector<std::vector<std::string>> trashCalls;
  std::vector<bool> flags;  // answered by the fake Trash; empty: all true
  CleanTools tools;

  explicit Cleaner(std::vector<JunkItem> items) {
    cache.items = std::move(items);
    cache.publish(1);
    tools.shell = "/bin/sh";
    // When flags is set it is returned as is, even if its length differs from the number of paths.
    // FailedAndMissingTrashFlagsFailTheirItems relies on that.
    tools.trash = [this](const std::vector<std::string>& paths) {
      trashCalls.push_back(paths);
      return flags.empty() ? std::vector<bool>(paths.size(), true) : flags;
    };
  }
  // Goes through clean_junk on the shared cache, so items that clean successfully are removed from
  // it, as cached_ids then shows.
  std::vector<CleanResult> clean(std::vector<std::string> ids, const std::string& mode) {
    return clean_junk(cache, ids, mode, tools);
  }
  std::vector<std::string> cached_ids() {
    std::vector<std::string> ids;
    for (const JunkItem& it : cache.snapshot().items) ids.push_back(it.id);
    return ids;
  }
};

std::vector<std::string> ids_of(const std::vector<CleanResult>& r) {
  std::vector<std::string> ids;
  for (const auto& x : r) ids.push_back(x.id);
  return ids;
}

// Trash items come first in cache order, and the command item follows even though it is first in
// the cache. The duplicate "npm" and the unknown id give no result. All Trash paths go out in one
// batch.
TEST(JunkClean, TrashResultsFirstInCacheOrderEachItemOnce) {
  Cleaner c({cmd_item("docker-build", 900, "true"), folder_item("npm", 500, {"/h/.npm/_cacache"}),
             folder_item("nm:/h/p/node_modules", 300, {"/h/p/node_modules"}), folder_item("yarn", 100, {"/h/y"})});
  auto r = c.clean({"nm:/h/p/node_modules", "docker-build", "npm", "npm", "unknown"}, "trash");
  EXPECT_EQ(ids_of(r), (std::vector<std::string>{"npm", "nm:/h/p/node_modules", "docker-build"}));
  ASSERT_EQ(c.trashCalls.size(), 1u);
  EXPECT_EQ(c.trashCalls[0], (std::vector<std::string>{"/h/.npm/_cacache", "/h/p/node_modules"}));
  for (const auto& x : r) EXPECT_TRUE(x.ok) << x.id << x.error;
  // On success, freed is the item's recorded size.
  EXPECT_EQ(r[0].freed, 500u);
  EXPECT_EQ(c.cached_ids(), std::vector<std::string>{"yarn"});
}

// With no ids, or only unknown ones, the result is empty and the Trash is never called; an empty
// mode still takes the Trash path.
TEST(JunkClean, AnyModeButDeleteTrashesAndNothingPickedGivesNothing) {
  Cleaner c({folder_item("npm", 500, {"/h/a"})});
  EXPECT_TRUE(c.clean({}, "trash").empty());
  EXPECT_TRUE(c.clean({"nope"}, "").empty());
  EXPECT_TRUE(c.trashCalls.empty());
  auto r = c.clean({"npm"}, "");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok);
  EXPECT_EQ(c.trashCalls.size(), 1u);
}

TEST(JunkClean, FailedAndMissingTrashFlagsFailTheirItems) {
  // Three paths asked, two flags answered: the uncovered path fails its item.
  Cleaner c({folder_item("a", 30, {"/h/a1", "/h/a2"}), folder_item("b", 20, {"/h/b"}), folder_item("c", 10, {"/h/c"})});
  // The paths go in order /h/a1, /h/a2, /h/b, /h/c against flags true, false, true. So a fails on
  // its false flag, b succeeds, and c gets no flag and fails.
  c.flags = {true, false, true};
  auto r = c.clean({"a", "b", "c"}, "trash");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(r[0].error, desktop_words(kTrashFailed));
  EXPECT_EQ(r[0].freed, 0u);
  EXPECT_TRUE(r[1].ok);
  EXPECT_FALSE(r[2].ok);
  // Failed items stay cached; only b, which succeeded, is dropped.
  EXPECT_EQ(c.cached_ids(), (std::vector<std::string>{"a", "c"}));
}

TEST(JunkClean, CommandOutcomes) {
  // When a command fails, its error is the last non-blank stdout line with its spaces kept.
  // Failing that, it is the last non-blank stderr line with the trailing \r removed. With no
  // output it is kCommandFailed; an overrun gives kCommandTimeout.
  struct Case {
    const char* cmd;
    bool ok;
    const char* error;
  } cases[] = {
      {"echo done", true, ""},
      {"echo first; echo '  last out  '; echo '   '; echo warn >&2; exit 1", false, "  last out  "},
      {"echo e1 >&2; printf 'e2\\r\\n \\n' >&2; exit 3", false, "e2"},
      {"exit 1", false, kCommandFailed},
      {"no-such-command-here", false, "/bin/sh: 1: no-such-command-here: not found"},
      {"sleep 5", false, kCommandTimeout},
  };
  for (const Case& k : cases) {
    Cleaner c({cmd_item("pnpm", 0, k.cmd)});
    // Only the command meant to overrun gets the short limit: a loaded
    // machine may take more than a second to start a shell.
    bool overruns = std::string(k.error) == kCommandTimeout;
    c.tools.limitSecs = overruns ? 1 : 60;
    // Command items run in delete mode as well; they never reach the Trash.
    auto r = c.clean({"pnpm"}, "delete");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ok, k.ok) << k.cmd;
    EXPECT_EQ(r[0].error, k.error) << k.cmd;
    EXPECT_EQ(r[0].freed, 0u);
    EXPECT_TRUE(c.trashCalls.empty());
  }
}

TEST(JunkClean, CommandWithLargeOutputSucceedsAndBooksItsSize) {
  // 100 KiB goes to each of stdout and stderr. Freed is the item's size, 4096, not anything
  // measured from the output, and trash mode still runs the command.
  Cleaner c({cmd_item("go-mod", 4096, "head -c 102400 /dev/zero | tr '\\0' x; head -c 102400 /dev/zero >&2")});
  auto r = c.clean({"go-mod"}, "trash");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_EQ(r[0].freed, 4096u);
  EXPECT_TRUE(c.cached_ids().empty());
}

// Removes cache/a/to-keep and lnk as links only. The keep folder they point to survives.
TEST(JunkClean, DeleteRemovesFoldersWithoutFollowingLinks) {
  TempTree t;
  t.write("cache/a/b/file", std::string(10000, 'x'));
  t.write("keep/precious", "data");
  t.link("cache/a/to-keep", t.path("keep"));
  t.link("lnk", t.path("keep"));
  Cleaner c({folder_item("npm", 100, {t.path("cache")}), folder_item("yarn", 50, {t.path("lnk")})});
  auto r = c.clean({"npm", "yarn"}, "delete");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_TRUE(r[1].ok) << r[1].error;
  EXPECT_FALSE(fs::exists(t.path("cache")));
  EXPECT_FALSE(fs::is_symlink(t.path("lnk")));
  EXPECT_TRUE(fs::exists(t.path("keep/precious")));
  EXPECT_TRUE(c.trashCalls.empty());
}

TEST(JunkClean, PartialDeleteReportsWhatWasFreed) {
  TempTree t;
  t.write("nm/gone/big", std::string(200000, 'x'));
  t.write("nm/locked/stay", std::string(50000, 'y'));
  bool locked = false;
  // When not root, a read-only folder keeps its entry "stay"; as root, an immutable flag on the
  // file does the same. If neither takes, the case is skipped.
  if (geteuid() != 0) {
    locked = chmod(t.path("nm/locked").c_str(), 0555) == 0;
  } else {
    locked = system(("chattr +i '" + t.path("nm/locked/stay") + "' 2>/dev/null").c_str()) == 0;
  }
  if (!locked) GTEST_SKIP() << "cannot make a file undeletable here";
  // Measured before the clean, so freed can be compared against the whole tree.
  uint64_t size = tree_allocated_size(t.path("nm"));
  Cleaner c({folder_item("nm:x", size, {t.path("nm")})});
  auto r = c.clean({"nm:x"}, "delete");
  // Undone before the assertions, so the tree can still be removed if one of them fails.
  if (geteuid() != 0) chmod(t.path("nm/locked").c_str(), 0755);
  else system(("chattr -i '" + t.path("nm/locked/stay") + "'").c_str());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].ok);
  // The error carries the OS error text, ending in "(os error N)".
  EXPECT_NE(r[0].error.find("(os error "), std::string::npos) << r[0].error;
  EXPECT_FALSE(fs::exists(t.path("nm/gone")));
  // Freed counts only what actually went: more than the 200000-byte file that was removed, less
  // than the whole measured size.
  EXPECT_GT(r[0].freed, 200000u);
  EXPECT_LT(r[0].freed, size);
  ASSERT_EQ(c.cached_ids().size(), 1u);  // stays, with its old size
  EXPECT_EQ(c.cache.items[0].size, size);
}

TEST(JunkClean, CommandThatCannotStartSaysSoApartFromATimeOut) {
  Cleaner c({cmd_item("pnpm", 0, "true")});
  c.tools.shell = "/no/such/shell";
  auto r = c.clean({"pnpm"}, "delete");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].ok);
  // ENOENT from the missing shell gives kCommandNoStart followed by the system message and "(os
  // error 2)".
  EXPECT_EQ(r[0].error, std::string(kCommandNoStart) + "No such file or directory (os error 2)");
  EXPECT_NE(r[0].error, kCommandTimeout);
}

TEST(JunkClean, EndlessOutputKeepsOnlyItsEndAndTheLastLine) {
  // 64 MiB of output and then the line that says what went wrong: the clean
  // holds only the end and still finds that line.
  Cleaner c({cmd_item("go-mod", 0, "head -c 67108864 /dev/zero | tr '\\0' x; echo; echo 'disk is full'; exit 1")});
  // The bare echo ends the long line of x, so "disk is full" stands as the last line of its own.
  auto r = c.clean({"go-mod"}, "delete");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(r[0].error, "disk is full");
}

TEST(JunkClean, BrokenCleanAnswersAnErrorNotAnEmptyList) {
  Cleaner c({folder_item("npm", 100, {"/h/npm"})});
  c.tools.trash = [](const std::vector<std::string>&) -> std::vector<bool> { throw std::bad_alloc(); };
  // run_junk_clean turns a bad_alloc thrown during the clean into kCleanNoMemory and leaves the
  // cache unchanged.
  auto r = run_junk_clean(c.cache, {"npm"}, "trash", c.tools);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCleanNoMemory);
  EXPECT_EQ(c.cached_ids(), (std::vector<std::string>{"npm"}));

  c.tools.trash = [](const std::vector<std::string>&) -> std::vector<bool> { throw std::runtime_error("x"); };
  auto broke = run_junk_clean(c.cache, {"npm"}, "trash", c.tools);
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), kCleanBroke);

  std::string nul = "nm:/h/a";
  nul += '\0';
  // One id containing a NUL refuses the whole call, even though "npm" is valid.
  auto refused = run_junk_clean(c.cache, {"npm", nul}, "trash", c.tools);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPathHasNul);

  c.tools.trash = [](const std::vector<std::string>& p) { return std::vector<bool>(p.size(), true); };
  auto ok = run_junk_clean(c.cache, {"npm"}, "trash", c.tools);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_TRUE((*ok)[0].ok);
}

TEST(JunkClean, ResultsJson) {
  // Each result is written as id, ok, freed, error in that order, with quotes in error escaped.
  EXPECT_EQ(write_clean_results({{"a", true, 5, ""}, {"b", false, 0, "x\"y"}}),
            R"([{"id":"a","ok":true,"freed":5,"error":""},{"id":"b","ok":false,"freed":0,"error":"x\"y"}])");
}

}  // namespace
}  // namespace vm
