#pragma once
// The ports subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "ports" with ports-idle.json).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command/command.h"
#include "core/state/tracker.h"
#include "inspect/ports/tracks.h"

namespace vm {

// list_ports, port_detail, lookup_port, net_conns.
CommandRows ports_commands();

// ports-idle.json holds one small record per port; far below this size.
inline constexpr uint64_t kPortsIdleFileMax = 16u << 20;

// The tracker "ports": restore reads ports-idle.json (beside the settings),
// a JSON object of Track values; anything else leaves the tracks as they
// are, and a file that is no such object is moved aside. Each pass (every
// 20 s) updates the tracks from a listing of the sockets and saves them
// while they changed (see TrackSaver: `mono` is its clock). The first form
// lists this machine's sockets on the steady clock.
Tracker ports_idle_tracker(App& app);
Tracker ports_idle_tracker(App& app, std::function<std::optional<std::vector<SocketRow>>()> sockets,
                           std::function<double()> mono);

// The tracks as they stand.
std::map<std::string, Track> port_tracks_copy(App& app);

// The latest sample's processes by pid (empty before the first sample).
ProcMap snapshot_proc_map(App& app);

}  // namespace vm
