// The port table, port detail, lookup and per-process connections over
// hand-made socket readings and lsof fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inspect/ports/lookup.h"
#include "inspect/ports/port_detail.h"
#include "inspect/ports/port_reply.h"
#include "inspect/ports/port_table.h"
#include "inspect/ports/service_pids.h"

namespace vm {
namespace {

// A missing fixture yields an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VELMORA_FIXTURES) + "/ports/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The defaults describe a listener: remote "*", port 0, no bytes and no name.
SocketRow sock(const char* proto, const char* local, uint16_t lport, const char* state, uint32_t pid,
               const char* remote = "*", uint16_t rport = 0, uint64_t rx = 0, uint64_t tx = 0, const char* name = "") {
  SocketRow s;
  s.proto = proto;
  s.local = local;
  s.lport = lport;
  s.state = state;
  s.pid = pid;
  s.remote = remote;
  s.rport = rport;
  s.rx = rx;
  s.tx = tx;
  s.name = name;
  return s;
}

// Every field is set to a recognisable value so a test can tell sampled data from socket data: uid
// 1000, CPU 1.5, mem 4096, ppid 1.
Proc proc(uint32_t pid, const char* name, uint64_t start, uint32_t uid = 1000) {
  Proc p;
  p.pid = pid;
  p.name = name;
  p.start = start;
  p.uid = uid;
  p.user = "me";
  p.app = "App";
  p.exe = "/usr/bin/x";
  p.cpu = 1.5f;
  p.mem = 4096;
  p.ppid = 1;
  return p;
}

const PortRow* find_row(const std::vector<PortRow>& rows, const char* proto, uint16_t port, uint32_t pid) {
  for (const auto& r : rows)
    if (r.proto == proto && r.port == port && r.pid == pid) return &r;
  return nullptr;
}

TEST(PortTable, RowsFromListenersAndConnections) {
  std::vector<SocketRow> s = {
      sock("TCP", "127.0.0.1", 631, "LISTEN", 42, "*", 0, 0, 0, "cupsd"),
      sock("TCP", "::1", 631, "LISTEN", 42),
      sock("TCP", "*", 80, "LISTEN", 300),
      sock("TCP", "*", 80, "LISTEN", 120),
      sock("TCP", "127.0.0.1", 80, "ESTABLISHED", 300, "127.0.0.1", 5000, 10, 20),
      sock("TCP", "127.0.0.1", 80, "CLOSE_WAIT", 300, "10.0.0.9", 6000, 900, 100),
      sock("TCP", "10.0.0.1", 40000, "ESTABLISHED", 9, "1.1.1.1", 443, 5, 5),  // nobody listens on 40000
      sock("UDP", "*", 80, "", 50),
      sock("UDP", "*", 53, "", 42, "*", 0, 7, 8),
      sock("TCP", "*", 53, "LISTEN", 42),
      sock("TCP", "*", 443, "LISTEN", 7, "*", 0, 0, 0, "ghost"),
      sock("UDP", "10.0.0.1", 5000, "", 42, "10.0.0.9", 6000),  // connected UDP: not listening
      sock("TCP", "*", 22, "LISTEN", 0),                        // root's: its holder cannot be read
  };
  // The port 22 listener's owner comes only from the socket table, with uid 0.
  s.back().uid = 0;
  ProcMap procs;
  procs[42] = proc(42, "cupsd", 100);
  procs[300] = proc(300, "nginx", 200);
  procs[120] = proc(120, "nginx", 150);
  procs[50] = proc(50, "dns", 10);
  TrackMap tracks;
  // Tracks are keyed by protocol, port, pid and start. With the table built at 1600, first-seen
  // 1000 gives watched 600, and last-active 1500 gives idle 100.
  tracks[port_track_key("TCP", 631, 42, 100)] = Track{1000, 1500, 0};
  tracks[port_track_key("UDP", 53, 42, 100)] = Track{1000, 0, 15};
  std::vector<std::pair<uint32_t, uint64_t>> askedKeys;
  // Records the (pid, start) keys it was asked for, and returns arguments only for pid 42.
  auto args = [&](const std::vector<std::pair<uint32_t, uint64_t>>& keys) {
    askedKeys = keys;
    return std::map<uint32_t, ProcArgs>{{42, ProcArgs{"/etc/cups", {"cupsd", "-l"}}}};
  };
  auto userName = [](uint32_t uid) { return uid == 0 ? std::string("root") : std::string(); };
  // Pid 120 is in the service set, so only its row is marked launchd.
  auto rows = build_port_table(s, procs, tracks, {120}, args, 1600, userName);

  // Sorted by port, protocol, pid.
  std::vector<std::tuple<uint16_t, std::string, uint32_t>> order;
  for (const auto& r : rows) order.emplace_back(r.port, r.proto, r.pid);
  // The connection from local port 40000 and the connected UDP socket create no rows.
  EXPECT_EQ(order, (std::vector<std::tuple<uint16_t, std::string, uint32_t>>{{22, "TCP", 0},
                                                                             {53, "TCP", 42},
                                                                             {53, "UDP", 42},
                                                                             {80, "TCP", 120},
                                                                             {80, "TCP", 300},
                                                                             {80, "UDP", 50},
                                                                             {443, "TCP", 7},
                                                                             {631, "TCP", 42}}));

  const PortRow* cups = find_row(rows, "TCP", 631, 42);
  ASSERT_TRUE(cups);
  // The two loopback addresses merge into one row, which is therefore not exposed.
  EXPECT_EQ(cups->addrs, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_FALSE(cups->exposed);
  EXPECT_EQ(cups->cwd, "/etc/cups");
  EXPECT_EQ(cups->cmd, (std::vector<std::string>{"cupsd", "-l"}));
  EXPECT_EQ(cups->idle, 100u);  // from last
  EXPECT_EQ(cups->watched, 600u);

  const PortRow* udp53 = find_row(rows, "UDP", 53, 42);
  EXPECT_EQ(udp53->idle, 600u);  // never active: idle == watched
  EXPECT_EQ(udp53->rx + udp53->tx, 15u);

  // Connections go to the row created first (pid 300 was printed first),
  // CLOSE_WAIT brings bytes but no count.
  const PortRow* first = find_row(rows, "TCP", 80, 300);
  EXPECT_EQ(first->conns, 1u);
  // 10 + 900 received and 20 + 100 sent. Only the ESTABLISHED socket adds to the count.
  EXPECT_EQ(first->rx, 910u);
  EXPECT_EQ(first->tx, 120u);
  EXPECT_EQ(find_row(rows, "TCP", 80, 120)->conns, 0u);
  EXPECT_TRUE(find_row(rows, "TCP", 80, 120)->launchd);
  EXPECT_FALSE(first->launchd);

  // A pid outside the sample: the socket's name, no uid, nothing else.
  const PortRow* ghost = find_row(rows, "TCP", 443, 7);
  EXPECT_EQ(ghost->name, "ghost");
  EXPECT_FALSE(ghost->uid);
  EXPECT_EQ(ghost->cpu, 0.f);
  EXPECT_EQ(ghost->watched, 0u);
  EXPECT_TRUE(ghost->cmd.empty());
  // Bound to "*", so exposed.
  EXPECT_TRUE(ghost->exposed);
  // Another user's listener: whose it is comes from the socket table.
  const PortRow* sshd = find_row(rows, "TCP", 22, 0);
  ASSERT_TRUE(sshd);
  EXPECT_EQ(sshd->uid, 0u);
  EXPECT_EQ(sshd->user, "root");
  EXPECT_EQ(sshd->name, "");
  EXPECT_EQ(sshd->start, 0u);
  // Only sampled processes are asked for their arguments, once each.
  EXPECT_EQ(askedKeys, (std::vector<std::pair<uint32_t, uint64_t>>{{42, 100}, {50, 10}, {120, 150}, {300, 200}}));

  std::string json = write_port_rows({*ghost});
  EXPECT_EQ(json,
            R"([{"proto":"TCP","port":443,"addrs":["*"],"exposed":true,"pid":7,"name":"ghost","app":"","user":"",)"
            R"("uid":null,"exe":"","start":0,"cpu":0.0,"mem":0,"cwd":"","cmd":[],"conns":0,"rx":0,"tx":0,"idle":0,)"
            R"("watched":0,"launchd":false}])");
}

// A table the page holds is answered "unchanged" with the seconds since it
// was made; idle and watched growing with the clock is no change.
TEST(PortReplyMemory, UnchangedOnlyForTheTableTheCallerHolds) {
  PortRow tracked;
  tracked.proto = "TCP";
  tracked.port = 8080;
  tracked.pid = 42;
  tracked.idle = 100;
  tracked.watched = 600;
  PortRow untracked = tracked;
  untracked.port = 9090;
  untracked.idle = untracked.watched = 0;
  auto at = [&](uint64_t dt, uint64_t conns = 0) {
    std::vector<PortRow> rows = {tracked, untracked};
    rows[0].idle += dt;
    rows[0].watched += dt;
    rows[0].conns = conns;
    return rows;
  };
  const std::string unchanged4 = R"({"unchanged":true,"age":4})";
  PortReplyMemory m;
  // The arguments are the rows, the time, the name of this answer and the name the caller holds.
  // Without a held name the full table is sent.
  EXPECT_EQ(m.answer(at(0), 1000, std::nullopt, std::nullopt), write_port_rows(at(0)));  // no names: as ever
  EXPECT_EQ(m.answer(at(0), 1000, 1, std::nullopt), write_port_rows(at(0)));
  // Only idle and watched grew, so the reply is unchanged, with age 1002 - 1000.
  EXPECT_EQ(m.answer(at(2), 1002, 2, 1), R"({"unchanged":true,"age":2})");
  EXPECT_EQ(m.answer(at(4), 1004, 3, 1), unchanged4);                    // age from the held table, not the last answer
  EXPECT_EQ(m.answer(at(4, 1), 1004, 4, 1), write_port_rows(at(4, 1)));  // a connection came
  // Answer 4 sent a full table at 1004, so holding 4 at 1006 gives age 2.
  EXPECT_EQ(m.answer(at(6, 1), 1006, 5, 4), R"({"unchanged":true,"age":2})");
  EXPECT_EQ(m.answer(at(6), 1006, 6, 99), write_port_rows(at(6)));  // holds something never sent
  // A row whose watching starts between two answers is a change.
  std::vector<PortRow> fresh = at(8);
  fresh[1].watched = 2;
  fresh[1].idle = 2;
  EXPECT_EQ(m.answer(fresh, 1008, 7, 6), write_port_rows(fresh));
  // Only the last few names are remembered.
  for (uint64_t t = 10; t < 10 + PortReplyMemory::kKept; ++t) m.answer(at(8), 1008, t, std::nullopt);
  EXPECT_EQ(m.answer(at(8), 1008, 20, 7), write_port_rows(at(8)));
}

TEST(ProcArgsCache, ReadsOncePerProcessInstanceAndFollowsTheRows) {
  ProcArgsCache cache;
  int calls = 0;
  std::vector<uint32_t> asked;
  ProcArgsCache::Reader read = [&](const std::vector<uint32_t>& pids) -> std::optional<std::map<uint32_t, ProcArgs>> {
    ++calls;
    asked = pids;
    std::map<uint32_t, ProcArgs> m;
    for (uint32_t p : pids)
      if (p != 9) m[p] = ProcArgs{"/w" + std::to_string(p), {"x"}};
    return m;
  };
  auto a = cache.lookup({{1, 10}, {9, 10}}, read);
  EXPECT_EQ(a.at(1).cwd, "/w1");
  // An unreadable pid is stored with empty values, so it is not read again.
  EXPECT_EQ(a.at(9).cwd, "");  // unreadable: empty, and not asked again
  cache.lookup({{1, 10}, {9, 10}}, read);
  EXPECT_EQ(calls, 1);
  cache.lookup({{1, 11}}, read);  // pid reused by a new process
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(asked, (std::vector<uint32_t>{1}));
  // Only the current instance of pid 1 remains. Entries not in the latest lookup are dropped.
  EXPECT_EQ(cache.size(), 1u);
  // A reader that cannot be set up adds nothing; the next call asks again.
  auto none = cache.lookup({{5, 1}},
                           [](const std::vector<uint32_t>&) { return std::optional<std::map<uint32_t, ProcArgs>>(); });
  EXPECT_TRUE(none.empty());
  // The failed reader also dropped the old entry for pid 1.
  EXPECT_EQ(cache.size(), 0u);
  cache.lookup({}, read);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(PortDetail, HoldersAddressesAndConnections) {
  std::vector<SocketRow> s = {
      sock("TCP", "127.0.0.1", 8080, "LISTEN", 501, "*", 0, 0, 0, "node"),
      sock("TCP", "::1", 8080, "LISTEN", 501, "*", 0, 0, 0, "node"),
      sock("TCP", "127.0.0.1", 8080, "ESTABLISHED", 501, "127.0.0.1", 50000, 5, 5),
      sock("TCP", "127.0.0.1", 50000, "ESTABLISHED", 900, "127.0.0.1", 8080, 5, 5, "curl"),
      sock("TCP", "127.0.0.1", 8080, "ESTABLISHED", 501, "203.0.113.9", 6000, 200, 300),
      sock("TCP", "127.0.0.1", 8080, "CLOSE_WAIT", 501, "203.0.113.9", 6001, 900, 0),
      sock("TCP", "127.0.0.1", 8080, "TIME_WAIT", 0, "127.0.0.1", 50001, 0, 0),
  };
  ProcMap procs;
  procs[501] = proc(501, "node-sample", 100);
  auto lsof = parse_lsof(fixture("lsof_port.txt"));
  // The node socket at local port 50000 belongs to the client side, not to port 8080. Its row only
  // supplies the peer for the 50000 connection.
  PortView v = build_port_view("TCP", 8080, s, lsof, procs);
  EXPECT_EQ(v.addrs, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_FALSE(v.exposed);
  ASSERT_EQ(v.holders.size(), 2u);
  // The sampled name replaces the socket's "node", and the uid comes from the sample.
  EXPECT_EQ(v.holders[0].name, "node-sample");
  EXPECT_EQ(v.holders[0].uid, 1000u);
  EXPECT_EQ(v.holders[1].pid, 612u);  // from lsof only
  EXPECT_EQ(v.holders[1].name, "My App");
  EXPECT_FALSE(v.holders[1].uid);
  // Established by traffic (500, 10), then the rest.
  ASSERT_EQ(v.conns.size(), 4u);
  // ESTABLISHED connections are ordered by bytes, 500 before 10. The external peer gets no pid.
  EXPECT_EQ(v.conns[0].rport, 6000);
  EXPECT_FALSE(v.conns[0].peerPid);
  EXPECT_EQ(v.conns[1].rport, 50000);
  EXPECT_EQ(v.conns[1].peerPid, 900u);
  EXPECT_EQ(v.conns[1].peerName, "curl");  // not in the sample: the socket's name
  EXPECT_EQ(v.conns[2].state, "CLOSE_WAIT");
  EXPECT_EQ(v.conns[3].state, "TIME_WAIT");
  EXPECT_EQ(write_port_view(build_port_view("UDP", 53, {}, {}, {})),
            R"({"proto":"UDP","port":53,"addrs":[],"exposed":false,"holders":[],"conns":[]})");

  // Nobody listening: no holders, remaining connections still listed.
  PortView none = build_port_view("TCP", 8080, {s[6]}, {}, procs);
  EXPECT_TRUE(none.holders.empty());
  EXPECT_EQ(none.conns.size(), 1u);
}

// A listener whose process cannot be read (another user's): a holder with
// pid 0, its user from the socket table, named from the sample only when
// the sample has a pid 0.
TEST(PortDetail, HolderWithPidZero) {
  std::vector<SocketRow> s = {sock("TCP", "*", 631, "LISTEN", 0)};
  s[0].uid = 0;
  auto userName = [](uint32_t uid) { return uid == 0 ? std::string("root") : std::string(); };
  PortView v = build_port_view("TCP", 631, s, {}, {}, userName);
  ASSERT_EQ(v.holders.size(), 1u);
  EXPECT_EQ(v.holders[0].pid, 0u);
  EXPECT_EQ(v.holders[0].name, "");
  EXPECT_EQ(v.holders[0].uid, 0u);
  EXPECT_EQ(v.holders[0].user, "root");
  EXPECT_TRUE(v.exposed);
  EXPECT_EQ(write_port_view(v),
            R"({"proto":"TCP","port":631,"addrs":["*"],"exposed":true,"holders":[{"pid":0,"name":"","app":"",)"
            R"("user":"root","uid":0,"ppid":0,"cpu":0.0,"mem":0,"start":0}],"conns":[]})");

  ProcMap procs;
  procs[0] = proc(0, "kernel_task", 1);
  PortView sampled = build_port_view("TCP", 631, s, {}, procs, userName);
  EXPECT_EQ(sampled.holders[0].name, "kernel_task");
  // A sampled pid 0 supplies both the name and the sample's uid 1000, which override the socket's
  // uid 0.
  EXPECT_EQ(sampled.holders[0].uid, 1000u);
}

TEST(ServicePidCache, ReadAgainOnlyAfter30Seconds) {
  double now = 100;
  int reads = 0;
  std::set<uint32_t> pids = {10};
  ServicePidCache cache(
      [&] {
        ++reads;
        return pids;
      },
      [&] { return now; });
  EXPECT_EQ(cache.get(), (std::unordered_set<uint32_t>{10}));
  pids = {10, 11};
  now += 29.9;
  // At 129.9 s, under 30 s since the read at 100, the cached set is returned.
  EXPECT_EQ(cache.get(), (std::unordered_set<uint32_t>{10}));
  EXPECT_EQ(reads, 1);
  now += 0.1;
  // Exactly 30 s after the last read triggers a new read.
  EXPECT_EQ(cache.get(), (std::unordered_set<uint32_t>{10, 11}));
  EXPECT_EQ(reads, 2);
}

TEST(PortDetail, LsofArguments) {
  // Only TCP adds the LISTEN state filter.
  EXPECT_EQ(port_lsof_args("TCP", 631), (std::vector<std::string>{"-nP", "-a", "-iTCP:631", "-sTCP:LISTEN"}));
  EXPECT_EQ(port_lsof_args("UDP", 53), (std::vector<std::string>{"-nP", "-a", "-iUDP:53"}));
}

TEST(PortDetail, ConnectedUdpHolderComesThroughLsof) {
  std::vector<SocketRow> s = {sock("UDP", "10.0.0.1", 5000, "", 12, "10.0.0.9", 6000)};
  std::vector<LsofRow> lsof = {{"app", "12", "me", "3u", "IPv4", "0x1", "0t0", "UDP", "10.0.0.1:5000->10.0.0.9:6000"}};
  // A connected UDP socket is not a listener in the socket table, so its holder is found in the
  // lsof row, named after the lsof command, and its connection has an empty state.
  PortView v = build_port_view("UDP", 5000, s, lsof, {});
  ASSERT_EQ(v.holders.size(), 1u);
  EXPECT_EQ(v.holders[0].name, "app");
  ASSERT_EQ(v.conns.size(), 1u);
  EXPECT_EQ(v.conns[0].state, "");
}

TEST(LookupPort, OnePerProcessAndAddressListenersFirst) {
  auto users = port_users(parse_lsof(fixture("lsof_port.txt")), {{501, "node-sample"}});
  // The name map overrides lsof's name for pid 501. Pid 612 is not in the map, so it keeps lsof's
  // name. An IPv6 address is written in brackets.
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].addr, "127.0.0.1:8080");
  EXPECT_EQ(users[0].state, "LISTEN");
  EXPECT_EQ(users[0].name, "node-sample");
  EXPECT_EQ(users[1].addr, "[::1]:8080");
  EXPECT_EQ(users[2].state, "ESTABLISHED");
  EXPECT_EQ(users[3].name, "My App");
  EXPECT_EQ(users[3].proto, "UDP");
  EXPECT_EQ(users[3].state, "");
  EXPECT_EQ(write_port_users({users[3]}), R"([{"pid":612,"name":"My App","proto":"UDP","addr":"*:8080","state":""}])");
  EXPECT_EQ(lookup_lsof_args(8080), (std::vector<std::string>{"-nP", "-i", ":8080"}));
}

TEST(NetConns, RowsOfOneProcess) {
  auto rows = proc_conn_rows(parse_lsof(fixture("lsof_pid.txt")));
  std::vector<std::string> remotes;
  for (const auto& r : rows) remotes.push_back(r.remote + "|" + r.state);
  // Peers by text (1.1.1.1 before 10.0.0.2, equal texts keep lsof's
  // order), then the sockets without a peer in lsof's order.
  EXPECT_EQ(remotes,
            (std::vector<std::string>{"1.1.1.1:443|SYN_SENT", "1.1.1.1:443|ESTABLISHED", "10.0.0.2:80|ESTABLISHED",
                                      "203.0.113.20:443|ESTABLISHED", "|LISTEN", "|"}));
  EXPECT_EQ(rows[3].local, "192.168.1.5:52100");
  EXPECT_EQ(rows[4].local, "*:8080");
  EXPECT_EQ(rows[5].proto, "UDP");
  EXPECT_EQ(write_conn_rows({rows[4]}), R"([{"proto":"TCP","local":"*:8080","remote":"","state":"LISTEN"}])");
  // -a joins the -i and -p filters, so only this pid's internet sockets are listed.
  EXPECT_EQ(conns_lsof_args(700), (std::vector<std::string>{"-nP", "-i", "-a", "-p", "700"}));
}

}  // namespace
}  // namespace vm
