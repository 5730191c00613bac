/*
 * Exercises the core commands against a test Env with a recording shell. Covered are the get-state
 * reply and its per-view cuts, the feed choice, pausing and ball hold with saturation at the
 * 64-bit maximum, and dismissing suggestions. Also covered are clearing alerts, autostart, the
 * ball menu, settings writes, and revealing a file or the login-items folder through outside
 * tools. Those tools are small shell scripts that log their arguments to a file. Tests poll that
 * file, since the log can appear after the command returns. no_children_left then checks that
 * every started process is gone.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "app/commands/core_commands.h"
#include "core/util/desktop_words.h"
#include "core/util/path_text.h"
#include "engine/alerts/alerts.h"
#include "engine/sampler/feed.h"
#include "platform/system.h"
#include "surfaces/ball/ball.h"
#include "test_env.h"

namespace vm::test {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Sets HOME for one scope, or removes it when given null. On destruction it restores the earlier
// value, or its absence, so later tests see the real environment.
struct HomeGuard {
  std::optional<std::string> old;
  explicit HomeGuard(const char* value) {
    if (const char* h = std::getenv("HOME")) old = h;
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
  }
  ~HomeGuard() {
    if (old) setenv("HOME", old->c_str(), 1);
    else unsetenv("HOME");
  }
};

TEST(GetState, BeforeTheFirstSampleAllKeysInOrder) {
  HomeGuard home("/srv/people/al");
  Env env;
  env.shell.autostart = true;
  env.state.lock()->pausedUntil = 5;
  Json v = parse_json(cmd_get_state(env.app));
  std::string text = cmd_get_state(env.app);
  size_t pos = 0;
  // Each key is searched from where the previous one was found. The loop fails unless the reply
  // carries all eight keys in this order.
  for (const char* k :
       {"snapshot", "history", "longHistory", "alerts", "settings", "pausedUntil", "autostart", "home"}) {
    size_t at = text.find(std::string("\"") + k + "\":", pos);
    ASSERT_NE(at, std::string::npos) << k;
    pos = at;
  }
  EXPECT_TRUE(v["snapshot"].is_null());
  EXPECT_EQ(v["history"], Json::array());
  EXPECT_EQ(v["alerts"], Json::array());
  EXPECT_EQ(v["pausedUntil"], 5);
  EXPECT_EQ(v["autostart"], true);
  EXPECT_EQ(v["home"], "/srv/people/al");
  // The settings as the settings file holds them (the default auto rule's
  // Chinese target included), in pure ASCII like the rest of the reply.
  EXPECT_EQ(v["settings"], parse_json(write_settings_json(default_settings())));
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(GetState, CarriesTheSampleHistoryAndAlerts) {
  Env env;
  set_latest(env.state, {proc(5, 1, "微信")});
  {
    auto st = env.state.lock();
    push_history(*st, Point{1, 2, 3, 4, 5, 6});
    st->longTerm.points.push_back(Point{7, 1, 1, 1, 1, 1});
    AlertEvent a;
    a.ts = 9;
    a.ruleId = "gpu";
    push_alert_front(*st, a);
  }
  Json v = parse_json(cmd_get_state(env.app));
  EXPECT_EQ(v["snapshot"]["procs"][0]["pid"], 5);
  EXPECT_EQ(v["snapshot"]["procs"][0]["name"], "微信");
  std::string text = cmd_get_state(env.app);
  EXPECT_EQ(text.find("微信"), std::string::npos);
  EXPECT_NE(text.find("\\u5fae\\u4fe1"), std::string::npos);
  EXPECT_EQ(v["history"][0]["ts"], 1);
  EXPECT_EQ(v["longHistory"][0]["ts"], 7);
  EXPECT_EQ(v["alerts"][0]["ruleId"], "gpu");
  EXPECT_EQ(v["autostart"], false);
}

// A window that draws a few processes loads the sample cut as its
// "snapshot" events bring it; everything else in the reply is the same.
TEST(GetState, AViewCutsTheSnapshotAsItsEventsAre) {
  Env env;
  // Before any sample, every view answers a null snapshot.
  for (ProcsView view : {ProcsView::Panel, ProcsView::Overview, ProcsView::None})
    EXPECT_TRUE(parse_json(cmd_get_state(env.app, view))["snapshot"].is_null()) << procs_view_name(view);

  // Twelve apps of three processes each, two system processes and a busy one.
  std::vector<Proc> procs;
  // Dividing i by 3 puts pids 100 to 135 into App 0 to App 11, three each. The suggestion's pid
  // 130 is i = 30, so it belongs to App 10.
  for (uint32_t i = 0; i < 36; ++i) {
    Proc p = proc(100 + i, 1, "p" + std::to_string(i), (i + 1) * 1000);
    p.app = "App " + std::to_string(i / 3);
    procs.push_back(p);
  }
  for (uint32_t pid : {2u, 3u}) {
    Proc p = proc(pid, 1, "kworker", 10);
    p.app = "系统";
    procs.push_back(p);
  }
  // pid 104, in App 1, is the busy process.
  procs[4].cpu = 90;
  Suggestion sug;
  sug.id = "idleHeavy:130:1";
  sug.pid = 130;  // of an app the cuts leave out
  set_latest(env.state, procs, {sug});
  {
    auto st = env.state.lock();
    push_history(*st, Point{1, 2, 3, 4, 5, 6});
    st->longTerm.points.push_back(Point{7, 1, 1, 1, 1, 1});
  }
  std::shared_ptr<const Snapshot> latest = env.state.lock()->latest;

  const std::string wholeText = cmd_get_state(env.app);
  Json whole = parse_json(wholeText);
  EXPECT_EQ(whole["snapshot"]["procs"].size(), procs.size());
  // A call without a view gives the same reply as ProcsView::All.
  EXPECT_EQ(parse_json(cmd_get_state(env.app, ProcsView::All)), whole);

  struct Case {
    ProcsView view;
    bool fewer;
  };
  for (Case c : {Case{ProcsView::Panel, true}, Case{ProcsView::Overview, true}, Case{ProcsView::None, true},
                 Case{ProcsView::All, false}}) {
    SCOPED_TRACE(std::string(procs_view_name(c.view)));
    const std::string text = cmd_get_state(env.app, c.view);
    Json v = parse_json(text);
    // The snapshot is compared with FeedViews' JSON for the same view of the held sample, so the
    // reply and the live cut cannot drift apart.
    EXPECT_EQ(v["snapshot"], parse_json(FeedViews(*latest).json(c.view)));
    EXPECT_EQ(v["snapshot"]["view"], std::string(procs_view_name(c.view)));
    // Only All keeps all 38 processes; each of the three cutting views must drop some.
    EXPECT_EQ(v["snapshot"]["procs"].size() < procs.size(), c.fewer);
    EXPECT_EQ(v["snapshot"]["suggest"], whole["snapshot"]["suggest"]);  // what the speed-up offers
    for (const char* k : {"history", "longHistory", "alerts", "settings", "pausedUntil", "autostart", "home"})
      EXPECT_EQ(v[k], whole[k]) << k;
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
  // The panel's apps come with their totals over every process.
  Json panel = parse_json(cmd_get_state(env.app, ProcsView::Panel))["snapshot"];
  ASSERT_FALSE(panel["apps"].empty());
  EXPECT_EQ(panel["apps"][0]["n"], 3);
}

TEST(SetFeed, ChoosesWhatTheMainWindowGetsAndAnswersTheLatestCutToIt) {
  Env env;
  FeedState& feed = env.app.states->get<FeedState>();
  EXPECT_EQ(feed.main.load(), ProcsView::All);        // before the page says
  // With no sample the reply is "null", yet the choice is stored anyway, as the next check shows.
  EXPECT_EQ(*cmd_set_feed(env.app, "none"), "null");  // no sample yet
  EXPECT_EQ(feed.main.load(), ProcsView::None);

  set_latest(env.state, {proc(5, 1, "x"), proc(6, 1, "y")});
  Json v = parse_json(*cmd_set_feed(env.app, "none"));
  EXPECT_EQ(v["view"], "none");
  EXPECT_EQ(v["procs"].size(), 0u);
  EXPECT_EQ(v["ts"], 1);
  v = parse_json(*cmd_set_feed(env.app, "all"));
  EXPECT_EQ(v["view"], "all");
  EXPECT_EQ(v["procs"].size(), 2u);
  EXPECT_EQ(feed.main.load(), ProcsView::All);

  // The panel's cut is the panel's own; an unknown name changes nothing.
  for (const char* bad : {"panel", "", "ALL", "overview "}) {
    Result<std::string> r = cmd_set_feed(env.app, bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_EQ(feed.main.load(), ProcsView::All) << bad;
  }
}

TEST(PauseAlerts, ZeroClearsAndLargeValuesSaturate) {
  Env env;
  env.state.lock()->pausedUntil = 123;
  EXPECT_EQ(cmd_pause_alerts(env.app, 0), "0");
  EXPECT_EQ(env.state.lock()->pausedUntil, 0u);

  uint64_t before = now_ms();
  // 60 minutes is 3,600,000 ms added to the clock, so the answer lies between the clock before the
  // call and after it, plus that span.
  uint64_t until = std::stoull(cmd_pause_alerts(env.app, 60));
  EXPECT_GE(until, before + 3600000);
  EXPECT_LE(until, now_ms() + 3600000);
  EXPECT_EQ(env.state.lock()->pausedUntil, until);

  // kMax minutes and kMax / 60000 + 1 minutes overflow when turned into ms. kMax / 60000 minutes
  // fits, but adding the current clock then overflows, so all three store the maximum.
  for (uint64_t minutes : {kMax, kMax / 60000 + 1, kMax / 60000}) {
    EXPECT_EQ(cmd_pause_alerts(env.app, minutes), std::to_string(kMax)) << minutes;
    EXPECT_EQ(env.state.lock()->pausedUntil, kMax);
  }
}

TEST(BallHold, LargeValuesSaturateAndTheWatcherLooksAtOnce) {
  Env env;
  BallWorld& w = env.app.states->get<BallWorld>();
  uint64_t before = now_ms();
  EXPECT_EQ(cmd_ball_hold(env.app, 1500), "null");
  uint64_t hold = w.flags.holdUntil.load();
  EXPECT_GE(hold, before + 1500);
  EXPECT_LE(hold, now_ms() + 1500);
  EXPECT_TRUE(w.woken);  // a docked ball comes out now, not after the watcher's quiet wait
  // kMax milliseconds saturate rather than wrap when added to the clock.
  cmd_ball_hold(env.app, kMax);
  EXPECT_EQ(w.flags.holdUntil.load(), kMax);
}

TEST(DismissSuggestion, DropsEveryMatchAndKeepsTheOldSnapshotIntact) {
  Env env;
  Suggestion a, b, c;
  a.id = "runaway:5:1";
  b.id = "idle:6:1";
  c.id = "runaway:5:1";
  set_latest(env.state, {proc(5, 1, "x")}, {a, b, c});
  // Holds the old snapshot pointer, so the checks below can see the snapshot was replaced, not
  // edited.
  auto held = env.state.lock()->latest;
  EXPECT_EQ(cmd_dismiss_suggestion(env.app, "runaway:5:1"), "null");
  auto st = env.state.lock();
  // Both entries with the dismissed id go, including the duplicate c, and only b remains.
  ASSERT_EQ(st->latest->suggest.size(), 1u);
  EXPECT_EQ(st->latest->suggest[0].id, "idle:6:1");
  EXPECT_EQ(st->latest->procs.size(), 1u);
  EXPECT_EQ(held->suggest.size(), 3u);
  EXPECT_TRUE(st->dismissed.count("runaway:5:1"));
}

TEST(DismissSuggestion, UnknownIdOrNoSampleIsStillRecorded) {
  Env env;
  // The id is stored even with no sample and no match, and no snapshot is created.
  EXPECT_EQ(cmd_dismiss_suggestion(env.app, "nope"), "null");
  EXPECT_TRUE(env.state.lock()->dismissed.count("nope"));
  EXPECT_EQ(env.state.lock()->latest, nullptr);
}

TEST(ClearAlerts, EmptiesTheListAndTheFile) {
  Env env;
  std::string path = env.dir.file("alerts.json");
  // A one-alert file on disk, so the test can see the command rewrite it.
  write_file(path, R"([{"ts":1,"ruleId":"gpu","title":"t","body":"b","pid":null,"app":null,"value":1.0}])");
  env.app.services.alertsPath = path;
  AlertEvent a;
  push_alert_front(*env.state.lock(), a);
  EXPECT_EQ(cmd_clear_alerts(env.app), "null");
  EXPECT_TRUE(env.state.lock()->alerts.empty());
  EXPECT_EQ(read_file(path), "[]");
  // Clearing sends no event to any window.
  EXPECT_TRUE(env.shell.emitted_copy().empty());
}

TEST(SetAutostart, AnswersTheNewStateOrTheServiceError) {
  Env env;
  auto on = cmd_set_autostart(env.app, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, "true");
  auto off = cmd_set_autostart(env.app, false);
  EXPECT_EQ(*off, "false");
  // The shell's error text is passed through unchanged as the command's error.
  env.shell.autostartError = "Permission denied (os error 13)";
  auto bad = cmd_set_autostart(env.app, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Permission denied (os error 13)");
}

TEST(BallMenu, OffersPauseOrResumeAndNothingWithoutTheWindow) {
  Env env;
  auto r = cmd_ball_menu(env.app);
  ASSERT_TRUE(r);
  ASSERT_EQ(env.shell.popups.size(), 1u);
  // Index 6 is the pause or resume slot; accel, pick, a separator, detail, open and a second
  // separator come before it.
  EXPECT_EQ(env.shell.popups[0][6].id, "pause");
  EXPECT_EQ(env.shell.popups[0][6].text, "暂停预警 1 小时");

  // Paused for one more minute, so the same slot turns to resume and no pause item is left.
  env.state.lock()->pausedUntil = now_ms() + 60000;
  cmd_ball_menu(env.app);
  ASSERT_EQ(env.shell.popups.size(), 2u);
  EXPECT_EQ(env.shell.popups[1][6].id, "resume");
  EXPECT_EQ(env.shell.popups[1][6].text, "恢复预警");
  for (auto& item : env.shell.popups[1]) EXPECT_NE(item.id, "pause");

  // Without the ball window, the command answers "null" and pops nothing up.
  env.shell.windows.erase("ball");
  auto none = cmd_ball_menu(env.app);
  EXPECT_EQ(*none, "null");
  EXPECT_EQ(env.shell.popups.size(), 2u);
}

TEST(Settings, ResetRulesKeepsTheOtherSettings) {
  Env env;
  {
    auto st = env.state.lock();
    st->settings.intervalMs = 4000;
    // Both the rules and the interval change, so the test can see that the reset restores only the
    // rules.
    st->settings.rules.clear();
  }
  auto r = cmd_reset_rules(env.app);
  ASSERT_TRUE(r) << r.error();
  auto st = env.state.lock();
  EXPECT_EQ(st->settings.intervalMs, 4000u);
  EXPECT_EQ(st->settings.rules.size(), default_rules().size());
  // The reply is the whole settings JSON after the reset.
  EXPECT_EQ(*r, write_settings_json(st->settings));
}

TEST(Settings, AFailedWriteChangesNothing) {
  Env env;
  write_file(env.dir.file("blocker"), "x");
  // blocker is a plain file, so a settings path inside it cannot be created and the save must
  // fail.
  App app{env.shell, env.state, env.dir.file("blocker"), env.dir.file("blocker") + "/settings.json"};
  Settings s = default_settings();
  s.intervalMs = 9000;
  auto r = cmd_save_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(env.state.lock()->settings.intervalMs, default_settings().intervalMs);
  // A failed save leaves the old settings in memory and the wake count at zero.
  EXPECT_EQ(env.wakes(), 0);
}

TEST(Reveal, HomeExpansionTable) {
  HomeGuard home("/Users/x");
  EXPECT_EQ(expand_home("~/Downloads/a.zip"), "/Users/x/Downloads/a.zip");
  // Only a leading "~/" expands. A bare "~", "~x" and a "~" inside the path stay as written.
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~x/a"), "~x/a");
  EXPECT_EQ(expand_home("/tmp/~/a"), "/tmp/~/a");
  HomeGuard unset(nullptr);
  EXPECT_EQ(expand_home("~/a"), "/a");
}

// Polls up to 300 times at 10 ms, about 3 s, until waitpid fails with ECHILD, which happens only
// when the process has no children. Returns false if some remain.
bool no_children_left() {
  for (int i = 0; i < 300; ++i) {
    errno = 0;
    if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Reveal, MissingFilesAnswerFileGone) {
  TempDir dir;
  HomeGuard home(dir.path.c_str());
  // A bare "~" stays unexpanded, so none of the three paths names a file, and all give the same
  // error.
  for (const char* p : {"~", "~/nothing-here", "/no/such/file"}) {
    auto r = cmd_reveal(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "文件不在了");
  }
}

// A name that is not UTF-8 shows as the name of the file beside it: showing
// "the" file by that text could show the other one.
TEST(Reveal, TextNamingTwoFilesIsRefused) {
  TempDir dir;
  write_file(dir.file("movie\xFF.mkv"), "raw");
  write_file(dir.file("movie\xEF\xBF\xBD.mkv"), "replaced");
  // Both tools would fail, yet the error expected is kPathTwins rather than a tool failure.
  auto r = cmd_reveal(dir.file("movie\xEF\xBF\xBD.mkv"), RevealTools{"/bin/false", "/bin/false"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPathTwins);
}

TEST(Reveal, FallsBackToTheParentFolderAndReapsEveryChild) {
  TempDir dir;
  HomeGuard home(dir.path.c_str());
  std::filesystem::create_directories(dir.file("Downloads"));
  write_file(dir.file("Downloads/a b'.zip"), "z");
  std::string log = dir.file("opened");
  std::string opener = dir.file("opener.sh");
  // The fake opener writes its first argument to the log, which is how the test sees the path it
  // was given.
  write_file(opener, "#!/bin/sh\necho \"$1\" > '" + log + "'\n");
  chmod(opener.c_str(), 0755);

  // The file-manager tool is /bin/false, so the reveal falls back to the opener. The opener gets
  // the parent folder rather than the file.
  auto r = cmd_reveal("~/Downloads/a b'.zip", RevealTools{"/bin/false", opener});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  // Polled because the log may be written after the command returns.
  for (int i = 0; i < 300 && read_file(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(log), dir.file("Downloads") + "\n");
  EXPECT_TRUE(no_children_left());
}

TEST(Reveal, FileManagerCallNeedsNoFallback) {
  TempDir dir;
  write_file(dir.file("f"), "z");
  std::string args = dir.file("args");
  std::string gdbus = dir.file("gdbus.sh");
  // Writes each argument on its own line, so the method name and the file URI list can be found in
  // the log.
  write_file(gdbus, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\n");
  chmod(gdbus.c_str(), 0755);
  // The opener is /bin/false, so success shows that the bus call alone was enough.
  auto r = cmd_reveal(dir.file("f"), RevealTools{gdbus, "/bin/false"});
  ASSERT_TRUE(r);
  for (int i = 0; i < 300 && read_file(args).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string a = read_file(args);
  EXPECT_NE(a.find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);
  EXPECT_NE(a.find("['file://" + dir.file("f") + "']"), std::string::npos) << a;
  EXPECT_TRUE(no_children_left());
}

TEST(Reveal, NoToolAnswersTheSystemText) {
  TempDir dir;
  write_file(dir.file("f"), "z");
  auto r = cmd_reveal(dir.file("f"), RevealTools{"/no/gdbus", "/no/opener"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOENT));
}

// The desktop's own startup settings when one is installed, else the
// folder through the file manager on the bus; never a generic opener.
TEST(OpenLoginItems, TheDesktopsSettingsElseTheFileManager) {
  Env env;
  EnvVarGuard vars;
  // XDG_CONFIG_HOME points at the temp dir, so the folder expected below is its "autostart"
  // subfolder.
  vars.set("XDG_CONFIG_HOME", env.dir.path.c_str());
  std::string bin = env.dir.file("bin");
  std::filesystem::create_directories(bin);
  std::string log = env.dir.file("log");
  auto tool = [&](const std::string& name, const std::string& body) {
    // Each fake tool appends its name and arguments to the shared log, then runs body. With no
    // arguments, "$*" leaves the trailing space seen in the GNOME case.
    write_file(bin + "/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\n" + body);
    chmod((bin + "/" + name).c_str(), 0755);
  };
  auto wait_log = [&] {
    for (int i = 0; i < 300 && read_file(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = read_file(log);
    // The log is removed after reading, so each case starts from an empty one.
    std::filesystem::remove(log);
    return text;
  };
  tool("gdbus", "exit 0\n");
  tool("kcmshell5", "");
  tool("gnome-session-properties", "");
  LoginItemsTools tools;
  // The first PATH dir does not exist, so the lookup has to pass over it and find the tools in
  // bin.
  tools.pathDirs = {env.dir.file("none"), bin};
  tools.gdbus = bin + "/gdbus";

  struct Case {
    const char* desktops;
    const char* opened;
  } cases[] = {
      {"ubuntu:GNOME", "gnome-session-properties \n"},
      {"kde", "kcmshell5 autostart\n"},  // the first KDE one is not installed
      {"XFCE", ""},
      {"", ""},
  };
  std::string folder = env.dir.file("autostart");
  // GNOME and KDE open their own settings tool. XFCE and an empty desktop list fall through to the
  // bus call ShowFolders, which also leaves the folder created.
  for (const Case& c : cases) {
    tools.desktops = c.desktops;
    auto r = cmd_open_login_items(env.app, tools);
    ASSERT_TRUE(r) << c.desktops;
    EXPECT_EQ(*r, "null");
    std::string opened = wait_log();
    if (*c.opened) {
      EXPECT_EQ(opened, c.opened);
    } else {
      EXPECT_EQ(opened,
                "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
                "/org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.ShowFolders ['file://" +
                    folder + "'] \n");
      EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
  }
  EXPECT_TRUE(no_children_left());

  // No file manager on the bus: the folder goes to the desktop's opener,
  // as the disk page's reveal does.
  tool("gdbus", "echo 'The name org.freedesktop.FileManager1 was not provided by any .service files' >&2\nexit 1\n");
  tool("xdg-open", "");
  tools.opener = bin + "/xdg-open";
  tools.desktops = "XFCE";
  // The gdbus script now fails the way a bus without a file manager does. Whether that gdbus runs
  // or no gdbus exists at all, the folder goes to xdg-open.
  for (const char* gdbus : {"gdbus", "no-gdbus"}) {
    tools.gdbus = bin + "/" + gdbus;
    auto r = cmd_open_login_items(env.app, tools);
    ASSERT_TRUE(r) << r.error();
    std::string opened = wait_log();
    // The gdbus line can be logged before xdg-open's, so reading goes on, appending, until
    // xdg-open shows up or about 3 s pass.
    for (int i = 0; i < 300 && opened.find("xdg-open") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      opened += wait_log();
    }
    EXPECT_NE(opened.find("xdg-open " + folder + "\n"), std::string::npos) << opened;
  }
  EXPECT_TRUE(no_children_left());
  // Nothing can open it: the page is told, with the folder; so it is when
  // the opener starts but fails.
  tools.opener = "/no/xdg-open";
  auto bad = cmd_open_login_items(env.app, tools);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), desktop_words(kNoLoginItemsOpener) + folder);
  tool("xdg-open", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
  tools.opener = bin + "/xdg-open";
  auto failed = cmd_open_login_items(env.app, tools);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), desktop_words(kNoLoginItemsOpener) + folder);
  // Checked after the failing opener too, so that process is gone as well.
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace vm::test
