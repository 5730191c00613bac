#pragma once
// The machine's internet sockets as the port and connection features read
// them: one row per TCP or UDP socket with its owner, in the same shape on
// every system (the wildcard host is "*", an IPv4 address carried in IPv6
// is written as plain IPv4, TCP states by their usual names, UDP has none).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct SocketRow {
  std::string local;   // local host: 127.0.0.1, *, ::1, fe80::1%lo
  std::string remote;  // foreign host; "*" without a peer
  std::string state;   // LISTEN, ESTABLISHED ...; "" for UDP
  std::string name;    // owning process's name; "" when unknown
  std::string proto;   // "TCP" or "UDP"
  uint64_t rx = 0;     // bytes received
  uint64_t tx = 0;     // bytes sent
  uint32_t pid = 0;    // owning process; 0 when unknown (another user's)
  uint16_t lport = 0;  // never 0 in a listed row
  uint16_t rport = 0;  // 0 without a peer
  // The socket's owner as the kernel's table records it: known even when
  // the process holding it cannot be looked into (another user's).
  std::optional<uint32_t> uid;
  // The kernel's number of the socket (its inode); 0 for what remains of a
  // closed one (TIME_WAIT).
  uint64_t inode = 0;
};

// Every TCP socket, then every UDP socket, each with its owner. None when
// the socket tables could not be read at all, so that a failed reading is
// never taken for a machine without sockets.
std::optional<std::vector<SocketRow>> list_sockets();

// The same listing with owners for the listening sockets only (what the
// port table and the idle tracks need); the rest carry pid 0. Finding an
// owner means looking through processes' descriptors, so the owners found
// are kept between listings while their processes live: only a new
// listener, or one whose owner ended, is looked for, first among the
// processes that own listeners already. One per App, in its states; one
// listing at a time.
class ListeningSockets {
 public:
  ListeningSockets();
  ~ListeningSockets();
  ListeningSockets(const ListeningSockets&) = delete;
  ListeningSockets& operator=(const ListeningSockets&) = delete;

  std::optional<std::vector<SocketRow>> list();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Only the sockets with `port` at either end, every one with its owner:
// what one port's detail needs, without reading the whole table. None as
// for list_sockets.
std::optional<std::vector<SocketRow>> list_port_sockets(uint16_t port);

// One port's sockets, every one with its owner, for a view that reads the
// same port again and again: the owners found are kept while their
// processes live, so a reading looks only for sockets new since the last,
// first among the owners known, then newest process first (a new
// connection mostly comes from a process just started). Another port
// starts over. One listing at a time.
class PortSockets {
 public:
  PortSockets();
  ~PortSockets();
  PortSockets(const PortSockets&) = delete;
  PortSockets& operator=(const PortSockets&) = delete;

  std::optional<std::vector<SocketRow>> list(uint16_t port);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Those of `pids` that hold the socket `inode` too (a server's workers
// share its listener), in the order given.
std::vector<uint32_t> pids_holding_socket(const std::vector<uint32_t>& pids, uint64_t inode);

// 127.x.x.x, "localhost" or "::1".
bool is_loopback_addr(std::string_view host);
// TCP in state LISTEN; any other protocol bound without a fixed peer.
bool is_listening(const SocketRow& row);

}  // namespace vm
