// links: ports platform records state command util
// list_ports' work (socket table, owners, the port table) against the same
// listing done by `ss -tunap`, on this machine and with 1,000 extra
// processes holding 2,000 sockets; and what the page's 2 s poll costs.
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

#include "inspect/ports/port_table.h"
#include "platform/linux/procfs.h"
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
  size_t rows = 0, sockets = 0;
  double ours = 0, oursCpu = 0;
  int64_t n = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    auto s = list_sockets(SocketOwners::Listening);
    uint64_t now = now_ms() / 1000;
    update_port_tracks(tracks, *s, procs, now);
    auto table = build_port_table(*s, procs, tracks, {}, args, now);
    std::string json = write_port_rows(table);
    benchmark::DoNotOptimize(json);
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

BENCHMARK(BM_ListPorts_ThisMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ss_ThisMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPorts_1000Procs2000Sockets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ss_1000Procs2000Sockets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm
