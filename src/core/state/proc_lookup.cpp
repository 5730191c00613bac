/*
 * Lists the descendants of a process from one sample's parent links, and finds a process's stored
 * trend only when its start time shows it is the same process. list_descendants builds a
 * parent-to-children map, then walks it depth first with an explicit stack.
 */
#include "core/state/proc_lookup.h"

#include <unordered_map>

namespace vm {

std::vector<Descendant> list_descendants(const std::vector<Proc>& procs, uint32_t pid) {
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  // A pid that several records name as parent gathers all of them, in list order.
  for (const Proc& p : procs) children[p.ppid].push_back(p.pid);
  std::vector<Descendant> out;
  std::vector<Descendant> stack{{pid, 0}};
  bool first = true;
  while (!stack.empty()) {
    Descendant top = stack.back();
    stack.pop_back();
    // The walk starts at `pid` itself, which is not one of its own descendants.
    if (!first) out.push_back(top);
    first = false;
    // A node at depth 31 is listed but not expanded, which also bounds any loop in the parent
    // links.
    if (top.depth > 30 || children.empty()) continue;
    auto it = children.find(top.pid);
    if (it == children.end()) continue;
    // Pushed last-to-first so the first child is popped next.
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
      // A process that names itself as parent would otherwise be pushed forever.
      if (*c == top.pid) continue;
      stack.push_back({*c, top.depth + 1});
    }
  }
  return out;
}

const ProcTrend* find_proc_trend(const HistoryStore& store, uint32_t pid, uint64_t start) {
  auto it = store.trends.find(pid);
  // A different start time means the pid now names another process, so its trend does not apply.
  if (it == store.trends.end() || it->second.start != start) return nullptr;
  return &it->second;
}

}  // namespace vm
