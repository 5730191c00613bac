#pragma once
// Ending processes on request: kill_procs and the weekly bookkeeping of what
// was ended.
#include <cstdint>
#include <vector>

#include "core/records/records.h"
#include "core/state/app_state.h"
#include "core/state/end_guard.h"
#include "platform/proc_control.h"

namespace vm {

inline constexpr const char* kNoPermission = "没有权限（系统或别的用户的进程）";
inline constexpr const char* kGone = "进程已经不在了";

struct KillRequest {
  std::vector<uint32_t> pids;  // each 0 ... 2147483647 (checked by the decoder)
  bool force = false;
  bool tree = false;
};

// Refusals first, then one result per signalled process in signalling order.
// Signals go through the backend with the sampled start time, so a pid that
// now names another process is not touched. The program, its threads and
// its own descendants are never signalled, not even as part of a tree.
std::vector<ProcResult> kill_procs(App& app, const KillRequest& req, ProcBackend& backend);
std::vector<ProcResult> kill_procs(App& app, const KillRequest& req);

// Adds the ended processes (ok results, each process once, however many
// signals it took) and the memory they held in the latest sample to today's
// weekly statistics.
void record_kills(App& app, const std::vector<ProcResult>& results);

}  // namespace vm
