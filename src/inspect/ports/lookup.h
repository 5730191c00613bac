#pragma once
// Who uses a port (listening or connected), from lsof's rows for it, and
// the sockets of one process. Pure over lsof's rows.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/lsof.h"

namespace vm {

struct PortUser {
  uint32_t pid = 0;
  std::string name, proto, addr, state;
};

// lsof's rows for the port, one per (pid, address), listeners first; a
// pid's name from `names` (the sample) or else lsof's command column.
std::vector<PortUser> port_users(const std::vector<LsofRow>& rows,
                                 const std::unordered_map<uint32_t, std::string>& names);
std::string write_port_users(const std::vector<PortUser>& users);

struct ConnRow {
  std::string proto, local, remote, state;
};

ConnRow next_conn_row(const LsofRow& row);
// The rows of one process, those with a peer first (ordered by the peer's
// text, byte by byte), then the rest in lsof's order.
std::vector<ConnRow> proc_conn_rows(const std::vector<LsofRow>& rows);
std::string write_conn_rows(const std::vector<ConnRow>& rows);

// lsof's arguments for lookup_port and net_conns.
std::vector<std::string> lookup_lsof_args(uint16_t port);
std::vector<std::string> conns_lsof_args(uint32_t pid);

}  // namespace vm
