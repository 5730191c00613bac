/*
 * Drives the Sampler one tick at a time over a fixture /proc tree, a fake window shell and clocks
 * the test advances. Rig writes three processes and the counter files and points the sampler's
 * options at the tree. It also replaces the surface, notification and weekly phases with
 * recorders. start sets the sampler up, and each tick then advances both clocks by 2 s, so rates
 * divide by two seconds. The tests check the returned wait, what each visible window receives, the
 * stored sample and histories, counter rates and alert handling, and the last test samples the
 * real machine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "engine/sampler/feed.h"
#include "engine/sampler/sampler.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

using namespace std::chrono_literals;
using test::FakeProc;
using test::TempTree;

// Starting wall clock in ms; each Rig tick adds 2000, so the first sample's ts equals this value.
constexpr uint64_t kWall = 1'750'000'000'000;

// Builds /proc/diskstats text whose given values are sda's sectors read and written; loop0's
// counts stay fixed, so only sda changes between ticks.
std::string diskstats(uint64_t sectorsRead, uint64_t sectorsWritten) {
  return "   8       0 sda 10 0 " + std::to_string(sectorsRead) + " 5 20 0 " + std::to_string(sectorsWritten) +
         " 7 0 12 12 0 0 0 0\n   7       0 loop0 1 0 99999 0 0 0 99999 0 0 0 0\n";
}
// Does the same for /proc/net/dev: the given bytes are eth0's received and sent, and lo stays
// fixed.
std::string netdev(uint64_t rx, uint64_t tx) {
  return "Inter-|\n face |\n    lo: 500 1 0 0 0 0 0 0 500 1 0 0 0 0 0 0\n  eth0: " + std::to_string(rx) +
         " 1 0 0 0 0 0 0 " + std::to_string(tx) + " 1 0 0 0 0 0 0\n";
}

// A machine of three processes on a fixture tree, a fake shell and fake clocks.
struct Rig {
  TempTree tree;
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, tree.root(), tree.root() + "/settings.json"};
  // The sampler reads these steady and wall clocks through opt.now and opt.wallMs, and only the
  // test moves them.
  SteadyTime mono{};
  uint64_t wall = kWall;
  SamplerPhases phases;
  SamplerOptions opt;
  std::unique_ptr<Sampler> sampler;
  std::vector<bool> recentFlags;
  std::vector<uint32_t> notified;
  int weeklyCalls = 0;

  Rig() {
    test::write_proc_stat(tree);
    // With 1000 kB total and 400 kB available, 600 kB is in use, which is the 60% the history
    // check expects.
    tree.write("proc/meminfo",
               "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 400 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    tree.write("proc/diskstats", diskstats(0, 0));
    tree.write("proc/net/dev", netdev(1000, 1000));
    for (uint32_t pid : {1u, 100u, 200u}) {
      FakeProc p;
      p.pid = pid;
      p.ppid = pid == 1 ? 0 : 1;
      p.uid = pid == 1 ? 0 : 1000;
      p.write_to(tree);
    }
    shell.windows["main"].visible = true;
    shell.windows["panel"].visible = false;
    opt.root = tree.root();
    opt.now = [this] { return mono; };
    opt.wallMs = [this] { return wall; };
    opt.profile = false;
    opt.reader.raiseFdLimit = false;
    opt.reader.keepFds = false;
    opt.dataDirs = std::vector<std::string>{};
    // Pid 100 is one of the fixture processes, so the sample's own-usage record comes from its
    // entry.
    opt.ownPid = 100;
    opt.ownUid = 1000;
    // Recorders stand in for the phases that reach outside: each surface update logs its
    // recent-alert flag, and each notification logs its pid or 0.
    phases.update_surfaces = [this](App&, const Snapshot&, const Settings&, bool recent) {
      recentFlags.push_back(recent);
    };
    phases.post_notification = [this](App&, const AlertEvent& a) { notified.push_back(a.pid.value_or(0)); };
    phases.weekly_decision = [this](App&, uint64_t) { ++weeklyCalls; };
  }
  void start() {
    sampler = std::make_unique<Sampler>(app, phases, opt);
    sampler->setup();
    mono += 300ms;
  }
  std::chrono::milliseconds tick() {
    // The returned value is the wait before the next tick; the clocks move afterwards, so the next
    // tick sees 2 s elapsed.
    auto w = sampler->tick(mono);
    mono += 2s;
    wall += 2000;
    return w;
  }
};

TEST(SamplerTick, StoresTheSampleAndEmitsWhileAWindowShows) {
  Rig r;
  r.start();
  EXPECT_EQ(r.tick(), 2000ms);
  // Only to the window on the screen: not the hidden panel, not the ball.
  EXPECT_TRUE(r.shell.events_named("*:snapshot").empty());
  EXPECT_TRUE(r.shell.events_named("panel:snapshot").empty());
  auto snaps = r.shell.events_named("main:snapshot");
  ASSERT_EQ(snaps.size(), 1u);
  auto g = r.state.lock();
  ASSERT_TRUE(g->latest);
  const Snapshot& s = *g->latest;
  // The page gets the same JSON in pure ASCII ("系统" as \u escapes).
  EXPECT_EQ(snaps[0], to_ascii_json(s));
  EXPECT_NE(snaps[0].find(R"("app":"\u7cfb\u7edf")"), std::string::npos);
  EXPECT_EQ(s.ts, kWall);
  EXPECT_EQ(s.procs.size(), 3u);
  EXPECT_EQ(s.mem.total, 1000u * 1024);
  EXPECT_EQ(s.me.uid, 1000u);
  EXPECT_GT(s.me.mem, 0u);
  EXPECT_FALSE(s.power);
  ASSERT_EQ(g->history.size(), 1u);
  EXPECT_FLOAT_EQ(g->history[0].mem, 60.0f);
  EXPECT_EQ(g->procHistory.size(), 3u);
  EXPECT_EQ(s.procs[0].app, "系统");
}

TEST(SamplerTick, FirstTickHasNoRatesAndAFailedReadingIsNoBase) {
  Rig r;
  r.start();
  r.tick();
  {
    auto g = r.state.lock();
    EXPECT_EQ(g->latest->disk.read, 0u);
    EXPECT_EQ(g->latest->net.rx, 0u);
  }
  // 2 s later: 4,000 sectors read, 2,000 bytes received.
  r.tree.write("proc/diskstats", diskstats(4000, 0));
  r.tree.write("proc/net/dev", netdev(3000, 1000));
  r.tick();
  {
    auto g = r.state.lock();
    // 4000 sectors of 512 bytes over the 2 s between ticks, and (3000 - 1000) / 2 = 1000 bytes
    // received a second.
    EXPECT_EQ(g->latest->disk.read, 4000u * 512 / 2);
    EXPECT_EQ(g->latest->net.rx, 1000u);
  }
  // Both counters unreadable for one tick: zeros...
  r.tree.remove("proc/diskstats");
  r.tree.remove("proc/net/dev");
  r.tick();
  {
    auto g = r.state.lock();
    EXPECT_EQ(g->latest->disk.read, 0u);
    EXPECT_EQ(g->latest->net.rx, 0u);
  }
  // ...and then a rate over the 4 s since the last good reading, not the
  // counters since boot and not two intervals' bytes over one.
  r.tree.write("proc/diskstats", diskstats(12000, 0));
  r.tree.write("proc/net/dev", netdev(7000, 1000));
  r.tick();
  auto g = r.state.lock();
  // The last good reading was two ticks back: (12000 - 4000) sectors × 512 / 4 s, and (7000 -
  // 3000) / 4 = 1000 bytes a second.
  EXPECT_EQ(g->latest->disk.read, 8000u * 512 / 4);
  EXPECT_EQ(g->latest->net.rx, 1000u);
}

TEST(SamplerTick, EachWindowGetsWhatItsPageDraws) {
  Rig r;
  r.shell.windows["panel"].visible = true;
  // The main window's page here draws no process list, so it gets the view trimmed to match, while
  // the panel gets the panel form.
  r.app.states->get<FeedState>().main = ProcsView::None;
  r.start();
  r.tick();
  auto mainSnaps = r.shell.events_named("main:snapshot");
  auto panelSnaps = r.shell.events_named("panel:snapshot");
  ASSERT_EQ(mainSnaps.size(), 1u);
  ASSERT_EQ(panelSnaps.size(), 1u);
  std::shared_ptr<const Snapshot> latest = r.state.lock()->latest;
  EXPECT_EQ(latest->procs.size(), 3u);  // the store keeps every process
  EXPECT_EQ(mainSnaps[0], to_ascii_json(view_snapshot(*latest, ProcsView::None)));
  EXPECT_EQ(panelSnaps[0], to_ascii_json(panel_snapshot(*latest)));
  EXPECT_NE(panelSnaps[0].find(R"("view":"panel")"), std::string::npos);

  r.app.states->get<FeedState>().main = ProcsView::All;
  r.tick();
  mainSnaps = r.shell.events_named("main:snapshot");
  ASSERT_EQ(mainSnaps.size(), 2u);
  EXPECT_EQ(mainSnaps[1], to_ascii_json(*r.state.lock()->latest));
}

TEST(SamplerTick, TheMainWindowGetsEveryProcessAsChangesWhileItKeepsShowingThem) {
  Rig r;
  r.start();
  auto last = [&] { return r.shell.events_named("main:snapshot").back(); };
  auto latest = [&] { return *r.state.lock()->latest; };
  r.tick();
  EXPECT_EQ(last(), to_ascii_json(latest()));
  // A new process and one ended: only they are sent, against the first sample.
  FakeProc p;
  p.pid = 300;
  p.ppid = 1;
  p.uid = 1000;
  p.write_to(r.tree);
  r.tree.remove("proc/200");
  r.tick();
  // The change message is the latest header with only the new process, plus the ts of the sample
  // it builds on and the pids that ended.
  Snapshot changes = snapshot_header(latest());
  changes.procs = {latest().procs.back()};
  ASSERT_EQ(changes.procs[0].pid, 300u);
  changes.base = kWall;
  changes.gone = {200};
  EXPECT_EQ(last(), to_ascii_json(changes));
  // Hidden for a tick, or on a page drawing fewer, the window gets the
  // whole list again.
  r.shell.windows["main"].visible = false;
  r.tick();
  r.shell.windows["main"].visible = true;
  r.tick();
  EXPECT_EQ(last(), to_ascii_json(latest()));
  r.app.states->get<FeedState>().main = ProcsView::Overview;
  r.tick();
  r.app.states->get<FeedState>().main = ProcsView::All;
  r.tick();
  EXPECT_EQ(last(), to_ascii_json(latest()));
  // Five sends in all: the full list, the changes, nothing while hidden, the full list, the
  // Overview view, and the full list.
  EXPECT_EQ(r.shell.events_named("main:snapshot").size(), 5u);
}

TEST(SamplerTick, HiddenWindowsWaitLongerAndSendNoSnapshot) {
  Rig r;
  r.shell.windows["main"].visible = false;
  r.shell.windows.erase("panel");
  // roll_minute returns a point on every tick, so each tick closes a minute and emits it.
  r.phases.roll_minute = [](StateData&, const Snapshot&, const Point& p) -> std::optional<Point> { return p; };
  r.phases.run_alert_rules = [](StateData&, const Snapshot& s, const Settings&, const TickInfo& t) {
    AlertEvent a;
    a.ts = t.ts;
    a.ruleId = "cpu";
    // Fixture pids come out in the order 1, 100, 200, so index 1 is pid 100, the pid later seen
    // notified.
    a.pid = s.procs.at(1).pid;
    return std::vector<AlertEvent>{a};
  };
  r.start();
  {
    auto g = r.state.lock();
    g->settings.weeklyNotify = false;
  }
  EXPECT_EQ(r.tick(), 5000ms);  // bgIntervalMs
  for (const char* w : {"*", "main", "panel", "ball"})
    EXPECT_TRUE(r.shell.events_named(std::string(w) + ":snapshot").empty()) << w;
  EXPECT_EQ(r.shell.events_named("*:minute").size(), 1u);
  ASSERT_EQ(r.shell.events_named("*:alerts").size(), 1u);
  EXPECT_EQ(r.recentFlags, (std::vector<bool>{true}));  // surfaces still updated
  EXPECT_EQ(r.notified, (std::vector<uint32_t>{100}));
  EXPECT_EQ(r.weeklyCalls, 0);  // a minute closed, but weeklyNotify is off

  // The panel alone counts as shown.
  r.shell.windows["panel"].visible = true;
  // Once the panel is visible, the 2 s interval comes back.
  EXPECT_EQ(r.tick(), 2000ms);
  EXPECT_EQ(r.shell.events_named("panel:snapshot").size(), 1u);
  EXPECT_TRUE(r.shell.events_named("main:snapshot").empty());
  EXPECT_EQ(r.weeklyCalls, 0);
  {
    auto g = r.state.lock();
    EXPECT_EQ(g->alerts.size(), 2u);
    g->settings.weeklyNotify = true;
  }
  // With weeklyNotify on, the next closed minute calls the weekly phase once.
  r.tick();
  EXPECT_EQ(r.weeklyCalls, 1);
}

TEST(SamplerTick, PausedNotificationsStillStoreAndEmitAlerts) {
  Rig r;
  r.phases.run_alert_rules = [](StateData&, const Snapshot&, const Settings&, const TickInfo& t) {
    AlertEvent a;
    a.ts = t.ts;
    a.ruleId = "mem";
    return std::vector<AlertEvent>{a};
  };
  r.start();
  {
    auto g = r.state.lock();
    // A pausedUntil one ms past the wall clock silences notifications for this tick only; the
    // alert still reaches the state and the shell.
    g->pausedUntil = kWall + 1;
  }
  r.tick();
  EXPECT_TRUE(r.notified.empty());
  EXPECT_EQ(r.shell.events_named("*:alerts").size(), 1u);
  EXPECT_EQ(r.state.lock()->alerts.size(), 1u);
}

TEST(SamplerTick, RecentAlertIsUnderAMinuteOld) {
  // The ages fall on either side of 60000 ms. The pre-pushed alert was not produced by a tick, so
  // no alerts event goes out.
  for (auto [age, recent] : {std::pair<uint64_t, bool>{59999, true}, {60000, false}}) {
    Rig r;
    r.start();
    {
      AlertEvent a;
      a.ts = kWall - age;
      push_alert_front(*r.state.lock(), a);
    }
    r.tick();
    EXPECT_EQ(r.recentFlags, (std::vector<bool>{recent})) << age;
    EXPECT_TRUE(r.shell.events_named("*:alerts").empty());
  }
}

TEST(SamplerTick, ProfilingLines) {
  Rig r;
  r.opt.profile = true;
  // Profiling writes to a temporary file. The text must begin with the sampling line and report
  // the fixture's 3 processes.
  FILE* out = std::tmpfile();
  r.opt.profileOut = out;
  r.start();
  r.tick();
  std::rewind(out);
  char buf[4096] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  std::string text(buf, n);
  EXPECT_EQ(text.rfind("采样：进程 ", 0), 0u) << text;
  EXPECT_NE(text.find("，3 个进程\n可以关的：0 条，"), std::string::npos) << text;
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

TEST(SamplerTick, SamplesThisMachine) {
  test::FakeShell shell;
  shell.windows["main"].visible = true;
  auto ch = make_wake_channel();
  AppState state(ch.sender);
  test::FreshDir data("tick");
  App app{shell, state, data.path(), data / "settings.json"};
  SamplerOptions o;
  o.profile = false;
  o.reader.raiseFdLimit = false;
  Sampler s(app, SamplerPhases{}, o);
  s.setup();
  // Lets some time pass between setup's readings and the tick's readings, on the live /proc.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.tick(std::chrono::steady_clock::now());
  auto latest = state.lock()->latest;
  ASSERT_TRUE(latest);
  // The default options read the real machine: total memory must equal physical pages times page
  // size, and the core count must equal the configured processor count.
  EXPECT_EQ(latest->mem.total,
            static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(latest->cpu.cores.size(), static_cast<size_t>(::sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(latest->me.uid, static_cast<uint32_t>(::getuid()));
  EXPECT_GT(latest->me.mem, 0u);
  EXPECT_GT(latest->me.sampleMs, 0.0f);
  bool sawInit = false;
  for (const Proc& p : latest->procs) sawInit = sawInit || p.pid == 1;
  EXPECT_TRUE(sawInit);
}

}  // namespace
}  // namespace vm
