#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/sock_diag.h"
#include "platform/linux/socket_owners.h"
#include "platform/linux/socket_rows.h"
#include "platform/sockets.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

using test::TempTree;

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VELMORA_FIXTURES) + "/sockets/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A /proc tree with the captured socket tables and a few owners: pid 100
// (cupsd) holds 1001 and 1005, pids 150 and 200 share 1002, pid 300 is
// another user's (no fd folder), 1007 belongs to nobody we can see.
void write_tree(const TempTree& t) {
  t.write("proc/net/tcp", fixture("tcp"));
  t.write("proc/net/tcp6", fixture("tcp6"));
  t.write("proc/net/udp", fixture("udp"));
  t.write("proc/100/comm", "cupsd\n");
  t.link("proc/100/fd/3", "socket:[1001]");
  t.link("proc/100/fd/4", "socket:[1005]");
  t.link("proc/100/fd/5", "/dev/null");
  t.link("proc/100/fd/6", "pipe:[1002]");
  t.write("proc/150/comm", "nginx\n");
  t.link("proc/150/fd/7", "socket:[1002]");
  t.write("proc/200/comm", "nginx\n");
  t.link("proc/200/fd/5", "socket:[1002]");
  t.link("proc/200/fd/6", "socket:[1003]");
  t.link("proc/200/fd/8", "socket:[1006]");
  t.link("proc/200/fd/9", "socket:[2001]");
  t.link("proc/200/fd/10", "socket:[2002]");
  t.write("proc/300/comm", "sshd\n");
}

TEST(ProcNet, FixtureTablesBecomeNormalisedRows) {
  TempTree t;
  write_tree(t);
  auto rows = list_sockets_at(t.root(), false);
  ASSERT_TRUE(rows);
  struct Want {
    const char* proto;
    const char* local;
    uint16_t lport;
    const char* remote;
    uint16_t rport;
    const char* state;
    uint32_t pid;
    const char* name;
  };
  // TCP (v4 then v6) before UDP; the malformed line and the port-0 UDP
  // socket are gone; udp6 is missing, as on a machine without IPv6.
  const Want want[] = {
      {"TCP", "127.0.0.1", 631, "*", 0, "LISTEN", 100, "cupsd"},
      {"TCP", "*", 80, "*", 0, "LISTEN", 150, "nginx"},  // the lowest of the sharing pids
      {"TCP", "127.0.0.1", 631, "127.0.0.1", 54321, "ESTABLISHED", 200, "nginx"},
      {"TCP", "127.0.0.1", 54321, "127.0.0.1", 631, "ESTABLISHED", 0, ""},  // nobody we can see
      {"TCP", "127.0.0.1", 46471, "127.0.0.1", 60696, "TIME_WAIT", 0, ""},  // inode 0
      {"TCP", "::1", 631, "*", 0, "LISTEN", 100, "cupsd"},
      {"TCP", "127.0.0.1", 8080, "127.0.0.1", 50000, "ESTABLISHED", 200, "nginx"},  // ::ffff:-mapped
      {"TCP", "*", 22, "*", 0, "LISTEN", 0, ""},
      {"UDP", "*", 53, "*", 0, "", 200, "nginx"},
      {"UDP", "127.0.0.1", 40000, "8.8.8.8", 53, "", 200, "nginx"},
  };
  ASSERT_EQ(rows->size(), std::size(want));
  for (size_t i = 0; i < rows->size(); ++i) {
    const SocketRow& r = (*rows)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.proto, want[i].proto);
    EXPECT_EQ(r.local, want[i].local);
    EXPECT_EQ(r.lport, want[i].lport);
    EXPECT_EQ(r.remote, want[i].remote);
    EXPECT_EQ(r.rport, want[i].rport);
    EXPECT_EQ(r.state, want[i].state);
    EXPECT_EQ(r.pid, want[i].pid);
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.rx + r.tx, 0u);  // /proc/net has no byte counters
  }
  // Root's sshd: no holder we can see, but the table says whose it is.
  EXPECT_EQ((*rows)[7].uid, 0u);
}

TEST(ProcNet, UnreadableTablesAreAFailureNotAnEmptyMachine) {
  TempTree t;
  t.write("proc/net/tcp", fixture("tcp"));
  EXPECT_FALSE(list_sockets_at(t.root(), false));  // no udp table
  t.write("proc/net/udp", "   sl  local_address rem_address   st\n");
  auto rows = list_sockets_at(t.root(), false);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 5u);
  TempTree empty;
  EXPECT_FALSE(list_sockets_at(empty.root(), false));
}

TEST(SocketOwners, KeepsOnlyWantedInodes) {
  TempTree t;
  write_tree(t);
  std::unordered_set<uint64_t> wanted{1002, 1005, 9999};
  auto owners = socket_owners(t.root(), &wanted);
  EXPECT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners.at(1002), 150u);
  EXPECT_EQ(owners.at(1005), 100u);
  EXPECT_EQ(socket_owners(t.root()).size(), 7u);
  EXPECT_EQ(proc_comm(t.root(), 100), "cupsd");
  EXPECT_EQ(proc_comm(t.root(), 999), "");
}

TEST(SocketHost, Table) {
  auto v4 = [](std::initializer_list<uint8_t> b) {
    std::array<uint8_t, 16> a{};
    std::copy(b.begin(), b.end(), a.begin());
    return a;
  };
  auto v6 = [](const char* text) {
    std::array<uint8_t, 16> a{};
    inet_pton(AF_INET6, text, a.data());
    return a;
  };
  EXPECT_EQ(socket_host(AF_INET, v4({0, 0, 0, 0}), 0), "*");
  EXPECT_EQ(socket_host(AF_INET, v4({192, 168, 1, 5}), 0), "192.168.1.5");
  EXPECT_EQ(socket_host(AF_INET6, v6("::"), 0), "*");
  EXPECT_EQ(socket_host(AF_INET6, v6("::1"), 0), "::1");
  EXPECT_EQ(socket_host(AF_INET6, v6("::ffff:10.0.0.2"), 0), "10.0.0.2");
  EXPECT_EQ(socket_host(AF_INET6, v6("::ffff:0.0.0.0"), 0), "*");
  EXPECT_EQ(socket_host(AF_INET6, v6("2001:db8::1"), 0), "2001:db8::1");
  EXPECT_EQ(socket_host(AF_INET6, v6("fe80::1"), 1), "fe80::1%lo");
  EXPECT_EQ(socket_host(AF_INET6, v6("fe80::1"), 0), "fe80::1");
}

TEST(TcpStateName, KernelNumbersToUsualNames) {
  EXPECT_EQ(tcp_state_name(1), "ESTABLISHED");
  EXPECT_EQ(tcp_state_name(3), "SYN_RECEIVED");
  EXPECT_EQ(tcp_state_name(4), "FIN_WAIT_1");
  EXPECT_EQ(tcp_state_name(5), "FIN_WAIT_2");
  EXPECT_EQ(tcp_state_name(7), "CLOSED");
  EXPECT_EQ(tcp_state_name(10), "LISTEN");
  EXPECT_EQ(tcp_state_name(12), "SYN_RECEIVED");
  EXPECT_EQ(tcp_state_name(99), "");
}

// One inet_diag message as the kernel lays it out, with a tcp_info attribute.
std::vector<uint8_t> diag_message(size_t infoLen) {
  inet_diag_msg m{};
  m.idiag_family = AF_INET6;
  m.idiag_state = 1;
  m.id.idiag_sport = htons(8080);
  m.id.idiag_dport = htons(50000);
  inet_pton(AF_INET6, "::ffff:127.0.0.1", m.id.idiag_src);
  inet_pton(AF_INET6, "::1", m.id.idiag_dst);
  m.id.idiag_cookie[0] = 0x11;
  m.id.idiag_cookie[1] = 0x2;
  m.idiag_uid = 1000;
  m.idiag_inode = 777;
  tcp_info info{};
  info.tcpi_bytes_acked = 1234;
  info.tcpi_bytes_received = 5678;
  std::vector<uint8_t> buf(NLMSG_ALIGN(sizeof m) + RTA_SPACE(infoLen));
  std::memcpy(buf.data(), &m, sizeof m);
  rtattr a{};
  a.rta_len = static_cast<unsigned short>(RTA_LENGTH(infoLen));
  a.rta_type = INET_DIAG_INFO;
  std::memcpy(buf.data() + NLMSG_ALIGN(sizeof m), &a, sizeof a);
  std::memcpy(buf.data() + NLMSG_ALIGN(sizeof m) + RTA_LENGTH(0), &info, std::min(infoLen, sizeof info));
  return buf;
}

TEST(InetDiag, MessageBecomesRawSocket) {
  auto buf = diag_message(sizeof(tcp_info));
  auto s = parse_inet_diag(buf.data(), buf.size(), IPPROTO_TCP);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lport, 8080);
  EXPECT_EQ(s->rport, 50000);
  EXPECT_EQ(s->uid, 1000u);
  EXPECT_EQ(s->inode, 777u);
  EXPECT_EQ(s->cookie, 0x200000011u);
  EXPECT_EQ(s->rx, 5678u);
  EXPECT_EQ(s->tx, 1234u);
  auto rows = socket_rows({*s}, {{777, 42}}, {{42, "srv"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].local, "127.0.0.1");
  EXPECT_EQ(rows[0].remote, "::1");
  EXPECT_EQ(rows[0].state, "ESTABLISHED");
  EXPECT_EQ(rows[0].pid, 42u);
  EXPECT_EQ(rows[0].name, "srv");
  EXPECT_EQ(rows[0].uid, 1000u);
  // Another user's socket: its holder cannot be looked into, but the
  // table still says whose it is.
  auto foreign = socket_rows({*s}, {}, {});
  EXPECT_EQ(foreign[0].pid, 0u);
  EXPECT_EQ(foreign[0].uid, 1000u);

  // An older kernel's short tcp_info: no counters rather than garbage.
  auto shortBuf = diag_message(offsetof(tcp_info, tcpi_bytes_acked));
  auto s2 = parse_inet_diag(shortBuf.data(), shortBuf.size(), IPPROTO_TCP);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->rx + s2->tx, 0u);
  EXPECT_FALSE(parse_inet_diag(buf.data(), sizeof(inet_diag_msg) - 1, IPPROTO_TCP));
}

// A real listener and connection on loopback, seen through netlink (with
// byte counters) and through /proc/net.
TEST(ListSockets, SeesALiveLoopbackConnection) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(srv, 4), 0);
  socklen_t len = sizeof a;
  getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int acc = accept(srv, nullptr, nullptr);
  ASSERT_GE(acc, 0);
  ASSERT_EQ(write(cli, "hello", 5), 5);
  char buf[8];
  ASSERT_EQ(read(acc, buf, sizeof buf), 5);

  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink" : "/proc/net");
    auto rows = list_sockets_at("/", netlink);
    ASSERT_TRUE(rows);
    bool listener = false, served = false;
    for (const SocketRow& r : *rows) {
      if (r.proto != "TCP" || r.lport != port) continue;
      EXPECT_EQ(r.pid, static_cast<uint32_t>(getpid()));
      if (r.state == "LISTEN") {
        listener = true;
        EXPECT_EQ(r.local, "127.0.0.1");
        EXPECT_EQ(r.remote, "*");
        EXPECT_TRUE(is_listening(r));
      } else if (r.state == "ESTABLISHED") {
        served = true;
        EXPECT_EQ(r.remote, "127.0.0.1");
        if (netlink) {
          EXPECT_EQ(r.rx, 5u);
        }
      }
    }
    EXPECT_TRUE(listener);
    EXPECT_TRUE(served);

    // One port alone: the listener, the served end and the client's end
    // (whose remote port it is), nothing else.
    auto one = list_sockets_at("/", netlink, nullptr, port);
    ASSERT_TRUE(one);
    size_t local = 0, remote = 0;
    for (const SocketRow& r : *one) {
      EXPECT_TRUE(r.lport == port || r.rport == port) << r.lport << " " << r.rport;
      EXPECT_EQ(r.uid, static_cast<uint32_t>(getuid()));
      local += r.lport == port;
      remote += r.rport == port;
    }
    EXPECT_EQ(local, 2u);
    EXPECT_EQ(remote, 1u);
  }
  // The kernel takes the port filter (no fallback hides a refused one).
  auto filtered = sock_diag_dump(AF_INET, IPPROTO_TCP, port);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->size(), 3u);
  close(acc);
  close(cli);
  close(srv);
}

TEST(Listening, ByProtocol) {
  SocketRow r;
  r.proto = "TCP";
  r.state = "ESTABLISHED";
  EXPECT_FALSE(is_listening(r));  // even with rport 0
  r.state = "LISTEN";
  EXPECT_TRUE(is_listening(r));
  r.proto = "UDP";
  r.state = "";
  EXPECT_TRUE(is_listening(r));
  r.rport = 53;
  EXPECT_FALSE(is_listening(r));
  EXPECT_TRUE(is_loopback_addr("127.0.0.53"));
  EXPECT_TRUE(is_loopback_addr("::1"));
  EXPECT_TRUE(is_loopback_addr("localhost"));
  EXPECT_FALSE(is_loopback_addr("*"));
  EXPECT_FALSE(is_loopback_addr("::ffff:127.0.0.1"));
  EXPECT_FALSE(is_loopback_addr("fe80::1%lo0"));
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

TEST(ListenerOwners, LookedUpAgainOnlyForNewListenersOrEndedOwners) {
  TempTree t;
  write_tree(t);
  ListenerOwnerCache cache;
  auto pidOf = [&](uint16_t port) -> uint32_t {
    auto rows = list_sockets_at(t.root(), false, &cache);
    for (const SocketRow& r : *rows)
      if (r.lport == port && is_listening(r)) return r.pid;
    return 999;
  };
  EXPECT_EQ(pidOf(631), 100u);
  EXPECT_EQ(cache.lookedFor.size(), 5u);  // listeners only: 1001 1002 1005 1007 2001
  // Connections carry no owner in this mode.
  auto rows = list_sockets_at(t.root(), false, &cache);
  for (const SocketRow& r : *rows)
    if (!is_listening(r)) {
      EXPECT_EQ(r.pid, 0u);
    }

  // Nothing new: the descriptors are not looked at again.
  t.remove("proc/150/fd");
  t.link("proc/200/fd/5", "socket:[999999]");
  EXPECT_EQ(pidOf(80), 150u);
  // A cached owner has ended: looked up again, the socket now has pid 200's.
  t.remove("proc/150");
  t.link("proc/200/fd/5", "socket:[1002]");
  EXPECT_EQ(pidOf(80), 200u);
  // A new listener: looked up again.
  t.write("proc/net/tcp",
          fixture("tcp") +
              "   6: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
              "1010 1 0000000000000000 100 0 0 10 0\n");
  t.link("proc/100/fd/11", "socket:[1010]");
  EXPECT_EQ(pidOf(8081), 100u);

  // Owners' names: kept while their process runs, read for a new owner.
  auto nameOf = [&](uint16_t port) {
    auto rows = list_sockets_at(t.root(), false, &cache);
    for (const SocketRow& r : *rows)
      if (r.lport == port && is_listening(r)) return r.name;
    return std::string("?");
  };
  EXPECT_EQ(nameOf(631), "cupsd");
  EXPECT_EQ(nameOf(80), "nginx");
  t.remove("proc/200");
  t.write("proc/250/comm", "caddy\n");
  t.link("proc/250/fd/3", "socket:[1002]");
  EXPECT_EQ(pidOf(80), 250u);
  EXPECT_EQ(nameOf(80), "caddy");
  EXPECT_EQ(cache.names.count(200), 0u);
}

// What changed is all that is looked for: a new listener is found first among
// the owners already known, a listener that is gone is forgotten, and as an
// ordinary user another user's listeners are not searched for at all.
TEST(ListenerOwners, OnlyWhatChangedIsLookedForAndOthersListenersNotAtAll) {
  TempTree t;
  write_tree(t);
  ListenerOwnerCache cache;
  cache.onlyUid = 1000;
  auto owners = [&] {
    std::map<uint16_t, uint32_t> out;
    auto rows = list_sockets_at(t.root(), false, &cache);
    for (const SocketRow& r : *rows)
      if (is_listening(r)) out[r.lport] = r.pid;
    return out;
  };
  // 22, 53 and 80 are root's: unowned, though pid 150 holds 80's socket.
  EXPECT_EQ(owners(), (std::map<uint16_t, uint32_t>{{22, 0}, {53, 0}, {80, 0}, {631, 100}}));
  EXPECT_EQ(cache.lookedFor.count(1002), 1u);

  // A new listener held by cupsd (a known owner) and by a lower pid nobody
  // knew: the known owner answers, without a walk.
  const std::string newListener =
      "   6: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "1010 1 0000000000000000 100 0 0 10 0\n";
  t.write("proc/net/tcp", fixture("tcp") + newListener);
  t.link("proc/100/fd/11", "socket:[1010]");
  t.write("proc/50/comm", "early\n");
  t.link("proc/50/fd/3", "socket:[1010]");
  EXPECT_EQ(owners()[8081], 100u);

  // Gone from the table: forgotten.
  t.write("proc/net/tcp", fixture("tcp"));
  owners();
  EXPECT_EQ(cache.lookedFor.count(1010), 0u);
  EXPECT_EQ(cache.owners.count(1010), 0u);
}

}  // namespace
}  // namespace vm
