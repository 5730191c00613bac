#include "inspect/net/net_traffic.h"

#include <thread>

#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "core/util/files.h"
#include "inspect/net/net_commands.h"
#include "platform/files.h"
#include "platform/system.h"

namespace vm {

NetShared& net_shared() {
  static NetShared* n = new NetShared();  // lives as long as the threads using it
  return *n;
}

NetList read_net_traffic(App& app, NetShared& net, const TrafficSource& source) {
  TrafficReading r = source();
  std::shared_ptr<const Snapshot> snap;
  {
    auto st = app.state.lock();
    snap = st->latest;
  }
  std::unordered_map<uint32_t, const Proc*> procs;
  if (snap) {
    procs.reserve(snap->procs.size());
    for (const Proc& p : snap->procs) procs.emplace(p.pid, &p);
  }
  uint64_t now = now_ms();
  std::lock_guard l(net.mu);
  return apply_net_reading(net.state, r, procs, day_key(now), now);
}

NetList read_net_traffic(App& app) { return read_net_traffic(app, net_shared(), read_pid_traffic); }

bool net_today_pass(App& app, NetShared& net, const TrafficSource& source) {
  read_net_traffic(app, net, source);
  std::lock_guard l(net.mu);
  if (!net.state.path) return true;
  return write_file_atomic(*net.state.path, net_today_json(net.state), true);
}

void track_net_today(App& app) {
  for (;;) {
    net_today_pass(app, net_shared(), read_pid_traffic);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
}

void restore_net_today(const std::string& path, const std::string& todayKey) {
  NetShared& net = net_shared();
  std::lock_guard l(net.mu);
  if (auto text = read_data_file(path, kNetTodayFileMax)) {
    // Another day's totals are simply not adopted; only a file that is no
    // such record at all is kept aside.
    if (!net_today_reads(*text)) reject_data_file(path, *text, "不是今日流量记录");
    else adopt_net_today(net.state, *text, todayKey);
  }
  net.state.path = path;
}

std::optional<NetToday> net_today_copy() {
  NetShared& net = net_shared();
  std::lock_guard l(net.mu);
  if (net.state.day.empty()) return std::nullopt;
  NetToday t{net.state.day, net.state.since, {}};
  for (const auto& [name, b] : net.state.apps) t.apps[name] = {b.rx, b.tx};
  return t;
}

std::string net_today_path() {
  NetShared& net = net_shared();
  std::lock_guard l(net.mu);
  return net.state.path.value_or("");
}

}  // namespace vm
