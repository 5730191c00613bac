/*
 * Builds lsof-style rows for the TCP and UDP sockets one process holds. pid_socket_rows maps each
 * descriptor whose link reads socket:[inode] to that inode. It then fills an inode-keyed map from
 * the process's own tcp, tcp6, udp and udp6 tables through read_table and joins the two.
 * proc_net_endpoint and hex32 turn the tables' hex address:port fields into text.
 */
#include "platform/proc_sockets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

std::optional<uint32_t> hex32(std::string_view s) {
  // More than 8 digits would overflow 32 bits, so such text, empty text and any non-hex character
  // give nullopt.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

const char* tcp_state(uint32_t st) {
  static constexpr const char* kStates[] = {"",           "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                            "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                            "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
  // Index 0 and codes past the table give an empty state.
  return st < sizeof kStates / sizeof kStates[0] ? kStates[st] : "";
}

struct NetRow {
  std::string name;   // lsof's NAME
  std::string state;  // "" for UDP
  bool tcp = true;
  bool v6 = false;
};

void read_table(const std::string& path, bool tcp, bool v6, std::unordered_map<uint64_t, NetRow>& out) {
  auto text = read_whole_file(path);
  if (!text) return;
  bool first = true;
  for_lines(*text, [&](std::string_view line) {
    // The first line is the column header.
    if (first) {
      first = false;
      return;
    }
    auto f = split_words(line);
    if (f.size() < 10) return;
    auto inode = leading_decimal(f[9]);
    auto st = hex32(f[3]);
    // Field 9 is the inode, 3 the state, 1 and 2 the local and remote address; rows with inode 0
    // or a bad state are dropped.
    if (!inode || *inode == 0 || !st) return;
    NetRow r;
    r.tcp = tcp;
    r.v6 = v6;
    r.name = proc_net_endpoint(f[1]);
    std::string_view rem = f[2];
    // A remote port of :0000 marks an unconnected socket, which shows only its local end.
    bool connected = rem.size() > 5 && rem.substr(rem.size() - 5) != ":0000";
    if (connected) r.name += "->" + proc_net_endpoint(rem);
    if (tcp) r.state = tcp_state(*st);
    // A later table overwrites an earlier row with the same inode.
    out[*inode] = std::move(r);
  });
}

}  // namespace

std::string proc_net_endpoint(std::string_view hex) {
  size_t colon = hex.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view addr = hex.substr(0, colon);
  auto port = hex32(hex.substr(colon + 1));
  std::string host;
  if (addr.size() == 8) {
    auto v = hex32(addr);
    if (!v) return "";
    in_addr a{};
    a.s_addr = *v;  // the kernel prints the address word in host order
    char buf[INET_ADDRSTRLEN];
    host = a.s_addr == 0 ? "*" : ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  } else if (addr.size() == 32) {
    in6_addr a{};
    for (int w = 0; w < 4; ++w) {
      auto v = hex32(addr.substr(static_cast<size_t>(w) * 8, 8));
      if (!v) return "";
      // Each 8-digit group is copied as a host-order 32-bit word, the same way as the IPv4 word.
      std::memcpy(&a.s6_addr[w * 4], &*v, 4);
    }
    static const in6_addr kAny{};
    char buf[INET6_ADDRSTRLEN];
    host = std::memcmp(&a, &kAny, sizeof a) == 0 ? "*"
                                                 : "[" + std::string(::inet_ntop(AF_INET6, &a, buf, sizeof buf)) + "]";
  } else {
    return "";
  }
  // A port that does not parse prints as *, while 0000 prints as 0.
  return host + ":" + (port ? std::to_string(*port) : "*");
}

std::vector<LsofRow> pid_socket_rows(const std::string& root, uint32_t pid) {
  const std::string dir = under_root(root, "/proc") + "/" + std::to_string(pid);
  // Descriptor number to socket inode.
  std::map<uint64_t, uint64_t> sockets;
  for (const std::string& fd : list_dir(dir + "/fd")) {
    auto n = leading_decimal(fd);
    if (!n) continue;
    auto target = read_link(dir + "/fd/" + fd);
    if (!target || !starts_with(*target, "socket:[")) continue;
    // The 8 skips "socket:[" itself; descriptors linking to anything else are left out.
    if (auto inode = leading_decimal(std::string_view(*target).substr(8))) sockets[*n] = *inode;
  }
  // Without socket descriptors the tables are not read at all.
  if (sockets.empty()) return {};
  std::unordered_map<uint64_t, NetRow> byInode;
  // Reading under the pid's own folder gives the tables of that process's network namespace.
  read_table(dir + "/net/tcp", true, false, byInode);
  read_table(dir + "/net/tcp6", true, true, byInode);
  read_table(dir + "/net/udp", false, false, byInode);
  read_table(dir + "/net/udp6", false, true, byInode);
  std::string comm = std::string(trim(read_whole_file(dir + "/comm").value_or("")));
  if (comm.empty()) comm = "?";
  // Spaces become underscores so the command column stays one word.
  for (char& c : comm)
    if (c == ' ') c = '_';
  std::vector<LsofRow> rows;
  // Rows come out in descriptor order; sockets absent from all four tables, such as Unix sockets,
  // give no row.
  for (const auto& [fd, inode] : sockets) {
    auto it = byInode.find(inode);
    if (it == byInode.end()) continue;
    const NetRow& r = it->second;
    LsofRow row = {
        comm,  std::to_string(pid),   "-",   std::to_string(fd) + "u", r.v6 ? "IPv6" : "IPv4", std::to_string(inode),
        "0t0", r.tcp ? "TCP" : "UDP", r.name};
    // Only TCP rows carry a state, appended in parentheses as an extra column.
    if (!r.state.empty()) row.push_back("(" + r.state + ")");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vm
