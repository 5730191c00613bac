/*
 * Runs setup_app against a test Env whose data folder is seeded with settings, alerts and tracker
 * files, then checks what ends up in shared state, in the folder and on stderr. A Threads recorder
 * stands in for the thread starter, so start-up finishes without launching any worker. The local
 * setup helper points the alerts path into the test folder before each call. Files that do not
 * read are expected to be renamed aside under an ".unreadable-" name and reported on stderr, while
 * blank ones stay where they are. Other tests cover alert trimming, the tray, showing the main
 * window after the first sample, and the hidden start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "../commands/test_env.h"
#include "app/main/setup.h"
#include "core/state/weekly_data.h"
#include "inspect/net/net_commands.h"
#include "inspect/ports/ports_commands.h"
#include "inspect/ports/ports_state.h"
#include "platform/system.h"
#include "storage/disk/disk_commands.h"

namespace vm::test {
namespace {

// Records, in call order, the names of the threads setup_app asks to start, and answers every
// start as successful so no worker body ever runs.
struct Threads {
  std::vector<std::string> names;
  // The starter captures this, so the Threads object must outlive the setup call; the states and
  // body arguments are ignored.
  NamedThreadStarter fn() {
    return [this](const std::string& name, std::shared_ptr<SubsystemStates>, std::function<void()>) {
      names.push_back(name);
      return true;
    };
  }
};

// The wake receiver is moved out of the Env, so setup is meant to be called once per Env.
Status setup(Env& env, Threads& t) {
  env.app.services.alertsPath = env.dir.file("alerts.json");
  return setup_app(env.app, std::move(env.wake.receiver), SamplerPhases{}, t.fn());
}

// The user's file: moved aside whole, so that the next save cannot lose it.
std::optional<std::string> moved_aside(Env& env, const std::string& name) {
  // The folder is scanned because the part after ".unreadable-" is not known to the test; the
  // first match is returned, so a test should leave at most one aside copy per file.
  for (const auto& e : std::filesystem::directory_iterator(env.dir.path)) {
    std::string n = e.path().filename().string();
    // rfind from position 0 can only match at the start, which makes this a starts-with test.
    if (n.rfind(name + ".unreadable-", 0) == 0) return read_file(e.path().string());
  }
  return std::nullopt;
}

// Each text fails in a different way: not JSON, blank, a wrong type, trailing text, an invalid
// byte after valid JSON, or, in the last case, a single non-boolean notify that throws away an
// otherwise readable file.
TEST(Setup, UnreadableSettingsGiveDefaultsAndTheFileIsKeptAside) {
  for (std::string text :
       {std::string("not json"), std::string(""), std::string("  \n "), std::string("{\"intervalMs\":\"x\"}"),
        std::string("{} trailing"), std::string("{\"ball\":true}\xff"),
        std::string(R"({"rules":[],"ignore":["mine"],"notify":1})")}) {
    Env env;
    write_file(env.app.settingsPath, text);
    // A preset value shows that setup replaces the in-memory settings rather than leaving them.
    env.state.lock()->settings.intervalMs = 1234;  // replaced by the hook
    Threads t;
    // Stderr is captured so the warning naming the moved file can be checked below.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup(env, t).ok());
    std::string err = testing::internal::GetCapturedStderr();
    // Compared as compact text against the normalized defaults, so every field is checked at once.
    EXPECT_EQ(write_settings_json(env.state.lock()->settings),
              write_settings_json(normalize_settings(default_settings())))
        << text;
    // Empty and whitespace-only text counts as no file: it stays untouched and nothing is printed.
    if (text.find_first_not_of(" \n") == std::string::npos) {
      EXPECT_EQ(read_file(env.app.settingsPath), text);  // nothing to keep
      EXPECT_EQ(err, "");
      continue;
    }
    // Any other text must be gone from its path, with an aside copy holding exactly the old bytes.
    EXPECT_FALSE(std::filesystem::exists(env.app.settingsPath)) << text;
    EXPECT_EQ(moved_aside(env, "settings.json"), text);
    EXPECT_NE(err.find("settings.json"), std::string::npos) << err;
  }
}

// A FIFO left where settings.json belongs once hung the start for good.
TEST(Setup, AFifoInPlaceOfADataFileDoesNotHoldTheStart) {
  // One name for each data file that start-up reads.
  const char* const names[] = {"settings.json", "alerts.json",     "history-24h.json", "history-top.json",
                               "weekly.json",   "ports-idle.json", "net-today.json",   "disk-today.json"};
  Env env;
  // Opening a FIFO for reading blocks until a writer opens it, so a plain open of any of these
  // would stall start-up.
  for (const char* name : names) ASSERT_EQ(::mkfifo(env.dir.file(name).c_str(), 0600), 0);
  Threads t;
  testing::internal::CaptureStderr();
  // Setup runs on its own thread so that a hang shows up as a timeout instead of a stuck test run.
  auto done = std::async(std::launch::async, [&] { return setup(env, t).ok(); });
  bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    // Unblock the open so the test can end.
    for (const char* name : names) ::close(::open(env.dir.file(name).c_str(), O_WRONLY | O_NONBLOCK));
  }
  // The assert comes after the unblocking, because leaving this scope with the async task still
  // blocked would make the future's destructor wait forever.
  ASSERT_TRUE(finished);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done.get());
  // A FIFO gives no alerts, so the list stays empty.
  EXPECT_TRUE(env.state.lock()->alerts.empty());
}

// intervalMs 0 is raised to 1000 in memory while the file keeps its original bytes, unknown key
// included.
TEST(Setup, SettingsAreNormalisedInMemoryOnly) {
  Env env;
  std::string text = R"({"intervalMs":0,"showDock":true,"unknownKey":5})";
  write_file(env.app.settingsPath, text);
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  EXPECT_EQ(env.state.lock()->settings.intervalMs, 1000u);
  EXPECT_EQ(read_file(env.app.settingsPath), text);
  // showDock true leads to exactly one activation-policy call, with true.
  EXPECT_EQ(env.shell.activationPolicies, std::vector<bool>{true});
}

// A kill between a save's temporary and its rename leaves the temporary;
// the next start removes those of every data file, and nothing else.
TEST(Setup, LeftoverTemporariesOfDataFilesGoAtStart) {
  // Each name is a data file followed by ".tmp-" and six characters, the shape a cut save leaves
  // behind.
  Env env;
  const char* const leftovers[] = {"settings.json.tmp-Ab12Cd",    "alerts.json.tmp-zzzzzz",
                                   "history-24h.json.tmp-0a0a0a", "weekly.json.tmp-QWERTY",
                                   "ports-idle.json.tmp-abcdef",  "startup-seen.json.tmp-123456"};
  // The content is a truncated JSON text, like a write that stopped partway.
  for (const char* n : leftovers) write_file(env.dir.file(n), "{\"cut");
  // Same suffix shape but not a data file's name, so it must survive the clean-up.
  write_file(env.dir.file("notes.json.tmp-abcdef"), "mine");
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  for (const char* n : leftovers) EXPECT_FALSE(std::filesystem::exists(env.dir.file(n))) << n;
  EXPECT_EQ(read_file(env.dir.file("notes.json.tmp-abcdef")), "mine");
}

// Builds n alerts newest first: alert i has timestamp ts minus i times step and title "t" followed
// by i. For n 3, ts 100 and step 10 the timestamps are 100, 90 and 80; callers keep (n-1) times
// step at most ts so the unsigned subtraction stays non-negative.
std::string alerts_json(size_t n, uint64_t ts, uint64_t step) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({"ts":)" + std::to_string(ts - i * step) + R"(,"ruleId":"gpu","title":"t)" + std::to_string(i) +
         R"(","body":"b","pid":null,"app":null,"value":90.0})";
  }
  return s + "]";
}

TEST(Setup, AlertsKeepTheNewest500OfTheLastWeek) {
  Env env;
  uint64_t now = now_ms();
  // 800 alerts one minute apart, the newest one second old: the oldest is about 13.3 hours old,
  // well inside the week, so only the cap of 500 trims, keeping t0 through t499 in order.
  write_file(env.dir.file("alerts.json"), alerts_json(800, now - 1000, 60000));
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  auto st = env.state.lock();
  ASSERT_EQ(st->alerts.size(), 500u);
  EXPECT_EQ(st->alerts.front().title, "t0");
  EXPECT_EQ(st->alerts.back().title, "t499");
}

TEST(Setup, AlertsOlderThanSevenDaysAreDropped) {
  Env env;
  uint64_t now = now_ms();
  const uint64_t day = 86400000;
  // Joins two lists into one array: the first loses its opening bracket here and its closing one
  // below, and the second is appended after a comma without its opening bracket. Two alerts are
  // one day old and three are ten days old, so only the two survive.
  std::string text = "[" + alerts_json(2, now - day, 1000).substr(1, std::string::npos);
  text.pop_back();
  text += "," + alerts_json(3, now - 10 * day, 1000).substr(1);
  write_file(env.dir.file("alerts.json"), text);
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  EXPECT_EQ(env.state.lock()->alerts.size(), 2u);
}

TEST(Setup, UnreadableAlertsGiveAnEmptyList) {
  // Empty text, an object instead of an array, an alert missing fields, and an array of numbers.
  for (const char* text : {"", "{}", R"([{"ts":1,"ruleId":"gpu"}])", "[1,2]"}) {
    Env env;
    write_file(env.dir.file("alerts.json"), text);
    // A pre-seeded alert shows that a failed read empties the list instead of keeping what was in
    // memory.
    push_alert_front(*env.state.lock(), AlertEvent{});
    Threads t;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup(env, t).ok());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(env.state.lock()->alerts.empty()) << text;
    // Only non-empty text is moved aside; an empty file has nothing worth keeping.
    if (*text) {
      EXPECT_EQ(moved_aside(env, "alerts.json"), text);
    }
  }
}

TEST(Setup, AnAlertsFileFarLargerThan500AlertsIsRefused) {
  Env env;
  // 60000 alerts at one millisecond apart make a file past kAlertsFileMax; the next line asserts
  // that so the case cannot pass by staying under the limit.
  std::string big = alerts_json(60000, now_ms(), 1);
  ASSERT_GT(big.size(), kAlertsFileMax);
  write_file(env.dir.file("alerts.json"), big);
  Threads t;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(env, t).ok());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(env.state.lock()->alerts.empty());
  // The aside copy has the full size, so the oversize file is moved, not cut.
  EXPECT_EQ(moved_aside(env, "alerts.json")->size(), big.size());
}

// The cut-off is now minus one week, floored at 0. With now at two weeks the cut-off is one week:
// 2 weeks and 1 week stay, 1 week minus 1 ms goes, and input order is kept so r[1] holds the week.
TEST(RestoreAlerts, CutOffTable) {
  const uint64_t week = 604800000;
  auto a = [](uint64_t ts) {
    AlertEvent e;
    e.ts = ts;
    return e;
  };
  // Early clock: the cut-off is 0, nothing dropped.
  EXPECT_EQ(restore_alerts({a(0), a(5)}, week - 1).size(), 2u);
  // Exactly seven days old stays; one ms more goes.
  auto r = restore_alerts({a(2 * week), a(week), a(week - 1)}, 2 * week);
  // Two of the three alerts remain after the cut-off.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].ts, week);
}

// Start-up creates exactly one tray and asks for four threads, in this order.
TEST(Setup, BuildsTheTrayAndStartsTheThreads) {
  Env env;
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  ASSERT_EQ(env.shell.count_prefix("tray_create "), 1u);
  ASSERT_EQ(env.shell.trays.size(), 1u);
  const TraySpec& tray = env.shell.trays.begin()->second;
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Velmora");
  EXPECT_TRUE(tray.image.templ);
  EXPECT_EQ(tray.image.width, 44u);
  EXPECT_TRUE(env.shell.menuHandler != nullptr);
  // The recorder sees names only, so this checks which threads start and in what order.
  EXPECT_EQ(t.names, (std::vector<std::string>{"sampler", "ports", "net", "disk-today"}));
  // The main window waits for the sampler's first sample.
  EXPECT_FALSE(env.shell.called("show main"));
}

// The returned phase wraps a surface callback; the first snapshot is sent to the main window as a
// main:snapshot event and the window is shown, and later snapshots only reach the callback.
TEST(Setup, MainWindowShowsOnceAfterTheFirstSampleWhichItGetsFirst) {
  Env env;
  env.shell.add_windows({"main"});
  int surfaceCalls = 0;
  SurfacePhase phase =
      show_main_after_first_sample([&](App&, const Snapshot&, const Settings&, bool) { ++surfaceCalls; });
  Snapshot first;
  first.ts = 1000;
  Settings settings;
  // First sample with ts 1000: one event carrying that ts, and the window shown.
  phase(env.app, first, settings, false);
  auto sent = env.shell.events_named("main:snapshot");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"ts\":1000"), std::string::npos);
  EXPECT_TRUE(env.shell.called("show main"));

  Snapshot second;
  second.ts = 2000;
  // The second sample reaches the callback, making two calls, but neither shows the window again
  // nor sends another event.
  phase(env.app, second, settings, false);
  EXPECT_EQ(surfaceCalls, 2);
  EXPECT_EQ(env.shell.count_prefix("show main"), 1u);
  EXPECT_EQ(env.shell.events_named("main:snapshot").size(), 1u);

  // Without surfaces of its own (tests) it still shows the window.
  Env bare;
  bare.shell.add_windows({"main"});
  // A null surface callback is accepted and the window still shows on the first sample.
  show_main_after_first_sample(nullptr)(bare.app, first, settings, false);
  EXPECT_TRUE(bare.shell.called("show main"));
}

TEST(Setup, HiddenStartShowsNoMainWindow) {
  Env env;
  // With --hidden the main window stays hidden, but the tray is still created once.
  env.shell.args = {"--hidden"};
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  EXPECT_FALSE(env.shell.called("show main"));
  EXPECT_EQ(env.shell.count_prefix("tray_create "), 1u);
  EXPECT_EQ(env.shell.trays.size(), 1u);
}

TEST(Setup, ATrayFailureEndsTheHookBeforeTheThreads) {
  Env env;
  // failCreate makes creating the "main" tray fail; setup returns that error and stops before any
  // thread is started or the window is shown.
  env.shell.failCreate = {"main"};
  Threads t;
  Status s = setup(env, t);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cannot create");
  EXPECT_TRUE(t.names.empty());
  EXPECT_FALSE(env.shell.called("show main"));
}

// Network totals from another day are dropped, while the path is still recorded for later saves.
TEST(Setup, NetworkTotalsOnlyFromToday) {
  Env env;
  std::string path = env.dir.file("net-today.json");
  write_file(path, R"({"day":"2001-01-01","since":5,"apps":{"a":[1,2]}})");
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  EXPECT_FALSE(net_today_copy(env.app).has_value());
  EXPECT_EQ(net_today_path(env.app), path);

  Env env2;
  std::string today = day_key(now_ms());
  // Today's day key with an extra key: the extra key is accepted and since and per-app totals are
  // read.
  write_file(env2.dir.file("net-today.json"), R"({"day":")" + today + R"(","since":5,"apps":{"a":[1,2]},"extra":1})");
  Threads t2;
  ASSERT_TRUE(setup(env2, t2).ok());
  ASSERT_TRUE(net_today_copy(env2.app).has_value());
  EXPECT_EQ(net_today_copy(env2.app)->since, 5u);
  EXPECT_EQ(net_today_copy(env2.app)->apps.at("a"), (std::vector<uint64_t>{1, 2}));
}

// Port tracks read from both an object form and a positional array form; disk counters are read
// even with an old day, unlike network totals.
TEST(Setup, PortTracksAndDiskCountersReadWhenValid) {
  Env env;
  write_file(env.dir.file("ports-idle.json"), R"({"tcp:8080":{"first":1,"last":2,"bytes":3},"udp:53":[4,5,6]})");
  write_file(env.dir.file("disk-today.json"), R"({"day":"2020-01-01","baseW":7})");
  Threads t;
  ASSERT_TRUE(setup(env, t).ok());
  auto tracks = port_tracks_copy(env.app);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks["tcp:8080"].bytes, 3u);
  EXPECT_EQ(tracks["udp:53"].first, 4u);
  EXPECT_EQ(disk_today_copy(env.app).baseW, 7u);
  EXPECT_EQ(disk_today_copy(env.app).day, "2020-01-01");

  // Files that do not read leave what is there, and are kept aside whole
  // before the trackers' next save can replace them.
  Env env2;
  // The ports entry lacks fields and the disk text repeats baseW, so neither file reads.
  const std::string ports = R"({"tcp:1":{"first":1}})", disk = R"({"baseW":1,"baseW":2})";
  write_file(env2.dir.file("ports-idle.json"), ports);
  // Tracks from the first Env are seeded so that a failed read can be seen leaving them in place.
  env2.app.states->get<PortsState>().tracks.with([&](TrackMap& m) { m = TrackMap(tracks.begin(), tracks.end()); });
  write_file(env2.dir.file("disk-today.json"), disk);
  Threads t2;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(env2, t2).ok());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(port_tracks_copy(env2.app).size(), 2u);
  // baseW 0 is this Env's own untouched counter, not a value from the file.
  EXPECT_EQ(disk_today_copy(env2.app).baseW, 0u);  // this App's counters, as they were
  EXPECT_EQ(moved_aside(env2, "ports-idle.json"), ports);
  EXPECT_EQ(moved_aside(env2, "disk-today.json"), disk);
  EXPECT_FALSE(std::filesystem::exists(env2.dir.file("ports-idle.json")));
  EXPECT_NE(err.find("ports-idle.json"), std::string::npos) << err;
}

}  // namespace
}  // namespace vm::test
