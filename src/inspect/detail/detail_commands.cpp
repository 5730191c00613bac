/*
 * Registers the "proc_detail" command, which runs on a worker. It copies what one process's detail
 * view needs out of the shared state and builds the view from that copy. Whatever state.lock()
 * holds lasts only as long as take_detail_input, so build_proc_view runs after it.
 */
#include "inspect/detail/detail_commands.h"

#include "core/state/proc_lookup.h"
#include "inspect/detail/proc_view.h"

namespace vm {
namespace {

Reply proc_detail(App& app, uint32_t pid) {
  auto in = take_detail_input(app.state, pid);
  if (!in) return err(in.error());
  return write_proc_view(build_proc_view(*in, pid, system_detail_sources()));
}

const Command kRows[] = {
    {"proc_detail", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return proc_detail(app, a.pid("pid")); }},
};

}  // namespace

CommandRows detail_commands() { return kRows; }

Result<DetailInput> take_detail_input(AppState& state, uint32_t pid) {
  DetailInput in;
  auto s = state.lock();
  if (auto h = s->procHistory.find(pid); h != s->procHistory.end())
    in.history.assign(h->second.begin(), h->second.end());
  // History is copied before this check, but without a latest sample the call fails and that copy
  // is discarded.
  if (!s->latest) return err(kNoSample);
  in.snap = s->latest;
  // A pid missing from the snapshot leaves start at 0 for the trend lookup.
  uint64_t start = 0;
  for (const Proc& p : in.snap->procs)
    if (p.pid == pid) {
      start = p.start;
      break;
    }
  // A reused pid never shows the trend of the process it used to name.
  if (const ProcTrend* t = find_proc_trend(s->longTerm, pid, start))
    in.trend.assign(t->entries.begin(), t->entries.end());
  return in;
}

}  // namespace vm
