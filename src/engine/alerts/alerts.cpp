#include "engine/alerts/alerts.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/state/weekly_data.h"
#include "core/util/figures.h"
#include "core/util/saturating.h"
#include "engine/sampler/tags.h"
#include "engine/suggest/suggest.h"

namespace vm {
namespace {

constexpr double kGB = 1073741824.0;
constexpr uint64_t kDayMs = 86'400'000;

double gb(uint64_t bytes) { return static_cast<double>(bytes) / kGB; }

struct Candidate {
  std::string key;
  std::string title;
  std::string body;
  std::optional<std::string> app;
  std::optional<uint32_t> pid;
  double value = 0;
};

// "name（pid）" of the process with the highest measure; the later one wins
// ties; empty without processes.
template <class F>
std::string top_process(const std::vector<Proc>& procs, F measure) {
  const Proc* best = nullptr;
  double bestV = 0;
  for (const Proc& p : procs) {
    double v = measure(p);
    if (!best || v >= bestV) {
      best = &p;
      bestV = v;
    }
  }
  return best ? best->name + "（" + std::to_string(best->pid) + "）" : std::string();
}

std::string proc_key(const Rule& r, const Proc& p) {
  return r.id + ":" + std::to_string(p.pid) + ":" + std::to_string(p.start);
}

class Evaluator {
 public:
  Evaluator(const Snapshot& s, const Settings& st, uint64_t now, const HistoryStore& lt, bool hangData)
      : snap_(s), now_(now), longTerm_(lt), hangData_(hangData) {
    if (!st.ignore.empty()) ignore_.insert(st.ignore.begin(), st.ignore.end());
  }

  std::vector<Candidate> candidates(const Rule& r) const {
    std::vector<Candidate> out;
    const double th = r.threshold;
    const auto& procs = snap_.procs;
    auto machine = [&](double value, std::string title, std::string body) {
      if (value >= th) out.push_back({r.id, std::move(title), std::move(body), std::nullopt, std::nullopt, value});
    };
    auto by_cpu = [](const Proc& p) { return static_cast<double>(p.cpu); };
    const std::string& k = r.kind;
    if (k == "sysCpu") {
      double v = snap_.cpu.total;
      if (v >= th)
        machine(v, "CPU 占用 " + fmt_fixed(v, 0) + "%",
                "持续超过 " + fmt_fixed(th, 0) + "%。最多的：" + top_process(procs, by_cpu));
    } else if (k == "memUsed") {
      if (snap_.mem.total == 0) return out;
      double v = mem_percent(snap_);
      if (v >= th)
        machine(v, "内存已用 " + fmt_fixed(v, 0) + "%",
                "已用 " + fmt_fixed(gb(snap_.mem.used), 1) + "GB / " + fmt_fixed(gb(snap_.mem.total), 0) +
                    "GB。最多的：" + top_process(procs, [](const Proc& p) { return static_cast<double>(p.mem); }));
    } else if (k == "memPressure") {
      uint32_t lvl = snap_.mem.pressure;
      const char* text = lvl <= 1 ? "正常" : lvl <= 3 ? "警告" : "严重";
      machine(lvl, std::string("内存压力：") + text,
              "系统空闲 " + std::to_string(snap_.mem.freePct) + "%，压缩区 " + fmt_fixed(gb(snap_.mem.compressed), 1) +
                  "GB，交换区 " + fmt_fixed(gb(snap_.mem.swapUsed), 1) + "GB");
    } else if (k == "compressed") {
      double v = gb(snap_.mem.compressed);
      machine(v, "内存压缩区 " + fmt_fixed(v, 1) + "GB", "超过 " + fmt_num(th) + "GB，内存不太够用了");
    } else if (k == "swap") {
      double v = gb(snap_.mem.swapUsed);
      machine(v, "交换区 " + fmt_fixed(v, 1) + "GB", "超过 " + fmt_num(th) + "GB，开始用硬盘顶内存了");
    } else if (k == "gpu") {
      double v = snap_.gpu.usage;
      if (v >= th)
        machine(v, "显卡占用 " + fmt_fixed(v, 0) + "%",
                "持续超过 " + fmt_fixed(th, 0) + "%。最多的：" +
                    top_process(procs, [](const Proc& p) { return static_cast<double>(p.gpu); }));
    } else if (k == "thermal") {
      uint32_t lvl = snap_.thermal;
      if (lvl >= th)
        machine(lvl, std::string("电脑") + (lvl <= 2 ? "很热，开始降速了" : "太热了，已经明显降速"),
                "最占 CPU 的：" + top_process(procs, by_cpu) + "。可以把不急的放到效率核或者暂停");
    } else if (k == "procCpu") {
      for (const Proc& p : procs) {
        double v = p.cpu;
        if (v < th || ignored(p)) continue;
        out.push_back({proc_key(r, p), p.name + " 占 CPU " + fmt_fixed(v, 0) + "%",
                       "PID " + std::to_string(p.pid) + "，属于 " + p.app + "，持续超过 " + fmt_fixed(th, 0) + "%",
                       p.app, p.pid, v});
      }
    } else if (k == "procMem") {
      for (const Proc& p : procs) {
        double v = gb(p.mem);
        if (v < th || ignored(p)) continue;
        out.push_back({proc_key(r, p), p.name + " 占内存 " + fmt_fixed(v, 1) + "GB",
                       "PID " + std::to_string(p.pid) + "，属于 " + p.app + "，超过 " + fmt_num(th) + "GB", p.app,
                       p.pid, v});
      }
    } else if (k == "appMem") {
      // Every process counts, ignored ones too; groups in order of first appearance.
      std::vector<std::string> order;
      std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> groups;  // app -> (bytes, count)
      for (const Proc& p : procs) {
        auto [it, fresh] = groups.try_emplace(p.app, 0, 0);
        if (fresh) order.push_back(p.app);
        it->second.first += p.mem;
        it->second.second += 1;
      }
      for (const std::string& app : order) {
        auto [bytes, count] = groups[app];
        double v = gb(bytes);
        if (v < th || ignore_.count(app) || is_system_app(app)) continue;
        out.push_back({r.id + ":" + app, app + " 合计占内存 " + fmt_fixed(v, 1) + "GB",
                       std::to_string(count) + " 个进程加起来超过 " + fmt_num(th) + "GB", app, std::nullopt, v});
      }
    } else if (k == "procGrow") {
      for (const Proc& p : procs) {
        if (ignored(p)) continue;
        const ProcTrend* t = trend_of(longTerm_, p.pid, p.start);
        if (!t) continue;
        auto growth = measure_mem_growth(*t, now_, r.windowMins, p.mem);
        if (!growth) continue;
        double v = gb(*growth);
        if (v < th) continue;
        out.push_back({proc_key(r, p),
                       p.name + " " + std::to_string(r.windowMins) + " 分钟涨了 " + fmt_fixed(v, 1) + "GB",
                       "现在 " + fmt_fixed(gb(p.mem), 1) + "GB，PID " + std::to_string(p.pid) + "，属于 " + p.app +
                           "。一直涨多半是内存泄漏，重开它能要回来",
                       p.app, p.pid, v});
      }
    } else if (k == "appHang") {
      if (!hangData_) return out;
      for (const Proc& p : procs) {
        double v = p.hang;
        if (v < th || ignored(p)) continue;
        const std::string& subject = p.app.empty() || is_system_app(p.app) ? p.name : p.app;
        out.push_back({proc_key(r, p), subject + " 卡了 " + fmt_fixed(v, 0) + " 秒" + (p.unresp ? "，没有响应" : ""),
                       "PID " + std::to_string(p.pid) + "，点了没反应、转彩球。等不了可以强制退出，没保存的会丢", p.app,
                       p.pid, v});
      }
    }
    return out;
  }

 private:
  bool ignored(const Proc& p) const { return is_ignored(p, ignore_); }

  const Snapshot& snap_;
  uint64_t now_;
  const HistoryStore& longTerm_;
  bool hangData_;
  std::set<std::string> ignore_;
};

std::mutex gPathMu;
std::optional<std::string> gAlertsPath;

}  // namespace

std::vector<AlertEvent> run_alert_rules(const Snapshot& snap, const Settings& settings, uint64_t now,
                                        const HistoryStore& longTerm, Trackers& trackers, bool hangData) {
  Evaluator ev(snap, settings, now, longTerm, hangData);
  std::unordered_set<std::string> seen;
  std::vector<AlertEvent> raised;
  for (const Rule& r : settings.rules) {
    if (!r.enabled) continue;
    for (Candidate& c : ev.candidates(r)) {
      seen.insert(c.key);
      uint64_t first = trackers.firstSeen.try_emplace(c.key, now).first->second;
      // Figures from a hand-edited file may be huge: saturate, never wrap.
      if (sat_sub(now, first) < sat_mul(r.durationSecs, 1000)) continue;
      auto last = trackers.lastFired.find(c.key);
      if (last != trackers.lastFired.end() &&
          sat_sub(now, last->second) < sat_mul(std::max<uint64_t>(r.cooldownMins, 1), 60000))
        continue;
      trackers.lastFired[c.key] = now;
      raised.push_back(AlertEvent{now, r.id, std::move(c.title), std::move(c.body), c.pid, std::move(c.app), c.value});
    }
  }
  std::erase_if(trackers.firstSeen, [&](const auto& e) { return !seen.count(e.first); });
  std::erase_if(trackers.lastFired, [&](const auto& e) { return sat_sub(now, e.second) >= kDayMs; });
  return raised;
}

size_t push_new_alerts(std::deque<AlertEvent>& alerts, const std::vector<AlertEvent>& events) {
  size_t autos = 0;
  for (const AlertEvent& e : events) {
    alerts.push_front(e);
    if (e.ruleId == "auto") ++autos;
  }
  while (alerts.size() > kAlertsMax) alerts.pop_back();
  if (!events.empty()) save_alerts(alerts);
  return autos;
}

void push_tick_alerts(StateData& st, const std::vector<AlertEvent>& events) {
  size_t autos = push_new_alerts(st.alerts, events);
  if (autos > 0) record_auto(st.longTerm.weekly, static_cast<uint32_t>(autos));
}

void set_alerts_path(const std::string& path) {
  std::lock_guard l(gPathMu);
  if (!gAlertsPath) gAlertsPath = path;
}

void save_alerts(const std::deque<AlertEvent>& alerts) {
  std::optional<std::string> path;
  {
    std::lock_guard l(gPathMu);
    path = gAlertsPath;
  }
  if (!path) return;
  JsonOut o;
  o.begin_array();
  for (const AlertEvent& e : alerts) write_json(o, e);
  o.end_array();
  write_file_atomic(*path, o.take(), true);
}

}  // namespace vm
