#pragma once
// The ports subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "ports" with ports-idle.json).
#include <cstdint>
#include <map>
#include <string>

#include "core/command/command.h"

namespace vm {

// list_ports, port_detail, lookup_port.
CommandRows ports_commands();

// One idle-port track: seconds first seen, seconds last busy, bytes then.
struct Track {
  uint64_t first = 0, last = 0, bytes = 0;
};

// ports-idle.json: a JSON object of Track values; anything else leaves the
// tracks empty.
void restore_port_tracks(const std::string& path);
std::map<std::string, Track> port_tracks_copy();

// The thread "ports": every 20 s updates the tracks and saves them to
// `path` while they changed.
void track_idle_ports(App& app, const std::string& path);

}  // namespace vm
