// Measuring folder trees built here: allocated blocks, hard links once,
// links never followed, other filesystems left out, nodes and big files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "core/util/path_text.h"
#include "storage/disk/disk_measure.h"
#include "storage/disk/disk_state.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

using test::TempTree;

// A file of exactly `bytes` allocated (a multiple of the block size).
void alloc_file(const std::string& path, off_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (bytes > 0) {
    ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
  }
  ::close(fd);
}

struct stat lstat_of(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}
uint64_t own(const std::string& p) { return uint64_t(lstat_of(p).st_blocks) * 512; }

// `du -sx -B1` over the given paths, one total per path.
std::vector<uint64_t> du(const std::vector<std::string>& paths) {
  std::string cmd = "du -sx -B1";
  for (const auto& p : paths) cmd += " '" + p + "'";
  std::vector<uint64_t> out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  unsigned long long n;
  char name[4096];
  while (std::fscanf(f, "%llu %4095[^\n]", &n, name) == 2) out.push_back(n);
  ::pclose(f);
  return out;
}

struct Scanned {
  Measurement m;
  std::vector<DiskEntry> events;
};

Scanned measure(const std::string& root, MeasureOptions opt = {}) {
  Scanned r;
  std::mutex mu;
  opt.at = 42;
  opt.onItem = [&](const DiskEntry& e) {
    std::lock_guard l(mu);
    r.events.push_back(e);
  };
  struct stat st {};
  ::stat(root.c_str(), &st);
  auto m = measure_folder(root, st, opt);
  EXPECT_TRUE(m);
  if (m) r.m = std::move(*m);
  return r;
}

const DiskEntry* item(const DiskNode& n, const std::string& name) {
  for (const DiskEntry& e : n.items)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(DiskMeasure, AgreesWithDuAndCountsLinksAsTheyLie) {
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/f1", 8192);
  alloc_file(r + "/d1/a", 3 * 4096);
  alloc_file(r + "/d1/sub/b", 5 * 4096);
  alloc_file(r + "/d1/sub/deeper/c", 4096);
  std::filesystem::create_directories(r + "/d2");
  ASSERT_EQ(::link((r + "/d1/a").c_str(), (r + "/d2/hl").c_str()), 0);
  alloc_file(r + "/top1", 4096);
  ASSERT_EQ(::link((r + "/top1").c_str(), (r + "/top2").c_str()), 0);
  t.link("d1/sub/loop", "..");  // a loop if followed
  t.link("dirlink", "d1");      // a link to a folder is a file here
  {
    int fd = ::open((r + "/d3/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) {
      std::filesystem::create_directories(r + "/d3");
      fd = ::open((r + "/d3/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, (100 << 20) - 1), 1);
    ::close(fd);
  }
  std::filesystem::create_directories(r + "/empty");

  MeasureOptions opt;
  opt.nodeThreshold = 1;  // every folder down to depth 4 keeps a node
  opt.workers = 4;
  Scanned run = measure(r, opt);

  // Every top entry reported exactly once.
  std::multiset<std::string> names;
  for (const auto& e : run.events) names.insert(e.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"f1", "d1", "d2", "d3", "top1", "top2", "dirlink", "empty"}));

  const DiskNode& rootNode = run.m.nodes.at(r);
  EXPECT_EQ(rootNode.at, 42u);
  auto d1d2 = du({r + "/d1", r + "/d2"});  // du counts the shared file in d1
  ASSERT_EQ(d1d2.size(), 2u);
  EXPECT_EQ(item(rootNode, "d1")->size + item(rootNode, "d2")->size, d1d2[0] + d1d2[1]);
  // The hard-linked pair in the measured folder itself counts once per name.
  EXPECT_EQ(item(rootNode, "top2")->size, 4096u);
  uint64_t duRoot = du({r})[0];
  EXPECT_EQ(rootNode.size, duRoot - own(r) + 4096);
  // Sparse: only what is allocated.
  EXPECT_EQ(item(rootNode, "d3")->size, du({r + "/d3"})[0]);
  EXPECT_LT(item(rootNode, "d3")->size, 1u << 20);
  // Links count with their own blocks, as files.
  const DiskEntry* dl = item(rootNode, "dirlink");
  ASSERT_NE(dl, nullptr);
  EXPECT_FALSE(dl->dir);
  EXPECT_EQ(dl->size, own(r + "/dirlink"));
  const DiskNode& sub = run.m.nodes.at(r + "/d1/sub");
  ASSERT_NE(item(sub, "loop"), nullptr);
  EXPECT_FALSE(item(sub, "loop")->dir);
  // A depth-1 node holds its own blocks too; deeper ones only their entries.
  EXPECT_EQ(run.m.nodes.at(r + "/d1").size, item(rootNode, "d1")->size);
  EXPECT_EQ(run.m.nodes.at(r + "/d1/sub/deeper").size, du({r + "/d1/sub/deeper"})[0] - own(r + "/d1/sub/deeper"));
  EXPECT_EQ(sub.size, du({r + "/d1/sub"})[0] - own(r + "/d1/sub"));
  EXPECT_EQ(item(rootNode, "empty")->size, own(r + "/empty"));
}

TEST(DiskMeasure, NodeAndBigFileThresholdsAreInclusive) {
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/top/eq/f", 5 * 4096);
  alloc_file(r + "/top/under/f", 4 * 4096);
  alloc_file(r + "/top/big", 6 * 4096);
  alloc_file(r + "/top/small", 6 * 4096 - 4096);
  alloc_file(r + "/flat", 6 * 4096);
  MeasureOptions opt;
  opt.nodeThreshold = 5 * 4096;  // the size of "eq" (its entries, own blocks not counted)
  opt.bigBlocks = 6 * 4096 / 512;
  Scanned run = measure(r, opt);
  EXPECT_TRUE(run.m.nodes.count(r + "/top/eq"));
  EXPECT_FALSE(run.m.nodes.count(r + "/top/under"));
  std::set<std::string> big;
  for (const auto& b : run.m.big) big.insert(b.path);
  EXPECT_EQ(big, (std::set<std::string>{r + "/top/big", r + "/flat"}));
  for (const auto& b : run.m.big) EXPECT_EQ(b.size, 6u * 4096);
}

TEST(DiskMeasure, DepthFiveIsCountedButKeepsNoNodeOrList) {
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/l1/l2/l3/l4/l5/l6/f", 4096);
  MeasureOptions opt;
  opt.nodeThreshold = 1;
  Scanned run = measure(r, opt);
  for (const char* p : {"/l1", "/l1/l2", "/l1/l2/l3", "/l1/l2/l3/l4"}) EXPECT_TRUE(run.m.nodes.count(r + p)) << p;
  EXPECT_FALSE(run.m.nodes.count(r + "/l1/l2/l3/l4/l5"));
  const DiskEntry* l5 = item(run.m.nodes.at(r + "/l1/l2/l3/l4"), "l5");
  ASSERT_NE(l5, nullptr);
  EXPECT_EQ(l5->size, du({r + "/l1/l2/l3/l4/l5"})[0]);
}

TEST(DiskMeasure, NodeKeepsTwoHundredLargestAndCountsTheRest) {
  TempTree t;
  std::string r = t.root();
  uint64_t rest = 0;
  for (int i = 0; i < 250; ++i) {
    std::string p = r + "/many/f" + std::to_string(i);
    alloc_file(p, i < 200 ? 2 * 4096 : 4096);
    if (i >= 200) rest += own(p);
  }
  MeasureOptions opt;
  opt.nodeThreshold = 1;
  Scanned run = measure(r, opt);
  const DiskNode& n = run.m.nodes.at(r + "/many");
  EXPECT_EQ(n.items.size(), 200u);
  EXPECT_EQ(n.restCount, 50u);
  EXPECT_EQ(n.restSize, rest);
  EXPECT_TRUE(std::is_sorted(n.items.begin(), n.items.end(), [](auto& a, auto& b) { return a.size > b.size; }));
}

TEST(DiskMeasure, ProtectedFoldersCountOnlyThemselvesUnlessMeasuredDirectly) {
  TempTree t;
  std::string home = t.root();
  alloc_file(home + "/Library/Containers/app/data", 8 * 4096);
  alloc_file(home + "/.local/share/Trash/files/old", 8 * 4096);
  alloc_file(home + "/Library/other", 4096);
  MeasureOptions opt;
  opt.home = home;
  opt.nodeThreshold = 1;
  Scanned run = measure(home, opt);
  const DiskEntry* c = item(run.m.nodes.at(home + "/Library"), "Containers");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->size, own(home + "/Library/Containers"));
  EXPECT_FALSE(run.m.nodes.count(home + "/Library/Containers"));
  EXPECT_FALSE(run.m.nodes.count(home + "/.local/share/Trash"));
  // Measured itself, it is listed.
  Scanned direct = measure(home + "/Library/Containers", opt);
  EXPECT_GE(direct.m.nodes.at(home + "/Library/Containers").size, 8u * 4096);
}

TEST(DiskMeasure, FlatFolderReportsEverythingAtOnce) {
  TempTree t;
  for (int i = 0; i < 5; ++i) alloc_file(t.path("f" + std::to_string(i)), 4096);
  Scanned run = measure(t.root());
  EXPECT_EQ(run.events.size(), 5u);
  EXPECT_EQ(run.m.nodes.size(), 1u);
  EXPECT_EQ(run.m.nodes.at(t.root()).size, 5u * 4096);
}

// What the whole list of `dir` gives, the entries in the order the folder
// lists them: the node every measurement has to match however little of the
// list it keeps.
DiskNode whole_list_node(const std::string& dir, uint64_t plus) {
  std::vector<DiskEntry> list;
  uint64_t sum = plus;
  DIR* d = ::opendir(dir.c_str());
  EXPECT_NE(d, nullptr);
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st = lstat_of(dir + "/" + n);
    list.push_back({n, uint64_t(st.st_blocks) * 512, S_ISDIR(st.st_mode)});
    sum += list.back().size;
  }
  if (d) ::closedir(d);
  return build_disk_node(std::move(list), sum, 42);
}

void expect_same_node(const DiskNode& got, const DiskNode& want, const std::string& what) {
  EXPECT_EQ(got.size, want.size) << what;
  EXPECT_EQ(got.restCount, want.restCount) << what;
  EXPECT_EQ(got.restSize, want.restSize) << what;
  ASSERT_EQ(got.items.size(), want.items.size()) << what;
  for (size_t i = 0; i < got.items.size(); ++i) {
    EXPECT_EQ(got.items[i].name, want.items[i].name) << what << " #" << i;
    EXPECT_EQ(got.items[i].size, want.items[i].size) << what << " #" << i;
    EXPECT_EQ(got.items[i].dir, want.items[i].dir) << what << " #" << i;
  }
}

// Thousands of entries in the measured folder, one level below it and two
// levels below: the page is sent no more than the view can show, and every
// node is the one the whole list would give, equal sizes in listing order.
TEST(DiskMeasure, ThousandsOfEntriesSendOnlyWhatTheViewCanShow) {
  TempTree t;
  std::string r = t.root();
  const int n = 1200;
  for (const char* dir : {"/flat", "/nested/many", "/deep/a/many"})
    for (int i = 0; i < n; ++i) alloc_file(r + dir + "/f" + std::to_string(i), (i * 7 % 5) * 4096);
  MeasureOptions opt;
  opt.workers = 1;  // children finish in the order they are listed
  opt.nodeThreshold = 1;

  Scanned flat = measure(r + "/flat", opt);
  const DiskNode& node = flat.m.nodes.at(r + "/flat");
  expect_same_node(node, whole_list_node(r + "/flat", 0), "flat");
  EXPECT_LE(flat.events.size(), kNodeItems);
  std::multiset<std::string> sent, shown;
  for (const DiskEntry& e : flat.events) sent.insert(e.name);
  for (const DiskEntry& e : node.items) shown.insert(e.name);
  EXPECT_EQ(sent, shown);

  Scanned nested = measure(r + "/nested", opt);
  expect_same_node(nested.m.nodes.at(r + "/nested/many"), whole_list_node(r + "/nested/many", own(r + "/nested/many")),
                   "depth 1");
  EXPECT_EQ(nested.events.size(), 1u);
  Scanned deep = measure(r + "/deep", opt);
  expect_same_node(deep.m.nodes.at(r + "/deep/a/many"), whole_list_node(r + "/deep/a/many", 0), "depth 2");
}

// However the entries finish, the events stop at the cap; the reply still
// holds every entry.
TEST(DiskMeasure, EventsStopAtTheCap) {
  TempTree t;
  std::string r = t.root();
  for (int i = 0; i < 30; ++i) {
    alloc_file(r + "/f" + std::to_string(i), (i % 4) * 4096);
    alloc_file(r + "/d" + std::to_string(i) + "/x", (i % 3) * 4096);
  }
  MeasureOptions opt;
  opt.maxItemEvents = 10;
  Scanned run = measure(r, opt);
  EXPECT_LE(run.events.size(), 10u);
  EXPECT_EQ(run.m.nodes.at(r).items.size(), 60u);
}

// The kept entries against a sort of the whole list, entries arriving out of
// listing order (as folders finish) with many equal sizes.
TEST(DiskMeasure, TopEntriesKeepWhatTheWholeListWould) {
  std::mt19937 rng(7);
  for (size_t count : {0u, 5u, 200u, 201u, 2000u}) {
    std::vector<DiskEntry> list;
    for (size_t i = 0; i < count; ++i)
      list.push_back({"e" + std::to_string(i), uint64_t(rng() % 50) * 512, rng() % 3 == 0});
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    TopEntries top;
    uint64_t sum = 0;
    for (size_t i : order) {
      top.add(list[i].size, list[i].dir, i, list[i].name);
      sum += list[i].size;
    }
    expect_same_node(top.node(sum, 42), build_disk_node(list, sum, 42), std::to_string(count));
  }
}

TEST(DiskMeasure, MountInsideIsLeftOut) {
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/plain/f", 4096);
  std::filesystem::create_directories(r + "/mnt");
  if (::mount("tmpfs", (r + "/mnt").c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "no right to mount";
  alloc_file(r + "/mnt/inside", 4096);
  std::filesystem::create_directories(r + "/plain/mnt2");
  bool second = ::mount("tmpfs", (r + "/plain/mnt2").c_str(), "tmpfs", 0, "size=4m") == 0;
  if (second) alloc_file(r + "/plain/mnt2/inside", 8192);
  Scanned run = measure(r);
  const DiskNode& n = run.m.nodes.at(r);
  EXPECT_EQ(item(n, "mnt"), nullptr);
  EXPECT_EQ(item(n, "plain")->size, own(r + "/plain") + own(r + "/plain/f"));
  ::umount2((r + "/mnt").c_str(), MNT_DETACH);
  if (second) ::umount2((r + "/plain/mnt2").c_str(), MNT_DETACH);
}

// A folder that cannot be listed counts its own blocks. Root reads
// everything, so the measurement runs in a child as an unprivileged user.
TEST(DiskMeasure, UnreadableFolderCountsItsOwnBlocks) {
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/ok/f", 4096);
  alloc_file(r + "/shut/inner/f", 4096);
  alloc_file(r + "/ok/shut2/f", 4096);
  ::chmod(r.c_str(), 0755);
  ::chmod((r + "/ok").c_str(), 0755);
  ::chmod((r + "/shut").c_str(), 0);
  ::chmod((r + "/ok/shut2").c_str(), 0);
  uint64_t want = own(r + "/ok") + own(r + "/ok/f") + own(r + "/ok/shut2");
  uint64_t wantShut = own(r + "/shut");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) _exit(3);
    struct stat st {};
    ::stat(r.c_str(), &st);
    MeasureOptions opt;
    auto m = measure_folder(r, st, opt);
    uint64_t got[2] = {0, 0};
    if (m) {
      for (const DiskEntry& e : m->nodes.at(r).items) {
        if (e.name == "ok") got[0] = e.size;
        if (e.name == "shut") got[1] = e.size;
      }
    }
    (void)!::write(fds[1], got, sizeof got);
    _exit(0);
  }
  ::close(fds[1]);
  uint64_t got[2] = {0, 0};
  ASSERT_EQ(::read(fds[0], got, sizeof got), ssize_t(sizeof got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod((r + "/shut").c_str(), 0755);
  ::chmod((r + "/ok/shut2").c_str(), 0755);
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], wantShut);
}

// A chain of `depth` folders named "d" below `top`, a file of `fileBytes`
// at the bottom; built and removed through descriptors, since its paths are
// longer than any path a system call takes. Answers the allocated bytes of
// the chain below `top`.
uint64_t build_chain(const std::string& top, int depth, off_t fileBytes) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  uint64_t sum = 0;
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    struct stat st {};
    ::fstat(next, &st);
    sum += uint64_t(st.st_blocks) * 512;
    ::close(fd);
    fd = next;
  }
  int f = ::openat(fd, "bottom.bin", O_CREAT | O_WRONLY, 0644);
  ::posix_fallocate(f, 0, fileBytes);
  struct stat st {};
  ::fstat(f, &st);
  sum += uint64_t(st.st_blocks) * 512;
  ::close(f);
  ::close(fd);
  return sum;
}

void remove_chain(const std::string& top, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::unlinkat(fd, "bottom.bin", 0);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::close(fd);
}

TEST(DiskMeasure, DeepChainIsCountedWholeWithFewDescriptors) {
  // Far deeper than the descriptors allowed here: a walk that keeps one
  // open folder per level runs out of them and comes out short.
  constexpr int kDepth = 2000;
  TempTree t;
  std::string r = t.root();
  ASSERT_EQ(::mkdir((r + "/top").c_str(), 0755), 0);
  uint64_t chain = build_chain(r + "/top", kDepth, 1 << 20);
  uint64_t want = own(r + "/top") + chain;

  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  rlimit low = start;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  MeasureOptions opt;
  opt.workers = 4;
  struct stat st {};
  ::stat(r.c_str(), &st);
  auto m = measure_folder(r, st, opt);
  ::setrlimit(RLIMIT_NOFILE, &start);
  remove_chain(r + "/top", kDepth);

  ASSERT_TRUE(m) << m.error();
  const DiskEntry* top = item(m->nodes.at(r), "top");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->size, want);
}

TEST(DiskScan, ErrorsAndTheEventStream) {
  DiskState disk;
  TempTree t;
  std::string r = t.root();
  alloc_file(r + "/d/x", 4096);
  alloc_file(r + "/f", 4096);
  auto none = disk_scan_path(disk, r + "/missing", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "打不开：No such file or directory (os error 2)");
  auto file = disk_scan_path(disk, r + "/f", {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "不是文件夹");
  // A NUL would make the folder checked here another than the one measured;
  // a replaced name finds nothing, and the error says why.
  std::string nul = r + "/d";
  nul += '\0';
  nul += "x";
  auto cut = disk_scan_path(disk, nul, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), kPathHasNul);
  auto replaced = disk_scan_path(disk, r + "/caf\xEF\xBF\xBD", {});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), kPathNotUtf8);
  // Two folders shown under one text: which one the row meant is unknown.
  alloc_file(r + "/twin\xFF/a", 4096);
  alloc_file(r + "/twin\xEF\xBF\xBD/b", 4096);
  auto twins = disk_scan_path(disk, r + "/twin\xEF\xBF\xBD", {});
  ASSERT_FALSE(twins);
  EXPECT_EQ(twins.error(), kPathTwins);
  std::filesystem::remove_all(r + "/twin\xFF");
  std::filesystem::remove_all(r + "/twin\xEF\xBF\xBD");

  ASSERT_TRUE(try_start_scanning(disk, "/elsewhere"));
  auto busy = disk_scan_path(disk, r, {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "还在量别的文件夹，等它量完");
  EXPECT_EQ(scanning_path(disk), std::optional<std::string>("/elsewhere"));  // untouched
  clear_scanning(disk);

  std::vector<std::string> events;
  std::mutex mu;
  auto v = disk_scan_path(disk, r + "/", [&](std::string p) {
    std::lock_guard l(mu);
    events.push_back(std::move(p));
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(v->path, r);
  EXPECT_FALSE(v->scanning);
  ASSERT_TRUE(v->node);
  EXPECT_EQ(v->node->items.size(), 2u);
  std::sort(events.begin(), events.end());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"item":{"dir":false,"name":"f","size":4096},"root":")" + r + "\"}");
  EXPECT_TRUE(build_disk_view(disk, r).node);
}

}  // namespace
}  // namespace vm
