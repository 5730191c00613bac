#include "app/commands/kill.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "engine/control/proc_control.h"
#include "platform/system.h"
#include "core/state/weekly_data.h"

namespace vm {

int send_signal(uint32_t pid, int sig) {
  // A pid above the positive range would address a process group or every
  // process; the decoder refuses it, and this keeps that true for any caller.
  if (pid == 0 || pid > 2147483647u) return EINVAL;
  return ::kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : errno;
}

namespace {

// A signal sent to the id of any thread of this program ends the whole
// program, so every one of its thread ids counts as its own pid.
bool own_thread(uint32_t pid) {
  if (pid == 0 || pid > 2147483647u) return false;
  struct stat st;
  return ::stat(("/proc/self/task/" + std::to_string(pid)).c_str(), &st) == 0;
}

}  // namespace

std::vector<ProcResult> kill_procs(App& app, const KillRequest& req, uint32_t ownPid, const SignalFn& sig) {
  auto refused = [&](uint32_t p) { return p == 0 || p == 1 || p == ownPid || own_thread(p); };

  std::vector<ProcResult> results;
  for (uint32_t p : req.pids)
    if (refused(p)) results.push_back(ProcResult{p, "", false, false, kCannotEnd});

  const int signo = req.force ? SIGKILL : SIGTERM;

  std::shared_ptr<const Snapshot> snap;
  {
    auto st = app.state.lock();
    snap = st->latest;
  }

  // With tree: the descendants first, deepest first (equal depths keep their
  // listed order), then the requested process.
  std::vector<uint32_t> targets;
  for (uint32_t p : req.pids) {
    // A refused process keeps its tree too: the tree of pid 0 or 1 is every
    // process, and the program's own holds its web views.
    if (refused(p)) continue;
    if (req.tree && snap) {
      auto desc = list_descendants(snap->procs, p);
      std::stable_sort(desc.begin(), desc.end(), [](const Descendant& a, const Descendant& b) { return a.depth > b.depth; });
      for (const Descendant& d : desc) targets.push_back(d.pid);
    }
    targets.push_back(p);
  }

  KillableIter it = killable_pids(targets, snap ? &snap->procs : nullptr, ownPid);
  while (auto k = next_killable_pid(it)) {
    int e = sig(k->pid, signo);
    if (e == 0) results.push_back(ProcResult{k->pid, k->name, true, false, ""});
    else if (e == EPERM) results.push_back(ProcResult{k->pid, k->name, false, true, kNoPermission});
    else if (e == ESRCH) results.push_back(ProcResult{k->pid, k->name, false, false, kGone});
    else results.push_back(ProcResult{k->pid, k->name, false, false, os_error_text(e)});
  }

  record_kills(app, results);
  app.state.wake_sampler();
  return results;
}

std::vector<ProcResult> kill_procs(App& app, const KillRequest& req) {
  return kill_procs(app, req, static_cast<uint32_t>(::getpid()), send_signal);
}

void record_kills(App& app, const std::vector<ProcResult>& results) {
  std::set<uint32_t> ended;
  for (const ProcResult& r : results)
    if (r.ok) ended.insert(r.pid);
  if (ended.empty()) return;
  auto st = app.state.lock();
  uint64_t freed = 0;
  if (st->latest)
    for (const Proc& p : st->latest->procs)
      if (ended.count(p.pid)) freed += p.mem;
  FileData& weekly = st->longTerm.weekly;
  Day& day = get_day_entry(weekly, day_key(now_ms()));
  day.killed += static_cast<uint32_t>(ended.size());
  day.freed += freed;
  save_weekly(weekly);
}

}  // namespace vm
