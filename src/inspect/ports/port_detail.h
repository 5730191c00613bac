#pragma once
// One (protocol, port) in detail: where it listens, who holds it and every
// connection on it, with the local process at the other end when there is
// one. Pure over one socket reading, the holders' rows and the sample.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspect/ports/port_table.h"
#include "inspect/ports/tracks.h"
#include "platform/lsof.h"
#include "platform/sockets.h"

namespace vm {

struct PortHolder {
  uint32_t pid = 0;
  std::string name, app, user;
  std::optional<uint32_t> uid;
  uint32_t ppid = 0;
  float cpu = 0;
  uint64_t mem = 0, start = 0;
};

struct PortConn {
  std::string raddr;
  uint16_t rport = 0;
  std::string state;
  uint64_t rx = 0, tx = 0;
  uint32_t pid = 0;
  std::optional<uint32_t> peerPid;
  std::string peerName;
};

struct PortView {
  std::string proto;
  uint16_t port = 0;
  std::vector<std::string> addrs;
  bool exposed = false;
  std::vector<PortHolder> holders;
  std::vector<PortConn> conns;
};

// lsof's arguments for the holders of the port.
std::vector<std::string> port_lsof_args(const std::string& proto, uint16_t port);

// A holder of the port as (name, pid, ...): lsof's own rows, or rows of those
// two columns built from /proc and the sample.
using HolderRow = LsofRow;

// Who else holds the port, as (name, pid) rows by pid: the
// processes of a listener's owner's family (by the sample: the parents up
// from it and everything below the topmost) that hold the same socket, as a
// server's workers hold their master's listener; and, for UDP, the owners
// of connected sockets on the port. A listener shared so goes to the lowest
// pid holding it (the server before its workers), as a walk of every
// process would give it. `holding` answers which of some pids hold a socket.
using SocketHolding = std::function<std::vector<uint32_t>(const std::vector<uint32_t>& pids, uint64_t inode)>;
std::vector<HolderRow> sharing_holders(const std::string& proto, uint16_t port, std::vector<SocketRow>& sockets,
                                       const ProcMap& procs, const SocketHolding& holding);

// A holder the sample lacks keeps its socket's uid, with `userName` of it.
PortView build_port_view(const std::string& proto, uint16_t port, const std::vector<SocketRow>& sockets,
                         const std::vector<HolderRow>& holderRows, const ProcMap& procs,
                         const UserNameOf& userName = {});

std::string write_port_view(const PortView& v);

}  // namespace vm
