#include "platform/linux/socket_rows.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
  bool linkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
  if (linkLocal && ifindex != 0) {
    char name[IF_NAMESIZE];
    out += '%';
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
      if (s.inode != 0) {
        if (auto o = owners.find(s.inode); o != owners.end()) {
          r.pid = o->second;
          if (auto n = names.find(r.pid); n != names.end()) r.name = n->second;
        }
      }
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

bool raw_listening(const RawSocket& s) { return s.proto == IPPROTO_TCP ? s.state == 10 : s.rport == 0; }

std::optional<std::vector<SocketRow>> list_sockets_at(const std::string& root, bool netlink, ListenerOwnerCache* cache,
                                                      std::optional<uint16_t> port) {
  auto raw = read_raw_sockets(root, netlink, port);
  if (!raw) return std::nullopt;
  std::unordered_set<uint64_t> wanted;
  for (const RawSocket& s : *raw)
    if (s.inode && s.lport && (!cache || raw_listening(s))) wanted.insert(s.inode);
  std::unordered_map<uint64_t, uint32_t> owners;
  std::unordered_map<uint32_t, std::string> names;
  if (cache) {
    // Whether the cached owners still run: one listing of the process
    // folder instead of a lookup per socket.
    std::unordered_set<uint32_t> live;
    if (!cache->owners.empty()) {
      for (const std::string& n : list_dir(under_root(root, "/proc"))) {
        if (n.empty() || n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos) continue;
        uint64_t v = leading_decimal(n).value_or(0);
        if (v != 0 && v <= UINT32_MAX) live.insert(static_cast<uint32_t>(v));
      }
    }
    bool stale = false;
    for (uint64_t inode : wanted) {
      if (!cache->lookedFor.count(inode)) {
        stale = true;
        break;
      }
      auto o = cache->owners.find(inode);
      if (o != cache->owners.end() && !live.count(o->second)) {
        stale = true;
        break;
      }
    }
    if (stale) {
      cache->owners = socket_owners(root, &wanted);
      cache->lookedFor = wanted;
      cache->names.clear();
    }
    for (uint64_t inode : wanted)
      if (auto o = cache->owners.find(inode); o != cache->owners.end()) owners.emplace(inode, o->second);
    std::unordered_map<uint32_t, std::string> kept;
    for (const auto& [inode, pid] : owners) {
      if (kept.count(pid)) continue;
      auto n = cache->names.find(pid);
      kept.emplace(pid, n != cache->names.end() ? std::move(n->second) : proc_comm(root, pid));
    }
    cache->names = kept;
    names = std::move(kept);
  } else {
    owners = socket_owners(root, &wanted);
    for (const auto& [inode, pid] : owners)
      if (!names.count(pid)) names.emplace(pid, proc_comm(root, pid));
  }
  return socket_rows(*raw, owners, names);
}

std::optional<std::vector<SocketRow>> list_sockets(SocketOwners which) {
  if (which == SocketOwners::All) return list_sockets_at("/", true);
  static std::mutex mu;
  static ListenerOwnerCache* cache = new ListenerOwnerCache();
  std::lock_guard l(mu);
  return list_sockets_at("/", true, cache);
}

std::optional<std::vector<SocketRow>> list_port_sockets(uint16_t port) {
  return list_sockets_at("/", true, nullptr, port);
}

}  // namespace vm
