/*
 * Turns a sample into alert events by running each enabled rule's check, then filtering candidates
 * through per-key trackers: a candidate must persist for durationSecs since it was first seen and
 * keep a cooldown since it last fired. Evaluator maps a rule kind to a member check through a
 * static table; each check pushes candidates whose key names the offender: the rule id alone,
 * rule:pid:start, or rule:app. Fired events go to the front of a bounded list, which is saved
 * through write_file_soon with a read-back test.
 */
#include "engine/alerts/alerts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/state/proc_lookup.h"
#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "core/util/desktop_words.h"
#include "core/util/figures.h"
#include "core/util/saturating.h"
#include "engine/sampler/tags.h"
#include "engine/suggest/suggest.h"

namespace vm {
namespace {

// A binary gigabyte, 2^30 bytes.
constexpr double kGB = 1073741824.0;
// Trackers of keys that have not fired for a day are forgotten.
constexpr uint64_t kDayMs = 86'400'000;
// A rule's cooldown is at least a minute, whatever the settings say.
constexpr uint64_t kMinCooldownMins = 1;
// Memory pressure levels up to these read "正常", then "警告"; above, "严重".
constexpr uint32_t kPressureNormalMax = 1;
constexpr uint32_t kPressureWarnMax = 3;
// Thermal levels up to this one mean the machine has begun to slow down;
// above, it has slowed down markedly.
constexpr uint32_t kThermalSlowingMax = 2;

double gb(uint64_t bytes) { return static_cast<double>(bytes) / kGB; }

struct Candidate {
  std::string key;
  std::string title;
  std::string body;
  std::optional<std::string> app;
  // app and pid stay empty for machine-wide candidates.
  std::optional<uint32_t> pid;
  // The measured figure, in the unit of the rule's threshold.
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
    // The >= makes the later process win ties, and the first process is always taken, whatever its
    // measure.
    if (!best || v >= bestV) {
      best = &p;
      bestV = v;
    }
  }
  return best ? best->name + "（" + std::to_string(best->pid) + "）" : std::string();
}

std::string proc_key(const Rule& r, const Proc& p) {
  // The start time beside the pid keeps a reused pid from taking over another process's trackers.
  return r.id + ":" + std::to_string(p.pid) + ":" + std::to_string(p.start);
}

// Each rule kind is one check; a machine-wide check yields at most one
// candidate, a per-process or per-app check one per offender.
class Evaluator {
 public:
  Evaluator(const Snapshot& s, const Settings& st, uint64_t now, const HistoryStore& lt, bool hangData)
      : snap_(s), now_(now), longTerm_(lt), hangData_(hangData) {
    if (!st.ignore.empty()) ignore_.insert(st.ignore.begin(), st.ignore.end());
  }

  static std::vector<std::string> check_kinds() {
    std::vector<std::string> out;
    for (const auto& [kind, check] : checks()) out.emplace_back(kind);
    return out;
  }

  std::vector<Candidate> candidates(const Rule& r) const {
    std::vector<Candidate> out;
    auto it = checks().find(r.kind);
    // An unknown kind gives no candidates rather than an error.
    if (it != checks().end()) (this->*(it->second))(r, out);
    return out;
  }

 private:
  using Out = std::vector<Candidate>;
  using Check = void (Evaluator::*)(const Rule&, Out&) const;

  static const std::map<std::string_view, Check>& checks() {
    static const std::map<std::string_view, Check> table = {
        {"sysCpu", &Evaluator::sys_cpu},
        {"memUsed", &Evaluator::mem_used},
        {"memPressure", &Evaluator::mem_pressure},
        {"compressed", &Evaluator::compressed},
        {"swap", &Evaluator::swap},
        {"gpu", &Evaluator::gpu},
        {"thermal", &Evaluator::thermal},
        {"procCpu", &Evaluator::proc_cpu},
        {"procMem", &Evaluator::proc_mem},
        {"appMem", &Evaluator::app_mem},
        {"procGrow", &Evaluator::proc_grow},
        {"appHang", &Evaluator::app_hang},
    };
    return table;
  }

  // Machine-wide checks test first, so that their texts (and the search for
  // the top process) are built only when the rule fires.
  static bool reaches(const Rule& r, double value) { return value >= r.threshold; }
  // The one machine-wide candidate, keyed by the rule.
  static void machine(const Rule& r, double value, std::string title, std::string body, Out& out) {
    out.push_back({r.id, std::move(title), std::move(body), std::nullopt, std::nullopt, value});
  }

  static double by_cpu(const Proc& p) { return static_cast<double>(p.cpu); }
  static double by_mem(const Proc& p) { return static_cast<double>(p.mem); }
  static double by_gpu(const Proc& p) { return static_cast<double>(p.gpu); }

  void sys_cpu(const Rule& r, Out& out) const {
    double v = snap_.cpu.total;
    if (!reaches(r, v)) return;
    machine(r, v, "CPU 占用 " + fmt_fixed(v, 0) + "%",
            "持续超过 " + fmt_fixed(r.threshold, 0) + "%。最多的：" + top_process(snap_.procs, by_cpu), out);
  }

  void mem_used(const Rule& r, Out& out) const {
    // With a threshold of 0 the 0% that mem_percent gives would still reach it, so an unknown
    // total returns before the test.
    if (snap_.mem.total == 0) return;
    double v = mem_percent(snap_);
    if (!reaches(r, v)) return;
    machine(r, v, "内存已用 " + fmt_fixed(v, 0) + "%",
            "已用 " + fmt_fixed(gb(snap_.mem.used), 1) + "GB / " + fmt_fixed(gb(snap_.mem.total), 0) + "GB。最多的：" +
                top_process(snap_.procs, by_mem),
            out);
  }

  void mem_pressure(const Rule& r, Out& out) const {
    uint32_t lvl = snap_.mem.pressure;
    if (!reaches(r, lvl)) return;
    // Levels 0 and 1 take the first label, 2 and 3 the second, 4 and above the third.
    const char* text = lvl <= kPressureNormalMax ? "正常" : lvl <= kPressureWarnMax ? "警告" : "严重";
    machine(r, lvl, std::string("内存压力：") + text,
            "系统空闲 " + std::to_string(snap_.mem.freePct) + "%，压缩区 " + fmt_fixed(gb(snap_.mem.compressed), 1) +
                "GB，交换区 " + fmt_fixed(gb(snap_.mem.swapUsed), 1) + "GB",
            out);
  }

  void compressed(const Rule& r, Out& out) const {
    double v = gb(snap_.mem.compressed);
    if (!reaches(r, v)) return;
    machine(r, v, "内存压缩区 " + fmt_fixed(v, 1) + "GB", "超过 " + fmt_num(r.threshold) + "GB，内存不太够用了", out);
  }

  void swap(const Rule& r, Out& out) const {
    double v = gb(snap_.mem.swapUsed);
    if (!reaches(r, v)) return;
    machine(r, v, "交换区 " + fmt_fixed(v, 1) + "GB", "超过 " + fmt_num(r.threshold) + "GB，开始用硬盘顶内存了", out);
  }

  void gpu(const Rule& r, Out& out) const {
    double v = snap_.gpu.usage;
    if (!reaches(r, v)) return;
    machine(r, v, "显卡占用 " + fmt_fixed(v, 0) + "%",
            "持续超过 " + fmt_fixed(r.threshold, 0) + "%。最多的：" + top_process(snap_.procs, by_gpu), out);
  }

  void thermal(const Rule& r, Out& out) const {
    uint32_t lvl = snap_.thermal;
    if (!reaches(r, lvl)) return;
    // desktop_words wraps only the fixed sentence, never the process name that top_process builds,
    // as the header requires.
    machine(r, lvl, std::string("电脑") + (lvl <= kThermalSlowingMax ? "很热，开始降速了" : "太热了，已经明显降速"),
            "最占 CPU 的：" + top_process(snap_.procs, by_cpu) + desktop_words("。可以把不急的放到效率核或者暂停"),
            out);
  }

  void proc_cpu(const Rule& r, Out& out) const {
    const double th = r.threshold;
    for (const Proc& p : snap_.procs) {
      double v = p.cpu;
      // A value equal to the threshold counts, as in reaches.
      if (v < th || ignored(p)) continue;
      out.push_back({proc_key(r, p), p.name + " 占 CPU " + fmt_fixed(v, 0) + "%",
                     "PID " + std::to_string(p.pid) + "，属于 " + p.app + "，持续超过 " + fmt_fixed(th, 0) + "%", p.app,
                     p.pid, v});
    }
  }

  void proc_mem(const Rule& r, Out& out) const {
    const double th = r.threshold;
    for (const Proc& p : snap_.procs) {
      double v = gb(p.mem);
      if (v < th || ignored(p)) continue;
      out.push_back({proc_key(r, p), p.name + " 占内存 " + fmt_fixed(v, 1) + "GB",
                     "PID " + std::to_string(p.pid) + "，属于 " + p.app + "，超过 " + fmt_num(th) + "GB", p.app, p.pid,
                     v});
    }
  }

  void app_mem(const Rule& r, Out& out) const {
    const double th = r.threshold;
    // Every process counts, ignored ones too; groups in order of first appearance.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> groups;  // app -> (bytes, count)
    for (const Proc& p : snap_.procs) {
      // try_emplace sums per app; order records first appearances, so candidates come in a stable
      // order and not in hash order.
      auto [it, fresh] = groups.try_emplace(p.app, 0, 0);
      if (fresh) order.push_back(p.app);
      it->second.first += p.mem;
      it->second.second += 1;
    }
    for (const std::string& app : order) {
      // Each app in order was inserted above, so operator[] adds nothing here.
      auto [bytes, count] = groups[app];
      double v = gb(bytes);
      // The ignore list is matched against the app name here, after summing, and system apps never
      // get a candidate.
      if (v < th || ignore_.count(app) || is_system_app(app)) continue;
      out.push_back({r.id + ":" + app, app + " 合计占内存 " + fmt_fixed(v, 1) + "GB",
                     std::to_string(count) + " 个进程加起来超过 " + fmt_num(th) + "GB", app, std::nullopt, v});
    }
  }

  void proc_grow(const Rule& r, Out& out) const {
    for (const Proc& p : snap_.procs) {
      if (ignored(p)) continue;
      // No trend for this pid and start, or no growth measurable over windowMins, means no
      // candidate.
      const ProcTrend* t = find_proc_trend(longTerm_, p.pid, p.start);
      if (!t) continue;
      auto growth = measure_mem_growth(*t, now_, r.windowMins, p.mem);
      if (!growth) continue;
      double v = gb(*growth);
      if (v < r.threshold) continue;
      out.push_back({proc_key(r, p),
                     p.name + " " + std::to_string(r.windowMins) + " 分钟涨了 " + fmt_fixed(v, 1) + "GB",
                     "现在 " + fmt_fixed(gb(p.mem), 1) + "GB，PID " + std::to_string(p.pid) + "，属于 " + p.app +
                         "。一直涨多半是内存泄漏，重开它能要回来",
                     p.app, p.pid, v});
    }
  }

  void app_hang(const Rule& r, Out& out) const {
    // Without hang data, p.hang cannot be relied on, so the rule yields nothing.
    if (!hangData_) return;
    for (const Proc& p : snap_.procs) {
      double v = p.hang;
      if (v < r.threshold || ignored(p)) continue;
      // A process with no app, or one of a system app, is named by its own name.
      const std::string& subject = p.app.empty() || is_system_app(p.app) ? p.name : p.app;
      out.push_back(
          {proc_key(r, p), subject + " 卡了 " + fmt_fixed(v, 0) + " 秒" + (p.unresp ? "，没有响应" : ""),
           "PID " + std::to_string(p.pid) + desktop_words("，点了没反应、转彩球。等不了可以强制退出，没保存的会丢"),
           p.app, p.pid, v});
    }
  }

  bool ignored(const Proc& p) const { return is_ignored(p, ignore_); }

  const Snapshot& snap_;
  uint64_t now_;
  const HistoryStore& longTerm_;
  bool hangData_;
  std::set<std::string> ignore_;
};

}  // namespace

std::vector<std::string> alert_check_kinds() { return Evaluator::check_kinds(); }

std::vector<AlertEvent> run_alert_rules(const Snapshot& snap, const Settings& settings, uint64_t now,
                                        const HistoryStore& longTerm, Trackers& trackers, bool hangData) {
  Evaluator ev(snap, settings, now, longTerm, hangData);
  std::unordered_set<std::string> seen;
  std::vector<AlertEvent> raised;
  for (const Rule& r : settings.rules) {
    if (!r.enabled) continue;
    for (Candidate& c : ev.candidates(r)) {
      seen.insert(c.key);
      // try_emplace keeps the first sighting: with durationSecs 30, first seen at 1000 ms, a tick
      // at 20000 gives 19000 < 30000 and waits; a tick at 31000 fires.
      uint64_t first = trackers.firstSeen.try_emplace(c.key, now).first->second;
      // Figures from a hand-edited file may be huge: saturate, never wrap.
      if (sat_sub(now, first) < sat_mul(r.durationSecs, 1000)) continue;
      auto last = trackers.lastFired.find(c.key);
      if (last != trackers.lastFired.end() &&
          sat_sub(now, last->second) < sat_mul(std::max(r.cooldownMins, kMinCooldownMins), 60000))
        continue;
      // Only lastFired moves on firing; firstSeen stays, so a candidate that persists fires again
      // once the cooldown ends.
      trackers.lastFired[c.key] = now;
      raised.push_back(AlertEvent{now, r.id, std::move(c.title), std::move(c.body), c.pid, std::move(c.app), c.value});
    }
  }
  // A key missing from this tick loses its firstSeen, so its duration starts over when it returns;
  // keys of disabled rules go the same way.
  std::erase_if(trackers.firstSeen, [&](const auto& e) { return !seen.count(e.first); });
  // lastFired outlives the candidate for up to a day, so a condition that comes and goes still
  // keeps its cooldown.
  std::erase_if(trackers.lastFired, [&](const auto& e) { return sat_sub(now, e.second) >= kDayMs; });
  return raised;
}

size_t push_new_alerts(std::deque<AlertEvent>& alerts, const std::vector<AlertEvent>& events, const std::string& path) {
  size_t autos = 0;
  for (const AlertEvent& e : events) {
    // Newest first: within one batch the last event ends up at the front.
    alerts.push_front(e);
    // Events of the rule id "auto" are counted for the weekly record.
    if (e.ruleId == "auto") ++autos;
  }
  while (alerts.size() > kAlertsMax) alerts.pop_back();
  // The file is rewritten only when something was added.
  if (!events.empty()) save_alerts(path, alerts);
  return autos;
}

void push_tick_alerts(StateData& st, const std::vector<AlertEvent>& events, const std::string& path) {
  size_t autos = push_new_alerts(st.alerts, events, path);
  // Only a positive count is recorded in the weekly data.
  if (autos > 0) record_auto(st.longTerm.weekly, static_cast<uint32_t>(autos));
}

void save_alerts(const std::string& path, const std::deque<AlertEvent>& alerts) {
  // An empty path turns saving off.
  if (path.empty()) return;
  JsonOut o;
  o.finite_only().begin_array();
  for (const AlertEvent& e : alerts) write_json(o, e);
  o.end_array();
  // The read-back test parses the text as the alert list, so copies of the file set aside earlier
  // go only when this text reads back.
  write_file_soon(path, o.take(), true, [](const std::string& text) {
    return read_json_text<std::vector<AlertEvent>>(text, stored_ctx()).ok();
  });
}

}  // namespace vm
