#include "engine/sampler/procs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "core/state/wake.h"

namespace vm {
namespace {

// The executable link is readable to root and the owner only: a name taken
// from it read "python3.11" as root and "python3" as the user. The name
// comes from what every reader sees, the short name and the command line.
TEST(DisplayName, ShortNameWidenedByTheCommandLineOnly) {
  struct Case {
    const char* name;
    const char* arg0;
    const char* shown;
  } cases[] = {
      {"python3", "python3", "python3"},              // whatever the executable resolves to
      {"python3", "/usr/bin/python3.11", "python3"},  // not cut short: the kernel's name stands
      {"gnome-terminal-", "/usr/libexec/gnome-terminal-server", "gnome-terminal-server"},
      {"WebKitWebProces", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "WebKitWebProcess"},
      {"gnome-session-b", "/usr/libexec/gnome-session-binary --autostart", "gnome-session-binary"},
      {"Isolated Web Co", "/usr/lib/firefox-esr/firefox-esr", "Isolated Web Co"},  // another program's word
      {"sshd", "sshd: alice@pts/0", "sshd"},               // a rewritten title stays the short name
      {"bash", "/usr/bin/zsh", "bash"},                    // a different program: the short name
      {"kworker/0:1", "", "kworker/0:1"},                  // no command line
      {"3", "/app/bin/flatpak-helper", "flatpak-helper"},  // run from descriptor 3
      {"memfd:sealed-91", "/app/bin/flatpak-helper", "flatpak-helper"},
      {"memfd:x", "memfd:x", "memfd:x"},  // nothing better known
      {"", "/usr/bin/tool", "tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.name, c.arg0), c.shown) << c.name << " / " << c.arg0;
}

// A real process whose executable's file name differs from its command: the
// same name with the executable link readable (root, the owner) or not.
TEST(DisplayName, ARealProcessIsNamedAlikeWithOrWithoutItsExecutable) {
  char dirTemplate[] = "/tmp/vm-names-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  // Two links to sleep: one shorter than the kernel's limit, one longer.
  const std::string shortLink = dir + "/sl", longLink = dir + "/a-rather-long-sleeper-name";
  ASSERT_EQ(symlink("/bin/sleep", shortLink.c_str()), 0);
  ASSERT_EQ(symlink("/bin/sleep", longLink.c_str()), 0);
  const struct {
    std::string path;
    const char* shown;
  } runs[] = {{shortLink, "sl"}, {longLink, "a-rather-long-sleeper-name"}};
  for (const auto& run : runs) {
    pid_t child = fork();
    if (child == 0) {
      execl(run.path.c_str(), run.path.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    ProcReader reader;
    std::optional<ProcEntry> mine;
    // Waits for the child to have exec'd: its command line is the link's and
    // the kernel's name the link's start (a reading taken across the exec
    // can pair the new command line with the old name; the next one mends it).
    const std::string linkName = run.path.substr(run.path.rfind('/') + 1);
    for (int i = 0; i < 2000 && !mine; ++i) {
      reader.refresh();
      reader.refresh_new();
      for (const ProcEntry& e : reader.procs())
        if (e.pid == static_cast<uint32_t>(child) && e.detailsRead && !e.args.empty() && e.args[0] == run.path &&
            !e.name.empty() && linkName.starts_with(e.name))
          mine = e;
      if (!mine) usleep(2000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(mine) << run.path;
    ASSERT_EQ(mine->exe.substr(mine->exe.rfind('/') + 1), "sleep");
    ProcEntry unreadable = *mine;
    unreadable.exe.clear();  // as another user reads it
    for (const ProcEntry& e : {*mine, unreadable}) {
      std::vector<ProcEntry> table{e};
      CollectInput in;
      in.table = &table;
      ProcMemo memo;
      auto procs = collect_procs(in, memo);
      ASSERT_EQ(procs.size(), 1u);
      EXPECT_EQ(procs[0].name, run.shown) << "exe '" << e.exe << "'";
    }
  }
  unlink(shortLink.c_str());
  unlink(longLink.c_str());
  rmdir(dir.c_str());
}

TEST(UserText, NameNumberOrQuestionMark) {
  std::map<uint32_t, std::string> users{{0, "root"}, {1000, "u"}};
  EXPECT_EQ(user_text(1000, &users), "u");
  EXPECT_EQ(user_text(501, &users), "501");
  EXPECT_EQ(user_text(501, nullptr), "501");
  EXPECT_EQ(user_text(kUnknownUid, &users), "?");
}

ProcEntry entry(uint32_t pid, uint64_t start, std::vector<std::string> args = {}) {
  ProcEntry e;
  e.pid = pid;
  e.ppid = 1;
  e.name = "proc" + std::to_string(pid);
  e.start = start;
  e.hasUid = true;
  e.uid = 1000;
  e.args = std::move(args);
  e.detailsRead = true;
  e.state = 'S';
  return e;
}

TEST(CollectProcs, FiguresFromTheReader) {
  std::vector<ProcEntry> table;
  ProcEntry a = entry(10, 500, {"/usr/bin/a", "--type=renderer"});
  a.exe = "/usr/bin/proc10-long";
  a.hasFootprint = true;
  a.footprint = 3000;
  a.rss = 9000;
  a.cpu = 12.5f;
  a.readBytes = 1001;
  a.writeBytes = 3;
  table.push_back(a);
  ProcEntry b = entry(11, 600);
  b.hasFootprint = false;  // a kernel thread: resident size instead
  b.rss = 0;
  b.hasUid = false;
  b.state = 'T';
  b.cpu = std::nanf("");
  table.push_back(b);
  // A zombie has ended and is left out; a process whose main thread ended
  // while others run (state Z too) is alive.
  ProcEntry zombie = entry(12, 700);
  zombie.state = 'Z';
  zombie.threads = 1;
  zombie.rss = 4096;
  table.push_back(zombie);
  ProcEntry leaderGone = entry(13, 700);
  leaderGone.state = 'Z';
  leaderGone.threads = 3;
  table.push_back(leaderGone);
  std::map<uint32_t, float> gpu{{10, 7.5f}};
  std::map<uint32_t, std::string> users{{1000, "u"}};
  CollectInput in;
  in.table = &table;
  in.divisor = 2.0;
  in.gpu = &gpu;
  in.users = &users;
  ProcMemo memo;
  auto procs = collect_procs(in, memo);
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[2].pid, 13u);
  EXPECT_FALSE(memo.count(12));
  const Proc& p = procs[0];
  EXPECT_EQ(p.name, "proc10");  // the short name: not cut, so not widened
  EXPECT_EQ(p.mem, 3000u);
  EXPECT_TRUE(p.footprint);
  EXPECT_EQ(p.cpu, 12.5f);
  EXPECT_EQ(p.diskR, 500u);  // truncated
  EXPECT_EQ(p.diskW, 1u);
  EXPECT_EQ(p.gpu, 7.5f);
  EXPECT_EQ(p.user, "u");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"渲染进程"}));
  EXPECT_EQ(p.power, 0.0f);
  EXPECT_EQ(p.energy, 0.0f);
  EXPECT_FALSE(p.paused);
  const Proc& q = procs[1];
  EXPECT_FALSE(q.footprint);
  EXPECT_EQ(q.uid, kUnknownUid);
  EXPECT_EQ(q.user, "?");
  EXPECT_TRUE(q.paused);
  EXPECT_EQ(q.cpu, 0.0f);  // NaN never passes on
  EXPECT_EQ(q.gpu, 0.0f);
}

TEST(CollectProcs, TagsAreKeptPerProcessAndRedoneForANewOne) {
  std::vector<ProcEntry> table{entry(10, 500, {"x", "--type=renderer"})};
  CollectInput in;
  in.table = &table;
  ProcMemo memo;
  EXPECT_EQ(collect_procs(in, memo)[0].tags, (std::vector<std::string>{"渲染进程"}));
  // Same process, arguments seen differently later: the memo holds.
  table[0].args = {"x", "--type=zygote"};
  EXPECT_EQ(collect_procs(in, memo)[0].tags, (std::vector<std::string>{"渲染进程"}));
  // The reader read new details (the forked child rewrote its command line).
  table[0].detailsGen += 1;
  EXPECT_EQ(collect_procs(in, memo)[0].tags, (std::vector<std::string>{"孵化进程"}));
  // The pid now belongs to a new process.
  table[0].start = 900;
  table[0].args = {"x", "--type=renderer"};
  EXPECT_EQ(collect_procs(in, memo)[0].tags, (std::vector<std::string>{"渲染进程"}));
  // Ended: its memo entry goes.
  table.clear();
  collect_procs(in, memo);
  EXPECT_TRUE(memo.empty());
}

TEST(CollectProcs, NamesFollowTheShortNameDetailsAndANewProcess) {
  std::vector<ProcEntry> table{entry(10, 500)};
  table[0].detailsRead = false;  // seen, details not read yet
  CollectInput in;
  in.table = &table;
  ProcMemo memo;
  struct Step {
    const char* what;
    std::function<void(ProcEntry&)> change;
    const char* name;
    const char* exe;
  };
  const Step steps[] = {
      {"first sight", [](ProcEntry& e) { e.name = "proc10-long-na"; }, "proc10-long-na", ""},
      {"details read",
       [](ProcEntry& e) {
         e.name = "proc10-long-nam";
         e.detailsRead = true;
         e.detailsGen = 1;
         e.exe = "/usr/bin/other";
         e.args = {"/usr/bin/proc10-long-name"};
       },
       "proc10-long-name", "/usr/bin/other"},
      {"renamed itself", [](ProcEntry& e) { e.name = "worker"; }, "worker", "/usr/bin/other"},
      // A new reader entry for the reused pid counts its details from 1 again.
      {"pid reused",
       [](ProcEntry& e) {
         e.start = 900;
         e.name = "worker-two-prog";
         e.exe = "/usr/bin/worker-two-program";
         e.args = {"worker-two-program", "--x"};
       },
       "worker-two-program", "/usr/bin/worker-two-program"},
  };
  for (const Step& st : steps) {
    st.change(table[0]);
    auto procs = collect_procs(in, memo);
    EXPECT_EQ(procs[0].name, st.name) << st.what;
    EXPECT_EQ(procs[0].exe, st.exe) << st.what;
  }
}

TEST(CollectProcs, AppsFromTheDesktopAndParents) {
  DesktopEntry e;
  e.id = "firefox-esr.desktop";
  e.name = "Firefox ESR";
  e.exec = "/usr/lib/firefox-esr/firefox-esr %u";
  DesktopIndex idx({e});
  std::vector<ProcEntry> table{entry(10, 1), entry(11, 1), entry(12, 1)};
  table[0].exe = "/usr/lib/firefox-esr/firefox-esr";
  table[1].ppid = 10;
  table[1].exe = "/usr/lib/firefox-esr/firefox-esr-helper";
  table[2].exe = "/usr/sbin/cron";
  CollectInput in;
  in.table = &table;
  in.desktop = &idx;
  ProcMemo memo;
  auto procs = collect_procs(in, memo);
  EXPECT_EQ(procs[0].app, "Firefox ESR");
  EXPECT_EQ(procs[1].app, "Firefox ESR");
  EXPECT_EQ(procs[2].app, "系统");
}

TEST(SelfUsage, OwnRecordOrZeros) {
  Proc p;
  p.pid = 42;
  p.cpu = 1.5f;
  p.mem = 77;
  SelfUsage s = self_usage({p}, 42, 1000, 3.25f);
  EXPECT_EQ(s.cpu, 1.5f);
  EXPECT_EQ(s.mem, 77u);
  EXPECT_EQ(s.uid, 1000u);
  EXPECT_EQ(s.sampleMs, 3.25f);
  SelfUsage none = self_usage({p}, 43, 1000, 3.25f);
  EXPECT_EQ(none.uid, 0u);
  EXPECT_EQ(none.sampleMs, 0.0f);
}

TEST(StateUpdates, SlowedPrunedAndHistoriesFollowTheSample) {
  AppState st(make_wake_channel().sender);
  auto g = st.lock();
  g->slowed = {{10, 500}, {11, 600}, {12, 700}};
  std::vector<Proc> procs(2);
  procs[0].pid = 10;
  procs[0].start = 500;
  procs[1].pid = 11;
  procs[1].start = 601;  // pid reused: not the throttled process
  mark_slowed(*g, procs);
  EXPECT_EQ(g->slowed, (std::set<std::pair<uint32_t, uint64_t>>{{10, 500}}));
  EXPECT_TRUE(procs[0].bg);
  EXPECT_FALSE(procs[1].bg);

  g->procHistory[99] = {{1.0f, 1}};
  for (int i = 0; i < 95; ++i) push_proc_histories(*g, procs);
  EXPECT_FALSE(g->procHistory.count(99));
  EXPECT_EQ(g->procHistory.at(10).size(), 90u);
}

// In pid order or not, every listed pid gets this tick's figures appended
// and only the listed pids keep a history, ended ones before, between and
// after them included.
TEST(ProcHistory, AppendsForTheListedAndDropsTheEnded) {
  for (bool sorted : {true, false}) {
    AppState st(make_wake_channel().sender);
    auto g = st.lock();
    for (uint32_t pid : {3u, 10u, 15u, 20u, 40u}) g->procHistory[pid] = {{1.0f, 1}};
    std::vector<Proc> procs(3);
    procs[0].pid = 10;
    procs[1].pid = 20;
    procs[2].pid = 30;  // new
    if (!sorted) std::swap(procs[0], procs[2]);
    for (Proc& p : procs) p.mem = p.pid;
    push_proc_histories(*g, procs);
    std::vector<uint32_t> kept;
    for (const auto& [pid, q] : g->procHistory) kept.push_back(pid);
    EXPECT_EQ(kept, (std::vector<uint32_t>{10, 20, 30})) << sorted;
    EXPECT_EQ(g->procHistory.at(10).size(), 2u);
    EXPECT_EQ(g->procHistory.at(10).back().second, 10u);
    EXPECT_EQ(g->procHistory.at(30).size(), 1u);
    EXPECT_EQ(g->procHistory.at(30).back().second, 30u);
  }
}

}  // namespace
}  // namespace vm
