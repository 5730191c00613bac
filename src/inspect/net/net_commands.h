#pragma once
// The network subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "net" with net-today.json).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/command/command.h"
#include "core/state/tracker.h"
#include "inspect/net/net_state.h"

namespace vm {

// net_list (net_conns lives with the ports).
CommandRows net_commands();

// A day's totals hold one entry per app (or unnamed process); this is far
// more than a day can gather.
inline constexpr uint64_t kNetTodayFileMax = 16u << 20;

struct NetShared;
using TrafficSource = std::function<TrafficReading()>;

// The tracker "net": restore reads net-today.json (beside the settings),
// adopted only when its day is today's (the path is kept either way; a file
// that is no such record is moved aside); each pass (every 30 s) takes a
// reading and writes the file. The first form reads this machine.
Tracker net_today_tracker(App& app);
Tracker net_today_tracker(App& app, TrafficSource source);

// The restore step on its own, for a given day.
void restore_net_today(NetShared& net, const std::string& path, const std::string& todayKey);
// Today's counting as it would be saved; none before a day is counted.
std::optional<NetToday> net_today_copy(App& app);
std::string net_today_path(App& app);

}  // namespace vm
