#pragma once
// The ports subsystem's state, one per App (app.states->get<PortsState>()):
// the idle tracks, what the port table keeps between replies, and the
// listening sockets' owners found so far.
#include <string>

#include "inspect/ports/port_reply.h"
#include "inspect/ports/port_table.h"
#include "inspect/ports/service_pids.h"
#include "inspect/ports/tracks.h"
#include "platform/keyed_map.h"
#include "platform/sockets.h"

namespace vm {

struct PortsState {
  KeyedMap<std::string, Track> tracks;  // the thread "ports" keeps them; ports-idle.json
  ServicePidCache services;             // read at most every 30 s, for every table
  ProcArgsCache args;                   // command lines of the listed pids
  PortReplyMemory replies;              // the last table each page was sent
  ListeningSockets sockets;             // shared by the table and the tracks
  PortSockets detail;                   // the port the detail view reads

  PortsState();
};

}  // namespace vm
