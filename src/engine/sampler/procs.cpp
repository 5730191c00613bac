#include "engine/sampler/procs.h"

#include <algorithm>
#include <cmath>

#include "core/records/utf8.h"
#include "engine/sampler/tags.h"
#include "platform/apps.h"

namespace vm {

namespace {

// The last "/"-separated component.
std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kernel keeps at most this many bytes of a command name.
constexpr size_t kCommMax = 15;

// A longer form of the (possibly truncated) short name.
bool extends(std::string_view longer, std::string_view name) {
  return longer.size() > name.size() && longer.compare(0, name.size(), name) == 0;
}

std::vector<uint32_t> sorted_pids(const std::vector<Proc>& procs) {
  std::vector<uint32_t> pids;
  pids.reserve(procs.size());
  for (const Proc& p : procs) pids.push_back(p.pid);
  if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

std::string display_name(std::string_view name, std::string_view arg0) {
  // The command line's first word: its program, up to a space (a process
  // that rewrote its title writes "name: details" there).
  std::string_view word = base_name(arg0.substr(0, arg0.find(' ')));
  if (!word.empty() && word.back() == ':') word.remove_suffix(1);
  if (word.empty() || word.substr(0, 6) == "memfd:") return std::string(name);
  // Run from a descriptor (a memfd), the short name is the memfd's or the
  // descriptor's number.
  const bool fromFd =
      name.substr(0, 6) == "memfd:" ||
      (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (fromFd || name.empty()) return std::string(word);
  if (name.size() == kCommMax && extends(word, name)) return std::string(word);
  return std::string(name);
}

std::string user_text(uint32_t uid, const std::map<uint32_t, std::string>* users) {
  if (uid == kUnknownUid) return "?";
  if (users) {
    auto it = users->find(uid);
    if (it != users->end()) return it->second;
  }
  return std::to_string(uid);
}

uint64_t per_second(uint64_t bytes, double divisor) {
  if (!(divisor > 0)) return 0;
  double r = static_cast<double>(bytes) / divisor;
  if (!std::isfinite(r) || r < 0) return 0;
  if (r >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

std::vector<Proc> collect_procs(const CollectInput& in, ProcMemo& memo) {
  std::vector<Proc> out;
  if (!in.table) return out;
  out.reserve(in.table->size());
  for (const ProcEntry& e : *in.table) {
    // A zombie has ended: no memory, no CPU, nothing to act on. Left out, it
    // reads as exited everywhere a record is looked up.
    if (proc_ended(e)) continue;
    Proc p;
    p.pid = e.pid;

    auto [it, inserted] = memo.try_emplace(e.pid);
    ProcMemoEntry& m = it->second;
    if (inserted || m.start != e.start || m.detailsGen != e.detailsGen) {
      bool same = !inserted && m.start == e.start;
      m.tags = proc_tags(e.args);
      m.energy = same ? m.energy : 0;
      // New details (a reused pid, an exec, a rewritten command line) may
      // belong to another app.
      if (!same || m.detailsGen != e.detailsGen) m.appKnown = false;
      if (!same) m.namesSet = false;
      m.start = e.start;
      m.detailsGen = e.detailsGen;
    }
    if (!m.namesSet || m.namesGen != e.detailsGen || m.comm != e.name) {
      m.exe = to_valid_utf8(e.exe);
      m.name = display_name(to_valid_utf8(e.name), e.args.empty() ? std::string() : to_valid_utf8(e.args.front()));
      m.comm = e.name;
      m.namesGen = e.detailsGen;
      m.namesSet = true;
    }
    p.exe = m.exe;
    p.name = m.name;
    if (!m.appKnown && e.detailsRead) {
      m.bundle = bundle_name(p.exe);
      if (!m.bundle && in.desktop) m.bundle = linux_app_name(e.exe, e.cgroup, *in.desktop);
      m.appKnown = true;
    }
    p.tags = m.tags;

    // The footprint counts what the process alone holds: anonymous and
    // shared-memory pages plus its swapped-out pages. No energy counter here.
    if (e.hasFootprint) {
      p.mem = e.footprint;
      p.footprint = true;
    } else {
      p.mem = e.rss;
      p.footprint = false;
    }
    p.power = 0;
    p.energy = 0;

    p.uid = e.hasUid ? e.uid : kUnknownUid;
    p.user = user_text(p.uid, in.users);
    p.diskR = per_second(e.readBytes, in.divisor);
    p.diskW = per_second(e.writeBytes, in.divisor);
    p.ppid = e.ppid;
    p.cpu = std::isfinite(e.cpu) ? e.cpu : 0.0f;
    if (in.gpu) {
      auto g = in.gpu->find(e.pid);
      if (g != in.gpu->end()) p.gpu = g->second;
    }
    p.start = e.start;
    p.paused = e.state == 'T';
    out.push_back(std::move(p));
  }

  // Every record has its entry, so equal sizes mean nothing ended.
  if (memo.size() > out.size()) {
    std::vector<uint32_t> live = sorted_pids(out);
    for (auto it = memo.begin(); it != memo.end();) {
      if (!std::binary_search(live.begin(), live.end(), it->first)) it = memo.erase(it);
      else ++it;
    }
  }

  assign_apps(out, [&](const Proc& p) -> std::optional<std::string> {
    auto it = memo.find(p.pid);
    return it == memo.end() ? std::nullopt : it->second.bundle;
  });
  return out;
}

SelfUsage self_usage(const std::vector<Proc>& procs, uint32_t ownPid, uint32_t ownUid, float sampleMs) {
  for (const Proc& p : procs)
    if (p.pid == ownPid) return SelfUsage{p.cpu, p.mem, ownUid, sampleMs};
  return SelfUsage{};
}

void mark_slowed(StateData& s, std::vector<Proc>& procs) {
  if (s.slowed.empty()) {
    for (Proc& p : procs) p.bg = false;
    return;
  }
  std::set<std::pair<uint32_t, uint64_t>> present;
  for (const Proc& p : procs) present.emplace(p.pid, p.start);
  for (auto it = s.slowed.begin(); it != s.slowed.end();) {
    if (!present.count(*it)) it = s.slowed.erase(it);
    else ++it;
  }
  for (Proc& p : procs) p.bg = s.slowed.count({p.pid, p.start}) > 0;
}

void push_proc_histories(StateData& s, const std::vector<Proc>& procs) {
  auto byPid = [](const Proc& a, const Proc& b) { return a.pid < b.pid; };
  if (std::is_sorted(procs.begin(), procs.end(), byPid)) {
    // The reader's pid order: one walk along the map appends, adds and
    // drops the ended, without a lookup per process.
    auto& h = s.procHistory;
    auto it = h.begin();
    for (const Proc& p : procs) {
      while (it != h.end() && it->first < p.pid) it = h.erase(it);
      if (it == h.end() || it->first != p.pid) it = h.try_emplace(it, p.pid);
      it->second.push({p.cpu, p.mem}, kProcHistoryMax);
      ++it;
    }
    h.erase(it, h.end());
    return;
  }
  for (const Proc& p : procs) push_proc_history(s, p.pid, p.cpu, p.mem);
  // Each pid of the list now has a history: equal sizes mean none ended.
  if (s.procHistory.size() <= procs.size()) return;
  std::vector<uint32_t> live = sorted_pids(procs);
  for (auto it = s.procHistory.begin(); it != s.procHistory.end();) {
    if (!std::binary_search(live.begin(), live.end(), it->first)) it = s.procHistory.erase(it);
    else ++it;
  }
}

}  // namespace vm
