#include "app/commands/kill.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/state/end_guard.h"
#include "core/state/weekly_data.h"
#include "engine/control/proc_control.h"
#include "platform/system.h"

namespace vm {

std::vector<ProcResult> kill_procs(App& app, const KillRequest& req, ProcBackend& backend) {
  std::shared_ptr<const Snapshot> snap;
  {
    auto st = app.state.lock();
    snap = st->latest;
  }
  const uint32_t ownPid = backend.own_pid();
  const EndGuard guard(snap ? &snap->procs : nullptr, backend);

  std::vector<ProcResult> results;
  for (uint32_t p : req.pids)
    if (const char* why = guard.refusal(p)) results.push_back(ProcResult{p, "", false, false, why});

  const CtlSignal sig = req.force ? CtlSignal::kill : CtlSignal::term;

  // With tree: the descendants first, deepest first (equal depths keep their
  // listed order), then the requested process.
  std::vector<uint32_t> targets;
  for (uint32_t p : req.pids) {
    // A refused process keeps its tree too: the tree of pid 0 or 1 is every
    // process, the program's own holds its web views, the display server's
    // the desktop.
    if (guard.refused(p)) continue;
    if (req.tree) {
      // Inside the tree a refused process (the program's own, a protected
      // one) is left out silently, and everything below it with it.
      auto desc = guard.reachable_descendants(p);
      std::stable_sort(desc.begin(), desc.end(),
                       [](const Descendant& a, const Descendant& b) { return a.depth > b.depth; });
      for (const Descendant& d : desc) targets.push_back(d.pid);
    }
    targets.push_back(p);
  }

  std::unordered_map<uint32_t, uint64_t> starts;
  if (snap)
    for (const Proc& p : snap->procs) starts.emplace(p.pid, p.start);

  KillableIter it = killable_pids(targets, snap ? &snap->procs : nullptr, ownPid);
  while (auto k = next_killable_pid(it)) {
    auto s = starts.find(k->pid);
    CtlError e = backend.send_signal(k->pid, s == starts.end() ? 0 : s->second, sig);
    if (e.ok()) results.push_back(ProcResult{k->pid, k->name, true, false, ""});
    else if (e.code == EPERM) results.push_back(ProcResult{k->pid, k->name, false, true, kNoPermission});
    else if (e.code == ESRCH) results.push_back(ProcResult{k->pid, k->name, false, false, kGone});
    else results.push_back(ProcResult{k->pid, k->name, false, false, e.text.empty() ? os_error_text(e.code) : e.text});
  }

  record_kills(app, results);
  app.state.wake_sampler();
  return results;
}

std::vector<ProcResult> kill_procs(App& app, const KillRequest& req) {
  return kill_procs(app, req, linux_proc_backend());
}

void record_kills(App& app, const std::vector<ProcResult>& results) {
  std::set<uint32_t> ended = ended_pids(results);
  if (ended.empty()) return;
  auto st = app.state.lock();
  record_kills_weekly(st->longTerm.weekly, ended, st->latest.get(), now_ms());
}

}  // namespace vm
