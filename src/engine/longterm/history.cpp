/*
 * Builds the long-term history from the sampler's ticks. roll_minute adds each tick to the open
 * minute accumulator and, once a tick belongs to a new minute, close_minute turns the finished one
 * into a Point (averages per minute), a Minute with top processes and marks, a day entry in the
 * weekly data and per-process trend entries. Points and minutes are kept in rings of kRingMax and
 * written beside each other, points every minute and minutes every fifth minute or when the minute
 * is marked. load_history reads both rings back for the last day and loads weekly.json from the
 * same directory.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "engine/longterm/history_store.h"

namespace vm {

namespace {

constexpr uint64_t kMinuteMs = 60'000;
// A swap rise is only measured against a point at most two minutes older, so a gap in sampling is
// not read as one minute's growth.
constexpr uint64_t kSwapWindowMs = 120'000;
// A process trend whose newest entry is more than two minutes older than the closing minute is
// dropped.
constexpr uint64_t kTrendStaleMs = 120'000;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kAppMemMin = 31'457'280;  // 30 MiB
constexpr size_t kTopEach = 6;
// The top file is written every fifth closed minute; the weekly data is saved once its counter
// reaches ten.
constexpr uint32_t kTopFileEvery = 5;
constexpr uint32_t kWeeklyEvery = 10;
// 1440 points take about 150 KB and 1440 minutes with their top lists about
// 2 MB; a file far beyond that is not one the program wrote.
constexpr uint64_t kPointsFileMax = 4u << 20;
constexpr uint64_t kMinutesFileMax = 16u << 20;

struct ProcEntry {
  uint32_t pid;
  uint64_t start;
  float cpu;
  uint64_t mem;
};

struct AppMinute {
  float cpu = 0;
  uint64_t mem = 0;
};

template <class Ring>
std::string ring_json(const Ring& ring) {
  JsonOut o;
  o.finite_only().begin_array();
  for (const auto& r : ring) write_json(o, r);
  o.end_array();
  return o.take();
}

// Passed to write_data_file as the check that the text parses back as a list of T.
template <class T>
bool reads_back(const std::string& text) {
  return read_json_text<std::vector<T>>(text, stored_ctx()).ok();
}

// A figure of a sample that is no number (a counter that went backwards, a
// zero divisor) counts as 0, so that no sum of the minute or the day turns
// into one for good.
float figure(float v) { return std::isfinite(v) ? v : 0.0f; }

// Example: previous swap 2 GiB and now 3.5 GiB gives a 1.5 GiB rise, at least 1 GiB, so the mark
// reads 1.5 GB; the `swap > *prevSwap` test comes first so the unsigned subtraction never wraps.
std::vector<std::string> minute_marks(uint32_t pressureMax, float cpu, uint64_t swap,
                                      std::optional<uint64_t> prevSwap) {
  std::vector<std::string> marks;
  if (pressureMax >= 4) marks.emplace_back("内存压力严重");
  if (prevSwap && swap > *prevSwap && swap - *prevSwap >= kGiB) {
    marks.push_back(fmt::format("交换区一分钟涨了 {:.1f} GB", static_cast<double>(swap - *prevSwap) / kGiB));
  }
  if (cpu >= 90) marks.push_back(fmt::format("CPU 满载 {:.0f}%", static_cast<double>(cpu)));
  return marks;
}

// Up to six processes by CPU (only those at 2% or more) and then up to six by memory not picked
// already, so at most twelve entries; names come from the minute's last seen name.
std::vector<Top> top_procs(const std::vector<ProcEntry>& entries, const std::map<uint32_t, MinuteName>& names) {
  std::vector<const ProcEntry*> byCpu;
  std::vector<const ProcEntry*> byMem;
  for (const ProcEntry& e : entries) {
    if (e.cpu >= 2) byCpu.push_back(&e);
    byMem.push_back(&e);
  }
  std::stable_sort(byCpu.begin(), byCpu.end(),
                   [](const ProcEntry* a, const ProcEntry* b) { return std::strong_order(a->cpu, b->cpu) > 0; });
  std::stable_sort(byMem.begin(), byMem.end(), [](const ProcEntry* a, const ProcEntry* b) { return a->mem > b->mem; });
  std::vector<const ProcEntry*> picked;
  std::set<uint32_t> taken;
  for (size_t i = 0; i < byCpu.size() && i < kTopEach; ++i) {
    if (taken.insert(byCpu[i]->pid).second) picked.push_back(byCpu[i]);
  }
  for (size_t i = 0; i < byMem.size() && i < kTopEach; ++i) {
    if (taken.insert(byMem[i]->pid).second) picked.push_back(byMem[i]);
  }
  std::vector<Top> top;
  top.reserve(picked.size());
  for (const ProcEntry* e : picked) {
    Top t;
    t.pid = e->pid;
    if (auto it = names.find(e->pid); it != names.end()) {
      t.name = it->second.name;
      t.app = it->second.app;
    }
    t.cpu = e->cpu;
    t.mem = e->mem;
    top.push_back(std::move(t));
  }
  return top;
}

// Sums CPU and memory per app; processes with no app or a system app are booked under their own
// name, and pid 0 or a pid without a recorded name is skipped.
std::map<std::string, AppMinute> minute_apps(const std::vector<ProcEntry>& entries,
                                             const std::map<uint32_t, MinuteName>& names) {
  std::map<std::string, AppMinute> apps;
  for (const ProcEntry& e : entries) {
    if (e.pid == 0) continue;
    auto it = names.find(e.pid);
    if (it == names.end()) continue;
    const MinuteName& n = it->second;
    const std::string& key = (n.app.empty() || is_system_app(n.app)) ? n.name : n.app;
    AppMinute& a = apps[key];
    a.cpu += e.cpu;
    a.mem += e.mem;
  }
  return apps;
}

void add_to_weekly(FileData& weekly, uint64_t ts, float cpu, float mem, bool stalled, uint32_t pressureMax,
                   const std::map<std::string, AppMinute>& apps) {
  // ts is the end of the minute, so ts - 1 books a minute ending exactly at midnight into the day
  // it belongs to.
  Day& day = get_day_entry(weekly, day_key(ts - 1));
  day.mins += 1;
  day.cpu += cpu;
  day.mem += mem;
  if (stalled) day.stalls += 1;
  if (pressureMax > 1) day.tight += 1;
  if (!apps.empty()) {
    const std::string* topKey = nullptr;
    uint64_t topMem = 0;
    for (const auto& [key, a] : apps) {
      // The `>=` lets a later key in map order win a tie for most memory.
      if (!topKey || a.mem >= topMem) {
        topKey = &key;
        topMem = a.mem;
      }
    }
    for (const auto& [key, a] : apps) {
      // Apps under 30 MiB and under 0.5% CPU are left out of the day; a skipped top app adds to no
      // `first` count.
      if (a.mem < kAppMemMin && a.cpu < 0.5f) continue;
      AppDay& d = day.apps[key];
      d.mins += 1;
      d.cpu += a.cpu;
      d.mem += static_cast<double>(a.mem);
      d.memMax = std::max(d.memMax, a.mem);
      if (&key == topKey) d.first += 1;
    }
  }
  weekly.writeCounter += 1;
  if (weekly.writeCounter >= kWeeklyEvery) save_weekly(weekly);
}

void update_trends(std::map<uint32_t, ProcTrend>& trends, const std::vector<ProcEntry>& entries, uint64_t ts) {
  for (const ProcEntry& e : entries) {
    ProcTrend& t = trends[e.pid];
    // A different start means the pid was reused, so the old process's entries are dropped.
    if (t.start != e.start) {
      t.entries.clear();
      t.start = e.start;
    }
    t.entries.push_back(TrendEntry{ts, e.cpu, e.mem});
    while (t.entries.size() > kTrendMax) t.entries.pop_front();
  }
  // Example: newest entry at 10:00:00 and ts 10:03:00 gives 180000 ms, over 120000, so the trend
  // is erased; processes absent from this minute age out this way.
  std::erase_if(trends, [ts](const auto& kv) {
    const auto& entries = kv.second.entries;
    if (entries.empty()) return true;
    const uint64_t newest = entries.back().ts;
    return ts > newest && ts - newest > kTrendStaleMs;
  });
}

Point close_minute(HistoryStore& store) {
  // The fresh accumulator keeps the closed minute's number with zero ticks, so roll_minute cannot
  // close it twice.
  MinuteAcc acc = std::move(store.current);
  store.current = MinuteAcc{};
  store.current.minute = acc.minute;

  // Dividing by at least 1 keeps a minute without ticks from dividing by zero.
  const double n = std::max<uint32_t>(acc.ticks, 1);
  Point p;
  // A point is stamped with the end of its minute: minute 5 gives 360000.
  p.ts = (acc.minute + 1) * kMinuteMs;
  p.cpu = static_cast<float>(acc.cpuSum / n);
  p.mem = static_cast<float>(acc.memSum / n);
  p.gpu = static_cast<float>(acc.gpuSum / n);
  p.compressed = acc.compressed;
  p.swap = acc.swap;

  std::optional<uint64_t> prevSwap;
  if (!store.points.empty()) {
    const Point& last = store.points.back();
    const uint64_t gap = p.ts > last.ts ? p.ts - last.ts : 0;
    if (gap <= kSwapWindowMs) prevSwap = last.swap;
  }
  store.points.push_back(p);
  while (store.points.size() > kRingMax) store.points.pop_front();

  std::vector<std::string> marks = minute_marks(acc.pressureMax, p.cpu, p.swap, prevSwap);

  std::vector<ProcEntry> entries;
  entries.reserve(acc.procs.size());
  for (const auto& [pid, mp] : acc.procs) {
    entries.push_back(
        ProcEntry{pid, mp.start, mp.cpuSum / static_cast<float>(std::max<uint32_t>(mp.ticks, 1)), mp.mem});
  }

  Minute m;
  m.ts = p.ts;
  m.cpu = p.cpu;
  m.mem = p.mem;
  m.pressure = acc.pressureMax;
  m.swap = p.swap;
  m.top = top_procs(entries, acc.names);

  // Any mark counts the minute as a stall for the day.
  add_to_weekly(store.weekly, p.ts, p.cpu, p.mem, !marks.empty(), acc.pressureMax, minute_apps(entries, acc.names));

  const bool marked = !marks.empty();
  m.marks = std::move(marks);
  store.minutes.push_back(std::move(m));
  while (store.minutes.size() > kRingMax) store.minutes.pop_front();

  store.filesCounter += 1;
  // The counter restarts on each write, so a marked minute also restarts the five-minute count.
  if (store.filesCounter >= kTopFileEvery || marked) {
    store.filesCounter = 0;
    if (store.minutesPath) write_data_file(*store.minutesPath, ring_json(store.minutes), false, reads_back<Minute>);
  }

  update_trends(store.trends, entries, p.ts);
  // The points file is written at every closed minute.
  if (store.pointsPath) write_data_file(*store.pointsPath, ring_json(store.points), true, reads_back<Point>);
  return p;
}

// The minute's totals are sums over ticks; compressed and swap keep the last tick's value and
// pressure the highest seen.
void collect_tick(MinuteAcc& acc, uint64_t minute, const Snapshot& snap, const Point& point) {
  acc.minute = minute;
  acc.ticks += 1;
  acc.cpuSum += figure(point.cpu);
  acc.memSum += figure(point.mem);
  acc.gpuSum += figure(point.gpu);
  acc.compressed = point.compressed;
  acc.swap = point.swap;
  acc.pressureMax = std::max(acc.pressureMax, snap.mem.pressure);
  for (const Proc& pr : snap.procs) {
    auto [it, created] = acc.procs.try_emplace(pr.pid);
    MinuteProc& e = it->second;
    if (created) e.start = pr.start;
    // A freshly created entry also passes this test (ticks is 0), so every process starts from a
    // zeroed MinuteProc.
    if (e.start != pr.start || e.ticks == 0) {
      // A new process (or a reused pid): only its own ticks count.
      e = MinuteProc{};
      e.start = pr.start;
    }
    // The name as the sampler shows it last in the minute: a process seen
    // just as it starts may show the kernel's 15-byte name first, and its
    // app must not be booked under both.
    MinuteName& n = acc.names[pr.pid];
    // Assigning only on change skips a string copy on most ticks.
    if (n.name != pr.name) n.name = pr.name;
    if (n.app != pr.app) n.app = pr.app;
    e.cpuSum += figure(pr.cpu);
    e.ticks += 1;
    // Memory is the last tick's figure, not an average; CPU is averaged over the process's own
    // ticks at close.
    e.mem = pr.mem;
  }
}

// A ring file as stored, its newest kRingMax records; empty when missing or
// unreadable (then moved aside, so the next write cannot lose it).
template <class T>
std::vector<T> read_ring_file(const std::string& path, uint64_t maxBytes) {
  auto text = read_data_file(path, maxBytes);
  if (!text) return {};
  auto r = read_json_text<std::vector<T>>(*text, stored_ctx());
  if (!r) {
    reject_data_file(path, *text, r.error());
    return {};
  }
  std::vector<T> v = std::move(*r);
  // Only the newest kRingMax records are kept from an oversized file.
  if (v.size() > kRingMax) v.erase(v.begin(), v.end() - static_cast<long>(kRingMax));
  return v;
}

}  // namespace

// Example: snap.ts 125000 gives minute 2; a tick of minute 3 then closes minute 2 before joining a
// fresh accumulator, and the closed point is returned for that tick only.
std::optional<Point> roll_minute(HistoryStore& store, const Snapshot& snap, const Point& point) {
  const uint64_t m = snap.ts / kMinuteMs;
  std::optional<Point> closed;
  MinuteAcc& cur = store.current;
  // An accumulator with no ticks or still holding minute 0 is never closed.
  if (cur.ticks > 0 && m != cur.minute && cur.minute != 0) closed = close_minute(store);
  collect_tick(store.current, m, snap, point);
  return closed;
}

std::string minute_event_payload(const Point& p) { return to_json(p); }

// Example: "/d/history.json" with "weekly.json" gives "/d/weekly.json".
std::string sibling_path(const std::string& path, const std::string& name) {
  std::filesystem::path p(path);
  p.replace_filename(name);
  return p.string();
}

// Without a points path the store is empty and keeps both paths unset, so close_minute writes no
// files.
HistoryStore load_history(const std::optional<std::string>& pointsPath, uint64_t nowMs) {
  HistoryStore store;
  if (!pointsPath) return store;
  // Only records of the last day are kept; before a day has passed since the epoch the cutoff is 0
  // and all are kept.
  const uint64_t cutoff = nowMs > 86'400'000 ? nowMs - 86'400'000 : 0;
  const std::string minutesPath = sibling_path(*pointsPath, "history-top.json");
  for (Point& p : read_ring_file<Point>(*pointsPath, kPointsFileMax)) {
    if (p.ts >= cutoff) store.points.push_back(std::move(p));
  }
  for (Minute& m : read_ring_file<Minute>(minutesPath, kMinutesFileMax)) {
    if (m.ts >= cutoff) store.minutes.push_back(std::move(m));
  }
  store.weekly = load_weekly(sibling_path(*pointsPath, "weekly.json"));
  store.pointsPath = *pointsPath;
  store.minutesPath = minutesPath;
  return store;
}

}  // namespace vm
