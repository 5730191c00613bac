#pragma once
// Taking a traffic reading and applying it to the App's NetState, and the
// tracker "net" that keeps net-today.json.
#include <functional>
#include <mutex>

#include "core/state/app_state.h"
#include "core/util/data_file.h"
#include "inspect/net/net_state.h"

namespace vm {

// The network subsystem's state, one per App (app.states->get<NetShared>()),
// shared by the tracker "net" and the commands.
struct NetShared {
  std::mutex mu;
  NetState state;
  LastWrite written;  // net-today.json as last written; the tracker's pass alone uses it
};

using TrafficSource = std::function<TrafficReading()>;

// Takes a reading from `source` (outside every lock) and applies it.
NetList read_net_traffic(App& app, NetShared& net, const TrafficSource& source);
// The same on the App's NetState with this machine's counters.
NetList read_net_traffic(App& app);

// One pass of the tracker "net": a reading, then net-today.json written
// (when its path is set and the day's totals changed since the last write)
// after the NetState lock is released. False when the write failed.
bool net_today_pass(App& app, NetShared& net, const TrafficSource& source);

}  // namespace vm
