#pragma once
// The network subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "net" with net-today.json).
#include <cstdint>
#include <optional>
#include <string>

#include "core/command/command.h"
#include "inspect/net/net_state.h"

namespace vm {

// net_list (net_conns lives with the ports).
CommandRows net_commands();

// A day's totals hold one entry per app (or unnamed process); this is far
// more than a day can gather.
inline constexpr uint64_t kNetTodayFileMax = 16u << 20;

// net-today.json: adopted only when its day is today's key; the path is kept
// either way. A file that is no such record is moved aside.
void restore_net_today(const std::string& path, const std::string& todayKey);
// Today's counting as it would be saved; none before a day is counted.
std::optional<NetToday> net_today_copy();
std::string net_today_path();

// The thread "net": every 30 s reads the traffic and writes net-today.json.
void track_net_today(App& app);

}  // namespace vm
