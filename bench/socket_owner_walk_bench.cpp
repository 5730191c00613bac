// Finding the owner of a connection nobody known holds, on a machine shaped
// like a desktop: 20 processes hold connections, 1,000 hold none. The owner
// is a process started since the last reading (a tool run from a terminal,
// a new helper process): the walk reaches the newest processes first, so it
// should cost about as much as asking the known holders, not a walk of
// every process's descriptors (BM_WalkEveryProcess, for comparison).
// links: platform
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <vector>

#include "loopback_children.h"
#include "platform/linux/socket_owners.h"
#include "platform/linux/tcp_traffic.h"

namespace {

constexpr int kHolders = 20;
constexpr int kIdle = 1000;

// Connects to itself and waits; tells `ready` once connected.
[[noreturn]] void connect_and_wait(int ready) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int lis;
  if (bench::connect_to_self(lis) < 0) ::_exit(1);
  if (ready >= 0 && ::write(ready, "r", 1) != 1) ::_exit(1);
  for (;;) ::pause();
}

// A child that connects (or just waits, `connects` false); -1 on failure.
pid_t start_child(bool connects) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t p = ::fork();
  if (p == 0) {
    ::close(ready[0]);
    if (connects) connect_and_wait(ready[1]);
    ::close(ready[1]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char r;
  if (p > 0 && connects && ::read(ready[0], &r, 1) != 1) p = -1;
  ::close(ready[0]);
  return p;
}

struct Desktop : bench::Reaped {
  Desktop() {
    for (int i = 0; i < kHolders + kIdle; ++i)
      if (pid_t p = start_child(i < kHolders); p > 0) pids.push_back(p);
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_NewProcessConnects(benchmark::State& state) {
  desktop();
  vm::PidTrafficSum sum;
  vm::SocketOwnerCache owners;
  vm::read_tcp_traffic("/", sum, owners);  // the holders known, as in the running program
  for (auto _ : state) {
    state.PauseTiming();
    pid_t p = start_child(true);
    state.ResumeTiming();
    benchmark::DoNotOptimize(vm::read_tcp_traffic("/", sum, owners).pids.size());
    state.PauseTiming();
    if (p > 0) ::kill(p, SIGKILL), ::waitpid(p, nullptr, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewProcessConnects)->Unit(benchmark::kMicrosecond);

void BM_WalkEveryProcess(benchmark::State& state) {
  desktop();
  for (auto _ : state) benchmark::DoNotOptimize(vm::socket_owners("/").size());
}
BENCHMARK(BM_WalkEveryProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
