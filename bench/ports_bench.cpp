// links: ports platform records state command util
// list_ports' work (socket table, owners, the port table) against the same
// listing done by `ss -tunap`, on this machine and with 1,000 extra
// processes holding 2,000 sockets; and what the page's 2 s poll costs, with
// the reply bytes when the page holds the table. port_detail's socket read
// (one port, filtered by the kernel) against the whole listing it used to
// make. The idle-port tracker's pass (a listing with the listeners' owners)
// when nothing changed and when a process that owns a listener opens another
// (a UDP socket for a name lookup, the usual churn). Goal: one port's read
// well under a whole listing, an unchanged table answered in a few dozen
// bytes, and a pass with a new listener about as cheap as an unchanged one.
// The detail view's poll against `ss -tanp` for the same port: at most half.
// Other programs' sockets coming and going make the passes noisy; in a
// network namespace of its own only the benchmark's sockets are listed:
//   unshare -n sh -c 'ip link set lo up; bench/bench_ports_bench --benchmark_filter=IdlePortPass'
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "inspect/ports/port_detail.h"
#include "inspect/ports/port_reply.h"
#include "inspect/ports/port_table.h"
#include "platform/linux/procfs.h"
#include "platform/linux/socket_rows.h"
#include "platform/proc_args.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// 1,000 sleeping processes, each with a TCP listener and a UDP socket on
// loopback (made before exec'ing sleep, so this process shares no memory
// with them). Killed at exit.
struct Load {
  std::vector<pid_t> pids;
  explicit Load(int n) {
    for (int i = 0; i < n; ++i) {
      int ready[2];
      if (pipe(ready) != 0) break;
      pid_t pid = fork();
      if (pid == 0) {
        // Gone with this process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int t = socket(AF_INET, SOCK_STREAM, 0);
        bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(t, 1);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
        _exit(127);
      }
      char c;
      close(ready[1]);
      (void)!read(ready[0], &c, 1);
      close(ready[0]);
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
  }
};

std::unique_ptr<Load> load;
void ensure_load(bool on) {
  if (on && !load) load = std::make_unique<Load>(1000);
  if (!on) load.reset();
}

// The sample's processes, as list_ports gets them.
ProcMap sample_procs() {
  ProcReaderOptions o;
  o.keepFds = false;
  o.raiseFdLimit = false;
  ProcReader r("/", o);
  r.refresh();
  ProcMap m;
  for (const ProcEntry& e : r.procs()) {
    Proc p;
    p.pid = e.pid;
    p.name = e.name;
    p.start = e.start;
    p.uid = e.uid;
    m[p.pid] = p;
  }
  return m;
}

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ss_seconds(int runs) {
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) run_with_timeout("/usr/bin/ss", {"-tunap"}, 30);
  return std::chrono::duration<double>(Clock::now() - t0).count() / runs;
}

void list_ports_bench(benchmark::State& st, bool withLoad) {
  ensure_load(withLoad);
  ProcMap procs = sample_procs();
  ProcArgsCache cache;
  auto args = [&](const std::vector<std::pair<uint32_t, uint64_t>>& keys) {
    return cache.lookup(keys, [](const std::vector<uint32_t>& pids) {
      std::map<uint32_t, ProcArgs> out;
      for (uint32_t pid : pids)
        if (auto r = read_proc_cmd_cwd("/", pid)) out[pid] = ProcArgs{r->cwd, r->args};
      return std::optional<std::map<uint32_t, ProcArgs>>(out);
    });
  };
  TrackMap tracks;
  PortReplyMemory replies;
  ListeningSockets listening;
  size_t rows = 0, sockets = 0, bytes = 0, fullBytes = 0;
  double ours = 0, oursCpu = 0;
  int64_t n = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    auto s = listening.list();
    uint64_t now = now_ms() / 1000;
    update_port_tracks(tracks, *s, procs, now);
    auto table = build_port_table(*s, procs, tracks, {}, args, now);
    // As the page asks: naming each reply and saying which one it holds.
    std::string json =
        replies.answer(table, now, static_cast<uint64_t>(n + 1), n > 0 ? std::optional<uint64_t>(1) : std::nullopt);
    benchmark::DoNotOptimize(json);
    (n == 0 ? fullBytes : bytes) = json.size();
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    oursCpu += cpu_seconds() - c0;
    ++n;
    rows = table.size();
    sockets = s->size();
  }
  double per = ours / static_cast<double>(n);
  double ss = ss_seconds(5);
  st.counters["sockets"] = static_cast<double>(sockets);
  st.counters["rows"] = static_cast<double>(rows);
  st.counters["held_reply_bytes"] = static_cast<double>(bytes);
  st.counters["full_reply_bytes"] = static_cast<double>(fullBytes);
  st.counters["ss_ms"] = ss * 1000;
  st.counters["ratio_to_ss"] = per / ss;
  // The page asks every 2 s: the share of one core that costs.
  st.counters["core_pct_at_2s"] = oursCpu / static_cast<double>(n) / 2.0 * 100;
}

void BM_ListPorts_ThisMachine(benchmark::State& st) { list_ports_bench(st, false); }
void BM_ListPorts_1000Procs2000Sockets(benchmark::State& st) { list_ports_bench(st, true); }

void ss_bench(benchmark::State& st, bool withLoad) {
  ensure_load(withLoad);
  for (auto _ : st) run_with_timeout("/usr/bin/ss", {"-tunap"}, 30);
}
void BM_Ss_ThisMachine(benchmark::State& st) { ss_bench(st, false); }
void BM_Ss_1000Procs2000Sockets(benchmark::State& st) { ss_bench(st, true); }

// port_detail's socket read: the port's own sockets with their owners, or
// (as before) the whole table with every owner.
void port_sockets_bench(benchmark::State& st, bool onePort) {
  ensure_load(true);
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(srv, 1);
  socklen_t len = sizeof a;
  getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  size_t found = 0;
  for (auto _ : st) {
    auto s = onePort ? list_port_sockets(port) : list_sockets();
    found = s ? s->size() : 0;
    benchmark::DoNotOptimize(s);
  }
  st.counters["sockets"] = static_cast<double>(found);
  close(srv);
}
void BM_PortDetailSockets_OnePort(benchmark::State& st) { port_sockets_bench(st, true); }
void BM_PortDetailSockets_WholeTable(benchmark::State& st) { port_sockets_bench(st, false); }

// The detail view's 2 s poll at 1,000 extra processes, as port_detail makes
// it (the port's sockets with their kept owners, a listener's sharers, the
// view) against `ss -tanp` for the same port. A client of this process
// connects anew before every poll, so each poll has new sockets whose owner
// is one known from before. Goal: at most half of ss.
void BM_PortDetail_VsSs_1000Procs(benchmark::State& st) {
  ensure_load(true);
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(srv, 16);
  socklen_t len = sizeof a;
  getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  ProcMap procs = sample_procs();
  PortSockets reader;
  int client = -1, conn = -1;
  double ours = 0;
  int64_t n = 0;
  size_t bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    if (client >= 0) close(client);
    if (conn >= 0) close(conn);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    conn = accept(srv, nullptr, nullptr);
    st.ResumeTiming();
    auto t0 = Clock::now();
    auto sockets = reader.list(port).value_or(std::vector<SocketRow>{});
    auto more = sharing_holders("TCP", port, sockets, procs, pids_holding_socket);
    std::string json = write_port_view(build_port_view("TCP", port, sockets, more, procs));
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    bytes = json.size();
    ++n;
    benchmark::DoNotOptimize(json);
  }
  const std::string filter = "sport = :" + std::to_string(port);
  auto t0 = Clock::now();
  const int runs = 5;
  for (int i = 0; i < runs; ++i) run_with_timeout("/usr/bin/ss", {"-tanp", filter}, 30);
  double ss = std::chrono::duration<double>(Clock::now() - t0).count() / runs;
  double per = ours / static_cast<double>(n);
  st.counters["ours_ms"] = per * 1000;
  st.counters["ss_ms"] = ss * 1000;
  st.counters["ratio_to_ss"] = per / ss;
  st.counters["reply_bytes"] = static_cast<double>(bytes);
  if (client >= 0) close(client);
  if (conn >= 0) close(conn);
  close(srv);
}

// One pass of the thread "ports" over 1,000 extra processes: the owners are
// known from the first pass; with `churn`, this process (an owner of a
// listener) opens one more UDP socket before each pass.
void idle_port_pass_bench(benchmark::State& st, bool churn) {
  ensure_load(true);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int mine = socket(AF_INET, SOCK_DGRAM, 0);
  bind(mine, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ListenerOwnerCache cache;
  list_sockets_at("/", true, &cache);
  int extra = -1;
  size_t sockets = 0;
  for (auto _ : st) {
    if (churn) {
      st.PauseTiming();
      if (extra >= 0) close(extra);
      extra = socket(AF_INET, SOCK_DGRAM, 0);
      bind(extra, reinterpret_cast<sockaddr*>(&a), sizeof a);
      st.ResumeTiming();
    }
    auto s = list_sockets_at("/", true, &cache);
    sockets = s ? s->size() : 0;
    benchmark::DoNotOptimize(s);
  }
  if (extra >= 0) close(extra);
  close(mine);
  st.counters["sockets"] = static_cast<double>(sockets);
}
void BM_IdlePortPass_Unchanged_1000Procs(benchmark::State& st) { idle_port_pass_bench(st, false); }
void BM_IdlePortPass_NewListenerOfAKnownOwner_1000Procs(benchmark::State& st) { idle_port_pass_bench(st, true); }

BENCHMARK(BM_ListPorts_ThisMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ss_ThisMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPorts_1000Procs2000Sockets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ss_1000Procs2000Sockets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortDetailSockets_OnePort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortDetailSockets_WholeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortDetail_VsSs_1000Procs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePortPass_Unchanged_1000Procs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePortPass_NewListenerOfAKnownOwner_1000Procs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm
