#include "engine/auto/auto_rules.h"

#include <unordered_set>

#include "core/util/saturating.h"
#include "engine/suggest/numtext.h"

namespace vm {
namespace {

constexpr uint64_t kQuitGapMs = 600'000;
constexpr uint64_t kOtherGapMs = 3'600'000;
constexpr uint64_t kDayMs = 86'400'000;

struct Group {
  std::string key;
  std::string label;
  std::vector<const Proc*> roots;
  double cpu = 0;
  uint64_t mem = 0;
  uint64_t start = 0;
  bool allPaused = true;
  bool allSlowed = true;
};

void sum_over(Group& g, const std::vector<const Proc*>& procs) {
  for (const Proc* p : procs) {
    g.cpu += p->cpu;
    g.mem += p->mem;
    if (p->start != 0 && (g.start == 0 || p->start < g.start)) g.start = p->start;
    g.allPaused = g.allPaused && p->paused;
    g.allSlowed = g.allSlowed && p->bg;
  }
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool tag_begins(const Proc& p, const std::string& prefix) {
  for (const auto& t : p.tags)
    if (t.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

}  // namespace

std::string action_label(const std::string& action) {
  if (action == "quit") return "关掉";
  if (action == "pause") return "暂停";
  if (action == "throttle") return "放到效率核";
  return "提醒";
}

std::string condition_text(const AutoRule& r) {
  if (r.metric == "mem") return "内存超过 " + fmt_num(r.threshold) + " GB";
  if (r.metric == "age") return "开了 " + fmt_num(r.threshold) + " 小时";
  return "CPU 超过 " + fmt_num(r.threshold) + "%";
}

std::vector<AlertEvent> run_auto_rules(const Snapshot& snap, const Settings& settings, uint64_t now, uint32_t ownPid,
                                       uint32_t ownUid, SlowedSet& slowed, Trackers& trackers, ProcBackend& backend) {
  const std::vector<Proc>& procs = snap.procs;
  ProcIndex byPid = index_procs(procs);
  std::unordered_set<std::string> seen;
  std::vector<AlertEvent> raised;

  for (const AutoRule& rule : settings.autoRules) {
    if (!rule.enabled || rule.target.empty()) continue;
    const std::string& target = rule.target;
    bool appMode = false;
    if (!is_system_app(target)) {
      for (const Proc& p : procs)
        if (p.app == target) {
          appMode = true;
          break;
        }
    }
    std::unordered_set<uint32_t> matchedPids;
    std::vector<const Proc*> matched;
    for (const Proc& p : procs) {
      bool m = appMode ? p.app == target : (p.name == target || tag_begins(p, target));
      if (m) {
        matched.push_back(&p);
        matchedPids.insert(p.pid);
      }
    }
    if (matched.empty()) continue;
    std::vector<const Proc*> roots;
    for (const Proc* p : matched)
      if (!matchedPids.count(p->ppid)) roots.push_back(p);

    std::vector<Group> groups;
    if (appMode) {
      Group g;
      g.key = "app:" + target;
      g.label = target;
      g.roots = roots;
      for (const Proc* r : roots) sum_over(g, collect_tree_procs(procs, byPid, r->pid));
      groups.push_back(std::move(g));
    } else {
      for (const Proc* r : roots) {
        Group g;
        g.key = "pid:" + std::to_string(r->pid) + ":" + std::to_string(r->start);
        g.label = r->name + "（" + std::to_string(r->pid) + "）";
        g.roots = {r};
        sum_over(g, collect_tree_procs(procs, byPid, r->pid));
        groups.push_back(std::move(g));
      }
    }

    const std::string actLabel = action_label(rule.action);
    const std::string cond = condition_text(rule);
    for (const Group& g : groups) {
      double value;
      if (rule.metric == "mem") value = static_cast<double>(g.mem) / 1073741824.0;
      else if (rule.metric == "age") value = static_cast<double>(sat_sub(now / 1000, g.start)) / 3600.0;
      else value = g.cpu;
      if (g.start == 0 || !(value >= rule.threshold)) continue;

      std::string key = rule.id + "|" + g.key;
      seen.insert(key);
      uint64_t first = trackers.firstSeen.try_emplace(key, now).first->second;
      if (rule.metric != "age" && sat_sub(now, first) < sat_mul(rule.mins, 60000)) continue;

      if (rule.action == "throttle" && g.allSlowed) continue;
      if (rule.action == "pause" && g.allPaused) continue;
      uint64_t gap = rule.action == "quit" ? kQuitGapMs : kOtherGapMs;
      auto last = trackers.lastFired.find(key);
      if (last != trackers.lastFired.end() && sat_sub(now, last->second) < gap) continue;

      bool guarded = false;
      for (const Proc* r : g.roots)
        if (protection_reason(*r, ownPid, ownUid)) guarded = true;
      if (guarded) continue;  // silently, tried again next tick

      trackers.lastFired[key] = now;  // before acting: a failure also waits

      std::optional<uint8_t> code;
      if (rule.action == "pause") code = kActStop;
      if (rule.action == "quit") code = kActTerminate;
      if (rule.action == "throttle") code = kActBackground;
      std::vector<ProcResult> results;
      if (code) {
        std::vector<uint32_t> pids;
        for (const Proc* r : g.roots) pids.push_back(r->pid);
        results = apply_proc_action(procs, slowed, pids, true, *code, ownPid, backend);
      }
      bool anyOk = false;
      std::string firstError;
      bool haveError = false;
      for (const ProcResult& r : results) {
        anyOk = anyOk || r.ok;
        if (!r.ok && !haveError) {
          firstError = r.error;
          haveError = true;
        }
      }

      std::string title;
      if (!code) title = g.label + " " + replace_all(cond, "超过", "已经超过");
      else if (anyOk) title = "已自动" + actLabel + "：" + g.label;
      else title = "没能" + actLabel + g.label + "：" + firstError;
      std::string duration =
          rule.metric != "age" && rule.mins != 0 ? " 持续 " + std::to_string(rule.mins) + " 分钟" : "";
      std::string suffix;
      if (anyOk && rule.action == "pause") suffix = "。要用时在进程页点「恢复」";
      if (anyOk && rule.action == "throttle") suffix = "。要恢复在进程页右键「恢复正常速度」";

      AlertEvent e;
      e.ts = now;
      e.ruleId = "auto";
      e.title = std::move(title);
      e.body = "规则：" + rule.target + " " + cond + duration + " → " + actLabel + suffix;
      if (g.roots.size() == 1) e.pid = g.roots.front()->pid;
      if (!g.roots.empty()) e.app = g.roots.front()->app;
      e.value = value;
      raised.push_back(std::move(e));
    }
  }

  std::erase_if(trackers.firstSeen, [&](const auto& e) { return !seen.count(e.first); });
  std::erase_if(trackers.lastFired, [&](const auto& e) { return sat_sub(now, e.second) >= kDayMs; });
  return raised;
}

std::vector<AlertEvent> run_auto_rules(const Snapshot& snap, const Settings& settings, uint64_t now, uint32_t ownPid,
                                       uint32_t ownUid, SlowedSet& slowed, Trackers& trackers) {
  return run_auto_rules(snap, settings, now, ownPid, ownUid, slowed, trackers, linux_proc_backend());
}

}  // namespace vm
