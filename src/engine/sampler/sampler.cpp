#include "engine/sampler/sampler.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/util/figures.h"
#include "engine/sampler/feed.h"
#include "engine/sampler/profile.h"
#include "platform/allocator.h"
#include "platform/power.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/users.h"

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool window_shown(Shell& shell, std::string_view label) {
  return shell.window_exists(label) && shell.is_visible(label);
}

std::vector<std::string> data_dirs(const SamplerOptions& o) { return o.dataDirs ? *o.dataDirs : xdg_data_dirs(); }

}  // namespace

Sampler::Sampler(App& app, SamplerPhases phases, SamplerOptions opt)
    : app_(app), feed_(app.states->get<FeedState>()), phases_(std::move(phases)), opt_(std::move(opt)) {}

Sampler::~Sampler() = default;

// The program's one desktop-entry index: built here, shared through the
// App with the other users.
void Sampler::load_desktop() {
  desktop_ = std::make_shared<const DesktopIndex>(load_desktop_entries(opt_.root, data_dirs(opt_)), opt_.root);
  if (app_.services.desktopIndex) app_.services.desktopIndex->publish(desktop_);
}

SteadyTime Sampler::now() const { return opt_.now ? opt_.now() : Clock::now(); }

void Sampler::setup() {
  ProcReaderOptions ro = opt_.reader;
  if (!ro.clock && opt_.now) {
    auto f = opt_.now;
    ro.clock = [f] { return seconds(f().time_since_epoch()); };
  }
  reader_ = std::make_unique<ProcReader>(opt_.root, ro);
  auto gpus = list_gpus(opt_.root);
  gpuModel_ = gpus.empty() ? std::string() : gpus.front().model;
  users_ = read_users();
  load_desktop();
  usersTime_ = now();
  brand_ = read_cpu_brand(opt_.root);
  ownPid_ = opt_.ownPid ? *opt_.ownPid : static_cast<uint32_t>(::getpid());
  prevStart_ = now();
  ownUid_ = opt_.ownUid ? *opt_.ownUid : static_cast<uint32_t>(::getuid());
  gpuTimes_ = std::make_unique<GpuTimeState>(opt_.root);
  profile_ = opt_.profile ? *opt_.profile : profiling_requested();
  services_ = std::make_unique<ServicePids>(opt_.root, opt_.refreshEvery);
  services_->load_now(now());
  cpu_ = std::make_unique<CpuUsage>(opt_.root);
  cpu_->refresh();
  reader_->refresh();
  reader_->refresh_new();
  std::vector<uint32_t> pids;
  for (const auto& e : reader_->procs()) pids.push_back(e.pid);
  gpuTimes_->read(pids, static_cast<uint64_t>(std::chrono::nanoseconds(now().time_since_epoch()).count()));
}

std::unique_ptr<Snapshot> Sampler::sample(SteadyTime t0, double divisor, Point& point) {
  auto snap = std::make_unique<Snapshot>();
  cpu_->refresh();
  reader_->refresh();
  auto refreshTime = now() - t0;
  reader_->refresh_new();

  SteadyTime t = now();
  if (t - usersTime_ > opt_.refreshEvery) {
    users_ = read_users();
    load_desktop();
    usersTime_ = t;
  }
  services_->maybe_refresh(t);

  std::map<uint32_t, float> gpuShare;
  if (gpuTimes_->available()) {
    std::vector<uint32_t> pids;
    pids.reserve(reader_->procs().size());
    for (const auto& e : reader_->procs()) pids.push_back(e.pid);
    gpuShare = gpuTimes_->read(pids, static_cast<uint64_t>(std::chrono::nanoseconds(now().time_since_epoch()).count()));
  }
  auto newProcTime = (now() - t0) - refreshTime;

  snap->mem = read_memory(opt_.root);
  snap->cpu.load = read_load(opt_.root);
  snap->cpu.total = cpu_->total();
  snap->cpu.cores = cpu_->cores();
  snap->cpu.brand = brand_;
  snap->gpu = read_gpu_usage(opt_.root, gpuModel_);

  CollectInput in;
  in.table = &reader_->procs();
  in.divisor = divisor;
  in.gpu = &gpuShare;
  in.users = users_ ? &*users_ : nullptr;
  in.desktop = desktop_.get();
  in.ownPid = ownPid_;
  snap->procs = collect_procs(in, memo_);
  auto procEnd = now();
  Clock::duration probeTime{0};  // no not-responding probe on this platform

  if (profile_) {
    std::string lines;
    for (const Proc& p : snap->procs) {
      if (p.hang > 0) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(p.hang));
        lines += "卡着：" + p.name + "（" + std::to_string(p.pid) + "）" + secs + " 秒" + (p.unresp ? "，未响应" : "") +
                 "\n";
      }
    }
    lines += "采样：进程 " + format_duration(refreshTime) + "，新进程和显卡 " + format_duration(newProcTime) +
             "，未响应 " + format_duration(probeTime) + "，合计 " + format_duration(now() - t0) + "，" +
             std::to_string(snap->procs.size()) + " 个进程\n";
    std::fputs(lines.c_str(), opt_.profileOut);
  }

  float sampleMs = static_cast<float>(std::chrono::duration<double, std::milli>(procEnd - t0).count());
  snap->me = self_usage(snap->procs, ownPid_, ownUid_, sampleMs);

  snap->ts = opt_.wallMs ? opt_.wallMs() : now_ms();
  point.ts = snap->ts;
  point.cpu = snap->cpu.total;
  point.mem = static_cast<float>(mem_percent(*snap));
  point.gpu = snap->gpu.usage;
  point.compressed = snap->mem.compressed;
  point.swap = snap->mem.swapUsed;

  // Normally the base is the previous tick's reading and the span is the
  // rate divisor; after a failed reading it is the time since the last good one.
  double t0s = seconds(t0.time_since_epoch());
  auto span = [&](const RateBase& b) { return b.valid ? std::max(t0s - b.at, divisor) : divisor; };
  diskNow_ = read_disk_totals(opt_.root);
  ByteTotals d = disk_.rates(diskNow_, span(disk_));
  snap->disk = DiskRate{d.a, d.b};
  auto netNow = read_net_totals(opt_.root);
  ByteTotals n = net_.rates(netNow, span(net_));
  snap->net = NetRate{n.a, n.b};
  if (netNow) {
    net_.prev = *netNow;
    net_.valid = true;
    net_.at = t0s;
  }
  snap->thermal = read_thermal_level(opt_.root);
  snap->power = power_summary(read_battery(opt_.root));
  return snap;
}

std::chrono::milliseconds Sampler::tick(SteadyTime t0) {
  double dt = seconds(t0 - prevStart_);
  prevStart_ = t0;
  double divisor = std::max(std::isfinite(dt) ? dt : 0.0, 0.2);

  Point point;
  Stored st = store(sample(t0, divisor, point), point);
  notify(st);
  bool shown = publish(st);
  advance_disk_base(t0);
  // What the tick's bursts freed (a new process's first reading, the
  // processes' memory read again every 30 s) goes back to the system.
  if (t0 - trimmed_ >= std::chrono::seconds(60)) {
    release_free_memory();
    trimmed_ = t0;
  }
  return next_wait(st.settings, shown);
}

// Under the state lock: the phases that derive from the sample, then the
// sample becomes the latest.
Sampler::Stored Sampler::store(std::unique_ptr<Snapshot> snap, const Point& point) {
  TickInfo info;
  info.ts = snap->ts;
  info.ownPid = ownPid_;
  info.ownUid = ownUid_;
  auto services = services_->current();
  info.servicePids = services.get();

  Stored out;
  auto st = app_.state.lock();
  StateData& s = *st;
  mark_slowed(s, snap->procs);
  if (phases_.roll_minute) out.closed = phases_.roll_minute(s, *snap, point);
  auto sugStart = now();
  if (phases_.build_suggestions) snap->suggest = phases_.build_suggestions(s, *snap, info);
  if (profile_) {
    std::string line =
        "可以关的：" + std::to_string(snap->suggest.size()) + " 条，" + format_duration(now() - sugStart) + "\n";
    std::fputs(line.c_str(), opt_.profileOut);
  }
  if (phases_.prune_dismissed) phases_.prune_dismissed(s, *snap);
  out.snap = std::shared_ptr<const Snapshot>(std::move(snap));
  push_history(s, point);
  push_proc_histories(s, out.snap->procs);
  out.settings = s.settings;
  if (phases_.run_alert_rules) out.raised = phases_.run_alert_rules(s, *out.snap, out.settings, info);
  if (phases_.run_auto_rules) {
    auto more = phases_.run_auto_rules(s, *out.snap, out.settings, info);
    out.raised.insert(out.raised.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  if (phases_.push_new_alerts) {
    phases_.push_new_alerts(s, out.raised);
  } else {
    for (const AlertEvent& a : out.raised) push_alert_front(s, a);
  }
  s.latest = out.snap;
  out.pausedUntil = s.pausedUntil;
  return out;
}

// After the lock: the closed minute, the surfaces, the new alerts and their
// notifications.
void Sampler::notify(const Stored& st) {
  const Snapshot& snap = *st.snap;
  Shell& shell = app_.shell;
  if (st.closed) {
    shell.emit_all("minute", to_json(*st.closed));
    if (st.settings.weeklyNotify && phases_.weekly_decision) phases_.weekly_decision(app_, snap.ts);
  }

  bool recent = !st.raised.empty();
  if (!recent) {
    auto s = app_.state.lock();
    if (!s->alerts.empty()) {
      uint64_t newest = s->alerts.front().ts;
      uint64_t age = snap.ts > newest ? snap.ts - newest : 0;
      recent = age < 60000;
    }
  }

  if (phases_.update_surfaces) phases_.update_surfaces(app_, snap, st.settings, recent);

  if (!st.raised.empty()) {
    shell.emit_all("alerts", to_json(st.raised));
    if (st.settings.notify && st.pausedUntil <= snap.ts && phases_.post_notification)
      for (const AlertEvent& a : st.raised) phases_.post_notification(app_, a);
  }
}

// Only the windows on the screen get the snapshot: a hidden one asks for
// the latest state when it is shown, and the ball never reads it. Each gets
// only the processes its page draws; every process goes as the changes
// since the last tick while the main window keeps showing them. Sent as
// pure ASCII, which the page parses at about twice the speed. True when a
// window got it.
bool Sampler::publish(const Stored& st) {
  Shell& shell = app_.shell;
  bool mainShown = window_shown(shell, "main");
  bool panelShown = window_shown(shell, "panel");
  FeedViews views(*st.snap);
  const ProcsView mainView = feed_.main.load();
  if (!mainShown || mainView != ProcsView::All) mainAll_.reset();
  if (mainShown)
    shell.emit_to("main", "snapshot", mainView == ProcsView::All ? mainAll_.json(st.snap) : views.json(mainView));
  if (panelShown) shell.emit_to("panel", "snapshot", views.json(ProcsView::Panel));
  return mainShown || panelShown;
}

// The disk base moves only on a good reading, and only once the sample is
// stored.
void Sampler::advance_disk_base(SteadyTime t0) {
  if (!diskNow_) return;
  disk_.prev = *diskNow_;
  disk_.valid = true;
  disk_.at = seconds(t0.time_since_epoch());
}

// The interval while a window shows, else the background one.
std::chrono::milliseconds Sampler::next_wait(const Settings& settings, bool shown) {
  return std::chrono::milliseconds(shown ? settings.intervalMs : settings.bgIntervalMs);
}

void run_sampler(App& app, WakeReceiver wake, SamplerPhases phases, SamplerOptions opt) {
  auto clock = opt.now;
  Sampler s(app, std::move(phases), std::move(opt));
  s.setup();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ScheduleDeps deps = real_schedule(wake);
  if (clock) deps.now = clock;
  run_schedule(deps, [&s](SteadyTime t0) { return s.tick(t0); });
}

}  // namespace vm
