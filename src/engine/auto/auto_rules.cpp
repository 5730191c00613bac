#include "engine/auto/auto_rules.h"

#include <optional>
#include <unordered_set>

#include "core/util/desktop_words.h"
#include "core/util/saturating.h"
#include "engine/sampler/tags.h"
#include "engine/suggest/numtext.h"

namespace vm {
namespace {

// Least time between two actions of one rule on one group: ten minutes
// after quitting it, an hour after anything else.
constexpr uint64_t kQuitGapMs = 600'000;
constexpr uint64_t kOtherGapMs = 3'600'000;
// Groups not acted on for a day are forgotten.
constexpr uint64_t kDayMs = 86'400'000;
constexpr uint64_t kMinuteMs = 60'000;
constexpr double kHourSecs = 3600.0;
constexpr double kGB = 1073741824.0;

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

// A target names an app when some process belongs to an app of that name
// (never the system's); else it names processes by name or tag prefix.
bool names_an_app(const std::vector<Proc>& procs, const std::string& target) {
  if (is_system_app(target)) return false;
  for (const Proc& p : procs)
    if (p.app == target) return true;
  return false;
}

// The groups a rule looks at: the whole app as one group, or each tree of
// matching processes (rooted where the parent does not match) on its own.
std::vector<Group> target_groups(const std::vector<Proc>& procs, const ProcIndex& byPid, const std::string& target) {
  const bool appMode = names_an_app(procs, target);
  std::unordered_set<uint32_t> matchedPids;
  std::vector<const Proc*> matched;
  for (const Proc& p : procs) {
    bool m = appMode ? p.app == target : (p.name == target || tag_begins(p, target));
    if (m) {
      matched.push_back(&p);
      matchedPids.insert(p.pid);
    }
  }
  std::vector<Group> groups;
  if (matched.empty()) return groups;
  // A root's parent does not match; a browser's renderers hang below its
  // zygote, so the parent is looked for above the zygotes that do not match.
  auto matches = [&](const Proc& q) { return matchedPids.count(q.pid) != 0; };
  auto under_match = [&](const Proc& p) {
    const Proc* parent = parent_through_zygotes(byPid, p, matches);
    return parent && matches(*parent);
  };
  std::vector<const Proc*> roots;
  for (const Proc* p : matched)
    if (!under_match(*p)) roots.push_back(p);

  if (appMode) {
    Group g;
    g.key = "app:" + target;
    g.label = target;
    g.roots = roots;
    for (const Proc* r : roots) sum_over(g, collect_tree_procs(procs, byPid, r->pid));
    groups.push_back(std::move(g));
    return groups;
  }
  for (const Proc* r : roots) {
    Group g;
    g.key = "pid:" + std::to_string(r->pid) + ":" + std::to_string(r->start);
    g.label = r->name + "（" + std::to_string(r->pid) + "）";
    g.roots = {r};
    sum_over(g, collect_tree_procs(procs, byPid, r->pid));
    groups.push_back(std::move(g));
  }
  return groups;
}

// The rule's measure of a group: GB of memory, hours since the earliest
// start, else CPU percent.
double measure(const AutoRule& rule, const Group& g, uint64_t now) {
  if (rule.metric == "mem") return static_cast<double>(g.mem) / kGB;
  if (rule.metric == "age") return static_cast<double>(sat_sub(now / 1000, g.start)) / kHourSecs;
  return g.cpu;
}

// Whether a group over the threshold acts now: it has been over for the
// rule's minutes (an age has no duration), the action would change
// something, the gap since the last action has passed, and no root is
// protected (silently; tried again next tick).
bool due(const AutoRule& rule, const Group& g, const std::string& key, uint64_t now, const Trackers& trackers,
         uint32_t ownPid, uint32_t ownUid) {
  uint64_t first = trackers.firstSeen.at(key);
  if (rule.metric != "age" && sat_sub(now, first) < sat_mul(rule.mins, kMinuteMs)) return false;
  if (rule.action == "throttle" && g.allSlowed) return false;
  if (rule.action == "pause" && g.allPaused) return false;
  uint64_t gap = rule.action == "quit" ? kQuitGapMs : kOtherGapMs;
  auto last = trackers.lastFired.find(key);
  if (last != trackers.lastFired.end() && sat_sub(now, last->second) < gap) return false;
  for (const Proc* r : g.roots)
    if (protection_reason(*r, ownPid, ownUid)) return false;
  return true;
}

// The process action of a rule; none for "notify".
std::optional<ProcAction> action_code(const std::string& action) {
  if (action == "pause") return ProcAction::Stop;
  if (action == "quit") return ProcAction::Terminate;
  if (action == "throttle") return ProcAction::Background;
  return std::nullopt;
}

struct Outcome {
  bool acted = false;  // a process action was tried
  bool anyOk = false;
  std::string firstError;
};

Outcome act_on(const AutoRule& rule, const Group& g, const std::vector<Proc>& procs, SlowedSet& slowed, uint32_t ownPid,
               ProcBackend& backend) {
  Outcome out;
  std::optional<ProcAction> code = action_code(rule.action);
  if (!code) return out;
  out.acted = true;
  std::vector<uint32_t> pids;
  for (const Proc* r : g.roots) pids.push_back(r->pid);
  bool haveError = false;
  for (const ProcResult& r : apply_proc_action(procs, slowed, pids, true, *code, ownPid, backend)) {
    out.anyOk = out.anyOk || r.ok;
    if (!r.ok && !haveError) {
      out.firstError = r.error;
      haveError = true;
    }
  }
  return out;
}

AlertEvent auto_event(const AutoRule& rule, const Group& g, double value, const Outcome& o, uint64_t now) {
  const std::string actLabel = action_label(rule.action);
  const std::string cond = condition_text(rule);
  std::string title;
  if (!o.acted) title = g.label + " " + replace_all(cond, "超过", "已经超过");
  else if (o.anyOk) title = "已自动" + actLabel + "：" + g.label;
  else title = "没能" + actLabel + g.label + "：" + o.firstError;
  std::string duration = rule.metric != "age" && rule.mins != 0 ? " 持续 " + std::to_string(rule.mins) + " 分钟" : "";
  std::string suffix;
  if (o.anyOk && rule.action == "pause") suffix = "。要用时在进程页点「恢复」";
  if (o.anyOk && rule.action == "throttle") suffix = "。要恢复在进程页右键「恢复正常速度」";

  AlertEvent e;
  e.ts = now;
  e.ruleId = "auto";
  e.title = std::move(title);
  e.body = "规则：" + rule.target + " " + cond + duration + " → " + actLabel + suffix;
  if (g.roots.size() == 1) e.pid = g.roots.front()->pid;
  if (!g.roots.empty()) e.app = g.roots.front()->app;
  e.value = value;
  return e;
}

}  // namespace

std::string action_label(const std::string& action) {
  if (action == "quit") return "关掉";
  if (action == "pause") return "暂停";
  if (action == "throttle") return desktop_words("放到效率核");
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
    for (const Group& g : target_groups(procs, byPid, rule.target)) {
      double value = measure(rule, g, now);
      if (g.start == 0 || !(value >= rule.threshold)) continue;
      std::string key = rule.id + "|" + g.key;
      seen.insert(key);
      trackers.firstSeen.try_emplace(key, now);
      if (!due(rule, g, key, now, trackers, ownPid, ownUid)) continue;
      trackers.lastFired[key] = now;  // before acting: a failure also waits
      Outcome o = act_on(rule, g, procs, slowed, ownPid, backend);
      raised.push_back(auto_event(rule, g, value, o, now));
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
