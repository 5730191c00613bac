#include "engine/sampler/feed.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vm {

namespace {

// The pages' app groups: a process of the system is a group of its own.
std::string group_key(const Proc& p) { return is_system_app(p.app) ? "sys:" + std::to_string(p.pid) : "app:" + p.app; }

struct Group {
  double cpu = 0;
  double mem = 0;
  double gpu = 0;
  size_t first = 0;  // index of its first process: the pages break ties by it
  bool sys = false;
};

using Groups = std::unordered_map<std::string, Group>;

void keep_top(const Groups& groups, double Group::*metric, bool appsOnly, size_t n,
              std::unordered_set<std::string>& keep) {
  std::vector<std::pair<const std::string*, const Group*>> all;
  all.reserve(groups.size());
  for (const auto& [k, g] : groups)
    if (!appsOnly || !g.sys) all.emplace_back(&k, &g);
  const size_t take = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(take), all.end(),
                    [metric](const auto& a, const auto& b) {
                      if (a.second->*metric != b.second->*metric) return a.second->*metric > b.second->*metric;
                      return a.second->first < b.second->first;
                    });
  for (size_t i = 0; i < take; ++i) keep.insert(*all[i].first);
}

// What the overview's cards name one of the user's processes for.
bool stuck_or_paused(const Proc& p, uint32_t uid) { return p.uid == uid && (p.paused || p.unresp || p.hang > 0); }

}  // namespace

Snapshot snapshot_header(const Snapshot& full) {
  // Binding every member makes a field added to Snapshot fail to compile
  // here until it is copied too.
  const auto& [ts, thermal, power, disk, net, cpu, mem, gpu, procs, me, suggest, view] = full;
  (void)procs;
  return Snapshot{ts, thermal, power, disk, net, cpu, mem, gpu, {}, me, suggest, view};
}

Snapshot view_snapshot(const Snapshot& full, ProcsView view) {
  Snapshot out = snapshot_header(full);
  out.view = view;
  if (view == ProcsView::None) return out;
  if (view == ProcsView::All) {
    out.procs = full.procs;
    return out;
  }
  const bool overview = view == ProcsView::Overview;
  const size_t perMetric = overview ? kOverviewApps : kPanelApps;

  Groups groups;
  std::vector<std::string> keys;
  keys.reserve(full.procs.size());
  const Proc* busiest = nullptr;
  const Proc* gpuTop = nullptr;
  for (size_t i = 0; i < full.procs.size(); ++i) {
    const Proc& p = full.procs[i];
    keys.push_back(group_key(p));
    auto [it, added] = groups.try_emplace(keys.back());
    Group& g = it->second;
    if (added) {
      g.first = i;
      g.sys = is_system_app(p.app);
    }
    g.cpu += p.cpu;
    g.mem += static_cast<double>(p.mem);
    g.gpu += p.gpu;
    if (!busiest || p.cpu > busiest->cpu) busiest = &p;
    if (!gpuTop || p.gpu > gpuTop->gpu) gpuTop = &p;
  }
  std::unordered_set<std::string> keep;
  keep_top(groups, &Group::mem, false, perMetric, keep);
  keep_top(groups, &Group::cpu, false, perMetric, keep);
  if (overview) keep_top(groups, &Group::gpu, false, perMetric, keep);
  keep_top(groups, &Group::mem, true, 2, keep);  // the headline's app using most memory
  if (busiest) keep.insert(group_key(*busiest));
  if (gpuTop) keep.insert(group_key(*gpuTop));
  std::vector<bool> kept(full.procs.size());
  size_t n = 0;
  for (size_t i = 0; i < full.procs.size(); ++i) {
    kept[i] = keep.count(keys[i]) > 0 || (overview && stuck_or_paused(full.procs[i], full.me.uid));
    n += kept[i];
  }
  out.procs.reserve(n);
  for (size_t i = 0; i < full.procs.size(); ++i)
    if (kept[i]) out.procs.push_back(full.procs[i]);
  return out;
}

}  // namespace vm
