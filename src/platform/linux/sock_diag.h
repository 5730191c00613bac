#pragma once
// The kernel's socket tables: a netlink sock_diag dump of TCP and UDP over
// IPv4 and IPv6 (with TCP byte counters), or /proc/net/{tcp,tcp6,udp,udp6}
// where netlink is refused. Raw entries, before owners and names are added;
// the per-app traffic reader sums them itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct RawSocket {
  uint8_t family = 0;               // AF_INET or AF_INET6
  uint8_t proto = 0;                // IPPROTO_TCP or IPPROTO_UDP
  uint8_t state = 0;                // the kernel's TCP state number (TCP_LISTEN = 10 ...)
  std::array<uint8_t, 16> laddr{};  // network byte order; IPv4 in the first 4 bytes
  std::array<uint8_t, 16> raddr{};
  uint16_t lport = 0;  // host byte order
  uint16_t rport = 0;
  uint32_t ifindex = 0;  // bound interface (0 = any)
  uint32_t uid = 0;
  uint64_t inode = 0;   // 0 for a socket in TIME_WAIT
  uint64_t cookie = 0;  // the kernel's socket id (0 from /proc/net)
  uint64_t rx = 0;      // TCP bytes received (0 for UDP and from /proc/net)
  uint64_t tx = 0;      // TCP bytes sent and acknowledged
};

// One inet_diag_msg with its attributes (the payload of a netlink message
// of type SOCK_DIAG_BY_FAMILY). None when it is too short.
std::optional<RawSocket> parse_inet_diag(const void* payload, size_t len, uint8_t proto);

// One dump over netlink; with `port`, only the sockets with that port at
// either end (the kernel filters). None when netlink refuses it (no socket,
// no permission, the protocol's diag module missing, a filter it does not
// understand).
std::optional<std::vector<RawSocket>> sock_diag_dump(uint8_t family, uint8_t proto,
                                                     std::optional<uint16_t> port = std::nullopt);

// The kernel's filter program for "local port is `port` or remote port is
// `port`".
std::vector<uint8_t> port_filter_bytecode(uint16_t port);

// One /proc/net table (its heading line skipped). Addresses are printed
// there as the in-memory words of the kernel, so they are decoded in this
// machine's byte order.
std::vector<RawSocket> parse_proc_net(std::string_view text, uint8_t family, uint8_t proto);

// TCP v4, TCP v6, UDP v4, UDP v6, each by netlink (when `netlink`) or else
// from <root>/proc/net. None when the IPv4 table of TCP or of UDP could be
// read from neither source; a missing IPv6 table is a machine without IPv6.
// With `port`, only the sockets with that port at either end.
std::optional<std::vector<RawSocket>> read_raw_sockets(const std::string& root = "/", bool netlink = true,
                                                       std::optional<uint16_t> port = std::nullopt);

}  // namespace vm
