#include "platform/linux/procfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/temp_tree.h"

namespace vm {
namespace {

using test::FakeProc;
using test::TempTree;

struct Fixture {
  TempTree tree;
  double clock = 1000.0;
  ProcReaderOptions opts(bool keep) {
    ProcReaderOptions o;
    o.keepFds = keep;
    o.raiseFdLimit = false;
    o.clock = [this] { return clock; };
    return o;
  }
};

const ProcEntry* find(const ProcReader& r, uint32_t pid) {
  for (const auto& e : r.procs())
    if (e.pid == pid) return &e;
  return nullptr;
}

TEST(ProcStat, NameWithParenthesesAndSpaces) {
  ProcStat e;
  std::string text = "42 (a) b (c)) R 7 42 42 0 -1 0 0 0 0 0 150 50 0 0 20 0 1 0 999 0 0\n";
  ASSERT_TRUE(parse_proc_stat(text, e));
  EXPECT_EQ(e.name, "a) b (c)");
  EXPECT_EQ(e.state, 'R');
  EXPECT_EQ(e.ppid, 7u);
  EXPECT_EQ(e.cpuTicks, 200u);
  EXPECT_EQ(e.startTicks, 999u);
  EXPECT_EQ(e.threads, 1u);
  EXPECT_FALSE(parse_proc_stat("42 (x) R 1 2", e));
  EXPECT_FALSE(parse_proc_stat("garbage", e));
}

// startcode, endcode and startstack (fields 26–28) tell where the program
// is mapped; the text is cut after startstack here.
TEST(ProcStat, ImageIsWhereTheProgramIsMapped) {
  auto image = [](const char* tail) {
    std::string text = std::string("9 (w) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999 100 10 99 ") + tail + "\n";
    ProcStat e;
    EXPECT_TRUE(parse_proc_stat(text, e)) << text;
    return e.image;
  };
  const uint64_t a = image("94000000000000 94000000100000 140700000000000");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(image("94000000000000 94000000100000 140700000000000"), a);
  // The same program mapped elsewhere, as after an exec with random addresses.
  EXPECT_NE(image("94100000000000 94100000100000 140700000000000"), a);
  EXPECT_NE(image("94000000000000 94000000100000 140800000000000"), a);
  EXPECT_NE(image("1 1 0"), 0u);  // another user's process
  EXPECT_EQ(image("0 0 0"), 0u);  // no map: a kernel thread, an ended main thread
  ProcStat shortStat;
  ASSERT_TRUE(parse_proc_stat("9 (w) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999\n", shortStat));
  EXPECT_EQ(shortStat.image, 0u);
}

TEST(ProcStat, OnlyAZombieWithoutThreadsHasEnded) {
  struct Case {
    const char* stat;
    bool ended;
  } cases[] = {
      {"9 (z) Z 7 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999 0 0\n", true},
      // The main thread ended, another one still runs.
      {"9 (z) Z 7 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 3 0 999 0 0\n", false},
      {"9 (z) S 7 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999 0 0\n", false},
      {"9 (z) X 7 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999 0 0\n", false},
  };
  for (const Case& c : cases) {
    ProcStat e;
    ASSERT_TRUE(parse_proc_stat(c.stat, e)) << c.stat;
    EXPECT_EQ(proc_ended(e), c.ended) << c.stat;
  }
}

TEST(ProcStatus, FootprintIsAnonShmemAndSwap) {
  FakeProc p;
  ProcEntry e;
  parse_proc_status(p.status_text(), e);
  EXPECT_TRUE(e.hasUid);
  EXPECT_EQ(e.uid, 1000u);
  EXPECT_EQ(e.rss, 4000u * 1024);
  EXPECT_TRUE(e.hasFootprint);
  EXPECT_EQ(e.footprint, (3000u + 100 + 50) * 1024);

  p.kernel = true;
  ProcEntry k;
  parse_proc_status(p.status_text(), k);
  EXPECT_FALSE(k.hasFootprint);
  EXPECT_EQ(k.rss, 0u);
}

class ProcReaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(ProcReaderTest, FirstSightHasNoCpuOrDiskThenRatesFollow) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.utime = 500;
  p.readBytes = 1 << 30;  // since the process began: must not show as a rate
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  ASSERT_EQ(r.procs().size(), 1u);
  const ProcEntry* e = find(r, 100);
  EXPECT_EQ(e->cpu, 0.0f);
  EXPECT_EQ(e->readBytes, 0u);
  EXPECT_TRUE(e->fresh);
  EXPECT_FALSE(e->detailsRead);

  // 2 s later it used 1 s of CPU (100 ticks at CLK_TCK 100) and read 4 MiB.
  f.clock += 2.0;
  p.utime += 50;
  p.stime += 50;
  p.readBytes += 4 << 20;
  p.writeBytes = 4096;
  p.update(f.tree);
  r.refresh();
  e = find(r, 100);
  ASSERT_NE(e, nullptr);
  EXPECT_NEAR(e->cpu, 50.0f, 0.01f);
  EXPECT_EQ(e->readBytes, 4u << 20);
  EXPECT_EQ(e->writeBytes, 4096u);
  EXPECT_FALSE(e->fresh);

  // No time passed: 0, never NaN.
  r.refresh();
  EXPECT_EQ(find(r, 100)->cpu, 0.0f);
}

TEST_P(ProcReaderTest, AProcessWithoutCpuTimeKeepsItsFiguresUntilTheReread) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  ASSERT_EQ(find(r, 100)->rss, 4000u * 1024);

  // Asleep: status and io are not read again, the last figures stand.
  p.rssKb = 9000;
  p.readBytes += 1 << 20;
  p.update(f.tree);
  for (int i = 0; i < 14; ++i) {
    f.clock += 2.0;
    r.refresh();
    const ProcEntry* e = find(r, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rss, 4000u * 1024) << i;
    EXPECT_EQ(e->readBytes, 0u) << i;
    EXPECT_FALSE(e->fresh);
  }
  // 30 s after the last reading they are read again, whatever the CPU did.
  f.clock += 2.0;
  r.refresh();
  EXPECT_EQ(find(r, 100)->rss, 9000u * 1024);
  EXPECT_EQ(find(r, 100)->readBytes, 1u << 20);

  // Any CPU time: read at once.
  p.rssKb = 5000;
  p.utime += 1;
  p.update(f.tree);
  f.clock += 2.0;
  r.refresh();
  EXPECT_EQ(find(r, 100)->rss, 5000u * 1024);
}

TEST_P(ProcReaderTest, StartTimeStaysTheSameOverManyRefreshes) {
  Fixture f;
  test::write_proc_stat(f.tree, 1700000000);
  FakeProc p;
  p.startTicks = 12399;  // 123.99 s after boot
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  for (int i = 0; i < 200; ++i) {
    f.clock += 0.5;
    r.refresh();
    ASSERT_EQ(r.procs().size(), 1u);
    ASSERT_EQ(r.procs()[0].start, 1700000000u + 123u) << "refresh " << i;
  }
}

TEST(ProcReader, PidReusedByANewProcessStartsOver) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.utime = 100;
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(false));  // a reused pid can only show through a fresh open
  r.refresh();
  r.refresh_new();
  ASSERT_TRUE(r.procs()[0].detailsRead);

  f.clock += 1;
  p.startTicks += 500;
  p.utime = 900;
  p.comm = "other";
  p.exe = "/usr/bin/other";
  p.write_to(f.tree);
  r.refresh();
  const ProcEntry* e = find(r, 100);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cpu, 0.0f);  // not (900 − 100) ticks of the old process
  EXPECT_TRUE(e->fresh);
  EXPECT_FALSE(e->detailsRead);
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->exe, "/usr/bin/other");

  // Reused again by one that shows the same CPU time: not taken for an idle
  // process, its memory and user are read at once.
  f.clock += 1;
  p.startTicks += 500;
  p.uid = 0;
  p.rssKb = 7000;
  p.write_to(f.tree);
  r.refresh();
  e = find(r, 100);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->uid, 0u);
  EXPECT_EQ(e->rss, 7000u * 1024);
  EXPECT_TRUE(e->fresh);
}

TEST_P(ProcReaderTest, ProcessVanishingBetweenItsFilesIsLeftOut) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc a;
  a.pid = 10;
  a.write_to(f.tree);
  FakeProc b;
  b.pid = 11;
  b.write_to(f.tree);
  f.tree.remove("proc/11/status");  // ended after its stat was read
  FakeProc c;
  c.pid = 12;
  f.tree.write("proc/12/stat", c.stat_text());
  f.tree.write("proc/12/status", "Name:\tx\n");  // status without figures: kept, no uid
  f.tree.write("proc/13/stat", "13 (half");      // cut short
  f.tree.write("proc/self", "not a pid");
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  std::vector<uint32_t> pids;
  for (auto& e : r.procs()) pids.push_back(e.pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{10, 12}));
  EXPECT_FALSE(find(r, 12)->hasUid);

  // Gone entirely before the next refresh.
  f.tree.remove("proc/10");
  r.refresh();
  EXPECT_EQ(find(r, 10), nullptr);
}

TEST_P(ProcReaderTest, StaticDetailsSettleOncePerProcessAndFollowAnExec) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.cmdline = std::string("/opt/app/bin/app\0--type=renderer\0", 33);
  p.exe = "/opt/app/bin/app (deleted)";
  p.cgroup = "12:pids:/x\n0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-app-42.scope\n";
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  r.refresh_new();
  const ProcEntry* e = find(r, 100);
  EXPECT_EQ(e->args, (std::vector<std::string>{"/opt/app/bin/app", "--type=renderer"}));
  EXPECT_EQ(e->exe, "/opt/app/bin/app");
  EXPECT_TRUE(e->exeReplaced);
  EXPECT_EQ(e->cgroup, "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-app-42.scope");

  uint32_t gen = e->detailsGen;

  // A forked child rewrites its command line just after the fork: a young
  // process is read again and its details move to a new generation.
  f.tree.write("proc/100/cmdline", std::string("changed\0", 8));
  f.clock += 1;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->args, (std::vector<std::string>{"changed"}));
  EXPECT_GT(find(r, 100)->detailsGen, gen);
  gen = find(r, 100)->detailsGen;

  // Settled: the same name means the same program, nothing is read again.
  f.tree.write("proc/100/cmdline", std::string("again\0", 6));
  f.clock += 20;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->args, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(find(r, 100)->detailsGen, gen);

  // An exec renames the process in stat: read again, however old it is.
  p.comm = "other";
  p.exe = "/usr/bin/other";
  p.cmdline = std::string("other\0", 6);
  p.write_to(f.tree);
  f.clock += 20;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->args, (std::vector<std::string>{"other"}));
  EXPECT_EQ(find(r, 100)->exe, "/usr/bin/other");
  EXPECT_GT(find(r, 100)->detailsGen, gen);
}

// A wrapper script execs the program it is named after: the name in stat
// stays, only where the program is mapped tells. Whatever the process's age
// and whether or not its command line changed, the next refresh reads its
// details again; a map that is hidden or gone is no exec.
TEST_P(ProcReaderTest, AnExecUnderTheSameNameIsReadAtOnce) {
  struct Step {
    const char* what;
    uint64_t code, codeEnd, stack;
    uint32_t threads;
    const char* exe;
    std::string cmdline;
    bool reread;
  } steps[] = {
      {"the wrapper execs the browser", 94100000000000, 94100000200000, 140730000000000, 1,
       "/usr/lib/chromium/chromium", std::string("/usr/lib/chromium/chromium\0--headless\0", 38), true},
      {"the same program again, same command line (after an upgrade)", 94200000000000, 94200000200000, 140740000000000,
       1, "/usr/lib/chromium/chromium", std::string("/usr/lib/chromium/chromium\0--headless\0", 38), true},
      {"still the same: nothing read", 94200000000000, 94200000200000, 140740000000000, 1, "/usr/bin/not-read",
       std::string("not read\0", 9), false},
      // A set-user-ID program: its map is hidden from us from now on.
      {"exec of a set-user-ID program", 1, 1, 0, 1, "", std::string("/usr/bin/su\0", 12), true},
      {"hidden, unchanged", 1, 1, 0, 1, "/usr/bin/not-read", std::string("not read\0", 9), false},
      // The main thread ended while others run: no map shows, the details stand.
      {"main thread ended", 0, 0, 0, 3, "", std::string(), false},
  };
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.comm = "chromium";
  p.exe = "/usr/bin/dash";
  p.cmdline = std::string("/bin/sh\0/usr/bin/chromium\0--headless\0", 38);
  p.startCode = 94000000000000;
  p.endCode = 94000000100000;
  p.startStack = 140720000000000;
  p.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  r.refresh_new();
  // Long settled, so only the exec can make it read again.
  f.clock += 60;
  r.refresh();
  r.refresh_new();
  const ProcEntry* e = find(r, 100);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exe, "/usr/bin/dash");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint32_t gen = find(r, 100)->detailsGen;
    const std::vector<std::string> args = find(r, 100)->args;
    p.startCode = s.code;
    p.endCode = s.codeEnd;
    p.startStack = s.stack;
    p.threads = s.threads;
    p.utime += 10;  // it ran
    p.exe = s.exe;
    p.cmdline = s.cmdline;
    f.tree.remove("proc/100/exe");
    p.write_to(f.tree);
    f.clock += 2;
    r.refresh();
    r.refresh_new();
    e = find(r, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->detailsGen > gen, s.reread);
    if (s.reread) {
      EXPECT_EQ(e->exe, s.exe);
    } else {
      EXPECT_EQ(e->args, args);
    }
  }
}

// With the time since boot known, a process's own age decides: one that ran
// long before it was first seen is read once, a new one until it settles.
TEST(ProcReader, YouthByTheProcessAgeWhenTheBootClockIsKnown) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc old;
  old.pid = 10;
  old.startTicks = 100 * 100;  // started 100 s after boot
  old.write_to(f.tree);
  FakeProc young;
  young.pid = 11;
  young.startTicks = 4998 * 100;  // 2 s before now
  young.write_to(f.tree);
  double boot = 5000;
  ProcReaderOptions o = f.opts(true);
  o.sinceBoot = [&boot] { return boot; };
  ProcReader r(f.tree.root(), o);
  r.refresh();
  r.refresh_new();

  f.tree.write("proc/10/cmdline", std::string("rewritten\0", 10));
  f.tree.write("proc/11/cmdline", std::string("rewritten\0", 10));
  f.clock += 2;
  boot += 2;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 10)->args, (std::vector<std::string>{"/usr/bin/worker", "--flag"}));
  EXPECT_EQ(find(r, 11)->args, (std::vector<std::string>{"rewritten"}));

  // Past its first 10 s the young one settles too.
  f.tree.write("proc/11/cmdline", std::string("again\0", 6));
  f.clock += 7;
  boot += 7;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 11)->args, (std::vector<std::string>{"rewritten"}));
}

// Sandboxed helpers run from a sealed memfd; their executable link names it.
TEST_P(ProcReaderTest, AMemfdExecutableCountsAsReplaced) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.exe = "/memfd:sealed-9117 (deleted)";
  p.write_to(f.tree);
  FakeProc q;
  q.pid = 101;
  q.exe = "/usr/bin/plain";
  q.write_to(f.tree);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  r.refresh_new();
  EXPECT_TRUE(find(r, 100)->exeReplaced);
  EXPECT_FALSE(find(r, 101)->exeReplaced);
}

// A file is taken in one read when it fits the reader's buffer; longer
// texts (a status with long lists, a long command line) must still be read
// to the end, on the first reading and on the kept descriptor after.
TEST_P(ProcReaderTest, TextsLongerThanOneReadAreReadWhole) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  std::string filler;
  for (int i = 0; i < 400; ++i) filler += "Groups:\t" + std::to_string(i) + " 4 20 24 27 30 46 100 118\n";
  std::string longArg(9000, 'x');
  p.cmdline = std::string("/usr/bin/worker\0", 16) + longArg + std::string("\0--last\0", 8);
  p.write_to(f.tree);
  f.tree.write("proc/100/status", filler + p.status_text());
  ASSERT_GT(filler.size(), 8192u);
  ProcReader r(f.tree.root(), f.opts(GetParam()));
  r.refresh();
  r.refresh_new();
  const ProcEntry* e = find(r, 100);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->rss, 4000u * 1024);
  EXPECT_EQ(e->footprint, (3000u + 100 + 50) * 1024);
  EXPECT_EQ(e->args, (std::vector<std::string>{"/usr/bin/worker", longArg, "--last"}));

  f.clock += 2.0;
  p.utime += 10;  // active, so status is read again
  p.anonKb = 5000;
  f.tree.write("proc/100/stat", p.stat_text());
  f.tree.write("proc/100/status", filler + p.status_text());
  r.refresh();
  EXPECT_EQ(find(r, 100)->footprint, (5000u + 100 + 50) * 1024);
}

INSTANTIATE_TEST_SUITE_P(KeptAndReopened, ProcReaderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "KeepFds" : "Reopen"; });

TEST(ProcReader, KeepsDescriptorsOnlyWithinItsBudget) {
  Fixture f;
  test::write_proc_stat(f.tree);
  for (uint32_t pid = 10; pid < 20; ++pid) {
    FakeProc p;
    p.pid = pid;
    p.write_to(f.tree);
  }
  ProcReaderOptions o = f.opts(true);
  o.fdReserve = 0;
  ProcReader r(f.tree.root(), o);
  r.refresh();
  EXPECT_EQ(r.open_fds(), 30u);  // stat, status, io of each
  f.tree.remove("proc/15");
  f.tree.remove("proc/16");
  r.refresh();
  // Deleted fixture files stay readable through an open descriptor; a real
  // ended process answers ESRCH. Either way a pid missing from the listing
  // is dropped and its descriptors closed.
  EXPECT_EQ(r.procs().size(), 8u);
  EXPECT_EQ(r.open_fds(), 24u);
}

// A single-threaded process whose run time did not move keeps its stat;
// whenever the stat may have changed it is read.
TEST(ProcReader, StatIsReadAgainWheneverItMayHaveChanged) {
  struct Case {
    const char* what;
    uint32_t threads;
    std::optional<uint64_t> before, after;  // run time at the reading and at the next
    bool keep;
    bool reread;
  } cases[] = {
      {"did not run", 1, 5000, 5000, true, false},
      {"ran", 1, 5000, 5001, true, true},
      {"several threads: the run time is the main thread's", 3, 5000, 5000, true, true},
      {"no scheduler statistics", 1, 0, 0, true, true},
      {"no run time file", 1, std::nullopt, std::nullopt, true, true},
      {"no kept descriptor: a reused pid could answer", 1, 5000, 5000, false, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    test::write_proc_stat(f.tree);
    FakeProc p;
    p.threads = c.threads;
    p.runNs = c.before;
    p.write_to(f.tree);
    ProcReader r(f.tree.root(), f.opts(c.keep));
    for (int i = 0; i < 2; ++i) {
      r.refresh();
      f.clock += 2.0;
    }
    p.utime += 100;
    p.runNs = c.after;
    p.update(f.tree);
    r.refresh();
    const ProcEntry* e = find(r, 100);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_NEAR(e->cpu, c.reread ? 50.0f : 0.0f, 0.01f) << c.what;
  }
}

// A process that has not run since its last reading: its memory is still
// read again every 30 s (pages leave it without it running), its I/O (only
// ever charged to a process that runs) and young command line are not.
TEST(ProcReader, ANonRunningProcessStillHasItsMemoryReadAgain) {
  Fixture f;
  test::write_proc_stat(f.tree);
  FakeProc p;
  p.runNs = 5000;
  p.write_to(f.tree);
  ProcReaderOptions o = f.opts(true);
  o.settleSeconds = 100;  // young throughout
  ProcReader r(f.tree.root(), o);
  for (int i = 0; i < 2; ++i) {
    r.refresh();
    r.refresh_new();
    f.clock += 2.0;
  }
  p.rssKb = 9000;
  p.readBytes += 1 << 20;
  p.update(f.tree);
  f.tree.write("proc/100/cmdline", std::string("rewritten\0", 10));
  f.clock += 30.0;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->rss, 9000u * 1024);
  EXPECT_EQ(find(r, 100)->readBytes, 0u);
  EXPECT_EQ(find(r, 100)->args, (std::vector<std::string>{"/usr/bin/worker", "--flag"}));

  // Once it ran, its command line is read again while it is young.
  p.runNs = 6000;
  p.update(f.tree);
  f.clock += 2.0;
  r.refresh();
  r.refresh_new();
  EXPECT_EQ(find(r, 100)->args, (std::vector<std::string>{"rewritten"}));
}

// A child whose parent ended (or became a zombie) was handed to another
// parent without running: its parent is read again in the same refresh.
TEST(ProcReader, AnOrphanShowsItsNewParentAtOnce) {
  for (bool reaped : {true, false}) {
    Fixture f;
    test::write_proc_stat(f.tree);
    FakeProc parent;
    parent.pid = 10;
    parent.runNs = 7000;
    parent.write_to(f.tree);
    FakeProc child;
    child.pid = 11;
    child.ppid = 10;
    child.runNs = 5000;
    child.write_to(f.tree);
    ProcReader r(f.tree.root(), f.opts(true));
    for (int i = 0; i < 2; ++i) {
      r.refresh();
      f.clock += 2.0;
    }
    if (reaped) {
      f.tree.remove("proc/10");
    } else {
      parent.state = 'Z';
      parent.runNs = 7100;
      parent.update(f.tree);
    }
    child.ppid = 1;
    child.update(f.tree);
    r.refresh();
    ASSERT_NE(find(r, 11), nullptr);
    EXPECT_EQ(find(r, 11)->ppid, 1u) << (reaped ? "reaped" : "zombie");
  }
}

TEST(ProcReader, ReadsThisMachine) {
  ProcReaderOptions o;
  o.raiseFdLimit = false;
  ProcReader r("/", o);
  r.refresh();
  r.refresh_new();
  const ProcEntry* self = find(r, static_cast<uint32_t>(::getpid()));
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->hasFootprint);
  EXPECT_GT(self->footprint, 0u);
  EXPECT_FALSE(self->exe.empty());
  EXPECT_GT(self->start, r.boot_time() - 1);
  EXPECT_NE(find(r, 1), nullptr);
  // Later refreshes list the same live folder again from its start.
  for (int i = 0; i < 2; ++i) {
    r.refresh();
    EXPECT_NE(find(r, 1), nullptr) << i;
    EXPECT_NE(find(r, static_cast<uint32_t>(::getpid())), nullptr) << i;
  }
}

// Children that wait until `life` closes; killed and collected when the
// test ends, however it ends.
struct Children {
  int life[2] = {-1, -1};
  std::vector<pid_t> pids;
  Children() {
    if (::pipe(life) != 0) life[0] = life[1] = -1;
  }
  // Forks; the child runs `body`, then waits for the end.
  template <typename F>
  pid_t start(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(life[1]);
      body();
      char c;
      while (::read(life[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
  ~Children() {
    ::close(life[1]);
    ::close(life[0]);
    for (pid_t p : pids) ::kill(p, SIGKILL);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  }
};

// On the live system: a process started after the first refreshes is found
// (the folder is listed again once a pid was handed out), one that ran
// shows its CPU time, and one whose parent ended shows its new parent, each
// although the processes around it have not run.
TEST(ProcReader, FollowsNewRunningAndOrphanedProcessesOnThisMachine) {
  ProcReaderOptions o;
  o.raiseFdLimit = false;
  ProcReader r("/", o);
  r.refresh();
  r.refresh();

  int go[2], done[2], mid[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(mid), 0);
  Children kids;
  // Runs 0.3 s of CPU when told.
  pid_t busy = kids.start([&] {
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(1);
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    do ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    while ((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec) < 300000000L);
    if (::write(done[1], &c, 1) != 1) ::_exit(1);
  });
  // A middle process whose own child outlives it.
  pid_t middle = kids.start([&] {
    pid_t g = ::fork();
    if (g == 0) {
      char c;
      while (::read(kids.life[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    if (::write(mid[1], &g, sizeof g) != sizeof g) ::_exit(1);
  });
  ASSERT_GT(busy, 0);
  ASSERT_GT(middle, 0);
  pid_t grandchild = 0;
  ASSERT_EQ(::read(mid[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::usleep(50000);

  for (int i = 0; i < 3; ++i) {
    r.refresh();
    ::usleep(20000);
  }
  ASSERT_NE(find(r, static_cast<uint32_t>(busy)), nullptr);
  ASSERT_NE(find(r, static_cast<uint32_t>(grandchild)), nullptr);
  EXPECT_EQ(find(r, static_cast<uint32_t>(grandchild))->ppid, static_cast<uint32_t>(middle));

  char c = 1;
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  r.refresh();
  const ProcEntry* b = find(r, static_cast<uint32_t>(busy));
  ASSERT_NE(b, nullptr);
  EXPECT_GT(b->cpu, 0.0f);
  const ProcEntry* g = find(r, static_cast<uint32_t>(grandchild));
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->ppid, static_cast<uint32_t>(middle));
  EXPECT_EQ(find(r, static_cast<uint32_t>(middle)), nullptr);

  for (int fd : {go[0], go[1], done[0], done[1], mid[0], mid[1]}) ::close(fd);
}

TEST(ProcReader, PidsToProbe) {
  struct Case {
    uint64_t prev, last;
    size_t known;
    uint64_t want;
  } cases[] = {
      {0, 500, 100, 0},                                // nothing known yet: list
      {500, 500, 100, 0},                              // nothing handed out
      {500, 400, 100, 0},                              // wrapped around: list
      {500, 501, 100, 1},                              // one new pid
      {500, 528, 100, 28},                             // up to 16 + an eighth of the table
      {500, 529, 100, 0},                              // one more: list
      {500, 516, 0, 16},                               // an empty table still asks about a few
      {500, 517, 0, 0},      {1000, 1266, 2000, 266},  // a large table asks about more
      {1000, 1267, 2000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pids_to_probe(c.prev, c.last, c.known), c.want) << c.prev << ".." << c.last << " of " << c.known;
}

// On the live system, a process started between two refreshes is found and
// an ended one dropped, whether the pids handed out since are asked about
// one by one (a few) or the folder is listed again (many); a thread's id,
// also handed out from the same pids, is never taken for a process.
TEST(ProcReader, NewPidsAreProcessesNotThreadsOnThisMachine) {
  ProcReaderOptions o;
  o.raiseFdLimit = false;
  ProcReader r("/", o);
  r.refresh();
  r.refresh();

  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  std::atomic<pid_t> tid{0};
  std::thread waiting([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    char c;
    while (::read(hold[0], &c, 1) > 0) {
    }
  });
  while (tid.load() == 0) ::usleep(1000);

  for (int burst : {0, 2000}) {
    // Many short-lived threads move the newest pid past what is asked about.
    for (int i = 0; i < burst; i += 100) {
      std::vector<std::thread> ts;
      for (int k = 0; k < 100; ++k) ts.emplace_back([] {});
      for (auto& t : ts) t.join();
    }
    Children kids;
    pid_t child = kids.start([] {});
    ASSERT_GT(child, 0);
    r.refresh();
    EXPECT_NE(find(r, static_cast<uint32_t>(child)), nullptr) << burst;
    EXPECT_EQ(find(r, static_cast<uint32_t>(tid.load())), nullptr) << burst;
    EXPECT_NE(find(r, static_cast<uint32_t>(::getpid())), nullptr) << burst;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    kids.pids.clear();
    r.refresh();
    EXPECT_EQ(find(r, static_cast<uint32_t>(child)), nullptr) << burst;
  }

  ::close(hold[1]);
  waiting.join();
  ::close(hold[0]);
}

}  // namespace
}  // namespace vm
