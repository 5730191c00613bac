/*
 * Tests the process detail view. classify_lsof turns lsof rows into listeners and a connection
 * count. ancestor_chain walks parent pids over a pid map. parse_launchctl_label picks a label out
 * of tab-separated text. build_proc_view joins a snapshot with fresh reads supplied through
 * DetailSources callbacks, and write_proc_view turns the result into JSON. Fakes records which pid
 * and which cgroup the builder passed to those callbacks, so the tests check what was asked as
 * well as the JSON that comes out.
 */
#include "inspect/detail/proc_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vm {
namespace {

// Every field a test does not set is fixed: app is always "App", exe is derived from the name, and
// mem defaults to 1000. A test that clears exe can then tell whether the fresh path replaced it.
Proc proc(uint32_t pid, uint32_t ppid, std::string name, uint64_t mem = 1000) {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.mem = mem;
  p.app = "App";
  p.exe = "/usr/bin/" + p.name;
  return p;
}

// Builds a nine-field lsof row with the protocol at index 7 and the address at index 8. A
// non-empty state becomes a tenth field, so a UDP row without a state stays at nine fields, and
// classify_lsof must accept both lengths.
LsofRow row(std::string node, std::string name, std::string state = "") {
  LsofRow r = {"cmd", "42", "me", "3u", "IPv4", "0x1", "0t0", std::move(node), std::move(name)};
  if (!state.empty()) r.push_back(std::move(state));
  return r;
}

TEST(ClassifyLsof, ListenersCollapseOnlyAsNeighboursAndConnectionsAreCounted) {
  std::vector<LsofRow> rows = {
      row("TCP", "*:8080", "(LISTEN)"),
      row("TCP", "*:8080", "(LISTEN)"),  // the IPv6 twin
      row("TCP", "127.0.0.1:8080->127.0.0.1:5000", "(ESTABLISHED)"),
      row("TCP", "*:9090", "(LISTEN)"),
      row("TCP", "127.0.0.1:9091->127.0.0.1:5001", "(CLOSE_WAIT)"),  // ignored
      row("TCP", "*:9090", "(LISTEN)"),                              // neighbour of the entry above: collapses
      row("UDP", "*:5353"),
      row("TCP", "*:9090", "(LISTEN)"),          // same pair with another listener between: kept
      row("UDP", "10.0.0.2:4000->10.0.0.9:53"),  // connected UDP: neither
      row("TCP", "10.0.0.2:4001->1.1.1.1:443", "(ESTABLISHED)"),
  };
  // Duplicate listeners are judged among listener entries only, so the CLOSE_WAIT row between the
  // first two 9090 listeners does not separate them. The UDP listener does separate the later
  // pair.
  SocketSummary s = classify_lsof(rows);
  // The four listeners are the collapsed 8080 pair, the collapsed first 9090 pair, UDP 5353, and
  // the last 9090, which is kept.
  ASSERT_EQ(s.listen.size(), 4u);
  EXPECT_EQ(s.listen[0].addr, "*:8080");
  // The parentheses lsof puts around the state are stripped: "(LISTEN)" becomes "LISTEN".
  EXPECT_EQ(s.listen[0].state, "LISTEN");
  EXPECT_EQ(s.listen[1].addr, "*:9090");
  EXPECT_EQ(s.listen[2].proto, "UDP");
  EXPECT_EQ(s.listen[2].state, "");
  EXPECT_EQ(s.listen[3].addr, "*:9090");
  // Only the two ESTABLISHED TCP rows count as connections. The CLOSE_WAIT row and the connected
  // UDP row add nothing.
  EXPECT_EQ(s.conns, 2u);
}

TEST(AncestorChain, StopsAtFortyAtPidOneAndAtAMissingParent) {
  // 41 ancestors above pid 1000: only the nearest 40.
  std::vector<Proc> deep;
  // Pids 1000..1041 each point to the next pid, and 1042 is absent. Starting at 1001 the walk
  // could reach 41 entries, but the cap keeps 1001..1040.
  for (uint32_t i = 0; i < 42; ++i) deep.push_back(proc(1000 + i, 1000 + i + 1, "p"));
  auto m = map_procs(deep);
  auto chain = ancestor_chain(m, deep[0].ppid);
  ASSERT_EQ(chain.size(), 40u);
  EXPECT_EQ(chain.front().pid, 1001u);
  EXPECT_EQ(chain.back().pid, 1040u);

  // A cycle ends at the cap too.
  std::vector<Proc> loop = {proc(5, 6, "a"), proc(6, 5, "b")};
  // Two processes that are each other's parent alternate until the chain holds 40 entries.
  EXPECT_EQ(ancestor_chain(map_procs(loop), 6).size(), 40u);

  std::vector<Proc> ps = {proc(0, 0, "kernel_task"), proc(1, 0, "init"), proc(50, 1, "sh"), proc(60, 50, "x"),
                          proc(70, 99, "orphan")};
  auto mm = map_procs(ps);
  // The chain includes the starting pid itself: 50 (sh), then 1 (init). The walk stops after pid 1
  // instead of continuing to pid 0.
  auto c = ancestor_chain(mm, 50);
  ASSERT_EQ(c.size(), 2u);  // sh, then init; pid 1 ends the chain
  EXPECT_EQ(c[1].pid, 1u);
  // Starting at pid 0 gives one entry, pid 0 itself, because it is in the map.
  EXPECT_EQ(ancestor_chain(mm, 0).size(), 1u);  // a child of pid 0
  EXPECT_TRUE(ancestor_chain(mm, 99).empty());  // parent not in the sample
  EXPECT_TRUE(ancestor_chain({}, 1).empty());
}

TEST(LaunchctlLabel, FirstMatchingLineOfThreeFields) {
  // The header line, the "-" pid line and the two-field line are all skipped. Spaces around the
  // fields are trimmed. The first matching pid wins over the later line with pid 77.
  const char* text =
      "PID\tStatus\tLabel\n"
      "-\t0\tcom.apple.idle\n"
      "77\tonly-one-tab\n"
      " 77 \t0\t com.example.agent \n"
      "77\t0\tcom.example.second\n";
  EXPECT_EQ(parse_launchctl_label(text, 77), "com.example.agent");
  // A fourth field does not disqualify a line, and the label is taken from the third field.
  EXPECT_EQ(parse_launchctl_label("12\t0\tlabel\textra\n", 12), "label");
  EXPECT_EQ(parse_launchctl_label(text, 78), std::nullopt);
}

// Each callback captures this, so a Fakes object must outlive both the sources it hands out and
// the build call. Fields changed after sources() still take effect. fresh left empty stands for a
// process that could not be read. cgroupAsked stays empty if service is never called.
struct Fakes {
  std::optional<ProcFresh> fresh;
  std::vector<LsofRow> rows;
  uint32_t socketsOf = 0;
  std::string cgroupAsked;
  bool alive = true;

  DetailSources sources() {
    DetailSources s;
    s.fresh = [this](uint32_t) { return fresh; };
    s.sockets = [this](uint32_t pid) {
      socketsOf = pid;
      return rows;
    };
    // Always answers a unit named "demo.service" with no plist, whatever cgroup it is given.
    s.service = [this](const std::string& cg) -> std::optional<ServiceUnit> {
      cgroupAsked = cg;
      return ServiceUnit{"demo.service", std::nullopt};
    };
    s.alive = [this](uint32_t) { return alive; };
    return s;
  }
};

TEST(BuildProcView, FromTheSampleAndTheFreshRead) {
  auto snap = std::make_shared<Snapshot>();
  // The tree runs 1 → 100 → 200 → 201 → 202. Pid 203 is a sibling of the server under 100, so it
  // must not appear among the server's children.
  snap->procs = {proc(1, 0, "systemd"),    proc(100, 1, "bash"),     proc(200, 100, "server", 5000),
                 proc(201, 200, "worker"), proc(202, 201, "helper"), proc(203, 100, "other")};
  // This reference into procs stays valid because the vector is not resized afterwards.
  Proc& server = snap->procs[2];
  server.user = "me";
  server.start = 1700000000;
  server.tags = {"调试端口 9222"};
  // With the sampled path cleared, exe must come from the fresh read.
  server.exe = "";
  // The worker child gets a NaN CPU value. The check at the end looks for it as "cpu":null in the
  // text.
  snap->procs[3].cpu = std::numeric_limits<float>::quiet_NaN();
  DetailInput in;
  in.snap = snap;
  // The second history entry has an infinite CPU value, which must be written as null.
  in.history = {{1.5f, 10}, {std::numeric_limits<float>::infinity(), 20}};
  in.trend = {{60000, 2.0f, 30}};

  Fakes f;
  f.fresh = ProcFresh{{"/srv/server", "--port", "8080"}, "/srv/server", "/srv", "/system.slice/demo.service"};
  // One listener and one established connection, expected as a single listen entry and conns 1.
  f.rows = {row("TCP", "*:8080", "(LISTEN)"), row("TCP", "1.2.3.4:8080->5.6.7.8:1", "(ESTABLISHED)")};
  ProcView v = build_proc_view(in, 200, f.sources());

  EXPECT_EQ(f.socketsOf, 200u);
  EXPECT_EQ(f.cgroupAsked, "/system.slice/demo.service");
  EXPECT_EQ(v.exe, "/srv/server");  // sample path empty: the fresh one
  // Parents start at the server's ppid 100 and stop after pid 1.
  ASSERT_EQ(v.parents.size(), 2u);
  EXPECT_EQ(v.parents[0].pid, 100u);
  // Children come depth-first with their depth: 201 at depth 1, then 202 at depth 2.
  ASSERT_EQ(v.children.size(), 2u);
  EXPECT_EQ(v.children[1].pid, 202u);
  EXPECT_EQ(v.children[1].depth, 2u);

  auto j = nlohmann::json::parse(write_proc_view(v));
  // nlohmann sorts keys; the order is checked on the text.
  std::string text = write_proc_view(v);
  const char* order[] = {"\"pid\"",    "\"alive\"", "\"name\"",    "\"exe\"",     "\"cmd\"",        "\"cwd\"",
                         "\"user\"",   "\"start\"", "\"app\"",     "\"tags\"",    "\"parents\"",    "\"children\"",
                         "\"listen\"", "\"conns\"", "\"launchd\"", "\"history\"", "\"longHistory\""};
  // Each key is searched for from where the previous one was found, so a key placed earlier than
  // expected fails the ASSERT.
  size_t at = 0;
  for (const char* k : order) {
    size_t p = text.find(k, at);
    ASSERT_NE(p, std::string::npos) << k;
    at = p;
  }
  EXPECT_EQ(j["cmd"], nlohmann::json({"/srv/server", "--port", "8080"}));
  EXPECT_EQ(j["listen"], nlohmann::json::parse(R"([{"proto":"TCP","addr":"*:8080","state":"LISTEN"}])"));
  EXPECT_EQ(j["conns"], 1);
  // The service unit found through the cgroup is written under "launchd" as a label and a null
  // plist.
  EXPECT_EQ(j["launchd"], nlohmann::json::parse(R"({"label":"demo.service","plist":null})"));
  EXPECT_EQ(j["tags"][0], "调试端口 9222");
  // Non-finite CPU figures are written as null, never as a bad number.
  EXPECT_TRUE(j["history"][1][0].is_null());
  EXPECT_EQ(j["history"][0][1], 10);
  EXPECT_EQ(j["longHistory"], nlohmann::json::parse("[[60000,2.0,30]]"));
  EXPECT_TRUE(text.find("\"cpu\":null") != std::string::npos);
}

TEST(BuildProcView, PidOutsideTheSampleOrAlreadyGone) {
  auto snap = std::make_shared<Snapshot>();
  snap->procs = {proc(0, 0, "kernel"), proc(1, 0, "init")};
  DetailInput in;
  in.snap = snap;
  Fakes f;  // no fresh read: the process is gone
  f.alive = false;
  // Pid 4242 is not in the sample and has no fresh read.
  ProcView v = build_proc_view(in, 4242, f.sources());
  auto j = nlohmann::json::parse(write_proc_view(v));
  EXPECT_EQ(j["name"], "");
  EXPECT_EQ(j["cmd"], nlohmann::json::array());
  EXPECT_EQ(j["cwd"], "");
  EXPECT_EQ(j["alive"], false);
  EXPECT_TRUE(j["launchd"].is_null());
  // A missing process's parent pid defaults to 0. Pid 0 is sampled, so the walk yields just that
  // one entry.
  ASSERT_EQ(j["parents"].size(), 1u);  // the walk starts at pid 0
  EXPECT_EQ(j["parents"][0]["pid"], 0);

  // In the sample but no service unit asked without a cgroup.
  Fakes g;
  // A fresh read with an empty cgroup must skip the service lookup.
  g.fresh = ProcFresh{{}, "", "", ""};
  ProcView w = build_proc_view(in, 1, g.sources());
  EXPECT_EQ(g.cgroupAsked, "");
  EXPECT_FALSE(w.service);
  // The fresh exe is empty, so the sampled path is kept.
  EXPECT_EQ(w.exe, "/usr/bin/init");
}

}  // namespace
}  // namespace vm
