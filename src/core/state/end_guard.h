#pragma once
// The processes a request to end leaves alone, whoever asks (the plain end
// and the one with administrator rights alike): pid 0 and 1, the program
// itself with its threads and descendants, its ancestors up to its session
// leader, and the processes the desktop cannot lose (the protected names).
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/records/records.h"
#include "core/state/proc_lookup.h"
#include "core/state/self_lineage.h"

namespace vm {

// Why an end is refused: pid 0 and 1 and the program's own answer the plain
// text; the desktop's processes and the program's launcher say why.
inline constexpr const char* kCannotEnd = "这个进程不能结束";
inline constexpr const char* kDesktopCannotEnd = "系统界面进程，停了电脑会卡住，不能结束";
inline constexpr const char* kLauncherCannotEnd = "Velmora是从它启动的，结束它Velmora也会退出，不能结束";

class EndGuard {
 public:
  // `procs`: the latest sample's processes; null when there is none.
  EndGuard(const std::vector<Proc>* procs, SelfLineage& backend);

  bool refused(uint32_t pid) const { return refusal(pid) != nullptr; }
  // The refusal's text; null when the process may be ended.
  const char* refusal(uint32_t pid) const;
  // The descendants of `pid` an end with its tree reaches (list_descendants
  // order): a refused one is left out with everything below it.
  std::vector<Descendant> reachable_descendants(uint32_t pid) const;
  // The sampled record of `pid`; null when the sample has none.
  const Proc* find(uint32_t pid) const;

 private:
  const std::vector<Proc>* procs_;
  SelfLineage& backend_;
  std::unordered_map<uint32_t, const Proc*> byPid_;
  std::unordered_set<uint32_t> own_;  // the program and its descendants by the sample
};

}  // namespace vm
