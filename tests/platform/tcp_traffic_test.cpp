#include "platform/linux/tcp_traffic.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <set>

#include "platform/linux/socket_owners.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

struct Step {
  const char* what;
  std::vector<SocketBytes> sockets;
  std::set<std::pair<uint32_t, uint64_t>> running;  // processes alive without a socket now
  PidTraffic want;
};

void run(const std::vector<Step>& steps) {
  PidTrafficSum sum;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    PidTraffic got = sum.update(s.sockets, [&](uint32_t pid, uint64_t start) {
      return s.running.count({pid, start}) > 0;
    });
    EXPECT_EQ(got, s.want);
  }
}

TEST(PidTrafficSum, SumsSocketsPerProcessAndStaysMonotonic) {
  run({
      {"two sockets of one process, one of another",
       {{1, 10, 500, 100, 10}, {2, 10, 500, 50, 5}, {3, 20, 700, 7, 0}},
       {},
       {{10, {150, 15}}, {20, {7, 0}}}},
      {"socket 1 grew, socket 2 closed: its bytes stay",
       {{1, 10, 500, 300, 20}, {3, 20, 700, 7, 0}},
       {},
       {{10, {350, 25}}, {20, {7, 0}}}},
      {"a new socket adds all it moved",
       {{1, 10, 500, 300, 20}, {4, 10, 500, 1000, 0}, {3, 20, 700, 7, 0}},
       {},
       {{10, {1350, 25}}, {20, {7, 0}}}},
      {"every socket of 10 closed while it runs on; 20 has ended but its notice may still come",
       {},
       {{10, 500}},
       {{10, {1350, 25}}, {20, {7, 0}}}},
      {"20's socket is forgotten: 20 is too", {}, {{10, 500}}, {{10, {1350, 25}}}},
      {"pid 10 reused by a new process starts from zero", {{5, 10, 999, 40, 4}}, {}, {{10, {40, 4}}}},
  });
}

TEST(PidTrafficSum, SocketsWithoutAnOwnerAreNotCounted) {
  run({
      {"another user's socket has no owner", {{1, 0, 0, 9000, 9000}, {2, 30, 1, 10, 10}}, {}, {{30, {10, 10}}}},
      {"handed to a process we can see: only its growth counts",
       {{1, 30, 1, 9100, 9000}, {2, 30, 1, 10, 10}},
       {},
       {{30, {110, 10}}}},
  });
}

// A closing notice books what the socket moved after it was last seen; it
// may come after the dump that no longer holds the socket.
TEST(PidTrafficSum, ClosingNoticesBookTheTail) {
  PidTrafficSum sum;
  auto alive = [](uint32_t, uint64_t) { return true; };
  sum.update({{1, 10, 500, 100, 10}, {2, 10, 500, 0, 0}, {3, 0, 0, 5, 5}}, alive);
  sum.closed(1, 150, 40);    // +50 / +30
  sum.closed(1, 999, 999);   // a second notice for one socket: ignored
  sum.closed(3, 900, 900);   // unowned: nobody's
  sum.closed(77, 900, 900);  // never seen
  EXPECT_EQ(sum.update({{2, 10, 500, 0, 0}}, alive), (PidTraffic{{10, {150, 40}}}));
  // Socket 2 is gone from this dump; its notice comes late and still counts.
  EXPECT_EQ(sum.update({}, alive), (PidTraffic{{10, {150, 40}}}));
  sum.closed(2, 8, 2);
  EXPECT_EQ(sum.update({}, alive), (PidTraffic{{10, {158, 42}}}));
  // Missing from two dumps: forgotten.
  sum.update({{4, 10, 500, 1, 1}}, alive);
  sum.update({}, alive);
  sum.update({}, alive);
  sum.closed(4, 500, 500);
  EXPECT_EQ(sum.update({}, alive), (PidTraffic{{10, {159, 43}}}));
}

// A process that ends at once keeps what its sockets moved after the last
// dump: the closing notice and the sockets it left behind book to it, and
// it is answered until that has been answered.
TEST(PidTrafficSum, AnEndedProcessIsAnsweredWithItsLastBytes) {
  PidTrafficSum sum;
  auto ended = [](uint32_t, uint64_t) { return false; };
  sum.update({{1, 10, 500, 100, 10}, {2, 20, 700, 5, 5}}, [](uint32_t, uint64_t) { return true; });
  // 10 closed socket 1 and ended; its notice came before the dump.
  sum.closed(1, 900, 40);
  // 20 ended leaving socket 2 to send the rest, then in TIME_WAIT.
  EXPECT_EQ(sum.update({{2, 0, 0, 5, 4000, true}}, ended), (PidTraffic{{10, {900, 40}}, {20, {5, 4000}}}));
  EXPECT_EQ(sum.update({{2, 0, 0, 0, 0, true}}, ended), (PidTraffic{{20, {5, 4000}}}));
  sum.closed(2, 5, 4100);  // the final counters, once
  EXPECT_EQ(sum.update({}, ended), (PidTraffic{{20, {5, 4100}}}));
  EXPECT_EQ(sum.update({}, ended), PidTraffic{});  // all answered, no socket left
  // A socket left behind that was never seen with an owner is nobody's.
  EXPECT_EQ(sum.update({{3, 0, 0, 77, 77, true}}, ended), PidTraffic{});
  sum.closed(3, 99, 99);
  EXPECT_EQ(sum.update({}, ended), PidTraffic{});
}

TEST(PidTrafficSum, StartTicksComeFromProcStat) {
  test::TempTree t;
  t.write("proc/42/stat",
          "42 (a b) S 1 42 42 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 123456 1000 10 18446744073709551615 0 0 0 0 0 "
          "0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
  EXPECT_EQ(proc_start_ticks(t.root(), 42), 123456u);
  EXPECT_EQ(proc_start_ticks(t.root(), 43), 0u);
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

std::string stat_line(uint32_t pid, uint64_t start) {
  return std::to_string(pid) + " (w) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 " + std::to_string(start) +
         " 1000 10 0 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

TEST(SocketOwnerCache, WalksProcOnlyForInodesNotSeenBefore) {
  test::TempTree t;
  t.write("proc/42/stat", stat_line(42, 4200));
  t.link("proc/42/fd/3", "socket:[100]");
  t.write("proc/43/stat", stat_line(43, 4300));
  t.link("proc/43/fd/7", "socket:[200]");

  SocketOwnerCache c;
  c.resolve(t.root(), {100, 200, 300, 0});
  EXPECT_EQ(c.owner(100).pid, 42u);
  EXPECT_EQ(c.owner(100).start, 4200u);
  EXPECT_EQ(c.owner(200).pid, 43u);
  EXPECT_EQ(c.owner(300).pid, 0u);  // another user's: looked for once, not found

  // Known inodes are not looked up again; a new one is.
  t.remove("proc/42");
  t.write("proc/44/stat", stat_line(44, 4400));
  t.link("proc/44/fd/1", "socket:[400]");
  t.link("proc/44/fd/2", "socket:[300]");
  c.resolve(t.root(), {100, 300, 400});
  EXPECT_EQ(c.owner(100).pid, 42u);
  EXPECT_EQ(c.owner(300).pid, 0u);
  EXPECT_EQ(c.owner(400).pid, 44u);
  // 200 left the dump and is forgotten; should its inode come back, it is
  // looked up afresh.
  EXPECT_EQ(c.owner(200).pid, 0u);
  t.remove("proc/43");
  t.link("proc/44/fd/9", "socket:[200]");
  c.resolve(t.root(), {200});
  EXPECT_EQ(c.owner(200).pid, 44u);
}

// New inodes are looked for among the processes that held sockets before,
// and the walk stops once all are found: a process that is never reached
// cannot win an inode it shares. Another user's inodes are not looked for.
TEST(SocketOwnerCache, LooksAmongKnownOwnersFirstAndSkipsOtherUsersSockets) {
  test::TempTree t;
  t.write("proc/50/stat", stat_line(50, 5000));
  t.link("proc/50/fd/3", "socket:[500]");
  t.write("proc/60/stat", stat_line(60, 6000));
  t.link("proc/60/fd/3", "socket:[600]");

  SocketOwnerCache c;
  c.resolve(t.root(), {600});
  ASSERT_EQ(c.owner(600).pid, 60u);
  // 50 also holds 601 (a lower pid, reached only by a full walk): the known
  // owner 60 is asked first and answers.
  t.link("proc/60/fd/4", "socket:[601]");
  t.link("proc/50/fd/4", "socket:[601]");
  c.resolve(t.root(), {600, 601});
  EXPECT_EQ(c.owner(601).pid, 60u);
  // Not among the known owners: the walk finds it.
  c.resolve(t.root(), {600, 601, 500});
  EXPECT_EQ(c.owner(500).pid, 50u);
  // Marked unreadable: remembered as unowned, not looked for.
  t.link("proc/60/fd/5", "socket:[700]");
  c.resolve(t.root(), {600, 601, 500, 700}, {700});
  EXPECT_EQ(c.owner(700).pid, 0u);
}

TEST(SocketOwners, FindStopsWhenAllAreFoundAndWalksTheRestOtherwise) {
  test::TempTree t;
  t.link("proc/7/fd/1", "socket:[1]");
  t.link("proc/8/fd/1", "socket:[2]");
  t.link("proc/9/fd/1", "socket:[1]");
  t.link("proc/9/fd/2", "pipe:[3]");
  const struct {
    const char* what;
    std::unordered_set<uint64_t> wanted;
    std::vector<uint32_t> likely;
    OwnerWalk order;
    std::unordered_map<uint64_t, uint32_t> want;
  } cases[] = {
      {"no hint", {2}, {}, OwnerWalk::LowestFirst, {{2, 8}}},
      {"the hint holds it", {1}, {9}, OwnerWalk::LowestFirst, {{1, 9}}},
      // a lower holder met on the way takes the shared inode over
      {"the hint lacks one: the walk finds it", {1, 2}, {9}, OwnerWalk::LowestFirst, {{1, 7}, {2, 8}}},
      {"a gone pid as hint, an inode nobody holds", {2, 3}, {99}, OwnerWalk::LowestFirst, {{2, 8}}},
      {"a shared inode, lowest first: the lower holder", {1}, {}, OwnerWalk::LowestFirst, {{1, 7}}},
      {"a shared inode, newest first: the newer holder", {1}, {}, OwnerWalk::NewestFirst, {{1, 9}}},
      {"newest first, hint first all the same", {1}, {7}, OwnerWalk::NewestFirst, {{1, 7}}},
      {"newest first: the hint, then the walk down", {1, 2}, {9}, OwnerWalk::NewestFirst, {{1, 9}, {2, 8}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_socket_owners(t.root(), c.wanted, c.likely, c.order), c.want) << c.what;
}

// Pids wrap around at the top: the newest processes are those just below the
// last pid handed out (from /proc/loadavg), then the highest ones.
TEST(SocketOwners, NewestFirstFollowsThePidsWrap) {
  test::TempTree t;
  t.link("proc/7/fd/1", "socket:[1]");
  t.link("proc/9/fd/1", "socket:[1]");
  t.link("proc/30000/fd/1", "socket:[1]");
  const struct {
    const char* loadavg;
    uint32_t want;
  } cases[] = {
      {"0.00 0.00 0.00 1/100 8\n", 7},          // 7 just started, after the wrap
      {"0.00 0.00 0.00 1/100 12\n", 9},         // 9 the newest
      {"0.00 0.00 0.00 1/100 31000\n", 30000},  // no wrap yet
      {"", 30000},                              // unknown: highest first
  };
  for (const auto& c : cases) {
    t.write("proc/loadavg", c.loadavg);
    EXPECT_EQ(find_socket_owners(t.root(), {1}, {}, OwnerWalk::NewestFirst).at(1), c.want) << c.loadavg;
  }
}

TEST(TcpTraffic, ThisProcessesLoopbackBytesAreCounted) {
  int lis = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lis, 1), 0);
  ASSERT_EQ(::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int cli = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(cli, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int srv = ::accept(lis, nullptr, nullptr);
  ASSERT_GE(srv, 0);

  PidTrafficSum sum;
  SocketOwnerCache owners;
  TrafficReading before = read_tcp_traffic("/", sum, owners);
  if (!before.ok) {
    ::close(cli), ::close(srv), ::close(lis);
    GTEST_SKIP() << "no sock_diag here";
  }
  const uint32_t me = static_cast<uint32_t>(::getpid());
  PidBytes base = before.pids[me];

  std::string chunk(64 * 1024, 'x');
  size_t sent = 0, got = 0;
  char buf[65536];
  while (sent < 1024 * 1024) {
    ssize_t n = ::send(cli, chunk.data(), chunk.size(), 0);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
    while (got < sent) {
      ssize_t m = ::recv(srv, buf, sizeof buf, 0);
      ASSERT_GT(m, 0);
      got += static_cast<size_t>(m);
    }
  }
  TrafficReading after = read_tcp_traffic("/", sum, owners);
  ASSERT_TRUE(after.ok);
  EXPECT_GE(after.taken, before.taken);
  // Both ends are ours: the bytes count once as sent and once as received.
  EXPECT_GE(after.pids[me].tx - base.tx, sent);
  EXPECT_GE(after.pids[me].rx - base.rx, sent);
  EXPECT_LT(after.pids[me].tx - base.tx, sent + 64 * 1024);

  // Closed sockets keep their bytes in the sum.
  ::close(cli), ::close(srv), ::close(lis);
  TrafficReading closed = read_tcp_traffic("/", sum, owners);
  EXPECT_GE(closed.pids[me].tx, after.pids[me].tx);
}

// What a connection moves after the last reading before it closes: the
// kernel's closing notice brings it (an ordinary user may listen).
TEST(TcpTraffic, BytesMovedAfterTheLastReadingOfAClosedConnectionCount) {
  ClosedSockets notices;
  if (!notices.listening()) GTEST_SKIP() << "the kernel sends no closing notices here";
  int lis = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lis, 1), 0);
  ASSERT_EQ(::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int cli = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(cli, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int srv = ::accept(lis, nullptr, nullptr);
  ASSERT_GE(srv, 0);
  ::close(lis);

  PidTrafficSum sum;
  SocketOwnerCache owners;
  TrafficReading before = read_tcp_traffic("/", sum, owners, &notices);
  if (!before.ok) {
    ::close(cli), ::close(srv);
    GTEST_SKIP() << "no sock_diag here";
  }
  const uint32_t me = static_cast<uint32_t>(::getpid());
  const PidBytes base = before.pids[me];
  // 1 MiB one way after the reading, then both ends close.
  std::string chunk(64 * 1024, 'x');
  char buf[64 * 1024];
  const size_t total = 16 * chunk.size();
  size_t got = 0;
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    ASSERT_EQ(::send(cli, chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
    while (got < sent + chunk.size()) {
      ssize_t m = ::recv(srv, buf, sizeof buf, 0);
      ASSERT_GT(m, 0);
      got += static_cast<size_t>(m);
    }
  }
  ::close(cli), ::close(srv);
  // The notices are sent from the kernel's work queue: give them a moment.
  PidBytes now = base;
  for (int i = 0; i < 50 && now.tx - base.tx < total; ++i) {
    ::usleep(20 * 1000);
    now = read_tcp_traffic("/", sum, owners, &notices).pids[me];
  }
  EXPECT_GE(now.tx - base.tx, total);
  EXPECT_GE(now.rx - base.rx, total);
}

namespace fork_pair {

constexpr size_t kUp = 4u << 20, kDown = 8u << 20;

bool send_n(int fd, size_t n) {
  static char chunk[64 * 1024];
  while (n > 0) {
    ssize_t k = ::send(fd, chunk, std::min(n, sizeof chunk), MSG_NOSIGNAL);
    if (k <= 0) return false;
    n -= static_cast<size_t>(k);
  }
  return true;
}
bool recv_n(int fd, size_t n) {
  static char buf[64 * 1024];
  while (n > 0) {
    ssize_t k = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (k <= 0) return false;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A child that waits for the go byte, then exchanges its share and ends
// (only system calls after the fork).
[[noreturn]] void child(int conn, int ready, int go, bool server) {
  char c = 0;
  bool ok = ::write(ready, "r", 1) == 1 && ::read(go, &c, 1) == 1;
  if (server) ok = ok && recv_n(conn, kUp) && send_n(conn, kDown);
  else ok = ok && send_n(conn, kUp) && recv_n(conn, kDown);
  ::close(conn);
  ::_exit(ok ? 0 : 1);
}

}  // namespace fork_pair

// A client sends 4 MiB, the server answers 8 MiB, and both close and end at
// once, reaped at once as a shell does: a connection seen in one reading is
// counted to its last byte though neither process runs any more.
TEST(TcpTraffic, ProcessesThatEndAtOnceKeepTheirLastBytes) {
  using namespace fork_pair;
  ClosedSockets notices;
  if (!notices.listening()) GTEST_SKIP() << "the kernel sends no closing notices here";
  int lis = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lis, 1), 0);
  ASSERT_EQ(::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);

  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    int c = ::accept(lis, nullptr, nullptr);
    ::close(lis);
    child(c, ready[1], go[0], true);
  }
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    ::close(lis);
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
    child(c, ready[1], go[0], false);
  }
  ::close(lis);
  char r[2];
  ASSERT_EQ(::read(ready[0], r, 1), 1);
  ASSERT_EQ(::read(ready[0], r + 1, 1), 1);

  PidTrafficSum sum;
  SocketOwnerCache owners;
  TrafficReading seen = read_tcp_traffic("/", sum, owners, &notices);
  const auto s = static_cast<uint32_t>(server), c = static_cast<uint32_t>(client);
  const bool both = seen.ok && seen.pids.count(s) && seen.pids.count(c);
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  int st1 = -1, st2 = -1;
  ::waitpid(server, &st1, 0);
  ::waitpid(client, &st2, 0);
  if (!seen.ok) GTEST_SKIP() << "no sock_diag here";
  ASSERT_TRUE(both) << "the connection was not seen with its two owners";
  ASSERT_EQ(st1, 0);
  ASSERT_EQ(st2, 0);
  const PidBytes s0 = seen.pids[s], c0 = seen.pids[c];

  // The notices come from the kernel's work queue: read until they are in
  // (a generous bound; the readings of the program come every 2-30 s).
  PidBytes sLast = s0, cLast = c0;
  auto done = [&] {
    return sLast.tx - s0.tx >= kDown && sLast.rx - s0.rx >= kUp && cLast.tx - c0.tx >= kUp && cLast.rx - c0.rx >= kDown;
  };
  for (int i = 0; i < 250 && !done(); ++i) {
    ::usleep(20 * 1000);
    TrafficReading now = read_tcp_traffic("/", sum, owners, &notices);
    if (auto it = now.pids.find(s); it != now.pids.end()) sLast = it->second;
    if (auto it = now.pids.find(c); it != now.pids.end()) cLast = it->second;
  }
  EXPECT_GE(sLast.tx - s0.tx, kDown);
  EXPECT_GE(sLast.rx - s0.rx, kUp);
  EXPECT_GE(cLast.tx - c0.tx, kUp);
  EXPECT_GE(cLast.rx - c0.rx, kDown);
  // Nothing twice: the counters are of this one connection.
  EXPECT_LT(sLast.tx - s0.tx, kDown + 4096);
  EXPECT_LT(cLast.rx - c0.rx, kDown + 4096);
  ::close(ready[0]), ::close(ready[1]), ::close(go[0]), ::close(go[1]);
}

}  // namespace
}  // namespace vm
