#pragma once
// The machine's internet sockets as the port and connection features read
// them: one row per TCP or UDP socket with its owner, in the same shape on
// every system (the wildcard host is "*", an IPv4 address carried in IPv6
// is written as plain IPv4, TCP states by their usual names, UDP has none).
#include <cstdint>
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
};

// Whose sockets get an owner: every socket, or only the listening ones
// (what the port table and the idle tracks need). Finding owners means
// looking through every process's descriptors, so for the listening ones
// the owners found last time are kept while their processes live and no
// new listener appears; the rest then carry pid 0.
enum class SocketOwners { All, Listening };

// Every TCP socket, then every UDP socket. None when the socket tables
// could not be read at all, so that a failed reading is never taken for a
// machine without sockets.
std::optional<std::vector<SocketRow>> list_sockets(SocketOwners owners = SocketOwners::All);

// Only the sockets with `port` at either end, every one with its owner:
// what one port's detail needs, without reading the whole table. None as
// for list_sockets.
std::optional<std::vector<SocketRow>> list_port_sockets(uint16_t port);

// 127.x.x.x, "localhost" or "::1".
bool is_loopback_addr(std::string_view host);
// TCP in state LISTEN; any other protocol bound without a fixed peer.
bool is_listening(const SocketRow& row);

}  // namespace vm
