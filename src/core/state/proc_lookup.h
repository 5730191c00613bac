#pragma once
// Lookups over the process records of a sample and the long-term store that
// every layer may use: the descendant tree of a pid and the minute trend of
// one process.
#include <cstdint>
#include <vector>

#include "core/records/records.h"
#include "core/state/history_types.h"

namespace vm {

struct Descendant {
  uint32_t pid = 0;
  uint64_t depth = 0;  // direct children have depth 1
};
// Depth-first pre-order of the descendants of `pid`, children in list order,
// nothing deeper than 31.
std::vector<Descendant> list_descendants(const std::vector<Proc>& procs, uint32_t pid);

// `tree` (list_descendants order) without each process `refused` answers
// true for, and without everything below it: a refused process shields its
// own subtree at any depth.
template <class Refused>
std::vector<Descendant> without_refused_subtrees(const std::vector<Descendant>& tree, Refused&& refused) {
  std::vector<Descendant> out;
  uint64_t shieldDepth = 0;  // 0: nothing shielded now
  for (const Descendant& d : tree) {
    if (shieldDepth != 0 && d.depth > shieldDepth) continue;
    shieldDepth = 0;
    if (refused(d.pid)) {
      shieldDepth = d.depth;
      continue;
    }
    out.push_back(d);
  }
  return out;
}

// The trend of pid when it belongs to the process started at `start`.
const ProcTrend* find_proc_trend(const HistoryStore& store, uint32_t pid, uint64_t start);

}  // namespace vm
