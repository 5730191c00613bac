// The macOS netstat reader and lsof: parsing, and running lsof safely; the
// port detail read from the kernel's tables against lsof on real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "inspect/ports/netstat.h"
#include "inspect/ports/port_detail.h"
#include "platform/lsof.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VELMORA_FIXTURES) + "/ports/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SplitAddrPort, Table) {
  struct Case {
    const char* in;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1.631", "127.0.0.1", 631},   {"*.*", "*", 0},       {"::1.631", "::1", 631},
      {"fe80::1%lo0.53", "fe80::1%lo0", 53}, {"nodot", "nodot", 0}, {"1.2.3.4.70000", "1.2.3.4", 0},
  };
  for (const Case& c : cases) {
    auto [host, port] = split_addr_port(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(Netstat, TcpFixture) {
  auto rows = parse_netstat(fixture("netstat_tcp.txt"));
  struct Want {
    const char* local;
    uint16_t lport;
    const char* remote;
    uint16_t rport;
    const char* state;
    uint64_t rx, tx;
    const char* name;
    uint32_t pid;
  } want[] = {
      {"127.0.0.1", 631, "*", 0, "LISTEN", 0, 0, "node", 42},
      {"::1", 631, "*", 0, "LISTEN", 0, 0, "node", 42},
      {"192.168.1.5", 52100, "203.0.113.20", 443, "ESTABLISHED", 5000, 300, "Google Chrome H", 777},
      {"127.0.0.1", 8080, "127.0.0.1", 50000, "CLOSE_WAIT", 0, 7, "com.docker:backend", 99},  // rx "-"
      // the wildcard local address (port 0) is dropped
      {"127.0.0.1", 9000, "*", 0, "LISTEN", 0, 0, "odd: half:-1 real", 5},  // passes over "odd:" and "half:-1"
      {"127.0.0.1", 9002, "*", 0, "LISTEN", 0, 0, "", 0},                   // no process column
      // the 10-column line is skipped
      {"fe80::1%lo0", 5000, "*", 0, "LISTEN", 1, 2, "AirPlay\\x20X", 300},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const SocketRow& r = rows[i];
    EXPECT_EQ(r.proto, "TCP");
    EXPECT_EQ(r.local, want[i].local);
    EXPECT_EQ(r.lport, want[i].lport);
    EXPECT_EQ(r.remote, want[i].remote);
    EXPECT_EQ(r.rport, want[i].rport);
    EXPECT_EQ(r.state, want[i].state);
    EXPECT_EQ(r.rx, want[i].rx);
    EXPECT_EQ(r.tx, want[i].tx);
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.pid, want[i].pid);
  }
}

TEST(Netstat, UdpFixtureHasNoStateColumn) {
  auto rows = parse_netstat(fixture("netstat_udp.txt"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].proto, "UDP");
  EXPECT_EQ(rows[0].local, "*");
  EXPECT_EQ(rows[0].lport, 53);
  EXPECT_EQ(rows[0].state, "");
  EXPECT_EQ(rows[0].rx, 120u);
  EXPECT_EQ(rows[0].tx, 340u);
  EXPECT_EQ(rows[0].name, "mDNSResponder");
  EXPECT_EQ(rows[0].pid, 321u);
  EXPECT_TRUE(is_listening(rows[0]));
  EXPECT_EQ(rows[1].rport, 6000);
  EXPECT_FALSE(is_listening(rows[1]));
}

TEST(Lsof, ParseSkipsHeadingAndShortLines) {
  auto rows = parse_lsof(fixture("lsof_port.txt"));
  ASSERT_EQ(rows.size(), 6u);  // the warning line is dropped
  EXPECT_EQ(rows[0][9], "(ESTABLISHED)");
  EXPECT_EQ(rows[4][0], "My\\x20App");
  EXPECT_EQ(rows[4].size(), 9u);
  EXPECT_TRUE(parse_lsof("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n").empty());
  // Whatever the first line holds, it is taken as the heading.
  EXPECT_TRUE(parse_lsof("a 1 u 3u IPv4 0x1 0t0 TCP *:80 (LISTEN)\n").empty());
  EXPECT_TRUE(parse_lsof("H\na 1 u 3u IPv4 0x1 0t0 TCP\n").empty());  // 8 columns
  EXPECT_EQ(lsof_command_name("My\\x20App\\x20Helper"), "My App Helper");
  EXPECT_EQ(lsof_state("(LISTEN)"), "LISTEN");
  EXPECT_EQ(lsof_state("(("), "");
}

struct FakeTool {
  test::TempTree tree;
  std::string path;
  explicit FakeTool(const std::string& body) {
    path = tree.path("lsof");
    tree.write("lsof", "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
};

TEST(Lsof, ChattyOutputIsReadWhole) {
  // About 200 KiB, more than a pipe holds, before the tool exits.
  FakeTool tool(
      "echo 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME'\n"
      "i=0; while [ $i -lt 2500 ]; do echo \"srv $i me 3u IPv4 0x1 0t0 TCP 127.0.0.1:$i->127.0.0.1:9 (ESTABLISHED)\"; "
      "i=$((i+1)); done\nexit 1\n");
  auto rows = run_lsof_with(tool.path, {"-nP"}, 10);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2500u);
  EXPECT_EQ((*rows)[2499][1], "2499");
}

TEST(Lsof, HangingToolIsStoppedAtTheLimit) {
  FakeTool tool("echo 'COMMAND PID'\nexec sleep 60\n");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_lsof_with(tool.path, {}, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(run_lsof_with("/nonexistent/lsof", {}, 1));
}

// A server with a worker that shares its listener, and a client in a
// process of its own: the detail from the kernel's socket table and the
// processes' descriptors names the same holders (server first, then the
// worker) and the same connection, with the client as its peer, as the
// detail made with lsof did.
TEST(PortDetailLive, SameHoldersAndConnectionsAsWithLsof) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(srv, 4), 0);
  ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const uint16_t port = ntohs(a.sin_port);

  pid_t worker = fork();
  if (worker == 0) {
    pause();
    _exit(0);
  }
  close(srv);  // the worker keeps it; the server takes it back below
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t client = fork();
  if (client == 0) {
    close(ready[0]);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    (void)!write(c, "hello", 5);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  ASSERT_GT(worker, 0);
  ASSERT_GT(client, 0);
  // The listener again in this process, from the worker's copy: the lower
  // pid holds it, as a server holds what its workers share.
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  ASSERT_GE(pfd, 0);
  int mine = -1;
  for (int fd = 3; fd < 64 && mine < 0; ++fd) {
    int got = static_cast<int>(syscall(SYS_pidfd_getfd, pfd, fd, 0));
    if (got < 0) continue;
    sockaddr_in b{};
    socklen_t bl = sizeof b;
    int type = 0;
    socklen_t tl = sizeof type;
    if (getsockname(got, reinterpret_cast<sockaddr*>(&b), &bl) == 0 && b.sin_family == AF_INET &&
        ntohs(b.sin_port) == port && getsockopt(got, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_STREAM)
      mine = got;
    else close(got);
  }
  close(pfd);
  int conn = mine >= 0 ? accept(mine, nullptr, nullptr) : -1;
  char buf[8];
  bool got = conn >= 0 && read(conn, buf, 5) == 5;

  ProcMap procs;
  auto add = [&](uint32_t pid, uint32_t ppid, const char* name) {
    Proc p;
    p.pid = pid;
    p.ppid = ppid;
    p.name = name;
    p.uid = static_cast<uint32_t>(getuid());
    p.start = 1;
    procs[pid] = p;
  };
  const uint32_t self = static_cast<uint32_t>(getpid());
  add(self, static_cast<uint32_t>(getppid()), "server");
  add(static_cast<uint32_t>(worker), self, "worker");
  add(static_cast<uint32_t>(client), self, "client");

  std::string ours, before;
  PortSockets reader;
  for (int round = 0; round < 2 && got; ++round) {  // the second from the kept owners
    auto sockets = reader.list(port);
    ASSERT_TRUE(sockets);
    auto more = sharing_holders("TCP", port, *sockets, procs, pids_holding_socket);
    ours = write_port_view(build_port_view("TCP", port, *sockets, more, procs));
    auto old = list_port_sockets(port);
    ASSERT_TRUE(old);
    auto lsof = run_lsof_checked(port_lsof_args("TCP", port));
    if (!lsof) break;
    before = write_port_view(build_port_view("TCP", port, *old, *lsof, procs));
    EXPECT_EQ(ours, before) << "round " << round;
  }
  kill(worker, SIGKILL);
  kill(client, SIGKILL);
  waitpid(worker, nullptr, 0);
  waitpid(client, nullptr, 0);
  if (conn >= 0) close(conn);
  if (mine >= 0) close(mine);
  ASSERT_TRUE(got) << "no connection";
  const std::string s = std::to_string(self), w = std::to_string(worker), c = std::to_string(client);
  EXPECT_NE(ours.find(R"("holders":[{"pid":)" + s + R"(,"name":"server")"), std::string::npos) << ours;
  EXPECT_NE(ours.find(R"({"pid":)" + w + R"(,"name":"worker")"), std::string::npos) << ours;
  EXPECT_NE(ours.find(R"("state":"ESTABLISHED","rx":)"), std::string::npos) << ours;
  EXPECT_NE(ours.find(R"("pid":)" + s + R"(,"peerPid":)" + c + R"(,"peerName":"client"})"), std::string::npos) << ours;
  if (before.empty()) GTEST_SKIP() << "lsof did not run";
}

}  // namespace
}  // namespace vm
