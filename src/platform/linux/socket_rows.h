#pragma once
// Raw kernel socket entries turned into the rows every port feature reads.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/sock_diag.h"
#include "platform/linux/socket_owners.h"
#include "platform/sockets.h"

namespace vm {

// A host as the rows write it: "*" for the wildcard, dotted IPv4 (also
// for an IPv4 address carried as ::ffff:a.b.c.d), IPv6 in its short form
// with "%<interface>" for a link-local address bound to an interface.
std::string socket_host(uint8_t family, const std::array<uint8_t, 16>& addr, uint32_t ifindex);

// The usual name of a kernel TCP state number (SYN_RECV is SYN_RECEIVED,
// FIN_WAIT1 is FIN_WAIT_1, CLOSE is CLOSED); "" for an unknown number.
std::string tcp_state_name(uint8_t state);

// Rows of the raw entries, owners from `owners` (inode -> pid) with their
// names from `names` (pid -> name); entries without a local port dropped.
std::vector<SocketRow> socket_rows(const std::vector<RawSocket>& raw,
                                   const std::unordered_map<uint64_t, uint32_t>& owners,
                                   const std::unordered_map<uint32_t, std::string>& names);

// The owners of listening sockets found so far, which listeners were looked
// for, and the owners' names (read when a process becomes an owner).
struct ListenerOwnerCache {
  std::unordered_map<uint64_t, uint32_t> owners;
  std::unordered_set<uint64_t> lookedFor;
  std::unordered_map<uint32_t, std::string> names;
  // When set, only sockets of this uid are looked for: an ordinary user
  // cannot look into another user's processes, so theirs stay unowned
  // without a search.
  std::optional<uint32_t> onlyUid;
  // Every socket gets an owner, not only the listeners, looked for in this
  // order after the known owners.
  bool everySocket = false;
  OwnerWalk order = OwnerWalk::LowestFirst;
};

// Everything from one root folder (the program passes "/"). With `cache`,
// only listening sockets get owners, and only a listener that is new or
// whose cached owner has ended is looked for (find_socket_owners, first
// among the owners already known). With `port`, only the sockets with that
// port at either end.
std::optional<std::vector<SocketRow>> list_sockets_at(const std::string& root, bool netlink,
                                                      ListenerOwnerCache* cache = nullptr,
                                                      std::optional<uint16_t> port = std::nullopt);

// A TCP listener or a UDP socket without a peer.
bool raw_listening(const RawSocket& s);

}  // namespace vm
