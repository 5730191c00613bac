#pragma once
// The ports subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "ports" with ports-idle.json).
#include <cstdint>
#include <map>
#include <string>

#include "core/command/command.h"
#include "inspect/ports/tracks.h"

namespace vm {

// list_ports, port_detail, lookup_port, net_conns.
CommandRows ports_commands();

// ports-idle.json holds one small record per port; far below this size.
inline constexpr uint64_t kPortsIdleFileMax = 16u << 20;

// ports-idle.json: a JSON object of Track values; anything else leaves the
// tracks as they are, and a file that is no such object is moved aside.
void restore_port_tracks(const std::string& path);
std::map<std::string, Track> port_tracks_copy();

// The thread "ports": every 20 s updates the tracks and saves them to
// `path` while they changed.
void track_idle_ports(App& app, const std::string& path);

// The latest sample's processes by pid (empty before the first sample).
ProcMap snapshot_proc_map(App& app);

}  // namespace vm
