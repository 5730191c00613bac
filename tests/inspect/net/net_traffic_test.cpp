/*
 * Tests the live wiring around NetState. read_net_traffic takes a reading through a TrafficSource
 * and names rows from AppState's latest snapshot. net_today_pass writes today's totals to
 * NetShared's state path once one is set. net_today_tracker's restore and pass adopt, set aside or
 * rewrite the saved file. Env gives each block a fresh temp directory, fake shell, AppState and
 * App. Its clock moves ten seconds per reading, so rates come out as whole numbers.
 */
#include "inspect/net/net_traffic.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/state/weekly_data.h"
#include "inspect/net/net_commands.h"
#include "support/fake_shell.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, and each is built from the ones above it: state needs
// wake's sender, and app needs shell, state and the directory.
struct Env {
  test::TempTree dir;
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.root(), dir.path("settings.json")};
  NetShared net;
  SteadyTime clock = SteadyTime{} + 100s;

  // Each call moves the clock 10 s forward and captures that time, so consecutive sources read 10
  // s apart.
  TrafficSource source(PidTraffic pids) {
    clock += 10s;
    return [pids, at = clock] { return TrafficReading{true, pids, at}; };
  }
  std::string file(const std::string& name) {
    std::ifstream f(dir.path(name));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

// Pid 9 gives 2000 bytes over 10 s, a rate of 200/s. Pid 10 is not sampled, so it gets no row but
// is booked under a pid-built name.
TEST(NetTraffic, NamesComeFromTheLatestSample) {
  Env env;
  auto snap = std::make_shared<Snapshot>();
  Proc p;
  p.pid = 9;
  p.name = "curl";
  p.app = "终端";
  snap->procs = {p};
  env.state.lock()->latest = snap;
  read_net_traffic(env.app, env.net, env.source({{9, {0, 0}}, {10, {0, 0}}}));
  NetList l = read_net_traffic(env.app, env.net, env.source({{9, {2000, 10}}, {10, {7, 0}}}));
  ASSERT_EQ(l.rows.size(), 1u);
  EXPECT_EQ(l.rows[0].name, "curl");
  EXPECT_EQ(l.rows[0].rxRate, 200u);
  EXPECT_EQ(l.apps.at("终端"), (PidBytes{2000, 10}));
  EXPECT_EQ(l.apps.at("进程 10"), (PidBytes{7, 0}));
  EXPECT_EQ(l.since, env.net.state.since);
  EXPECT_EQ(env.net.state.day, day_key(now_ms()));
}

TEST(NetTraffic, ThePassWritesTodaysTotalsOnlyOnceThePathIsSet) {
  Env env;
  // With no path set, the pass still succeeds and writes nothing.
  EXPECT_TRUE(net_today_pass(env.app, env.net, env.source({{9, {0, 0}}})));
  EXPECT_FALSE(std::ifstream(env.dir.path("net-today.json")).good());

  env.net.state.path = env.dir.path("net-today.json");
  ASSERT_TRUE(net_today_pass(env.app, env.net, env.source({{9, {5, 6}}})));
  std::string want = R"({"day":")" + day_key(now_ms()) + R"(","since":)" + std::to_string(env.net.state.since) +
                     R"(,"apps":{"进程 9":[5,6]}})";
  EXPECT_EQ(env.file("net-today.json"), want);
  // After a successful write, no .tmp file is left in the directory.
  EXPECT_FALSE(std::ifstream(env.dir.path("net-today.json.tmp")).good());

  // Unchanged totals are not written again: a write over the folder now in
  // the file's place would fail.
  std::filesystem::remove(env.dir.path("net-today.json"));
  std::filesystem::create_directory(env.dir.path("net-today.json"));
  EXPECT_TRUE(net_today_pass(env.app, env.net, env.source({{9, {5, 6}}})));
  std::filesystem::remove(env.dir.path("net-today.json"));
  // Puts back a normal file so the round trip can be checked.
  env.dir.write("net-today.json", want);

  // What was written is adopted again at the next start.
  NetState again;
  EXPECT_TRUE(adopt_net_today(again, env.file("net-today.json"), day_key(now_ms())));
  EXPECT_EQ(again.apps.at("进程 9"), (PidBytes{5, 6}));

  // A folder that cannot be written keeps the old file and reports it.
  env.net.state.path = env.dir.path("net-today.json/inside");
  EXPECT_FALSE(net_today_pass(env.app, env.net, env.source({{9, {5, 6}}})));
  EXPECT_EQ(env.file("net-today.json"), want);
}

// Lists root entries whose names start with name + ".unreadable-". rfind with position 0 only
// matches at the start.
std::vector<std::string> set_aside(const test::TempTree& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.root())) {
    std::string n = e.path().filename().string();
    if (n.rfind(name + ".unreadable-", 0) == 0) out.push_back(n);
  }
  return out;
}

// The tracker restores at start: another day's file stays where it is (it
// is simply not adopted), a damaged one is kept aside before the next pass
// writes, and a FIFO in the file's place does not hold the start. A pass
// then writes today's totals to the file.
TEST(NetTraffic, TrackerRestoresTodayKeepsADamagedFileAndNeverWaitsOnAFifo) {
  // Every block below builds its own Env, so the four restores share no state.
  const std::string today = day_key(now_ms());
  {
    Env env;
    std::string old = R"({"day":"2000-01-01","since":1,"apps":{"a":[1,2]}})";
    env.dir.write("net-today.json", old);
    Tracker t = net_today_tracker(env.app, env.source({{9, {0, 0}}}));
    EXPECT_EQ(t.thread, "net");
    t.restore();
    // Another day's file is not adopted, and it is neither changed nor set aside.
    EXPECT_FALSE(net_today_copy(env.app));
    EXPECT_EQ(env.file("net-today.json"), old);
    EXPECT_TRUE(set_aside(env.dir, "net-today.json").empty());
  }
  {
    Env env;
    std::string good = R"({"day":")" + today + R"(","since":3,"apps":{"a":[1,2]}})";
    env.dir.write("net-today.json", good);
    Tracker t = net_today_tracker(env.app, env.source({{9, {0, 0}}}));
    t.restore();
    ASSERT_TRUE(net_today_copy(env.app));
    EXPECT_EQ(net_today_copy(env.app)->apps.at("a"), (std::vector<uint64_t>{1, 2}));
    // The first reading gives no deltas, so the file content stays identical.
    t.pass();
    EXPECT_EQ(env.file("net-today.json"), good);
  }
  {
    Env env;
    std::string bad = R"({"day":")" + today + R"(","since":1,"apps":{"a":[1,"x"]}})";
    env.dir.write("net-today.json", bad);
    Tracker t = net_today_tracker(env.app, env.source({{9, {0, 0}}}));
    testing::internal::CaptureStderr();
    t.restore();
    std::string err = testing::internal::GetCapturedStderr();
    // A damaged file is reported on stderr by name, set aside with its content intact, and not
    // adopted.
    EXPECT_NE(err.find("net-today.json"), std::string::npos) << err;
    EXPECT_FALSE(net_today_copy(env.app));
    auto aside = set_aside(env.dir, "net-today.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(env.file(aside[0]), bad);
    t.pass();
    EXPECT_EQ(env.file(aside[0]), bad);
    // The pass then writes today's file with empty apps and leaves the set-aside copy alone.
    EXPECT_EQ(env.file("net-today.json"), R"({"day":")" + today + R"(","since":)" +
                                              std::to_string(net_today_copy(env.app)->since) + R"(,"apps":{}})");
  }
  {
    Env env;
    ASSERT_EQ(::mkfifo(env.dir.path("net-today.json").c_str(), 0600), 0);
    Tracker t = net_today_tracker(env.app, env.source({{9, {0, 0}}}));
    testing::internal::CaptureStderr();
    auto done = std::async(std::launch::async, [&] { t.restore(); });
    bool finished = done.wait_for(20s) == std::future_status::ready;
    // If restore is still blocked after 20 s, a non-blocking write open of the FIFO lets a blocked
    // reader go, so the test fails instead of hanging.
    if (!finished) ::close(::open(env.dir.path("net-today.json").c_str(), O_WRONLY | O_NONBLOCK));
    done.wait();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    // The path is kept even though the file could not be read.
    EXPECT_EQ(net_today_path(env.app), env.dir.path("net-today.json"));
  }
}

}  // namespace
}  // namespace vm
