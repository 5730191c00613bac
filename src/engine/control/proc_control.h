#pragma once
// The one way the program stops, continues, throttles, unthrottles and (for
// auto rules) terminates processes, with the protection rules, plus the tree
// helpers of the auto rules and the pid filter of kill_procs.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/records/records.h"
#include "core/state/proc_lookup.h"
#include "platform/proc_control.h"

namespace vm {

struct App;

// What apply_proc_action does to each process. Stop, Background (throttled)
// and Terminate are refused for protected processes, the program's own and
// its ancestors; Continue and Normal undo the first two, through the same
// tree.
enum class ProcAction : uint8_t { Stop, Continue, Background, Normal, Terminate };

using SlowedSet = std::set<std::pair<uint32_t, uint64_t>>;  // (pid, start)

// Reason text why `p` must not be stopped, throttled or ended automatically;
// none when it may be.
std::optional<std::string> protection_reason(const Proc& p, uint32_t ownPid, uint32_t ownUid);

using ProcIndex = std::unordered_map<uint32_t, const Proc*>;
ProcIndex index_procs(const std::vector<Proc>& procs);
// The descendants of `pid` held by `byPid` (list_descendants order), then the
// pid's own record when held.
std::vector<const Proc*> collect_tree_procs(const std::vector<Proc>& procs, const ProcIndex& byPid, uint32_t pid);

// Carries out `action` on `pids` (with their descendants when `tree`, never
// for terminate). Results in processing order; failures never throw.
std::vector<ProcResult> apply_proc_action(const std::vector<Proc>& procs, SlowedSet& slowed,
                                          const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                          uint32_t ownPid, ProcBackend& backend);
std::vector<ProcResult> apply_proc_action(const std::vector<Proc>& procs, SlowedSet& slowed,
                                          const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                          uint32_t ownPid);

// Command bodies (main thread): take the state lock, act on the latest
// sample, release it, wake the sampler. No sample yet: empty list, no wake.
std::vector<ProcResult> run_proc_action(App& app, const std::vector<uint32_t>& pids, bool tree, ProcAction action,
                                        ProcBackend& backend);
std::vector<ProcResult> run_proc_action(App& app, const std::vector<uint32_t>& pids, bool tree, ProcAction action);
// proc_pause {pids, tree, pause}
std::vector<ProcResult> proc_pause(App& app, const std::vector<uint32_t>& pids, bool tree, bool pause);
// proc_throttle {pids, tree, on}
std::vector<ProcResult> proc_throttle(App& app, const std::vector<uint32_t>& pids, bool tree, bool on);

// The pid filter kill_procs iterates: each requested pid above 1, not the
// program's own and not yielded before, in request order, with its name in
// `procs` (empty when absent).
struct KillablePid {
  uint32_t pid = 0;
  std::string name;
};
struct KillableIter {
  const std::vector<uint32_t>* pids = nullptr;
  const std::vector<Proc>* procs = nullptr;  // the latest sample's; may be null
  uint32_t ownPid = 0;
  size_t pos = 0;
  std::unordered_set<uint32_t> seen;
};
KillableIter killable_pids(const std::vector<uint32_t>& pids, const std::vector<Proc>* procs, uint32_t ownPid);
std::optional<KillablePid> next_killable_pid(KillableIter& it);

}  // namespace vm
