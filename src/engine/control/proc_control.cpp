/*
 * Carries out stop, continue, throttle, unthrottle and terminate on sampled processes through a
 * ProcBackend. apply_proc_action indexes the sample by pid, expands each requested pid to its tree
 * when asked, refuses protected processes for the guarded actions and keeps SlowedSet in step with
 * successful throttles. run_proc_action is the command entry: it runs apply_proc_action under the
 * state lock on the latest snapshot, then wakes the sampler after the lock is released. The
 * KillableIter pair filters and names pids one at a time for kill_procs.
 */
#include "engine/control/proc_control.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/settings/process_names.h"
#include "core/state/app_state.h"

namespace vm {
namespace {

constexpr const char* kLauncherReason = "Velmora是从它启动的";

// Text from the backend wins; permission and no-such-process errors get fixed wording; any other
// code uses strerror_r's text plus the number.
std::string error_text(const CtlError& e) {
  if (!e.text.empty()) return e.text;
  if (e.code == EPERM) return "没有权限";
  if (e.code == ESRCH) return "进程已经不在了";
  char buf[256];
  // This form of strerror_r returns a pointer that may be buf or a static string, so d is used
  // rather than buf.
  const char* d = strerror_r(e.code, buf, sizeof buf);
  return std::string(d) + " (os error " + std::to_string(e.code) + ")";
}

// Each backend call gets the pid together with its start time from the sample.
CtlError carry_out(ProcBackend& b, const Proc& p, ProcAction action) {
  switch (action) {
    case ProcAction::Stop: return b.send_signal(p.pid, p.start, CtlSignal::stop);
    case ProcAction::Continue: return b.send_signal(p.pid, p.start, CtlSignal::cont);
    case ProcAction::Background: return b.set_background(p.pid, p.start, true);
    case ProcAction::Normal: return b.set_background(p.pid, p.start, false);
    case ProcAction::Terminate: return b.send_signal(p.pid, p.start, CtlSignal::term);
  }
  // Reached only for a value outside the five enumerators.
  return CtlError{EINVAL, {}};
}

}  // namespace

// Checks run in this order and the first match gives the reason: pids 0 and 1, the program itself,
// protected names, root's processes, system apps, then any other user's process.
std::optional<std::string> protection_reason(const Proc& p, uint32_t ownPid, uint32_t ownUid) {
  if (p.pid == 0 || p.pid == 1) return "系统核心进程";
  if (p.pid == ownPid) return "Velmora自己";
  if (is_protected_process(p.name, p.exe)) return "系统界面进程，停了电脑会卡住";
  if (p.uid == 0) return "系统进程";
  if (is_system_app(p.app)) return "系统进程";
  if (p.uid != ownUid) return "别的用户的进程";
  return std::nullopt;
}

// The pointers point into `procs`, so the index is only valid while that vector is unchanged; a
// duplicate pid keeps its first record.
ProcIndex index_procs(const std::vector<Proc>& procs) {
  ProcIndex m;
  m.reserve(procs.size());
  for (const Proc& p : procs) m.emplace(p.pid, &p);
  return m;
}

std::vector<const Proc*> collect_tree_procs(const std::vector<Proc>& procs, const ProcIndex& byPid, uint32_t pid) {
  std::vector<const Proc*> out;
  for (const Descendant& d : list_descendants(procs, pid)) {
    auto it = byPid.find(d.pid);
    if (it != byPid.end()) out.push_back(it->second);
  }
  auto self = byPid.find(pid);
  if (self != byPid.end()) out.push_back(self->second);
  return out;
}

std::vector<ProcResult> apply_proc_action(const std::vector<Proc>& procs, SlowedSet& slowed,
                                          const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                          uint32_t ownPid, ProcBackend& backend) {
  // Continue and Normal are not guarded, so an undo is refused only for pids 0 and 1.
  const uint32_t ownUid = backend.own_uid();
  ProcIndex byPid = index_procs(procs);
  const bool guarded =
      action == ProcAction::Stop || action == ProcAction::Background || action == ProcAction::Terminate;
  // Terminate never walks a tree; only the requested pids are ended.
  if (action == ProcAction::Terminate) tree = false;
  std::unordered_set<uint32_t> handled;
  std::vector<ProcResult> out;
  // The program's own processes (its web views among them) by the sample;
  // the backend also knows children started since.
  std::unordered_set<uint32_t> own{ownPid};
  // Pids descending from the program in the sample count as its own, in addition to what
  // backend.is_own reports.
  for (const Descendant& d : list_descendants(procs, ownPid)) own.insert(d.pid);
  auto reason_for = [&](const Proc& p) -> std::optional<std::string> {
    if (auto r = protection_reason(p, ownPid, ownUid)) return r;
    if (own.count(p.pid) || backend.is_own(p.pid)) return std::string("Velmora自己");
    // Stopped, its launcher or the terminal's shell holds the program too.
    if (backend.is_own_ancestor(p.pid)) return std::string(kLauncherReason);
    return std::nullopt;
  };

  for (uint32_t requested : pids) {
    // The requested pid goes first, flagged true; only requested pids report a missing process or
    // a backend failure.
    std::vector<std::pair<uint32_t, bool>> work{{requested, true}};
    if (tree) {
      // A refused process inside the tree is left out silently, and all
      // below it too: the children of a protected process belong to it.
      // Continue and normal walk the same tree, so an undo reaches only
      // what the pause or the throttle could.
      auto refusedInTree = [&](uint32_t pid) {
        // Pids 0 and 1 are always refused, whatever the action.
        if (pid < 2) return true;
        auto it = byPid.find(pid);
        return it != byPid.end() && reason_for(*it->second).has_value();
      };
      for (const Descendant& d : without_refused_subtrees(list_descendants(procs, requested), refusedInTree))
        work.emplace_back(d.pid, false);
    }
    for (auto [pid, isRequested] : work) {
      // `handled` spans all requested pids, so overlapping trees or repeated pids are acted on
      // once, by their first appearance.
      if (!handled.insert(pid).second) continue;
      auto it = byPid.find(pid);
      if (it == byPid.end()) {
        if (isRequested) out.push_back(ProcResult{pid, "", false, false, "进程已经不在了"});
        continue;
      }
      const Proc& p = *it->second;
      // For an unguarded action the protection check runs only for pids below 2.
      if (pid < 2 || guarded) {
        if (auto reason = reason_for(p)) {
          // A refused descendant is dropped without a result.
          if (!isRequested) continue;
          out.push_back(ProcResult{pid, p.name, false, false, *reason + "，不能动"});
          // A refused root takes nothing of its tree along: below the
          // display server or the session manager lies the whole desktop.
          break;
        }
      }
      CtlError e = carry_out(backend, p, action);
      if (e.ok()) {
        // SlowedSet changes only on success, keyed by (pid, start), so a reused pid is not taken
        // for the throttled one.
        if (action == ProcAction::Background) slowed.insert({pid, p.start});
        if (action == ProcAction::Normal) slowed.erase({pid, p.start});
        out.push_back(ProcResult{pid, p.name, true, false, ""});
      } else if (isRequested) {
        out.push_back(ProcResult{pid, p.name, false, false, error_text(e)});
      }
    }
  }
  return out;
}

std::vector<ProcResult> apply_proc_action(const std::vector<Proc>& procs, SlowedSet& slowed,
                                          const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                          uint32_t ownPid) {
  return apply_proc_action(procs, slowed, pids, tree, action, ownPid, linux_proc_backend());
}

std::vector<ProcResult> run_proc_action(App& app, const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                        ProcBackend& backend) {
  std::vector<ProcResult> out;
  {
    // The lock guard covers the whole action; the sampler is woken only after the block closes and
    // the lock is released.
    auto g = app.state.lock();
    if (!g->latest) return out;
    // Holding the shared pointer keeps the sample alive while apply_proc_action holds pointers
    // into its procs.
    std::shared_ptr<const Snapshot> snap = g->latest;
    out = apply_proc_action(snap->procs, g->slowed, pids, tree, action, backend.own_pid(), backend);
  }
  app.state.wake_sampler();
  return out;
}

std::vector<ProcResult> run_proc_action(App& app, const std::vector<uint32_t>& pids, bool tree, ProcAction action) {
  return run_proc_action(app, pids, tree, action, linux_proc_backend());
}

std::vector<ProcResult> proc_pause(App& app, const std::vector<uint32_t>& pids, bool tree, bool pause) {
  return run_proc_action(app, pids, tree, pause ? ProcAction::Stop : ProcAction::Continue);
}

std::vector<ProcResult> proc_throttle(App& app, const std::vector<uint32_t>& pids, bool tree, bool on) {
  return run_proc_action(app, pids, tree, on ? ProcAction::Background : ProcAction::Normal);
}

KillableIter killable_pids(const std::vector<uint32_t>& pids, const std::vector<Proc>* procs, uint32_t ownPid) {
  KillableIter it;
  it.pids = &pids;
  it.procs = procs;
  it.ownPid = ownPid;
  return it;
}

// Each call advances `pos` past the pid it yields or skips, so repeated calls walk the request
// list once.
std::optional<KillablePid> next_killable_pid(KillableIter& it) {
  if (!it.pids) return std::nullopt;
  while (it.pos < it.pids->size()) {
    uint32_t pid = (*it.pids)[it.pos++];
    // Pids 0 and 1 and the program's own are dropped before the duplicate check, so they never
    // enter `seen`.
    if (pid <= 1 || pid == it.ownPid) continue;
    if (!it.seen.insert(pid).second) continue;
    KillablePid k{pid, ""};
    if (it.procs) {
      // A linear scan of the sample; the first matching record names the pid, and an unknown pid
      // keeps an empty name.
      for (const Proc& p : *it.procs) {
        if (p.pid == pid) {
          k.name = p.name;
          break;
        }
      }
    }
    return k;
  }
  return std::nullopt;
}

}  // namespace vm
