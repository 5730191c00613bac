#pragma once
// The calls the core makes into the monitoring engine and the native
// surfaces, gathered in one place so each command body names one function.
// Each forwards to the owning module.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "longterm/history_store.h"
#include "records/records.h"
#include "records/result.h"
#include "sampler/app_state.h"
#include "sampler/wake.h"
#include "weekly/weekly.h"

namespace vm::dep {

// (pid, depth) of the descendants of pid in `procs`, depth-first pre-order.
std::vector<std::pair<uint32_t, uint32_t>> list_descendants(const std::vector<Proc>& procs, uint32_t pid);

// Weekly statistics.
std::string day_key(uint64_t ms);
Day& get_day_entry(FileData& data, const std::string& key);
void save_weekly(FileData& data);

// The long-term history restored from history-24h.json (and its siblings);
// none: the empty store.
HistoryStore load_history(const std::optional<std::string>& path);

// alerts.json: the path is set once at start; writes before that do nothing.
void set_alerts_path(const std::string& path);
void save_alerts(const std::deque<AlertEvent>& alerts);

// Body of the thread "sampler".
void run_sampler(App& app, WakeReceiver wake);

// Command bodies of the engine and the native surfaces; each answers the
// reply's JSON text or an error text.
Result<std::string> power_info(App& app);
Result<std::string> weekly_report(App& app, uint32_t back);
Result<std::string> replay_range(App& app, uint64_t from, uint64_t to);
Result<std::string> replay_marks(App& app);
Result<std::string> proc_pause(App& app, const std::vector<uint32_t>& pids, bool tree, bool pause);
Result<std::string> proc_throttle(App& app, const std::vector<uint32_t>& pids, bool tree, bool on);
Result<std::string> app_icon(App& app, const std::string& path);

// The ball watcher's hold time (ms since the epoch).
void set_ball_hold_until(uint64_t ms);

}  // namespace vm::dep
