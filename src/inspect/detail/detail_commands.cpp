#include "inspect/detail/detail_commands.h"

#include <unistd.h>

namespace vm {
namespace {

Reply proc_detail(App& app, uint32_t) {
  if (!app.state.lock()->latest) return err(kNoSample);
  return err(kNotAvailable);
}

Reply kill_admin(App&, const std::vector<uint32_t>& pids, bool) {
  if (admin_killable(pids, static_cast<uint32_t>(::getpid())).empty()) return err(kNothingToEnd);
  return err(kNotAvailable);
}

const Command kRows[] = {
    {"proc_detail", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return proc_detail(app, a.pid("pid")); }},
    {"kill_admin", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       auto pids = a.pids("pids");
       bool force = a.boolean("force");
       return kill_admin(app, pids, force);
     }},
};

}  // namespace

CommandRows detail_commands() { return kRows; }

std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid) {
  std::vector<uint32_t> out;
  for (uint32_t p : pids)
    if (p > 1 && p != ownPid) out.push_back(p);
  return out;
}

}  // namespace vm
