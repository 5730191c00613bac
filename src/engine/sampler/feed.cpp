#include "engine/sampler/feed.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vm {

namespace {

// The page's app groups: a process of the system is a group of its own.
std::string group_key(const Proc& p) { return is_system_app(p.app) ? "sys:" + std::to_string(p.pid) : "app:" + p.app; }

struct Group {
  double cpu = 0;
  double mem = 0;
  size_t first = 0;  // index of its first process: the page breaks ties by it
  bool sys = false;
};

void keep_top(const std::unordered_map<std::string, Group>& groups, double Group::*metric, bool appsOnly, size_t n,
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

}  // namespace

Snapshot panel_snapshot(const Snapshot& full) {
  Snapshot out;
  out.ts = full.ts;
  out.thermal = full.thermal;
  out.power = full.power;
  out.disk = full.disk;
  out.net = full.net;
  out.cpu = full.cpu;
  out.mem = full.mem;
  out.gpu = full.gpu;
  out.me = full.me;
  out.suggest = full.suggest;

  std::unordered_map<std::string, Group> groups;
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
    if (!busiest || p.cpu > busiest->cpu) busiest = &p;
    if (!gpuTop || p.gpu > gpuTop->gpu) gpuTop = &p;
  }
  std::unordered_set<std::string> keep;
  keep_top(groups, &Group::mem, false, kPanelApps, keep);
  keep_top(groups, &Group::cpu, false, kPanelApps, keep);
  keep_top(groups, &Group::mem, true, 2, keep);  // the headline's app using most memory
  if (busiest) keep.insert(group_key(*busiest));
  if (gpuTop) keep.insert(group_key(*gpuTop));
  std::vector<bool> kept(full.procs.size());
  size_t n = 0;
  for (size_t i = 0; i < full.procs.size(); ++i) n += (kept[i] = keep.count(keys[i]) > 0);
  out.procs.reserve(n);
  for (size_t i = 0; i < full.procs.size(); ++i)
    if (kept[i]) out.procs.push_back(full.procs[i]);
  return out;
}

}  // namespace vm
