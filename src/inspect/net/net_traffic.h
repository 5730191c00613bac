#pragma once
// Taking a traffic reading and applying it to the process-wide NetState,
// and the thread "net" that keeps net-today.json.
#include <functional>
#include <mutex>

#include "core/state/app_state.h"
#include "inspect/net/net_state.h"

namespace vm {

struct NetShared {
  std::mutex mu;
  NetState state;
};

// The one NetState of the program.
NetShared& net_shared();

using TrafficSource = std::function<TrafficReading()>;

// Takes a reading from `source` (outside every lock) and applies it.
NetList read_net_traffic(App& app, NetShared& net, const TrafficSource& source);
// The same on the program's NetState with this machine's counters.
NetList read_net_traffic(App& app);

// One pass of the thread "net": a reading, then net-today.json written
// (when its path is set) under the NetState lock. False when the write failed.
bool net_today_pass(App& app, NetShared& net, const TrafficSource& source);

}  // namespace vm
