#include "engine/sampler/feed.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/json_writer.h"

namespace vm {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The pages' app groups: a process of the system is a group of its own; a
// process numbered 0 is in none. They are ranked by the sums of the floats;
// a kept one's CPU and GPU are then added up again as a page would add up
// the written figures (see AppTotal), which the margin of kept apps absorbs.
struct Group {
  double cpu = 0;
  double mem = 0;
  double gpu = 0;
  double cpuRead = 0;  // as a page reads them; once `read`
  double gpuRead = 0;
  bool read = false;
  uint32_t n = 0;
  size_t first = 0;      // its first process: the pages break ties by it and open it when it is alone
  size_t abs = kNone;    // the first with an absolute executable path,
  size_t inApp = kNone;  // and the first inside an ".app" folder: the page's icon is the earlier one
  bool sys = false;
};

bool in_app_folder(std::string_view exe) {
  return exe.find(".app/") != std::string_view::npos || exe.ends_with(".app");
}

// What the overview's cards name one of the user's processes for.
bool stuck_or_paused(const Proc& p, uint32_t uid) { return p.uid == uid && (p.paused || p.unresp || p.hang > 0); }

}  // namespace

struct FeedViews::Groups {
  std::vector<Group> all;
  std::vector<uint32_t> of;  // each process's group, or kNoGroup
  std::ptrdiff_t busiest = -1;
  std::ptrdiff_t gpuTop = -1;
  static constexpr uint32_t kNoGroup = static_cast<uint32_t>(-1);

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

  // The figures of the kept groups as a page adds them up, each group once
  // for all the sample's cuts.
  void read_sums(const std::vector<Proc>& procs, const std::vector<bool>& keep) {
    std::vector<bool> now(all.size());
    bool any = false;
    for (size_t k = 0; k < all.size(); ++k) any |= now[k] = keep[k] && !all[k].read;
    if (!any) return;
    for (size_t i = 0; i < procs.size(); ++i) {
      if (of[i] == kNoGroup || !now[of[i]]) continue;
      Group& grp = all[of[i]];
      grp.cpuRead += json_number(procs[i].cpu);
      grp.gpuRead += json_number(procs[i].gpu);
    }
    for (size_t k = 0; k < all.size(); ++k) all[k].read |= now[k];
  }

  void keep_group_of(std::ptrdiff_t proc, std::vector<bool>& keep) const {
    if (proc >= 0 && of[static_cast<size_t>(proc)] != kNoGroup) keep[of[static_cast<size_t>(proc)]] = true;
  }
};

FeedViews::FeedViews(const Snapshot& full) : full_(full) {}
FeedViews::~FeedViews() = default;

FeedViews::Groups& FeedViews::groups() {
  if (groups_) return *groups_;
  groups_ = std::make_unique<Groups>();
  Groups& g = *groups_;
  const std::vector<Proc>& procs = full_.procs;
  g.of.reserve(procs.size());
  std::unordered_map<std::string_view, uint32_t> byApp;
  for (size_t i = 0; i < procs.size(); ++i) {
    const Proc& p = procs[i];
    if (g.busiest < 0 || p.cpu > procs[static_cast<size_t>(g.busiest)].cpu) g.busiest = static_cast<std::ptrdiff_t>(i);
    if (g.gpuTop < 0 || p.gpu > procs[static_cast<size_t>(g.gpuTop)].gpu) g.gpuTop = static_cast<std::ptrdiff_t>(i);
    if (p.pid == 0) {
      g.of.push_back(Groups::kNoGroup);
      continue;
    }
    const bool sys = is_system_app(p.app);
    uint32_t at = static_cast<uint32_t>(g.all.size());
    if (!sys) {
      auto [it, added] = byApp.try_emplace(p.app, at);
      at = it->second;
    }
    if (at == g.all.size()) g.all.push_back(Group{.first = i, .sys = sys});
    g.of.push_back(at);
    Group& grp = g.all[at];
    grp.cpu += p.cpu;
    grp.mem += static_cast<double>(p.mem);
    grp.gpu += p.gpu;
    ++grp.n;
    if (grp.abs == kNone && p.exe.starts_with('/')) grp.abs = i;
    if (grp.inApp == kNone && in_app_folder(p.exe)) grp.inApp = i;
  }
  return g;
}

Snapshot snapshot_header(const Snapshot& full) {
  // Binding every member makes a field added to Snapshot fail to compile
  // here until it is copied too.
  const auto& [ts, thermal, power, disk, net, cpu, mem, gpu, procs, apps, me, suggest, view, base, gone] = full;
  (void)procs;
  return Snapshot{ts, thermal, power, disk, net, cpu, mem, gpu, {}, apps, me, suggest, view, base, gone};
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
  Groups& g = groups();
  const std::vector<Proc>& procs = full_.procs;
  std::vector<bool> keep(g.all.size());
  g.keep_top(&Group::mem, false, perMetric, keep);
  g.keep_top(&Group::cpu, false, perMetric, keep);
  if (overview) g.keep_top(&Group::gpu, false, perMetric, keep);
  g.keep_top(&Group::mem, true, 2, keep);  // the headline's app using most memory
  g.keep_group_of(g.busiest, keep);
  g.keep_group_of(g.gpuTop, keep);
  if (overview)
    for (size_t i = 0; i < procs.size(); ++i)
      if (stuck_or_paused(procs[i], full_.me.uid)) g.keep_group_of(static_cast<std::ptrdiff_t>(i), keep);

  g.read_sums(procs, keep);

  // Of a kept app, the processes a page reads one by one, the rest only
  // through its totals; the busiest process and the top GPU user named in
  // the headline; the user's stuck and paused ones the overview's cards
  // name and act on.
  std::vector<bool> named(procs.size());
  for (uint32_t k = 0; k < g.all.size(); ++k) {
    if (!keep[k]) continue;
    const Group& grp = g.all[k];
    named[grp.first] = true;
    if (grp.abs != kNone) named[grp.abs] = true;
    if (grp.inApp != kNone) named[grp.inApp] = true;
    if (!grp.sys)
      out.apps.push_back(
          AppTotal{procs[grp.first].app, grp.n, grp.cpuRead, static_cast<uint64_t>(grp.mem), grp.gpuRead});
  }
  if (g.busiest >= 0) named[static_cast<size_t>(g.busiest)] = true;
  if (g.gpuTop >= 0) named[static_cast<size_t>(g.gpuTop)] = true;
  size_t n = 0;
  for (size_t i = 0; i < procs.size(); ++i) {
    if (overview && stuck_or_paused(procs[i], full_.me.uid)) named[i] = true;
    n += named[i];
  }
  out.procs.reserve(n);
  for (size_t i = 0; i < procs.size(); ++i)
    if (named[i]) out.procs.push_back(procs[i]);
  return out;
}

std::string FeedViews::json(ProcsView view) {
  if (view == ProcsView::All && full_.view == ProcsView::All) return to_ascii_json(full_);
  return to_ascii_json(cut(view));
}

namespace {

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Equal to the bit in every field, so written alike. Binding every member
// makes a field added to Proc fail to compile here until it is compared.
bool same_fields(const Proc& a, const Proc& b) {
  const auto& [pid, ppid, name, cpu, mem, footprint, gpu, diskR, diskW, uid, user, app, exe, start, tags, power, energy,
               paused, bg, hang, unresp] = a;
  return pid == b.pid && ppid == b.ppid && mem == b.mem && footprint == b.footprint && diskR == b.diskR &&
         diskW == b.diskW && uid == b.uid && start == b.start && paused == b.paused && bg == b.bg &&
         unresp == b.unresp && same_bits(cpu, b.cpu) && same_bits(gpu, b.gpu) && same_bits(power, b.power) &&
         same_bits(energy, b.energy) && same_bits(hang, b.hang) && name == b.name && user == b.user && app == b.app &&
         exe == b.exe && tags == b.tags;
}

std::string record_text(const Proc& p) {
  JsonOut o;
  o.ascii_only();
  write_json(o, p);
  return o.take();
}

// Whether the page would read the same record: fields that differ may still
// be written alike (an unknown figure's NaNs).
bool written_alike(const Proc& was, const Proc& now) {
  return same_fields(was, now) || record_text(was) == record_text(now);
}

}  // namespace

std::string AllFeed::json(std::shared_ptr<const Snapshot> full) {
  const std::vector<Proc>& now = full->procs;
  bool ordered = full->view == ProcsView::All;
  for (size_t i = 1; i < now.size() && ordered; ++i) ordered = now[i - 1].pid < now[i].pid;
  std::string out;
  if (!sent_ || !ordered || sent_->ts == full->ts) {
    out = to_ascii_json(*full);
  } else {
    Snapshot changes = snapshot_header(*full);
    changes.base = sent_->ts;
    const std::vector<Proc>& was = sent_->procs;
    size_t j = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      while (j < was.size() && was[j].pid < now[i].pid) changes.gone.push_back(was[j++].pid);
      if (j < was.size() && was[j].pid == now[i].pid && written_alike(was[j++], now[i])) continue;
      changes.procs.push_back(now[i]);
    }
    for (; j < was.size(); ++j) changes.gone.push_back(was[j].pid);
    out = to_ascii_json(changes);
  }
  // Changes are written against a list in pid order.
  sent_ = ordered ? std::move(full) : nullptr;
  return out;
}

void AllFeed::reset() { sent_.reset(); }

}  // namespace vm
