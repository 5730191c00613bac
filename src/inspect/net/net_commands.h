#pragma once
// The network subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "net" with net-today.json).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command/command.h"

namespace vm {

// net_conns, net_list.
CommandRows net_commands();

// Today's per-app traffic as net-today.json stores it.
struct NetToday {
  std::string day;
  uint64_t since = 0;
  std::map<std::string, std::vector<uint64_t>> apps;  // app -> [rx, tx]
};

// net-today.json: adopted only when its day is today's key; the path is kept
// either way.
void restore_net_today(const std::string& path, const std::string& todayKey);
std::optional<NetToday> net_today_copy();
std::string net_today_path();

// The thread "net": every 30 s reads the traffic and writes net-today.json.
void track_net_today(App& app);

}  // namespace vm
