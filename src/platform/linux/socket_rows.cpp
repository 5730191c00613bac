/*
 * Turns raw socket entries into display rows: socket_host and tcp_state_name format addresses and
 * states, and socket_rows attaches owner pids and names. list_sockets_at reads the raw entries,
 * collects the inodes that need owners, and finds them either with one full socket_owners walk or,
 * given a ListenerOwnerCache, through listener_owners, which only searches for inodes that are new
 * or whose cached owner no longer runs. ListeningSockets and PortSockets each keep such a cache
 * across calls behind a mutex; PortSockets starts a new cache whenever the port changes and asks
 * for the owner of every socket, newest processes first.
 */
#include "platform/linux/socket_rows.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "core/util/text.h"
#include "platform/files.h"
#include "platform/linux/socket_owners.h"

namespace vm {

namespace {

std::string dotted(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

bool all_zero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

std::string socket_host(uint8_t family, const std::array<uint8_t, 16>& a, uint32_t ifindex) {
  if (family != AF_INET6) return all_zero(a.data(), 4) ? "*" : dotted(a.data());
  if (all_zero(a.data(), 16)) return "*";
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(a.begin(), a.begin() + 12, kMapped)) return all_zero(a.data() + 12, 4) ? "*" : dotted(a.data() + 12);
  char buf[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, a.data(), buf, sizeof buf)) return "*";
  std::string out = buf;
  // fe80::/10: first byte 0xfe and the top two bits of the second byte 10, so fe80 through febf
  // match.
  bool linkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
  if (linkLocal && ifindex != 0) {
    char name[IF_NAMESIZE];
    out += '%';
    // When the interface name cannot be found, the index number is printed after the "%".
    out += ::if_indextoname(ifindex, name) ? std::string(name) : std::to_string(ifindex);
  }
  return out;
}

std::string tcp_state_name(uint8_t state) {
  switch (state) {
    case 1: return "ESTABLISHED";
    case 2: return "SYN_SENT";
    case 3: return "SYN_RECEIVED";
    case 4: return "FIN_WAIT_1";
    case 5: return "FIN_WAIT_2";
    case 6: return "TIME_WAIT";
    case 7: return "CLOSED";
    case 8: return "CLOSE_WAIT";
    case 9: return "LAST_ACK";
    case 10: return "LISTEN";
    case 11: return "CLOSING";
    case 12: return "SYN_RECEIVED";  // a request not yet accepted
    default: return "";
  }
}

std::vector<SocketRow> socket_rows(const std::vector<RawSocket>& raw,
                                   const std::unordered_map<uint64_t, uint32_t>& owners,
                                   const std::unordered_map<uint32_t, std::string>& names) {
  std::vector<SocketRow> rows;
  rows.reserve(raw.size());
  // TCP first, then UDP, each in the order read.
  for (int pass = 0; pass < 2; ++pass) {
    uint8_t want = pass == 0 ? IPPROTO_TCP : IPPROTO_UDP;
    for (const RawSocket& s : raw) {
      // The outer pass loop puts TCP rows before UDP rows while keeping the read order inside each
      // protocol.
      if (s.proto != want || s.lport == 0) continue;
      SocketRow r;
      r.local = socket_host(s.family, s.laddr, s.ifindex);
      r.remote = socket_host(s.family, s.raddr, s.ifindex);
      r.proto = want == IPPROTO_TCP ? "TCP" : "UDP";
      r.state = want == IPPROTO_TCP ? tcp_state_name(s.state) : "";
      r.rx = s.rx;
      r.tx = s.tx;
      r.lport = s.lport;
      r.rport = s.rport;
      r.uid = s.uid;
      r.inode = s.inode;
      // Inode 0 (a TIME_WAIT entry) has no holder to look up, so the row stays without pid and
      // name.
      if (s.inode != 0) {
        if (auto o = owners.find(s.inode); o != owners.end()) {
          r.pid = o->second;
          // An owner whose name is missing from `names` keeps its pid and an empty name.
          if (auto n = names.find(r.pid); n != names.end()) r.name = n->second;
        }
      }
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// State 10 is TCP LISTEN; a UDP socket with remote port 0 has no peer.
bool raw_listening(const RawSocket& s) { return s.proto == IPPROTO_TCP ? s.state == 10 : s.rport == 0; }

namespace {

// The pids of <root>/proc now running.
std::unordered_set<uint32_t> live_pids(const std::string& root) {
  std::unordered_set<uint32_t> live;
  for (const std::string& n : list_dir(under_root(root, "/proc"))) {
    if (auto pid = proc_entry_pid(n)) live.insert(*pid);
  }
  return live;
}

// Brings `cache` up to date for the listeners `wanted` (with their owners'
// uids in `uids`) and answers their owners.
std::unordered_map<uint64_t, uint32_t> listener_owners(const std::string& root, ListenerOwnerCache& cache,
                                                       const std::unordered_set<uint64_t>& wanted,
                                                       const std::unordered_map<uint64_t, uint32_t>& uids) {
  // Whether the cached owners still run: one listing of the process folder
  // instead of a lookup per socket.
  std::unordered_set<uint32_t> live;
  // The process listing is only needed when there are cached owners to check.
  if (!cache.owners.empty()) live = live_pids(root);
  std::unordered_set<uint64_t> fresh;
  for (uint64_t inode : wanted) {
    auto o = cache.owners.find(inode);
    // An inode already looked for but left without an owner is not searched again; one whose
    // cached owner has stopped running loses that owner and is searched again.
    if (!cache.lookedFor.count(inode)) {
      fresh.insert(inode);
    } else if (o != cache.owners.end() && !live.count(o->second)) {
      cache.owners.erase(o);
      fresh.insert(inode);
    }
  }
  // Listeners gone are forgotten.
  for (auto it = cache.lookedFor.begin(); it != cache.lookedFor.end();) {
    if (wanted.count(*it)) {
      ++it;
      continue;
    }
    // Its owner goes too, so a stopped listener's pid is not used as a likely pid later.
    cache.owners.erase(*it);
    it = cache.lookedFor.erase(it);
  }
  if (cache.onlyUid) {
    for (auto it = fresh.begin(); it != fresh.end();) {
      auto u = uids.find(*it);
      // A socket of another uid is marked as looked for without a search; one whose uid is not
      // known stays in the search.
      if (u != uids.end() && u->second != *cache.onlyUid) {
        cache.lookedFor.insert(*it);
        it = fresh.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!fresh.empty()) {
    std::vector<uint32_t> likely;
    // The known owners are tried first; find_socket_owners removes duplicate pids.
    likely.reserve(cache.owners.size());
    for (const auto& [inode, pid] : cache.owners) likely.push_back(pid);
    auto found = find_socket_owners(root, fresh, std::move(likely), cache.order);
    // Every searched inode is marked, found or not, so an inode with no visible owner is not
    // searched on each call.
    for (uint64_t inode : fresh) cache.lookedFor.insert(inode);
    for (const auto& [inode, pid] : found) {
      cache.owners[inode] = pid;
      cache.names.erase(pid);  // a pid that ended and came back is another program
    }
  }
  // Names for the owners now, read for those not named before.
  std::unordered_map<uint32_t, std::string> names;
  // Names are rebuilt for the current owners only: a cached name is moved over, a new owner's comm
  // is read once even when it holds several inodes, and names of pids that are no longer owners
  // are dropped.
  for (const auto& [inode, pid] : cache.owners) {
    if (names.count(pid)) continue;
    auto n = cache.names.find(pid);
    names.emplace(pid, n != cache.names.end() ? std::move(n->second) : proc_comm(root, pid));
  }
  cache.names = std::move(names);
  return cache.owners;
}

}  // namespace

std::optional<std::vector<SocketRow>> list_sockets_at(const std::string& root, bool netlink, ListenerOwnerCache* cache,
                                                      std::optional<uint16_t> port) {
  auto raw = read_raw_sockets(root, netlink, port);
  if (!raw) return std::nullopt;
  std::unordered_set<uint64_t> wanted;
  std::unordered_map<uint64_t, uint32_t> uids;
  for (const RawSocket& s : *raw) {
    // Inode 0 cannot be owned and entries without a local port give no row; without everySocket
    // only listeners are kept.
    if (!s.inode || !s.lport || (cache && !cache->everySocket && !raw_listening(s))) continue;
    wanted.insert(s.inode);
    if (cache) uids.emplace(s.inode, s.uid);
  }
  // cache->names is bound by reference, so socket_rows sees the names that listener_owners has
  // just stored there.
  if (cache) return socket_rows(*raw, listener_owners(root, *cache, wanted, uids), cache->names);
  // Without a cache, one walk over every process, lowest pid first.
  std::unordered_map<uint64_t, uint32_t> owners = socket_owners(root, &wanted);
  std::unordered_map<uint32_t, std::string> names;
  for (const auto& [inode, pid] : owners)
    if (!names.count(pid)) names.emplace(pid, proc_comm(root, pid));
  return socket_rows(*raw, owners, names);
}

std::optional<std::vector<SocketRow>> list_sockets() { return list_sockets_at("/", true); }

struct ListeningSockets::Kept {
  std::mutex mu;  // one listing at a time: they share the cache
  ListenerOwnerCache cache;
};

ListeningSockets::ListeningSockets() : kept_(std::make_unique<Kept>()) {
  // Any non-root effective uid limits the search to its own sockets; root's cache has no limit.
  if (uint32_t me = static_cast<uint32_t>(::geteuid()); me != 0) kept_->cache.onlyUid = me;
}
ListeningSockets::~ListeningSockets() = default;

std::optional<std::vector<SocketRow>> ListeningSockets::list() {
  std::lock_guard l(kept_->mu);
  return list_sockets_at("/", true, &kept_->cache);
}

struct PortSockets::Kept {
  std::mutex mu;
  std::optional<uint16_t> port;
  ListenerOwnerCache cache;
};

PortSockets::PortSockets() : kept_(std::make_unique<Kept>()) {}
PortSockets::~PortSockets() = default;

std::optional<std::vector<SocketRow>> PortSockets::list(uint16_t port) {
  std::lock_guard l(kept_->mu);
  // A new port discards the cache, whose owners and names belong to the previous port's sockets,
  // and sets the search options again on the fresh one.
  if (kept_->port != port) {
    kept_->port = port;
    kept_->cache = ListenerOwnerCache{};
    if (uint32_t me = static_cast<uint32_t>(::geteuid()); me != 0) kept_->cache.onlyUid = me;
    kept_->cache.everySocket = true;
    kept_->cache.order = OwnerWalk::NewestFirst;
  }
  return list_sockets_at("/", true, &kept_->cache, port);
}

std::vector<uint32_t> pids_holding_socket(const std::vector<uint32_t>& pids, uint64_t inode) {
  return pids_holding("/", pids, inode);
}

std::optional<std::vector<SocketRow>> list_port_sockets(uint16_t port) {
  return list_sockets_at("/", true, nullptr, port);
}

}  // namespace vm
