// The junk scan on fixture home folders: catalogue rows, special items,
// projects, sizes and the rules of the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "storage/junk/junk_fs.h"
#include "storage/junk/junk_model.h"
#include "storage/junk/junk_scan.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// A file of `bytes` real (not sparse) bytes.
void blob(const std::string& path, size_t bytes) {
  // Writes in 64 KiB chunks of 'x', so the file takes real blocks and its allocated size is close
  // to bytes.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::string chunk(65536, 'x');
  while (bytes > 0) {
    size_t n = std::min(bytes, chunk.size());
    f.write(chunk.data(), std::streamsize(n));
    bytes -= n;
  }
}

// lstat gives a symlink its own blocks, not its target's; st_blocks counts 512-byte units.
uint64_t blocks_of(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  return uint64_t(st.st_blocks) * 512;
}

void set_mtime(const std::string& path, time_t secs) {
  // Sets both access and modification time; lutimes acts on a link itself rather than its target.
  struct timeval tv[2] = {{secs, 0}, {secs, 0}};
  lutimes(path.c_str(), tv);
}

// A login shell stand-in: runs the command with `bin` first on PATH.
std::string fake_shell(const TempTree& t, const std::string& bin) {
  std::string p = t.path("fake-shell");
  // The script drops its first argument and runs the second with sh -c. So it is called as shell,
  // option, command.
  t.write("fake-shell", "#!/bin/sh\nexport PATH='" + bin + "':$PATH\nshift\nexec /bin/sh -c \"$1\"\n");
  chmod(p.c_str(), 0755);
  return p;
}

TEST(JunkSizes, CountsBlocksOnceAndNeverFollowsLinks) {
  TempTree t;
  blob(t.path("c/a"), 300000);
  blob(t.path("c/sub/b"), 200000);
  blob(t.path("outside/big"), 2000000);
  ASSERT_EQ(link(t.path("c/a").c_str(), t.path("c/sub/a-again").c_str()), 0);
  t.link("c/to-big", t.path("outside/big"));
  t.link("c/to-dir", t.path("outside"));
  // a and c/sub/a-again are one inode and count once, while the links count only their own blocks.
  // So the 2000000-byte target outside adds nothing.
  uint64_t want = blocks_of(t.path("c")) + blocks_of(t.path("c/sub")) + blocks_of(t.path("c/a")) +
                  blocks_of(t.path("c/sub/b")) + blocks_of(t.path("c/to-big")) + blocks_of(t.path("c/to-dir"));
  EXPECT_EQ(tree_allocated_size(t.path("c")), want);
  // The same inode reached from another measurement counts there too.
  EXPECT_EQ(tree_allocated_size(t.path("c/sub")),
            blocks_of(t.path("c/sub")) + blocks_of(t.path("c/sub/b")) + blocks_of(t.path("c/sub/a-again")));
  // A symlink given itself measures only the link.
  EXPECT_EQ(tree_allocated_size(t.path("c/to-dir")), blocks_of(t.path("c/to-dir")));
  // A path that does not exist measures 0.
  EXPECT_EQ(tree_allocated_size(t.path("missing")), 0u);
}

TEST(JunkWalk, FindsNodeModulesByTheWalkRules) {
  TempTree t;
  auto mk = [&](const std::string& rel) { fs::create_directories(t.path(rel)); };
  mk("code/app/node_modules/x/node_modules");  // nested one is never found
  // Taking "code" as a root, node_modules here lies seven folders below it.
  mk("code/1/2/3/4/5/6/node_modules");         // seven levels below the root: found
  mk("code/1/2/3/4/5/6/7/node_modules");       // eight levels: not found
  mk("code/build/p/node_modules");
  mk("code/Library/p/node_modules");
  mk("code/.hidden/p/node_modules");
  mk("Desktop/d/node_modules");
  mk("elsewhere/p/node_modules");  // not under a root
  mk("real/linked/node_modules");
  t.link("code/link", t.path("real"));  // symlinked folders below a root are ignored
  t.link("Projects", t.path("code"));   // a root that is a symlink is followed, but walked once
  // Folders named build or Library, hidden folders, and node_modules inside another node_modules
  // are not searched. Projects reaches the same folder as code, so nothing appears twice.
  std::vector<std::string> found = find_node_modules(t.root());
  std::vector<std::string> rel;
  // Strips the root and its slash so paths compare independently of the temp location.
  for (auto& f : found) rel.push_back(f.substr(t.root().size() + 1));
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"Desktop/d/node_modules", "code/1/2/3/4/5/6/node_modules",
                                           "code/app/node_modules"}))
      << ::testing::PrintToString(rel);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), t.path("Desktop/d/node_modules"));  // Desktop is walked first
}

// Units are decimal, and the unit must follow the number directly. A space or an exponent ends the
// reading, so "1.2 GB" gives 1. Leading spaces and a trailing "(40%)" are ignored, negatives give
// 0, and overflow stops at UINT64_MAX.
TEST(JunkModel, DockerSizes) {
  struct Case {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"2.5GB (40%)", 2500000000ull},
      {"512kB", 512000},
      {"1.2TB", 1200000000000ull},
      {"0B", 0},
      {"abc", 0},
      {"1.2 GB", 1},
      {"", 0},
      {"  3M (1%)", 3000000},
      {"7", 7},
      {"-5GB", 0},
      {"99999999999TB", UINT64_MAX},
      {"1e3GB", 1},
      {"12.9MB", 12900000},
  };
  for (const Case& c : cases) EXPECT_EQ(docker_size(c.text), c.bytes) << c.text;
}

TEST(JunkModel, DockerLinesGiveBuildCacheAndImagesInOrder) {
  std::string out = R"j({"Type":"Images","TotalCount":"3","Reclaimable":"2.5GB (40%)"})j"
                    "\n"
                    R"({"Type":"Containers","Reclaimable":"1GB"})"
                    "\nnot json\n"
                    R"({"Type":"Local Volumes","Reclaimable":"9GB"})"
                    "\n"
                    R"({"Type":"Build Cache","Reclaimable":"700MB"})"
                    "\n";
  // Only the Images and Build Cache lines become items, in the order they appear; other types and
  // non-JSON lines are skipped.
  auto items = docker_items(out);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "docker-images");
  EXPECT_EQ(items[0].size, 2500000000ull);
  EXPECT_EQ(*items[0].cmd, "docker image prune -af");
  EXPECT_FALSE(items[0].safe);
  EXPECT_EQ(items[1].id, "docker-build");
  EXPECT_EQ(items[1].path, "docker builder prune -af");
  EXPECT_EQ(items[1].how, "cmd");
  EXPECT_TRUE(items[1].safe);
}

TEST(JunkModel, SimctlUdids) {
  // UDIDs are gathered across runtimes in order. Entries without a udid, and a runtime whose value
  // is not an array, are skipped. A devices value that is not an object, or text that is not JSON,
  // gives no result.
  auto u = simctl_unavailable_udids(
      R"({"devices":{"r1":[{"udid":"A"},{"name":"x"}],"r2":[{"udid":"B"}],"r3":{"udid":"C"}}})");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(simctl_unavailable_udids(R"({"devices":[]})"));
  EXPECT_FALSE(simctl_unavailable_udids("nope"));
}

TEST(JunkModel, TildePathAndItemJson) {
  EXPECT_EQ(tilde_path("/home/a/x", "/home/a"), "~/x");
  // The home matches only as whole path components, so /home/ab is not under /home/a; a trailing
  // slash on the home is tolerated.
  EXPECT_EQ(tilde_path("/home/ab/x", "/home/a"), "/home/ab/x");
  EXPECT_EQ(tilde_path("/home/a/x", "/home/a/"), "~/x");
  // Fields in order: id, group, label, path, size, safe, note, how, mtime, paths, cmd. The JSON
  // leaves out paths and cmd.
  JunkItem it{"nm:/h/p/node_modules", "g", "p\"q", "~/p", 5, true, "n", "trash", 7, {"/h/p/node_modules"}, {}};
  EXPECT_EQ(write_junk_item(it),
            R"({"id":"nm:/h/p/node_modules","group":"g","label":"p\"q","path":"~/p","size":5,"safe":true,)"
            R"("note":"n","how":"trash","mtime":7})");
  EXPECT_EQ(write_junk_list({{}, 12, true}), R"({"items":[],"at":12,"scanning":true})");
}

TEST(JunkModel, ProjectAgesAndSizes) {
  const uint64_t start = 10'000'000;
  struct Case {
    uint64_t size, newest;
    bool item, safe;
    const char* note;
  } cases[] = {
      {5242880, start - 100, true, false, "今天还动过"},
      {5242879, start - 100, false, false, ""},
      {6000000, start - 61 * 86400, true, true, "61 天没动过，要用时重新装"},
      {6000000, start - 5184000, true, true, "60 天没动过，要用时重新装"},
      {6000000, start - 5183999, true, false, "59 天没动过，要用时重新装"},
      {6000000, start + 50, true, false, "今天还动过"},
  };
  // Below 5242880 bytes (5 MiB) there is no item. 5184000 seconds is 60 days: at 60 days or more
  // the item is flagged safe, and one second less counts as 59 days and is not. A newest time
  // after start reads as today.
  for (const Case& c : cases) {
    auto it = project_item("/h/code/web/node_modules", "/h", c.size, c.newest, start);
    ASSERT_EQ(bool(it), c.item) << c.size;
    if (!it) continue;
    EXPECT_EQ(it->safe, c.safe) << c.newest;
    EXPECT_EQ(it->note, c.note);
    // The label is the project folder that holds node_modules, and path is that folder in ~ form.
    EXPECT_EQ(it->label, "web");
    EXPECT_EQ(it->path, "~/code/web");
    EXPECT_EQ(it->mtime, c.newest);
  }
}

TEST(JunkScan, FixtureHomeStreamsAndCachesTheItems) {
  TempTree t;
  std::string home = t.path("home");
  // A cache under 1 MiB and a node_modules under 5 MiB are dropped, while the empty pnpm store is
  // still listed.
  blob(home + "/.npm/_cacache/a", 3 << 20);
  blob(home + "/.cache/pip/small", 100000);  // under 1 MiB: dropped
  blob(home + "/.cache/ms-playwright/chromium", 2 << 20);
  fs::create_directories(home + "/.local/share/pnpm/store");  // empty store still listed
  blob(home + "/go/pkg/mod/m", 5 << 19);
  blob(home + "/code/old/node_modules/dep/index.js", 6 << 20);
  blob(home + "/code/old/package.json", 10);
  blob(home + "/code/tiny/node_modules/x", 1 << 20);  // under 5 MiB: dropped
  const uint64_t start = 1'700'000'000;
  // The item takes the newest time under the project: package.json at 90 days beats node_modules
  // at 100.
  set_mtime(home + "/code/old/package.json", start - 90 * 86400);
  set_mtime(home + "/code/old/node_modules", start - 100 * 86400);
  blob(t.path("bin/docker"), 0);
  t.write("bin/docker",
          "#!/bin/sh\necho '{\"Type\":\"Build Cache\",\"Reclaimable\":\"2GB (100%)\"}'\n"
          "echo '{\"Type\":\"Images\",\"Reclaimable\":\"0B (0%)\"}'\n");
  chmod(t.path("bin/docker").c_str(), 0755);

  JunkCache cache;
  ScanContext ctx;
  ctx.home = home;
  // Puts bin first on PATH, so the scan's docker call runs the script above. Its Images line of 0B
  // yields no item.
  ctx.shell = fake_shell(t, t.path("bin"));
  ctx.docker = t.path("bin/docker");
  ctx.startSecs = start;
  std::mutex mu;
  std::vector<std::string> streamed;
  // Locking keeps calls from separate threads from interleaving on the vector; only the set of
  // streamed ids is compared, not their order.
  ctx.onItem = [&](const JunkItem& it) {
    std::lock_guard l(mu);
    streamed.push_back(it.id);
  };
  ASSERT_TRUE(scan_junk(cache, ctx));
  std::vector<std::string> ids;
  for (const JunkItem& it : cache.items) ids.push_back(it.id);
  // Items are sorted by size, largest first. That gives 2 GB, 6 MiB, 3 MiB, then 2.5 MiB (5 <<
  // 19), then 2 MiB and 0.
  EXPECT_EQ(ids, (std::vector<std::string>{"docker-build", "nm:" + home + "/code/old/node_modules", "npm", "go-mod",
                                           "playwright", "pnpm"}))
      << ::testing::PrintToString(ids);
  std::sort(ids.begin(), ids.end());
  std::sort(streamed.begin(), streamed.end());
  EXPECT_EQ(streamed, ids);

  const JunkItem& nm = cache.items[1];
  EXPECT_TRUE(nm.safe);
  EXPECT_EQ(nm.note, "90 天没动过，要用时重新装");
  EXPECT_EQ(nm.mtime, start - 90 * 86400);
  EXPECT_EQ(nm.paths, std::vector<std::string>{home + "/code/old/node_modules"});
  const JunkItem& npm = cache.items[2];
  EXPECT_EQ(npm.path, "~/.npm/_cacache");
  EXPECT_EQ(npm.size, tree_allocated_size(home + "/.npm/_cacache"));
  EXPECT_GE(npm.size, uint64_t(3 << 20));
  EXPECT_EQ(cache.items.back().size, 0u);

  // The snapshot copy of docker-build has no paths and no cmd.
  JunkList snap = cache.snapshot();
  EXPECT_GT(snap.at, 0u);
  ASSERT_EQ(snap.items.size(), 6u);
  EXPECT_TRUE(snap.items[0].paths.empty());
  EXPECT_FALSE(snap.items[0].cmd);
}

TEST(JunkScan, NothingFoundWithoutDockerOrCaches) {
  TempTree t;
  fs::create_directories(t.path("home"));
  JunkCache cache;
  ScanContext ctx;
  ctx.home = t.path("home");
  ctx.shell = t.path("no-such-shell");
  ASSERT_TRUE(scan_junk(cache, ctx));
  EXPECT_TRUE(cache.items.empty());
  // Even with no items found, the finished scan stamps a time.
  EXPECT_GT(cache.snapshot().at, 0u);
}

// Without Docker the login shell is never started: a scan costs what its
// folders cost, whatever the login profile does.
TEST(JunkScan, WithoutDockerTheLoginShellNeverRuns) {
  TempTree t;
  fs::create_directories(t.path("home"));
  // The script logs its arguments, so the log shows whether the shell ran at all and with what.
  t.write("shell", "#!/bin/sh\necho \"$*\" >> '" + t.path("shell-log") + "'\n");
  chmod(t.path("shell").c_str(), 0755);
  JunkCache cache;
  ScanContext ctx;
  ctx.home = t.path("home");
  ctx.shell = t.path("shell");
  ASSERT_TRUE(scan_junk(cache, ctx));
  EXPECT_FALSE(fs::exists(t.path("shell-log")));
  ctx.docker = "/usr/bin/docker";
  // Once a docker path is set, the shell runs "docker system df".
  ASSERT_TRUE(scan_junk(cache, ctx));
  std::ifstream log(t.path("shell-log"));
  std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("docker system df"), std::string::npos);
}

TEST(JunkScan, FindsDockerOnPathAndWhereInstallersPutIt) {
  TempTree t;
  auto program = [&](const std::string& rel, mode_t mode) {
    t.write(rel, "#!/bin/sh\n");
    chmod(t.path(rel).c_str(), mode);
  };
  program("a/docker", 0644);  // not executable
  fs::create_directories(t.path("b/docker"));
  program("c/docker", 0755);
  program("home/.local/bin/docker", 0755);
  // PATH entries that are relative, empty, a folder, or not executable are passed over. The first
  // executable docker, in c, is chosen.
  const std::string path = "relative:" + t.path("a") + ":" + t.path("b") + "::" + t.path("c");
  EXPECT_EQ(find_docker(path.c_str(), t.path("none")), t.path("c/docker"));
  // This machine's own places may hold one; the home's is found otherwise.
  std::string system = find_docker("", "");
  std::string fromHome = find_docker(t.path("a").c_str(), t.path("home"));
  // When PATH has no docker, the machine's usual places are tried first, then ~/.local/bin under
  // the given home.
  EXPECT_EQ(fromHome, system.empty() ? t.path("home/.local/bin/docker") : system);
}

// Caches follow $XDG_CACHE_HOME, where the tools themselves put them when
// it is set; the rows of other folders stay under the home folder.
TEST(JunkScan, CachesFollowTheUsersCacheFolder) {
  TempTree t;
  std::string home = t.path("home");
  blob(home + "/.npm/_cacache/a", 2 << 20);
  blob(home + "/.cache/pip/old", 2 << 20);  // not where the tools look now
  blob(t.path("xdg/pip/http/a"), 3 << 20);
  JunkCache cache;
  ScanContext ctx;
  ctx.home = home;
  ctx.cacheHome = t.path("xdg");
  // pip is found only under cacheHome, and its path stays absolute because it lies outside the
  // home. npm still comes from the home and sorts second by size (2 MiB after 3 MiB).
  ASSERT_TRUE(scan_junk(cache, ctx));
  ASSERT_EQ(cache.items.size(), 2u);
  EXPECT_EQ(cache.items[0].id, "pip");
  EXPECT_EQ(cache.items[0].path, t.path("xdg/pip"));
  EXPECT_EQ(cache.items[0].paths, std::vector<std::string>{t.path("xdg/pip")});
  EXPECT_EQ(cache.items[1].id, "npm");

  // As the program builds it: from the environment, ~/.cache without it.
  const char* before = std::getenv("XDG_CACHE_HOME");
  // Saved here and restored below, so later code sees the environment as it was.
  std::string kept = before ? before : "";
  setenv("XDG_CACHE_HOME", t.path("xdg").c_str(), 1);
  EXPECT_EQ(junk_scan_context(home).cacheHome, t.path("xdg"));
  setenv("XDG_CACHE_HOME", "relative/cache", 1);  // counts as unset
  std::string fallback = junk_scan_context(home).cacheHome;
  if (before) setenv("XDG_CACHE_HOME", kept.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  // Without a usable XDG_CACHE_HOME, cacheHome falls back to .cache in the home.
  EXPECT_TRUE(fallback.ends_with("/.cache")) << fallback;
}

}  // namespace
}  // namespace vm
