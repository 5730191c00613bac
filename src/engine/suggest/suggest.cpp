/*
 * Turns one sample's process list into a ranked list of processes the user may want to quit.
 * build_suggestions picks the candidates, then runs six rules in a fixed order. Each rule reads a
 * process's long-term trend through Rules and hands its finds to Builder, whose shared set of
 * taken pids keeps a process from being suggested by two rules. The trend helpers answer only when
 * the record reaches far enough back. prune_dismissed stops the dismissed ids from outliving their
 * processes.
 */
#include "engine/suggest/suggest.h"

#include <algorithm>
#include <unordered_map>

#include "core/state/proc_lookup.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "engine/sampler/tags.h"
#include "engine/suggest/numtext.h"

namespace vm {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr size_t kTreeMax = 500;

// Tag texts matched against Proc::tags: the port and data tags as prefixes, the language-service
// one as a suffix.
const std::string kPortTag = "调试端口";
const std::string kDataTag = "数据目录 ";
const std::string kLangSuffix = "语言服务";
const std::string kOrphanHint = "要是你特意放在后台的服务（数据库之类），点「忽略 → 以后都不提示」。";

bool has_tag(const Proc& p, const std::string& t) { return std::find(p.tags.begin(), p.tags.end(), t) != p.tags.end(); }
// The pointer points into p.tags, so it is valid only as long as that Proc.
const std::string* tag_starting(const Proc& p, const std::string& prefix) {
  for (const auto& t : p.tags)
    if (starts_with(t, prefix)) return &t;
  return nullptr;
}

// byPid and children index the sample once. The pointers in byPid point into the vector given to
// the constructor, so that vector must outlive the builder. taken grows with every push, and later
// rules read it through is_taken.
struct Builder {
  std::vector<Suggestion> out;
  std::unordered_map<uint32_t, const Proc*> byPid;
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  std::unordered_set<uint32_t> taken;
  const std::set<std::string>& dismissed;

  Builder(const std::vector<Proc>& procs, const std::set<std::string>& d) : dismissed(d) {
    for (const Proc& p : procs) {
      byPid.emplace(p.pid, &p);
      // Each pid is listed under its ppid, even when no process with that ppid is in the sample.
      children[p.ppid].push_back(p.pid);
    }
  }

  // Breadth-first; cut once the list holds 500 pids.
  std::vector<uint32_t> tree_pids(uint32_t pid) const {
    std::vector<uint32_t> list{pid};
    // The size check sits at the loop head, so a batch of children is added whole and the list can
    // end a little over 500. The cap also ends the walk if parent links form a loop.
    for (size_t i = 0; i < list.size() && list.size() < kTreeMax; ++i) {
      uint32_t entry = list[i];
      auto it = children.find(entry);
      if (it == children.end()) continue;
      for (uint32_t c : it->second)
        if (c != entry) list.push_back(c);
    }
    return list;
  }

  // Shares the 500-pid cap of tree_pids; a pid with no Proc adds nothing.
  uint64_t tree_mem(uint32_t pid) const {
    uint64_t sum = 0;
    for (uint32_t q : tree_pids(pid)) {
      auto it = byPid.find(q);
      if (it != byPid.end()) sum += it->second->mem;
    }
    return sum;
  }

  void push(const std::string& kind, const std::string& label, const Proc& p, bool tree, std::string title,
            std::string reason, std::string hint, std::string ignoreKey, bool safe) {
    // A tree suggestion covers the whole subtree and adds up its memory and CPU. count is the
    // number of covered pids, including any with no Proc.
    std::vector<uint32_t> covered = tree ? tree_pids(p.pid) : std::vector<uint32_t>{p.pid};
    uint64_t mem = 0;
    float cpu = 0;
    for (uint32_t q : covered) {
      auto it = byPid.find(q);
      if (it != byPid.end()) {
        mem += it->second->mem;
        cpu += it->second->cpu;
      }
      // Every covered pid is marked, so a child of a suggested browser is not suggested again by a
      // later rule.
      taken.insert(q);
    }
    // The id joins kind, pid and start, e.g. "runaway:1234:56". A reused pid has a new start and
    // so a new id, and an old dismissal does not hide it.
    std::string id = kind + ":" + std::to_string(p.pid) + ":" + std::to_string(p.start);
    if (dismissed.count(id)) return;  // still taken: later kinds skip these pids
    Suggestion s;
    s.id = std::move(id);
    s.kind = kind;
    s.label = label;
    s.pid = p.pid;
    s.name = p.name;
    s.app = p.app;
    s.uid = p.uid;
    s.title = std::move(title);
    s.reason = std::move(reason);
    s.hint = std::move(hint);
    s.mem = mem;
    s.cpu = cpu;
    s.count = covered.size();
    s.tree = tree;
    s.ignoreKey = std::move(ignoreKey);
    s.safe = safe;
    out.push_back(std::move(s));
  }

  bool is_taken(uint32_t pid) const { return taken.count(pid) != 0; }

  // The process a helper hangs below: on Linux a browser's renderers are
  // children of its zygote, not of the browser; a zygote with the port is
  // the browser's own.
  const Proc* parent_through_zygotes(const Proc& p) const {
    return vm::parent_through_zygotes(byPid, p, [](const Proc& z) { return tag_starting(z, kPortTag) != nullptr; });
  }
};

// The app text names the process's own application (an ancestor's would
// not reach a process adopted by a reaper).
bool own_bundle(const Proc& p) { return !p.app.empty() && p.app != p.name; }

// Sorts, descending, only the tail starting at `from`, which is the batch one rule just added.
// Earlier batches keep their place, and the stable sort keeps push order among ties.
void sort_batch(std::vector<Suggestion>& v, size_t from, bool byCpu) {
  std::stable_sort(v.begin() + static_cast<long>(from), v.end(),
                   [byCpu](const Suggestion& a, const Suggestion& b) { return byCpu ? a.cpu > b.cpu : a.mem > b.mem; });
}

// The procGrow rule decides the growing window and threshold.
void grow_params(const Settings& s, uint64_t& windowMins, double& threshold) {
  // Defaults are 60 minutes and 1 GiB. The first procGrow rule decides: its window is taken even
  // when it is disabled, its threshold only when it is enabled, in GiB, so 0.5 gives 536870912
  // bytes.
  windowMins = 60;
  threshold = static_cast<double>(kGiB);
  for (const Rule& r : s.rules) {
    if (r.kind != "procGrow") continue;
    windowMins = r.windowMins;
    if (r.enabled) threshold = r.threshold * static_cast<double>(kGiB);
    return;
  }
}

}  // namespace

// Growth is the current mem minus the lowest mem recorded in the window. With a 60-minute window
// the span is 3600000 ms, and the first entry must be at least 1800000 ms old, so the record
// covers half the window. Otherwise there is no answer, as there is with no entry inside the
// window.
std::optional<uint64_t> measure_mem_growth(const ProcTrend& t, uint64_t now, uint64_t windowMins, uint64_t mem) {
  if (t.entries.empty()) return std::nullopt;
  uint64_t span = sat_mul(windowMins, 60000);
  if (t.entries.front().ts > sat_sub(now, span / 2)) return std::nullopt;
  uint64_t from = sat_sub(now, span);
  std::optional<uint64_t> low;
  for (const TrendEntry& e : t.entries)
    if (e.ts >= from && (!low || e.mem < *low)) low = e.mem;
  if (!low) return std::nullopt;
  // A current mem below the window's low gives 0 rather than wrapping around.
  return *low > mem ? 0 : mem - *low;
}

// The CPU windows: the average over the last 10 minutes needs a record
// reaching back 9 of them, the peak over the last 30 minutes 29 of them.
constexpr uint64_t kAverageWindowMs = 600000;
constexpr uint64_t kAverageNeedsMs = 540000;
constexpr uint64_t kPeakWindowMs = 1800000;
constexpr uint64_t kPeakNeedsMs = 1740000;

// The plain mean of the entries in the window, each counted alike whatever their spacing; none in
// the window means no answer.
std::optional<float> average_recent_cpu(const ProcTrend& t, uint64_t now) {
  if (t.entries.empty() || t.entries.front().ts > sat_sub(now, kAverageNeedsMs)) return std::nullopt;
  uint64_t from = sat_sub(now, kAverageWindowMs);
  double sum = 0;
  size_t n = 0;
  for (const TrendEntry& e : t.entries) {
    if (e.ts >= from) {
      sum += e.cpu;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return static_cast<float>(sum / static_cast<double>(n));
}

// The peak starts at 0, and only entries at or after now − 1800000 can raise it.
std::optional<float> peak_recent_cpu(const ProcTrend& t, uint64_t now) {
  if (t.entries.empty() || t.entries.front().ts > sat_sub(now, kPeakNeedsMs)) return std::nullopt;
  uint64_t from = sat_sub(now, kPeakWindowMs);
  float peak = 0;
  for (const TrendEntry& e : t.entries)
    if (e.ts >= from && e.cpu > peak) peak = e.cpu;
  return peak;
}

// Below 1 GiB the size shows whole MiB, cut down, so 524287999 bytes gives "499MB". Above that it
// shows one decimal of GiB, so 1610612736 gives "1.5GB".
std::string fmt_size(uint64_t b) {
  if (b < kGiB) return std::to_string(b / kMiB) + "MB";
  return fmt_fixed(static_cast<double>(b) / static_cast<double>(kGiB), 1) + "GB";
}

// Shows the two largest units: 90061 s gives "1 天 1 小时" and 3700 s gives "1 小时 1 分".
std::string fmt_duration(uint64_t s) {
  if (s >= 86400) return std::to_string(s / 86400) + " 天 " + std::to_string((s % 86400) / 3600) + " 小时";
  if (s >= 3600) return std::to_string(s / 3600) + " 小时 " + std::to_string((s % 3600) / 60) + " 分";
  // Under an hour only whole minutes show, so 59 s gives "0 分钟".
  return std::to_string((s % 3600) / 60) + " 分钟";
}

// A main executable inside a bundle (not a Helper) means ending the app itself; renderer and
// extension tags get their own warnings.
std::string suggestion_hint(const Proc& p) {
  if (p.exe.find(".app/Contents/MacOS/") != std::string::npos && p.exe.find("Helper") == std::string::npos)
    return "这是 " + p.app + " 本身，结束了相当于直接退出，没保存的东西会丢。";
  if (has_tag(p, "渲染进程"))
    return "这是 " + p.app + " 的渲染进程，结束后对应的窗口、面板或标签页会崩掉，要重新加载一下。";
  if (has_tag(p, "扩展进程")) return "这是 " + p.app + " 的扩展进程，结束后扩展会停，编辑器一般会提示重启扩展。";
  // Callers read an empty hint as safe to end.
  return "";
}

namespace {

// The rules' figures. Ages are in seconds, windows in milliseconds.
constexpr uint64_t kDebugBrowserMinAge = 1800;
constexpr float kRunawayMinCpu = 40;
constexpr uint64_t kRunawayMinAge = 900;
constexpr float kRunawayMinAverage = 80;
constexpr uint64_t kLangServerMinMem = 300 * kMiB;
constexpr float kIdlePeakBelow = 2;  // per-minute CPU of an idle process
constexpr uint64_t kOrphanMinAge = 1800;
constexpr uint64_t kOrphanMinTreeMem = 200 * kMiB;
constexpr float kOrphanBusyAverage = 5;
constexpr uint64_t kIdleBigMinMem = kGiB;
constexpr uint64_t kIdleBigMinAge = 3600;

// What every rule reads: the input, the candidates (the user's own
// processes, not ignored, not the system's, not ours) and the builder that
// collects the suggestions and remembers which pids are taken.
struct Rules {
  const SuggestInput& in;
  Builder& b;
  std::vector<const Proc*> cands;
  // In seconds, so age() can subtract start, which is in seconds too.
  uint64_t nowSecs;

  uint64_t age(const Proc& p) const { return sat_sub(nowSecs, p.start); }
  const ProcTrend* trend(const Proc& p) const { return find_proc_trend(in.longTerm, p.pid, p.start); }
};

// debugBrowser: the topmost process carrying a debugging-port tag.
void debug_browsers(Rules& r) {
  // Runs first, so it checks no taken pids. The whole browser tree it marks stays out of every
  // later rule.
  Builder& b = r.b;
  for (const Proc* p : r.cands) {
    const std::string* port = tag_starting(*p, kPortTag);
    if (!port) continue;
    const Proc* parent = b.parent_through_zygotes(*p);
    // A port-tagged process whose parent, looked up through zygotes, also has the port is a helper
    // of that browser and is already covered by the browser's tree.
    if (parent && tag_starting(*parent, kPortTag)) continue;
    uint64_t a = r.age(*p);
    if (a < kDebugBrowserMinAge) continue;
    const std::string* data = tag_starting(*p, kDataTag);
    std::string title = p->name + "（" + *port + "）开了 " + fmt_duration(a);
    std::string reason = std::string(has_tag(*p, "无界面") ? "没有窗口的" : "") + "带调试端口的浏览器" +
                         (data ? "，数据目录 " + data->substr(kDataTag.size()) : std::string()) +
                         "，多半是自动化测试或别的会话开的、忘了关。连子进程 " +
                         std::to_string(b.tree_pids(p->pid).size()) + " 个，共占 " + fmt_size(b.tree_mem(p->pid)) +
                         "。";
    // Pushed as a tree, with no hint and marked safe; the port tag is the ignore key.
    b.push("debugBrowser", "调试浏览器", *p, true, std::move(title), std::move(reason), "", *port, true);
  }
}

void runaways(Rules& r) {
  Builder& b = r.b;
  for (const Proc* p : r.cands) {
    // Needs at least 40% CPU now and an age of 15 minutes; the trend must then show an average of
    // 80% or more over 10 minutes.
    if (b.is_taken(p->pid) || p->cpu < kRunawayMinCpu || r.age(*p) < kRunawayMinAge) continue;
    const ProcTrend* t = r.trend(*p);
    if (!t) continue;
    auto avg = average_recent_cpu(*t, r.in.now);
    if (!avg || *avg < kRunawayMinAverage) continue;
    std::string hint = suggestion_hint(*p);
    // Safe only when no hint warns of losing a window or the app itself.
    bool safe = hint.empty();
    b.push("runaway", "跑飞的", *p, false, p->name + " 一直占着 CPU",
           "最近 10 分钟平均 " + fmt_fixed(*avg, 0) + "%（占满一个核是 100%），现在 " + fmt_fixed(p->cpu, 0) +
               "%。要是没在编译、跑测试、导出视频，多半是卡在死循环里了。",
           std::move(hint), p->name, safe);
  }
}

void growing(Rules& r) {
  Builder& b = r.b;
  uint64_t window = 60;
  double threshold = 0;
  grow_params(r.in.settings, window, threshold);
  for (const Proc* p : r.cands) {
    if (b.is_taken(p->pid)) continue;
    const ProcTrend* t = r.trend(*p);
    if (!t) continue;
    auto growth = measure_mem_growth(*t, r.in.now, window, p->mem);
    // Written as a negation, so a NaN threshold suggests nothing.
    if (!growth || !(static_cast<double>(*growth) >= threshold)) continue;
    std::string hint = suggestion_hint(*p);
    bool safe = hint.empty();
    b.push("growing", "越用越大", *p, false, p->name + " " + std::to_string(window) + " 分钟涨了 " + fmt_size(*growth),
           "现在占 " + fmt_size(p->mem) + "，还在涨，多半是内存泄漏。重开它能把内存要回来。", std::move(hint), p->name,
           safe);
  }
}

void lang_servers(Rules& r) {
  Builder& b = r.b;
  auto label_of = [](const Proc& p) -> const std::string* {
    for (const auto& t : p.tags)
      if (ends_with(t, kLangSuffix)) return &t;
    return nullptr;
  };
  // Counts every candidate with the label, including small or taken ones, so the n in the reason
  // can exceed the number suggested.
  std::unordered_map<std::string, size_t> labelCount;
  for (const Proc* p : r.cands)
    if (const std::string* l = label_of(*p)) ++labelCount[*l];
  for (const Proc* p : r.cands) {
    const std::string* label = label_of(*p);
    if (!label || b.is_taken(p->pid) || p->mem < kLangServerMinMem) continue;
    const ProcTrend* t = r.trend(*p);
    if (!t) continue;
    auto peak = peak_recent_cpu(*t, r.in.now);
    // Written as a negation, so a NaN peak does not count as idle.
    if (!peak || !(*peak < kIdlePeakBelow)) continue;
    size_t n = labelCount[*label];
    // Pushed as a tree, so the whole subtree of the language server is covered and taken.
    b.push("langServer", "闲着的语言服务", *p, true, *label + "闲着占 " + fmt_size(p->mem),
           p->app + " 在后台开的，最近 30 分钟几乎没干活" + (n > 1 ? "，一共开着 " + std::to_string(n) + " 个" : "") +
               "。这阵子不写这种代码的话可以关，要用时编辑器会重新开。",
           "", *label, true);
  }
}

// orphan: adopted by pid 1 or by the user's own service manager.
void orphans(Rules& r) {
  Builder& b = r.b;
  // Pid 1 and any systemd of the user's own uid other than pid 1 count as reapers.
  std::unordered_set<uint32_t> reapers{1};
  for (const Proc& p : r.in.procs)
    if (p.name == "systemd" && p.pid != 1 && p.uid == r.in.ownUid) reapers.insert(p.pid);
  for (const Proc* p : r.cands) {
    // A reaper itself, or a pid the service manager started, is never an orphan.
    if (b.is_taken(p->pid) || !reapers.count(p->ppid) || reapers.count(p->pid) || r.in.servicePids.count(p->pid))
      continue;
    // Applications are started this way on purpose: a bundle (".app/"), or
    // on Linux the desktop entry the process was attributed to.
    if (p->exe.empty() || p->exe.find(".app/") != std::string::npos || own_bundle(*p)) continue;
    uint64_t a = r.age(*p);
    if (a < kOrphanMinAge) continue;
    uint64_t s = b.tree_mem(p->pid);
    bool busy = false;
    if (const ProcTrend* t = r.trend(*p)) {
      auto avg = average_recent_cpu(*t, r.in.now);
      busy = avg && *avg >= kOrphanBusyAverage;
    }
    // Needs either 200 MiB across the tree or an average of at least 5% CPU; a process with no
    // trend is never busy.
    if (s < kOrphanMinTreeMem && !busy) continue;
    b.push("orphan", "没人管的", *p, true, p->name + " 没人管了",
           "父进程已经退了（多半是关掉的终端、会话留下的），也不是开机自启项，跑了 " + fmt_duration(a) + "，" +
               (busy ? "一直在用 CPU，连子进程占 " : "连子进程占 ") + fmt_size(s) + "。",
           kOrphanHint, p->name, true);
  }
}

// Last rule: at least 1 GiB, an hour old, and a peak under 2% over the last 30 minutes.
void idle_big(Rules& r) {
  Builder& b = r.b;
  for (const Proc* p : r.cands) {
    if (b.is_taken(p->pid) || p->mem < kIdleBigMinMem || r.age(*p) < kIdleBigMinAge) continue;
    const ProcTrend* t = r.trend(*p);
    if (!t) continue;
    auto peak = peak_recent_cpu(*t, r.in.now);
    if (!peak || !(*peak < kIdlePeakBelow)) continue;
    std::string hint = suggestion_hint(*p);
    bool safe = hint.empty();
    b.push("idleBig", "闲着占内存", *p, false, p->name + " 闲着占 " + fmt_size(p->mem),
           "最近 30 分钟每分钟 CPU 都不到 2%，已经跑了 " + fmt_duration(r.age(*p)) + "。", std::move(hint), p->name,
           safe);
  }
}

}  // namespace

// Picks the candidates, runs the rules in order, then cuts the list to kMaxSuggestions.
std::vector<Suggestion> build_suggestions(const SuggestInput& in) {
  Builder b(in.procs, in.dismissed);
  // now is in ms and ages are in seconds, hence the division.
  Rules r{in, b, {}, in.now / 1000};
  std::set<std::string> ignore(in.settings.ignore.begin(), in.settings.ignore.end());
  // The program's own line: its ancestors (a launcher left behind when its
  // terminal closed looks orphaned, and its tree holds the program) and its
  // descendants (its web views). Quitting any of them would end the program.
  std::unordered_set<uint32_t> ownLine;
  // Only when the program's own pid is in the sample; otherwise nothing is excluded as its line.
  if (b.byPid.count(in.ownPid)) {
    for (uint32_t q : b.tree_pids(in.ownPid)) ownLine.insert(q);
    uint32_t cur = in.ownPid;
    // Walks up at most 64 ancestors and stops at a parent missing from the sample, at a
    // self-parent, or at a pid already in the line.
    for (int depth = 0; depth < 64; ++depth) {
      auto it = b.byPid.find(cur);
      if (it == b.byPid.end() || it->second->ppid == cur) break;
      cur = it->second->ppid;
      if (!ownLine.insert(cur).second) break;
    }
  }
  for (const Proc& p : in.procs) {
    // pid < 2 drops pids 0 and 1.
    if (p.uid != in.ownUid || p.pid < 2 || p.pid == in.ownPid || is_system_app(p.app) || is_ignored(p, ignore))
      continue;
    if (ownLine.count(p.pid)) continue;
    r.cands.push_back(&p);
  }

  // The rules in order; a process is suggested by the first rule that takes
  // it. Each rule's batch is sorted on its own (runaways by CPU, the rest by
  // memory).
  struct Rule {
    void (*run)(Rules&);
    bool byCpu;
  };
  // The order sets priority: a process taken by an earlier rule is skipped by the later ones.
  for (Rule rule : {Rule{debug_browsers, false}, Rule{runaways, true}, Rule{growing, false}, Rule{lang_servers, false},
                    Rule{orphans, false}, Rule{idle_big, false}}) {
    size_t from = b.out.size();
    rule.run(r);
    sort_batch(b.out, from, rule.byCpu);
  }

  // The cut comes after every batch, so the later rules' suggestions are the first to go.
  if (b.out.size() > kMaxSuggestions) b.out.resize(kMaxSuggestions);
  return std::move(b.out);
}

// Reads the pid between the first and second colons: "runaway:1234:56" gives 1234. An id with no
// colon, or with a text that does not parse, is dropped, as is any id whose pid is not live.
void prune_dismissed(std::set<std::string>& dismissed, const std::vector<Proc>& procs) {
  std::unordered_set<uint32_t> live;
  for (const Proc& p : procs) live.insert(p.pid);
  for (auto it = dismissed.begin(); it != dismissed.end();) {
    bool keep = false;
    size_t a = it->find(':');
    if (a != std::string::npos) {
      size_t b = it->find(':', a + 1);
      std::string_view text =
          std::string_view(*it).substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      auto pid = parse_decimal<uint32_t>(text);
      keep = pid && live.count(*pid);
    }
    it = keep ? std::next(it) : dismissed.erase(it);
  }
}

}  // namespace vm
