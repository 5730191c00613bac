#pragma once
// The process phase of a tick: the reader's table → one Proc per process,
// plus the per-process state kept between ticks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/records.h"
#include "core/state/app_state.h"
#include "platform/desktop_entries.h"
#include "platform/procfs.h"

namespace vm {

// Per pid: tags, names and app attribution, valid for one (pid, start time).
struct ProcMemoEntry {
  uint64_t start = 0;
  uint32_t detailsGen = 0;  // the reader's generation the tags and app come from
  std::vector<std::string> tags;
  // The shown name and executable, worked out again only when the short
  // name or the static details change.
  bool namesSet = false;
  uint32_t namesGen = 0;
  std::string comm;
  std::string name, exe;
  uint64_t energy = 0;  // last energy reading, nJ; 0 = none (no counter here)
  bool appKnown = false;
  std::optional<std::string> bundle;
};
using ProcMemo = std::unordered_map<uint32_t, ProcMemoEntry>;

struct CollectInput {
  const std::vector<ProcEntry>* table = nullptr;
  double divisor = 1.0;                                    // seconds, at least 0.2
  const std::map<uint32_t, float>* gpu = nullptr;          // this tick's GPU share per pid
  const std::map<uint32_t, std::string>* users = nullptr;  // null: no user list
  const DesktopIndex* desktop = nullptr;                   // null: no desktop entries
  uint32_t ownPid = 0;
};

// The name a record shows, the same whoever reads it: the kernel's command
// name, widened to the command line's first word (its file name) when the
// kernel cut the name short and the word goes on from it. The executable's
// link is never asked: only root and the owner may read it. A process run
// from a descriptor (a memfd) is named by that word outright.
std::string display_name(std::string_view name, std::string_view arg0 = {});
// The user text: the list's name, else the uid in decimal; "?" for the unknown uid.
std::string user_text(uint32_t uid, const std::map<uint32_t, std::string>* users);
// bytes / divisor, truncated; 0 when not finite.
uint64_t per_second(uint64_t bytes, double divisor);

std::vector<Proc> collect_procs(const CollectInput& in, ProcMemo& memo);

// The program's own record, or zeros when it is not in the list.
SelfUsage self_usage(const std::vector<Proc>& procs, uint32_t ownPid, uint32_t ownUid, float sampleMs);

// State lock held: drops (pid, start) pairs of `slowed` that no record has,
// then sets `bg` of the records still in it.
void mark_slowed(StateData& s, std::vector<Proc>& procs);
// State lock held: appends each record's (cpu, mem) to its pid's history and
// drops the pids not in the list.
void push_proc_histories(StateData& s, const std::vector<Proc>& procs);

}  // namespace vm
