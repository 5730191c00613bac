// links: sampler platform records settings auto suggest alerts control longterm weekly state util
// One sampler tick against the floor of merely reading /proc/<pid>/stat and
// /proc/<pid>/status of the same processes, on this machine and on a
// synthetic tree of 1,000 processes; a tick on this machine with 1,000 and
// 3,000 extra idle processes of its own; and the sampler's own CPU at the
// default 2 s interval. Ticks run the program's phases that need no desktop
// (minute roll-up, suggestions, alert rules, auto rules, the alert list);
// the *NoPhases runs show what those phases add. BM_ReaderVsFloorThisMachine
// holds the process reader alone to the cost of one read per process.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../tests/support/fake_shell.h"
#include "../tests/support/temp_tree.h"
#include "engine/auto/rule_phases.h"
#include "engine/longterm/history_store.h"
#include "engine/sampler/sampler.h"

namespace vm {
namespace {

// The phases of the program's tick that run without a desktop; the
// surfaces, notifications and the weekly notice are left out.
SamplerPhases real_phases() {
  SamplerPhases p;
  p.roll_minute = [](StateData& s, const Snapshot& snap, const Point& point) {
    return roll_minute(s.longTerm, snap, point);
  };
  add_rule_phases(p, "");  // alerts kept in memory
  return p;
}

// A running sampler on `root`, with the main window shown so every tick
// also writes and emits the snapshot.
struct Rig {
  test::FakeShell shell;
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app;
  std::unique_ptr<Sampler> sampler;
  std::vector<std::string> statPaths, statusPaths;

  explicit Rig(const std::string& root, bool phases = true, bool shown = true)
      : app{shell, state, "/tmp", "/tmp/settings.json"} {
    shell.windows["main"].visible = shown;
    SamplerOptions o;
    o.root = root;
    o.profile = false;
    // Long after boot: the synthetic processes are old ones, as on a machine
    // that has been up a while, not young ones whose details are re-read.
    if (root != "/") o.reader.sinceBoot = [] { return 1e6; };
    sampler = std::make_unique<Sampler>(app, phases ? real_phases() : SamplerPhases{}, o);
    sampler->setup();
    tick();
    auto latest = state.lock()->latest;
    std::string proc = root == "/" ? "/proc/" : root + "/proc/";
    for (const Proc& p : latest->procs) {
      statPaths.push_back(proc + std::to_string(p.pid) + "/stat");
      statusPaths.push_back(proc + std::to_string(p.pid) + "/status");
    }
  }
  void tick() {
    sampler->tick(std::chrono::steady_clock::now());
    shell.clear();
  }
  size_t procs() const { return statPaths.size(); }
};

void read_once(const std::string& path, char* buf, size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, buf, size);
  benchmark::DoNotOptimize(n);
  ::close(fd);
}

void floor_pass(const Rig& r) {
  char buf[4096];
  for (size_t i = 0; i < r.statPaths.size(); ++i) {
    read_once(r.statPaths[i], buf, sizeof buf);
    read_once(r.statusPaths[i], buf, sizeof buf);
  }
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<test::TempTree> synthetic_tree(int n) {
  auto t = std::make_unique<test::TempTree>();
  test::write_proc_stat(*t);
  t->write("proc/meminfo", "MemTotal: 16000000 kB\nMemFree: 2000000 kB\nMemAvailable: 6000000 kB\n");
  t->write("proc/diskstats", "   8       0 sda 10 0 100 5 20 0 100 7 0 12 12 0 0 0 0\n");
  t->write("proc/net/dev", "h\nh\n  eth0: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n");
  for (int i = 0; i < n; ++i) {
    test::FakeProc p;
    p.pid = static_cast<uint32_t>(1000 + i);
    p.ppid = i == 0 ? 1 : 1000 + static_cast<uint32_t>(i / 8);
    p.comm = "proc" + std::to_string(i);
    p.exe = "/usr/bin/proc" + std::to_string(i);
    p.cmdline = p.exe + std::string("\0--type=renderer\0", 17);
    p.utime = static_cast<uint64_t>(i);
    p.write_to(*t);
  }
  return t;
}

void run_tick(benchmark::State& state, Rig& r) {
  for (auto _ : state) r.tick();
  state.counters["procs"] = static_cast<double>(r.procs());
}

void run_floor(benchmark::State& state, Rig& r) {
  for (auto _ : state) floor_pass(r);
  state.counters["procs"] = static_cast<double>(r.procs());
}

// Alternates ticks and floor passes so both see the same machine state;
// reports the mean of each and their ratio (target: at most 1.5).
void run_ratio(benchmark::State& state, Rig& r) {
  double tick = 0, floor = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    double a = wall_seconds();
    r.tick();
    double b = wall_seconds();
    floor_pass(r);
    double c = wall_seconds();
    tick += b - a;
    floor += c - b;
    ++rounds;
  }
  state.counters["tick_us"] = tick / static_cast<double>(rounds) * 1e6;
  state.counters["floor_us"] = floor / static_cast<double>(rounds) * 1e6;
  state.counters["ratio"] = floor > 0 ? tick / floor : 0;
  state.counters["procs"] = static_cast<double>(r.procs());
}

Rig& machine() {
  static Rig r("/");
  return r;
}

const std::string& synthetic_root() {
  static auto tree = synthetic_tree(1000);
  return tree->root();
}

Rig& synthetic() {
  static Rig r(synthetic_root());
  return r;
}

Rig& machine_no_phases() {
  static Rig r("/", false);
  return r;
}

Rig& synthetic_no_phases() {
  static Rig r(synthetic_root(), false);
  return r;
}

// Extra processes that sleep until the benchmark ends, as own_cost's set-up
// starts them: one thread each, never running.
struct Sleepers {
  int life[2] = {-1, -1};
  std::vector<pid_t> pids;
  explicit Sleepers(int n) {
    if (::pipe(life) != 0) return;
    for (int i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(life[1]);
        char c;
        while (::read(life[0], &c, 1) > 0) {
        }
        ::_exit(0);
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Sleepers() {
    ::close(life[1]);
    ::close(life[0]);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  }
};

// The calling thread's CPU seconds per tick over the benchmark's iterations.
double cpu_per_tick(benchmark::State& state, Rig& r) {
  double cpu = 0;
  int64_t n = 0;
  for (auto _ : state) {
    double a = thread_cpu_seconds();
    r.tick();
    cpu += thread_cpu_seconds() - a;
    ++n;
  }
  return n ? cpu / static_cast<double>(n) : 0;
}

// A tick as while no window shows (nothing emitted), with `extra` sleepers
// started for it; the sleepers end with the benchmark. They are left to
// settle first: a process's details are read on every tick while it is young.
void run_with_sleepers(benchmark::State& state, int extra) {
  Sleepers sleepers(extra);
  ::sleep(11);
  Rig r("/", true, false);
  r.tick();  // the first readings of every process are behind
  r.tick();
  state.counters["cpu_ms_per_tick"] = cpu_per_tick(state, r) * 1e3;
  state.counters["procs"] = static_cast<double>(r.procs());
}

void BM_TickHiddenExtra1000(benchmark::State& s) { run_with_sleepers(s, 1000); }
void BM_TickHiddenExtra3000(benchmark::State& s) { run_with_sleepers(s, 3000); }

void BM_TickThisMachine(benchmark::State& s) { run_tick(s, machine()); }
void BM_FloorThisMachine(benchmark::State& s) { run_floor(s, machine()); }
void BM_RatioThisMachine(benchmark::State& s) { run_ratio(s, machine()); }
void BM_TickSynthetic1000(benchmark::State& s) { run_tick(s, synthetic()); }
void BM_FloorSynthetic1000(benchmark::State& s) { run_floor(s, synthetic()); }
void BM_RatioSynthetic1000(benchmark::State& s) { run_ratio(s, synthetic()); }
void BM_TickThisMachineNoPhases(benchmark::State& s) { run_tick(s, machine_no_phases()); }
void BM_TickSynthetic1000NoPhases(benchmark::State& s) { run_tick(s, synthetic_no_phases()); }

// The sampler's own CPU per tick on this machine, as a share of one core
// when ticking every 2 s (target: below 0.5 %).
void BM_SamplerCpuAt2s(benchmark::State& state) {
  double perTick = cpu_per_tick(state, machine());
  state.counters["cpu_ms_per_tick"] = perTick * 1e3;
  state.counters["core_pct_at_2s"] = perTick / 2.0 * 100.0;
}

// The process reader's refresh against what a reader of the same figures
// from stat alone does: list /proc and read each process's stat once
// through a descriptor kept open. The reader asks a process that has not
// run only for its CPU time (a cheaper call than stat) and lists /proc only
// when a pid was handed out; its extra is the status and io of the
// processes that ran and the first open of new ones. Target, on a machine
// where few processes start: a ratio below 1.
struct ReaderRig {
  ProcReader reader{"/", [] {
                      ProcReaderOptions o;
                      o.raiseFdLimit = true;
                      return o;
                    }()};
  std::vector<int> statFds;
  ReaderRig() {
    reader.refresh();
    for (const ProcEntry& e : reader.procs()) {
      int fd = ::open(("/proc/" + std::to_string(e.pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) statFds.push_back(fd);
    }
  }
  ~ReaderRig() {
    for (int fd : statFds) ::close(fd);
  }
  void floor_pass() const {
    char buf[4096];
    DIR* d = ::opendir("/proc");
    if (d) {
      while (dirent* e = ::readdir(d)) benchmark::DoNotOptimize(e);
      ::closedir(d);
    }
    for (int fd : statFds) {
      ssize_t n = ::pread(fd, buf, sizeof buf, 0);
      benchmark::DoNotOptimize(n);
    }
  }
};

void BM_ReaderVsFloorThisMachine(benchmark::State& state) {
  static ReaderRig r;
  double reader = 0, floor = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    double a = thread_cpu_seconds();
    r.reader.refresh();
    double b = thread_cpu_seconds();
    r.floor_pass();
    double c = thread_cpu_seconds();
    reader += b - a;
    floor += c - b;
    ++rounds;
  }
  state.counters["reader_us"] = reader / static_cast<double>(rounds) * 1e6;
  state.counters["floor_us"] = floor / static_cast<double>(rounds) * 1e6;
  state.counters["ratio"] = floor > 0 ? reader / floor : 0;
  state.counters["procs"] = static_cast<double>(r.reader.procs().size());
  state.counters["per_proc"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(r.reader.procs().size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A refresh of this machine's table after `range(0)` threads were started
// and ended since the last one: the pids handed out meanwhile (new threads'
// ids here, as a desktop's programs hand them out all the time) are asked
// about one by one while they are few, else the folder is listed again. The
// thread starts are outside the timing. Expect the few-pid runs well below
// the many-pid one, which lists the folder.
void BM_RefreshAfterNewPids(benchmark::State& state) {
  static ReaderRig r;
  for (auto _ : state) {
    state.PauseTiming();
    for (int64_t i = 0; i < state.range(0); ++i) std::thread([] {}).join();
    state.ResumeTiming();
    r.reader.refresh();
  }
  state.counters["procs"] = static_cast<double>(r.reader.procs().size());
  state.counters["per_proc"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(r.reader.procs().size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TickThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickSynthetic1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorSynthetic1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioSynthetic1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickThisMachineNoPhases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickSynthetic1000NoPhases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplerCpuAt2s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickHiddenExtra1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickHiddenExtra3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderVsFloorThisMachine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshAfterNewPids)->Arg(0)->Arg(4)->Arg(32)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vm
