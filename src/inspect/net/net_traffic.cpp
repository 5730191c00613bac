/*
 * Connects the traffic source to the App's shared NetState. read_net_traffic takes a reading with
 * no lock held, copies the latest snapshot pointer under the App state lock, and applies the
 * reading under NetShared::mu. The tracker restores net-today.json once, and each pass then reads
 * and writes the file. The file path is set by the restore step, and a pass made before it writes
 * nothing.
 */
#include "inspect/net/net_traffic.h"

#include <memory>

#include "core/settings/settings.h"
#include "core/state/weekly_data.h"
#include "core/util/data_file.h"
#include "inspect/net/net_commands.h"
#include "platform/system.h"

namespace vm {

namespace {

// The App's one traffic reader: its sums and owners carry over between
// readings.
TrafficSource machine_traffic(App& app) {
  // The source keeps a pointer to the App's reader, so the App must outlive the returned function.
  TrafficReader* reader = &app.states->get<TrafficReader>();
  return [reader] { return reader->read(); };
}

bool net_today_reads_back(const std::string& text) { return net_today_reads(text); }

}  // namespace

NetList read_net_traffic(App& app, NetShared& net, const TrafficSource& source) {
  // The reading is taken before any lock, so a slow source blocks neither the App state nor the
  // NetState.
  TrafficReading r = source();
  std::shared_ptr<const Snapshot> snap;
  {
    auto st = app.state.lock();
    // The shared_ptr copy keeps the snapshot alive while `procs` points into its records.
    snap = st->latest;
  }
  std::unordered_map<uint32_t, const Proc*> procs;
  if (snap) {
    procs.reserve(snap->procs.size());
    for (const Proc& p : snap->procs) procs.emplace(p.pid, &p);
  }
  // One timestamp feeds both the day key and the `since` of a new day.
  uint64_t now = now_ms();
  std::lock_guard l(net.mu);
  return apply_net_reading(net.state, r, procs, day_key(now), now);
}

NetList read_net_traffic(App& app) { return read_net_traffic(app, app.states->get<NetShared>(), machine_traffic(app)); }

bool net_today_pass(App& app, NetShared& net, const TrafficSource& source) {
  read_net_traffic(app, net, source);
  std::string path, text;
  {
    std::lock_guard l(net.mu);
    // Before restore has set a path, the pass counts as successful without writing.
    if (!net.state.path) return true;
    path = *net.state.path;
    text = net_today_json(net.state);
  }
  return write_data_file_if_changed(net.written, path, text, true, net_today_reads_back);
}

Tracker net_today_tracker(App& app, TrafficSource source) {
  // The path is fixed when the tracker is built and is shared by the restore and pass steps.
  const std::string path = data_file(app.settingsPath, "net-today.json");
  NetShared* net = &app.states->get<NetShared>();
  App* a = &app;
  Tracker t;
  t.thread = "net";
  t.period = std::chrono::seconds(30);
  t.restore = [net, path] { restore_net_today(*net, path, day_key(now_ms())); };
  t.pass = [a, net, source = std::move(source)] { net_today_pass(*a, *net, source); };
  return t;
}

Tracker net_today_tracker(App& app) { return net_today_tracker(app, machine_traffic(app)); }

void restore_net_today(NetShared& net, const std::string& path, const std::string& todayKey) {
  std::lock_guard l(net.mu);
  if (auto text = read_data_file(path, kNetTodayFileMax)) {
    // Another day's totals are simply not adopted; only a file that is no
    // such record at all is kept aside.
    if (!net_today_reads(*text)) reject_data_file(path, *text, "不是今日流量记录");
    else adopt_net_today(net.state, *text, todayKey);
  }
  // The path is set even when the file is missing, from another day or rejected, so later passes
  // will write it.
  net.state.path = path;
}

std::optional<NetToday> net_today_copy(App& app) {
  NetShared& net = app.states->get<NetShared>();
  std::lock_guard l(net.mu);
  // The day stays empty until apply_net_reading or adopt_net_today sets it.
  if (net.state.day.empty()) return std::nullopt;
  return net_today_of(net.state);
}

std::string net_today_path(App& app) {
  NetShared& net = app.states->get<NetShared>();
  std::lock_guard l(net.mu);
  // This is an empty string before restore has run.
  return net.state.path.value_or("");
}

}  // namespace vm
