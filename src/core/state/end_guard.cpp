/*
 * Decides whether a pid may be ended, using one sample taken at construction: a pid index and the
 * set of the program's own pids. These are checked before the backend is asked about ownership and
 * ancestry.
 */
#include "core/state/end_guard.h"

#include "core/settings/process_names.h"

namespace vm {

// The stored pointers point into *procs, which must outlive the guard unchanged.
EndGuard::EndGuard(const std::vector<Proc>* procs, SelfLineage& backend) : procs_(procs), backend_(backend) {
  const uint32_t self = backend.own_pid();
  own_.insert(self);
  if (!procs) return;
  byPid_.reserve(procs->size());
  for (const Proc& p : *procs) byPid_.emplace(p.pid, &p);
  for (const Descendant& d : list_descendants(*procs, self)) own_.insert(d.pid);
}

const Proc* EndGuard::find(uint32_t pid) const {
  auto it = byPid_.find(pid);
  return it == byPid_.end() ? nullptr : it->second;
}

const char* EndGuard::refusal(uint32_t pid) const {
  // The sampled checks come first; the backend then catches own pids the sample missed, and the
  // program's ancestors.
  if (pid <= 1 || own_.count(pid)) return kCannotEnd;
  if (const Proc* p = find(pid); p && is_protected_process(p->name, p->exe)) return kDesktopCannotEnd;
  if (backend_.is_own(pid)) return kCannotEnd;
  if (backend_.is_own_ancestor(pid)) return kLauncherCannotEnd;
  return nullptr;
}

std::vector<Descendant> EndGuard::reachable_descendants(uint32_t pid) const {
  if (!procs_) return {};
  return without_refused_subtrees(list_descendants(*procs_, pid), [this](uint32_t p) { return refused(p); });
}

}  // namespace vm
