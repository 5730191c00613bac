#include "engine/sampler/feed.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm {

namespace {

// The pages' app groups: a process of the system is a group of its own.
struct Group {
  double cpu = 0;
  double mem = 0;
  double gpu = 0;
  size_t first = 0;  // index of its first process: the pages break ties by it
  bool sys = false;
};

// What the overview's cards name one of the user's processes for.
bool stuck_or_paused(const Proc& p, uint32_t uid) { return p.uid == uid && (p.paused || p.unresp || p.hang > 0); }

}  // namespace

struct FeedViews::Groups {
  std::vector<Group> all;
  std::vector<uint32_t> of;  // each process's group
  std::ptrdiff_t busiest = -1;
  std::ptrdiff_t gpuTop = -1;

  void keep_top(double Group::*metric, bool appsOnly, size_t n, std::vector<bool>& keep) const {
    std::vector<uint32_t> order;
    order.reserve(all.size());
    for (uint32_t i = 0; i < all.size(); ++i)
      if (!appsOnly || !all[i].sys) order.push_back(i);
    const size_t take = std::min(n, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                      [&](uint32_t a, uint32_t b) {
                        const Group& ga = all[a];
                        const Group& gb = all[b];
                        if (ga.*metric != gb.*metric) return ga.*metric > gb.*metric;
                        return ga.first < gb.first;
                      });
    for (size_t i = 0; i < take; ++i) keep[order[i]] = true;
  }
};

FeedViews::FeedViews(const Snapshot& full) : full_(full) {}
FeedViews::~FeedViews() = default;

const FeedViews::Groups& FeedViews::groups() {
  if (groups_) return *groups_;
  groups_ = std::make_unique<Groups>();
  Groups& g = *groups_;
  const std::vector<Proc>& procs = full_.procs;
  g.of.reserve(procs.size());
  std::unordered_map<std::string_view, uint32_t> byApp;
  for (size_t i = 0; i < procs.size(); ++i) {
    const Proc& p = procs[i];
    const bool sys = is_system_app(p.app);
    uint32_t at = static_cast<uint32_t>(g.all.size());
    if (!sys) {
      auto [it, added] = byApp.try_emplace(p.app, at);
      at = it->second;
    }
    if (at == g.all.size()) g.all.push_back(Group{0, 0, 0, i, sys});
    g.of.push_back(at);
    Group& grp = g.all[at];
    grp.cpu += p.cpu;
    grp.mem += static_cast<double>(p.mem);
    grp.gpu += p.gpu;
    if (g.busiest < 0 || p.cpu > procs[static_cast<size_t>(g.busiest)].cpu) g.busiest = static_cast<std::ptrdiff_t>(i);
    if (g.gpuTop < 0 || p.gpu > procs[static_cast<size_t>(g.gpuTop)].gpu) g.gpuTop = static_cast<std::ptrdiff_t>(i);
  }
  return g;
}

Snapshot snapshot_header(const Snapshot& full) {
  // Binding every member makes a field added to Snapshot fail to compile
  // here until it is copied too.
  const auto& [ts, thermal, power, disk, net, cpu, mem, gpu, procs, me, suggest, view] = full;
  (void)procs;
  return Snapshot{ts, thermal, power, disk, net, cpu, mem, gpu, {}, me, suggest, view};
}

Snapshot FeedViews::cut(ProcsView view) {
  Snapshot out = snapshot_header(full_);
  out.view = view;
  if (view == ProcsView::None) return out;
  if (view == ProcsView::All) {
    out.procs = full_.procs;
    return out;
  }
  const bool overview = view == ProcsView::Overview;
  const size_t perMetric = overview ? kOverviewApps : kPanelApps;
  const Groups& g = groups();
  std::vector<bool> keep(g.all.size());
  g.keep_top(&Group::mem, false, perMetric, keep);
  g.keep_top(&Group::cpu, false, perMetric, keep);
  if (overview) g.keep_top(&Group::gpu, false, perMetric, keep);
  g.keep_top(&Group::mem, true, 2, keep);  // the headline's app using most memory
  if (g.busiest >= 0) keep[g.of[static_cast<size_t>(g.busiest)]] = true;
  if (g.gpuTop >= 0) keep[g.of[static_cast<size_t>(g.gpuTop)]] = true;

  const std::vector<Proc>& procs = full_.procs;
  auto kept = [&](size_t i) { return keep[g.of[i]] || (overview && stuck_or_paused(procs[i], full_.me.uid)); };
  size_t n = 0;
  for (size_t i = 0; i < procs.size(); ++i) n += kept(i);
  out.procs.reserve(n);
  for (size_t i = 0; i < procs.size(); ++i)
    if (kept(i)) out.procs.push_back(procs[i]);
  return out;
}

std::string FeedViews::json(ProcsView view) {
  if (view == ProcsView::All && full_.view == ProcsView::All) return to_ascii_json(full_);
  return to_ascii_json(cut(view));
}

}  // namespace vm
