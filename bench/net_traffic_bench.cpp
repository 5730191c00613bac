// One per-process traffic reading against its floor, the bare sock_diag dump
// of the same sockets: 2,000 TCP sockets held by 1,000 child processes
// (both ends of one loopback connection each).
// The reading should cost at most twice the dump once the owners are known,
// and about as much when one process that held sockets opened a new one.
// links: platform
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <vector>

#include "loopback_children.h"
#include "platform/linux/sock_diag.h"
#include "platform/linux/tcp_traffic.h"

namespace {

constexpr int kProcs = 1000;

// Each child holds both ends of one loopback TCP connection.
void hold_a_connection() {
  int lis;
  int c = bench::connect_to_self(lis);
  if (c < 0) ::_exit(1);
  int s = ::accept(lis, nullptr, nullptr);
  ::close(lis);
  char buf[8];
  if (s < 0 || ::send(c, "hello", 5, 0) != 5 || ::recv(s, buf, sizeof buf, 0) <= 0) ::_exit(1);
  for (;;) ::pause();
}

struct Children : bench::Reaped {
  Children() {
    pid_t parent = ::getpid();
    for (int i = 0; i < kProcs; ++i) {
      pid_t p = ::fork();
      if (p < 0) break;
      if (p == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        hold_a_connection();
      }
      pids.push_back(p);
    }
    ::usleep(500 * 1000);  // let the last ones connect
  }
};

Children& children() {
  static Children c;
  return c;
}

void BM_SockDiagDump(benchmark::State& state) {
  children();
  size_t n = 0;
  for (auto _ : state) {
    auto v4 = vm::sock_diag_dump(AF_INET, IPPROTO_TCP);
    auto v6 = vm::sock_diag_dump(AF_INET6, IPPROTO_TCP);
    n = (v4 ? v4->size() : 0) + (v6 ? v6->size() : 0);
    benchmark::DoNotOptimize(n);
  }
  state.counters["sockets"] = static_cast<double>(n);
  state.counters["children"] = static_cast<double>(children().pids.size());
}
BENCHMARK(BM_SockDiagDump)->Unit(benchmark::kMicrosecond);

void BM_TrafficReading(benchmark::State& state) {
  children();
  vm::PidTrafficSum sum;
  vm::SocketOwnerCache owners;
  vm::read_tcp_traffic("/", sum, owners);  // owners learnt once, as in the running program
  size_t n = 0;
  for (auto _ : state) {
    vm::TrafficReading r = vm::read_tcp_traffic("/", sum, owners);
    n = r.pids.size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_TrafficReading)->Unit(benchmark::kMicrosecond);

// A connection opened between two readings by a process that held sockets
// before (the usual case: a browser's next request): its owner is found
// among the known owners, without walking every process's descriptors.
void BM_TrafficReadingOneNewConnection(benchmark::State& state) {
  children();
  vm::PidTrafficSum sum;
  vm::SocketOwnerCache owners;
  int lis = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lis < 0 || ::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lis, 4) != 0 ||
      ::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  vm::read_tcp_traffic("/", sum, owners);
  int c = -1, s = -1;
  for (auto _ : state) {
    state.PauseTiming();
    if (c >= 0) ::close(c), ::close(s);
    c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
    s = ::accept(lis, nullptr, nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(vm::read_tcp_traffic("/", sum, owners).pids.size());
  }
  if (c >= 0) ::close(c), ::close(s);
  ::close(lis);
}
BENCHMARK(BM_TrafficReadingOneNewConnection)->Unit(benchmark::kMicrosecond);

// Every socket new: the /proc walk that finds the owners, for comparison.
void BM_TrafficReadingColdOwners(benchmark::State& state) {
  children();
  for (auto _ : state) {
    vm::PidTrafficSum sum;
    vm::SocketOwnerCache owners;
    benchmark::DoNotOptimize(vm::read_tcp_traffic("/", sum, owners).pids.size());
  }
}
BENCHMARK(BM_TrafficReadingColdOwners)->Unit(benchmark::kMicrosecond);

}  // namespace
