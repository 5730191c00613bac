// Idle-port tracks: the update, the stored file, the thread's cycle and the
// tracker "ports" as set-up runs it.
#include "inspect/ports/tracks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "inspect/ports/ports_commands.h"
#include "support/fake_shell.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

SocketRow sock(const char* proto, const char* local, uint16_t lport, const char* state, uint32_t pid,
               uint16_t rport = 0, uint64_t rx = 0, uint64_t tx = 0) {
  SocketRow s;
  s.proto = proto;
  s.local = local;
  s.lport = lport;
  s.state = state;
  s.pid = pid;
  s.remote = rport ? "127.0.0.1" : "*";
  s.rport = rport;
  s.rx = rx;
  s.tx = tx;
  return s;
}

ProcMap procs_of(std::initializer_list<std::pair<uint32_t, uint64_t>> pidStarts) {
  ProcMap m;
  for (auto [pid, start] : pidStarts) {
    Proc p;
    p.pid = pid;
    p.start = start;
    m[pid] = p;
  }
  return m;
}

TEST(PortTracks, UpdateFollowsActivity) {
  TrackMap m;
  ProcMap procs = procs_of({{42, 7}});
  std::vector<SocketRow> idle = {sock("TCP", "127.0.0.1", 631, "LISTEN", 42), sock("TCP", "::1", 631, "LISTEN", 42)};
  // New listener without traffic; IPv4 and IPv6 are one key.
  EXPECT_TRUE(update_port_tracks(m, idle, procs, 1000));
  ASSERT_EQ(m.size(), 1u);
  const Track& t = m.at("TCP:631:42:7");
  EXPECT_EQ(t.first, 1000u);
  EXPECT_EQ(t.last, 0u);
  EXPECT_EQ(t.bytes, 0u);
  EXPECT_FALSE(update_port_tracks(m, idle, procs, 1600));

  // An established connection: busy at every update.
  auto busy = idle;
  busy.push_back(sock("TCP", "127.0.0.1", 631, "ESTABLISHED", 42, 5000, 10, 10));
  EXPECT_TRUE(update_port_tracks(m, busy, procs, 1700));
  EXPECT_EQ(m.at("TCP:631:42:7").last, 1700u);
  EXPECT_TRUE(update_port_tracks(m, busy, procs, 1720));
  EXPECT_EQ(m.at("TCP:631:42:7").last, 1720u);
  // It closed: the byte count falls, which is activity once.
  EXPECT_TRUE(update_port_tracks(m, idle, procs, 1740));
  EXPECT_EQ(m.at("TCP:631:42:7").last, 1740u);
  EXPECT_EQ(m.at("TCP:631:42:7").bytes, 0u);
  EXPECT_FALSE(update_port_tracks(m, idle, procs, 1760));
  EXPECT_EQ(m.at("TCP:631:42:7").first, 1000u);

  // The process restarted: the old key goes, a fresh one begins.
  EXPECT_TRUE(update_port_tracks(m, idle, procs_of({{42, 9}}), 1800));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("TCP:631:42:9").first, 1800u);
  // Processes outside the sample are not tracked; nothing seen prunes all.
  EXPECT_TRUE(update_port_tracks(m, idle, procs_of({{1, 1}}), 1820));
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(update_port_tracks(m, {}, procs, 1840));
}

TEST(PortTracks, ConnectedUdpIsActivityAndListenersShareThePort) {
  TrackMap m;
  std::vector<SocketRow> s = {sock("UDP", "*", 53, "", 1), sock("UDP", "*", 53, "", 2),
                              sock("UDP", "10.0.0.1", 53, "", 1, 6000, 3, 4)};
  EXPECT_TRUE(update_port_tracks(m, s, procs_of({{1, 1}, {2, 2}}), 50));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("UDP:53:1:1").last, 50u);
  EXPECT_EQ(m.at("UDP:53:2:2").bytes, 7u);
}

TEST(PortsIdleJson, RestoreTable) {
  struct Case {
    const char* text;
    bool ok;
    size_t size;
  } cases[] = {
      {R"({})", true, 0},
      {R"({"TCP:631:42:7":{"first":1,"last":2,"bytes":3,"extra":true},"UDP:53:1:1":[4,5,6]})", true, 2},
      {R"({"TCP:631:42:7":{"first":1,"last":2}})", false, 0},                      // lacks bytes
      {R"({"TCP:631:42:7":{"first":1,"first":1,"last":2,"bytes":3}})", false, 0},  // first twice
      {R"({"a":{"first":-1,"last":2,"bytes":3}})", false, 0},
      {R"([])", false, 0},
      {R"({"a":[1,2]})", false, 0},
      {"not json", false, 0},
  };
  for (const Case& c : cases) {
    auto r = read_tracks_json(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(r->size(), c.size) << c.text;
    }
  }
  TrackMap m;
  m["TCP:631:42:7"] = Track{1, 2, 3};
  EXPECT_EQ(write_tracks_json(m), R"({"TCP:631:42:7":{"first":1,"last":2,"bytes":3}})");
  EXPECT_EQ(write_tracks_json({}), "{}");
  auto back = read_tracks_json(write_tracks_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("TCP:631:42:7").bytes, 3u);
}

struct CycleRig {
  KeyedMap<std::string, Track> tracks;
  double mono = 5000;
  uint64_t now = 100000;
  bool readerWorks = true;
  bool writeWorks = true;
  ProcMap procs = procs_of({{42, 7}});
  std::vector<SocketRow> sockets = {sock("TCP", "*", 8080, "LISTEN", 42)};
  std::vector<std::string> written;
  TrackSaver saver{5000};
  TrackCycleIo io() {
    TrackCycleIo io;
    io.procs = [this] { return procs; };
    io.sockets = [this]() -> std::optional<std::vector<SocketRow>> {
      if (!readerWorks) return std::nullopt;
      return sockets;
    };
    io.write = [this](const std::string& t) {
      if (!writeWorks) return false;
      written.push_back(t);
      return true;
    };
    io.nowSecs = [this] { return now; };
    io.mono = [this] { return mono; };
    return io;
  }
  void cycle(double secs = 20) {
    track_cycle(tracks, saver, io());
    mono += secs;
    now += static_cast<uint64_t>(secs);
  }
  size_t count() {
    return tracks.with([](TrackMap& m) { return m.size(); });
  }
};

TEST(TrackCycle, SavesAfterAMinuteThenAtMostEveryFiveMinutes) {
  CycleRig r;
  r.cycle();  // t=0: changed, but the first save waits ~60 s
  r.cycle();
  r.cycle();
  EXPECT_TRUE(r.written.empty());
  r.cycle();  // t=60 exactly: not yet (strictly more than 300 s since start - 240)
  EXPECT_TRUE(r.written.empty());
  r.cycle();  // t=80
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0], R"({"TCP:8080:42:7":{"first":100000,"last":0,"bytes":0}})");
  // Unchanged: nothing more, however long.
  for (int i = 0; i < 30; ++i) r.cycle();
  EXPECT_EQ(r.written.size(), 1u);
  // A change right away after a save waits for the 300 s.
  CycleRig q;
  for (int i = 0; i < 5; ++i) q.cycle();
  ASSERT_EQ(q.written.size(), 1u);
  q.sockets.push_back(sock("TCP", "*", 9090, "LISTEN", 42));
  for (int i = 0; i < 15; ++i) q.cycle();  // up to 300 s after the save
  EXPECT_EQ(q.written.size(), 1u);
  q.cycle();
  EXPECT_EQ(q.written.size(), 2u);
}

TEST(TrackCycle, FailedReaderKeepsTracksAndFailedWriteRetries) {
  CycleRig r;
  for (int i = 0; i < 5; ++i) r.cycle();
  ASSERT_EQ(r.count(), 1u);
  ASSERT_EQ(r.written.size(), 1u);
  // The socket tables cannot be read: not "no ports", nothing pruned or saved.
  r.readerWorks = false;
  for (int i = 0; i < 40; ++i) r.cycle();
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(r.written.size(), 1u);
  // A write that fails is tried again at every cycle until it works.
  r.readerWorks = true;
  r.sockets.clear();
  r.writeWorks = false;
  r.cycle();
  EXPECT_EQ(r.count(), 0u);
  EXPECT_TRUE(r.saver.dirty());
  r.cycle();
  r.writeWorks = true;
  r.cycle();
  ASSERT_EQ(r.written.size(), 2u);
  EXPECT_EQ(r.written[1], "{}");
  // Without a sample nothing is updated.
  r.procs.clear();
  r.sockets = {sock("TCP", "*", 1, "LISTEN", 42)};
  r.cycle();
  EXPECT_EQ(r.count(), 0u);
}

struct TrackerEnv {
  test::TempTree dir;
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.root(), dir.path("settings.json")};
  double mono = 1000;
  std::vector<SocketRow> sockets = {sock("TCP", "*", 8080, "LISTEN", 42, 0, 4, 5)};
  Tracker tracker() {
    return ports_idle_tracker(
        app, [this]() -> std::optional<std::vector<SocketRow>> { return sockets; }, [this] { return mono; });
  }
  std::string file(const std::string& name) {
    std::ifstream f(dir.path(name));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  size_t set_aside() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.root()))
      if (e.path().filename().string().rfind("ports-idle.json.unreadable-", 0) == 0) ++n;
    return n;
  }
};

TEST(PortsIdleTracker, RestoresItsFileAndAPassTracksAndSaves) {
  const std::string good = R"({"TCP:8080:42:7":{"first":1,"last":2,"bytes":9}})";
  const struct {
    const char* what;
    std::string text;
    size_t tracks, aside;
  } files[] = {
      {"a good file is adopted", good, 1, 0},
      {"a damaged file is set aside", R"({"TCP:8080:42:7":{"first":1}})", 0, 1},
      {"an empty file is nothing", "", 0, 0},
  };
  for (const auto& f : files) {
    TrackerEnv env;
    env.dir.write("ports-idle.json", f.text);
    Tracker t = env.tracker();
    EXPECT_EQ(t.thread, "ports");
    EXPECT_EQ(t.period, std::chrono::seconds(20));
    testing::internal::CaptureStderr();
    t.restore();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(port_tracks_copy(env.app).size(), f.tracks) << f.what;
    EXPECT_EQ(env.set_aside(), f.aside) << f.what;
  }

  // A pass: the listener of process 42 (start 7) is tracked; its bytes moved
  // since the file, so it was busy now. Saved once due, through the data-file
  // writer (the damaged copy stays aside).
  TrackerEnv env;
  env.dir.write("ports-idle.json", R"({"x":1})");
  Tracker t = env.tracker();
  testing::internal::CaptureStderr();
  t.restore();
  testing::internal::GetCapturedStderr();
  auto snap = std::make_shared<Snapshot>();
  Proc p;
  p.pid = 42;
  p.start = 7;
  snap->procs = {p};
  env.state.lock()->latest = snap;
  t.pass();
  auto tracks = port_tracks_copy(env.app);
  ASSERT_EQ(tracks.count("TCP:8080:42:7"), 1u);
  EXPECT_EQ(tracks["TCP:8080:42:7"].bytes, 9u);
  EXPECT_FALSE(std::filesystem::exists(env.dir.path("ports-idle.json")));  // not due yet
  env.mono += 100;
  t.pass();
  auto back = read_tracks_json(env.file("ports-idle.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("TCP:8080:42:7").bytes, 9u);
  EXPECT_EQ(env.set_aside(), 1u);
}

}  // namespace
}  // namespace vm
