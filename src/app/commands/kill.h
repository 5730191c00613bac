#pragma once
// Ending processes on request: kill_procs and the weekly bookkeeping of what
// was ended.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/records/records.h"
#include "core/state/app_state.h"

namespace vm {

inline constexpr const char* kCannotEnd = "这个进程不能结束";
inline constexpr const char* kNoPermission = "没有权限（系统或别的用户的进程）";
inline constexpr const char* kGone = "进程已经不在了";

// Sends sig to pid; 0 on success, else the errno value.
using SignalFn = std::function<int(uint32_t pid, int sig)>;
int send_signal(uint32_t pid, int sig);  // kill(2)

struct KillRequest {
  std::vector<uint32_t> pids;  // each 0 ... 2147483647 (checked by the decoder)
  bool force = false;
  bool tree = false;
};

// Refusals first, then one result per signalled process in signalling order.
std::vector<ProcResult> kill_procs(App& app, const KillRequest& req, uint32_t ownPid, const SignalFn& sig);
std::vector<ProcResult> kill_procs(App& app, const KillRequest& req);

// Adds the ended processes (ok results, each pid once) and the memory they
// held in the latest sample to today's weekly statistics.
void record_kills(App& app, const std::vector<ProcResult>& results);

}  // namespace vm
