#pragma once
// The thread "sampler": measures the machine and every process at the
// settings' interval, stores each sample in AppState with what the later
// phases derive from it, then updates the native surfaces and pushes events.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/app_state.h"
#include "core/state/wake.h"
#include "engine/sampler/feed.h"
#include "engine/sampler/phases.h"
#include "engine/sampler/procs.h"
#include "engine/sampler/schedule.h"
#include "platform/desktop_entries.h"
#include "platform/gpu.h"
#include "platform/machine.h"
#include "platform/procfs.h"
#include "platform/services.h"

namespace vm {

struct SamplerOptions {
  std::string root = "/";            // where /proc, /sys and the data folders are looked up
  std::function<SteadyTime()> now;   // monotonic; the steady clock when empty
  std::function<uint64_t()> wallMs;  // now_ms when empty
  std::optional<bool> profile;       // VELMORA_PROFILE when unset
  FILE* profileOut = stderr;
  ProcReaderOptions reader;
  // Data folders searched for desktop entries, below `root`; the XDG ones when unset.
  std::optional<std::vector<std::string>> dataDirs;
  std::optional<uint32_t> ownPid, ownUid;  // getpid / getuid when unset
  std::chrono::seconds refreshEvery{300};  // user list, desktop entries, service pids
};

class Sampler {
 public:
  Sampler(App& app, SamplerPhases phases, SamplerOptions opt = {});
  ~Sampler();

  // The once-only set-up, without its closing 300 ms sleep.
  void setup();
  // One tick started at t0: sample, store, update the surfaces, emit.
  // Answers the wait before the next one: intervalMs while the main window
  // or the panel is visible, else bgIntervalMs.
  std::chrono::milliseconds tick(SteadyTime t0);

 private:
  // What the store step hands to the steps after the state lock.
  struct Stored {
    std::shared_ptr<const Snapshot> snap;
    std::optional<Point> closed;  // the minute this tick closed
    std::vector<AlertEvent> raised;
    Settings settings;  // the tick's copy
    uint64_t pausedUntil = 0;
  };

  SteadyTime now() const;
  void load_desktop();
  // The steps of a tick, in order.
  std::unique_ptr<Snapshot> sample(SteadyTime t0, double divisor, Point& point);
  Stored store(std::unique_ptr<Snapshot> snap, const Point& point);
  void notify(const Stored& st);
  bool publish(const Stored& st);
  void advance_disk_base(SteadyTime t0);
  static std::chrono::milliseconds next_wait(const Settings& settings, bool shown);

  App& app_;
  FeedState& feed_;  // looked up once: publish reads it every tick
  AllFeed mainAll_;  // the main window's "all" view, sent as changes
  SamplerPhases phases_;
  SamplerOptions opt_;
  bool profile_ = false;
  uint32_t ownPid_ = 0, ownUid_ = 0;
  std::unique_ptr<ProcReader> reader_;
  std::unique_ptr<CpuUsage> cpu_;
  std::unique_ptr<GpuTimeState> gpuTimes_;
  std::unique_ptr<ServicePids> services_;
  std::string gpuModel_;
  std::string brand_;
  std::optional<std::map<uint32_t, std::string>> users_;
  std::shared_ptr<const DesktopIndex> desktop_;
  SteadyTime usersTime_{};
  SteadyTime prevStart_{};
  SteadyTime trimmed_{};  // when free heap pages were last handed back
  ProcMemo memo_;
  RateBase disk_, net_;
  std::optional<ByteTotals> diskNow_;
};

// Thread body: set-up, then ticks until every sender of `wake` is gone.
void run_sampler(App& app, WakeReceiver wake, SamplerPhases phases, SamplerOptions opt = {});

}  // namespace vm
