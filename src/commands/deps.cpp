// Forwarders to the modules that own these calls.
#include "commands/deps.h"

#include "alerts/alerts.h"
#include "ball/ball.h"
#include "control/proc_control.h"
#include "icons/app_icon.h"
#include "longterm/history_store.h"
#include "longterm/replay.h"
#include "platform/linux_power.h"
#include "sampler/sampler.h"
#include "weekly/report.h"
#include "weekly/weekly.h"

namespace vm::dep {

// Turns each Descendant into a (pid, depth) pair and keeps the order vm::list_descendants returns.
// The depth is cast to uint32_t.
std::vector<std::pair<uint32_t, uint32_t>> list_descendants(const std::vector<Proc>& procs, uint32_t pid) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Descendant& d : vm::list_descendants(procs, pid)) out.emplace_back(d.pid, static_cast<uint32_t>(d.depth));
  return out;
}

std::string day_key(uint64_t ms) { return vm::day_key(ms); }
// The returned Day is a reference into the caller's FileData, so it lives only as long as that
// data.
Day& get_day_entry(FileData& data, const std::string& key) { return vm::get_day_entry(data, key); }
void save_weekly(FileData& data) { vm::save_weekly(data); }

HistoryStore load_history(const std::optional<std::string>& path) { return vm::load_history(path); }

void set_alerts_path(const std::string& path) { vm::set_alerts_path(path); }
void save_alerts(const std::deque<AlertEvent>& alerts) { vm::save_alerts(alerts); }

// This form takes no SamplerPhases; setup_app starts the sampler through the three-argument
// run_sampler instead.
void run_sampler(App& app, WakeReceiver wake) { vm::run_sampler(app, std::move(wake)); }

// The App is not used, and the battery is read afresh on each call.
Result<std::string> power_info(App&) { return power_info_json(read_battery()); }
// The history forwarders hand over only the AppState, whose functions take the lock themselves. A
// plain string converts to a successful Result, so these never answer an error.
Result<std::string> weekly_report(App& app, uint32_t back) { return vm::weekly_report(app.state, back); }
Result<std::string> replay_range(App& app, uint64_t from, uint64_t to) {
  return vm::replay_range(app.state, from, to);
}
Result<std::string> replay_marks(App& app) { return vm::replay_marks(app.state); }
// to_json turns the per-process results into the reply text; neither this nor proc_throttle
// returns an error itself.
Result<std::string> proc_pause(App& app, const std::vector<uint32_t>& pids, bool tree, bool pause) {
  return to_json(vm::proc_pause(app, pids, tree, pause));
}
Result<std::string> proc_throttle(App& app, const std::vector<uint32_t>& pids, bool tree, bool on) {
  return to_json(vm::proc_throttle(app, pids, tree, on));
}
// The icon reply is resolved against the data directory.
Result<std::string> app_icon(App& app, const std::string& path) { return app_icon_reply(app.dataDir, path); }

// Writes straight into the ball world's flags, and no state lock is taken.
void set_ball_hold_until(uint64_t ms) { ball_world().flags.holdUntil.store(ms); }

}  // namespace vm::dep
