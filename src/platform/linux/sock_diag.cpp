/*
 * Lists TCP and UDP sockets, optionally only those with a given port at either end. It prefers a
 * NETLINK_SOCK_DIAG dump and falls back to the /proc/net text tables. sock_diag_dump sends one
 * inet_diag_req_v2 dump request, which carries filter bytecode from port_filter_bytecode when a
 * port is given, and turns each reply into a RawSocket through parse_inet_diag, which also reads
 * TCP byte counters from tcp_info. parse_proc_net fills the same fields from the hex text, without
 * cookie, interface or byte counts. read_raw_sockets picks a source per table and joins the
 * results.
 */
#include "platform/linux/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/util/text.h"
#include "platform/files.h"
#include "platform/sockets.h"

namespace vm {

namespace {

// Uses memcpy so the attribute data need not be aligned. The value is read in host byte order.
uint64_t read_u64_at(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Closes on scope exit, so every early return in sock_diag_dump releases the netlink socket.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<RawSocket> parse_inet_diag(const void* payload, size_t len, uint8_t proto) {
  if (len < sizeof(inet_diag_msg)) return std::nullopt;
  inet_diag_msg m;
  // The header is copied out because the payload's alignment is not assumed. Ports arrive in
  // network order, while addresses are copied raw: 4 bytes, or 16 for IPv6.
  std::memcpy(&m, payload, sizeof m);
  RawSocket s;
  s.family = m.idiag_family;
  s.proto = proto;
  s.state = m.idiag_state;
  s.lport = ntohs(m.id.idiag_sport);
  s.rport = ntohs(m.id.idiag_dport);
  size_t addrLen = m.idiag_family == AF_INET6 ? 16 : 4;
  std::memcpy(s.laddr.data(), m.id.idiag_src, addrLen);
  std::memcpy(s.raddr.data(), m.id.idiag_dst, addrLen);
  s.ifindex = m.id.idiag_if;
  s.uid = m.idiag_uid;
  s.inode = m.idiag_inode;
  s.cookie = (static_cast<uint64_t>(m.id.idiag_cookie[1]) << 32) | m.id.idiag_cookie[0];

  const auto* base = static_cast<const uint8_t*>(payload);
  size_t off = NLMSG_ALIGN(sizeof(inet_diag_msg));
  // Stops at an attribute shorter than its own header or running past len, keeping what was parsed
  // so far.
  while (off + sizeof(rtattr) <= len) {
    rtattr a;
    std::memcpy(&a, base + off, sizeof a);
    if (a.rta_len < sizeof(rtattr) || off + a.rta_len > len) break;
    if (a.rta_type == INET_DIAG_INFO && proto == IPPROTO_TCP) {
      const uint8_t* info = base + off + RTA_LENGTH(0);
      size_t infoLen = a.rta_len - RTA_LENGTH(0);
      // Older kernels send a shorter tcp_info; take only what is there.
      if (infoLen >= offsetof(tcp_info, tcpi_bytes_acked) + 8)
        s.tx = read_u64_at(info + offsetof(tcp_info, tcpi_bytes_acked));
      if (infoLen >= offsetof(tcp_info, tcpi_bytes_received) + 8)
        s.rx = read_u64_at(info + offsetof(tcp_info, tcpi_bytes_received));
    }
    off += RTA_ALIGN(a.rta_len);
  }
  return s;
}

// With kOp = 4, S at 0 jumps to 8 (the JMP) on a match and to 12 (D) otherwise. The JMP reaches
// 20, the end. D at 12 reaches 20 on a match and 24 otherwise.
std::vector<uint8_t> port_filter_bytecode(uint16_t port) {
  // Each comparison is an op followed by an op that carries the port in
  // its `no`; `yes`/`no` are byte offsets to jump. Running off the end
  // exactly accepts, 4 bytes past it rejects. "S or D": when S fails jump
  // to D; when it holds, a JMP skips D to the end.
  constexpr uint16_t kOp = sizeof(inet_diag_bc_op);
  const inet_diag_bc_op prog[] = {
      {INET_DIAG_BC_S_EQ, 2 * kOp, 3 * kOp},  // S: yes -> JMP, no -> D
      {0, 0, port},
      {INET_DIAG_BC_JMP, kOp, 3 * kOp},       // to the end: accept
      {INET_DIAG_BC_D_EQ, 2 * kOp, 3 * kOp},  // D: yes -> end, no -> reject
      {0, 0, port},
  };
  std::vector<uint8_t> out(sizeof prog);
  std::memcpy(out.data(), prog, sizeof prog);
  return out;
}

std::optional<std::vector<RawSocket>> sock_diag_dump(uint8_t family, uint8_t proto, std::optional<uint16_t> port) {
  Fd sock{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (sock.fd < 0) return std::nullopt;
  // A kernel that never answers must not hold the caller.
  timeval tv{2, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct Head {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } head{};
  head.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  head.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  head.nlh.nlmsg_seq = 1;
  head.req.sdiag_family = family;
  head.req.sdiag_protocol = proto;
  // Every state is asked for. The extension bit requests tcp_info, which holds the byte counters.
  head.req.idiag_states = ~0u;
  if (proto == IPPROTO_TCP) head.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  std::vector<uint8_t> msg(sizeof head);
  if (port) {
    std::vector<uint8_t> code = port_filter_bytecode(*port);
    rtattr a{};
    a.rta_type = INET_DIAG_REQ_BYTECODE;
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(code.size()));
    // Layout: the aligned header and request, then one rtattr holding the bytecode. nlmsg_len
    // covers all of it.
    msg.resize(NLMSG_ALIGN(sizeof head) + RTA_SPACE(code.size()));
    std::memcpy(msg.data() + NLMSG_ALIGN(sizeof head), &a, sizeof a);
    std::memcpy(msg.data() + NLMSG_ALIGN(sizeof head) + RTA_LENGTH(0), code.data(), code.size());
  }
  head.nlh.nlmsg_len = static_cast<uint32_t>(msg.size());
  std::memcpy(msg.data(), &head, sizeof head);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;

  std::vector<RawSocket> out;
  // One 64 KiB buffer per thread, reused by every call on that thread. Each parsed socket is
  // copied into out before the next recv.
  alignas(nlmsghdr) static thread_local uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A timeout from SO_RCVTIMEO lands here too, failing the whole dump rather than returning a
      // partial one.
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    int left = static_cast<int>(n);
    for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // A netlink error discards the whole dump, so read_raw_sockets falls back to the text table.
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      auto s = parse_inet_diag(NLMSG_DATA(h), h->nlmsg_len - NLMSG_LENGTH(0), proto);
      // Applies the same either-end port test that the /proc fallback uses.
      if (s && (!port || s->lport == *port || s->rport == *port)) out.push_back(*s);
    }
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<uint64_t> parse_hex(std::string_view s) {
  // At most 16 digits, so the value fits in 64 bits. Empty text or any non-hex character fails.
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// "0100007F:0277": the address as in-memory 32-bit words, the port in host order.
bool parse_endpoint(std::string_view s, size_t words, std::array<uint8_t, 16>& addr, uint16_t& port) {
  size_t colon = s.find(':');
  // The colon must follow the address digits directly: at 8 for IPv4, at 32 for IPv6.
  if (colon != words * 8) return false;
  for (size_t w = 0; w < words; ++w) {
    auto v = parse_hex(s.substr(w * 8, 8));
    if (!v) return false;
    uint32_t word = static_cast<uint32_t>(*v);
    // Each word is stored in host order, so on a little-endian host "0100007F" becomes bytes 7F 00
    // 00 01.
    std::memcpy(addr.data() + w * 4, &word, 4);
  }
  // "0277" gives port 0x277 = 631.
  auto p = parse_hex(s.substr(colon + 1));
  if (!p || *p > 0xffff) return false;
  port = static_cast<uint16_t>(*p);
  return true;
}

}  // namespace

std::vector<RawSocket> parse_proc_net(std::string_view text, uint8_t family, uint8_t proto) {
  std::vector<RawSocket> out;
  size_t words = family == AF_INET6 ? 4 : 1;
  auto lines = split_lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto c = split_words(lines[i]);
    if (c.size() < 10) continue;
    RawSocket s;
    s.family = family;
    s.proto = proto;
    if (!parse_endpoint(c[1], words, s.laddr, s.lport) || !parse_endpoint(c[2], words, s.raddr, s.rport)) continue;
    auto st = parse_hex(c[3]);
    auto uid = parse_decimal<uint32_t>(c[7]);
    auto inode = parse_decimal<uint64_t>(c[9]);
    if (!st || *st > 0xff || !uid || !inode) continue;
    s.state = static_cast<uint8_t>(*st);
    s.uid = *uid;
    s.inode = *inode;
    out.push_back(s);
  }
  return out;
}

std::optional<std::vector<RawSocket>> read_raw_sockets(const std::string& root, bool netlink,
                                                       std::optional<uint16_t> port) {
  struct Table {
    uint8_t family, proto;
    const char* file;
    bool required;
  };
  static constexpr Table kTables[] = {
      {AF_INET, IPPROTO_TCP, "/proc/net/tcp", true},
      {AF_INET6, IPPROTO_TCP, "/proc/net/tcp6", false},
      {AF_INET, IPPROTO_UDP, "/proc/net/udp", true},
      {AF_INET6, IPPROTO_UDP, "/proc/net/udp6", false},
  };
  std::vector<RawSocket> all;
  for (const Table& t : kTables) {
    std::optional<std::vector<RawSocket>> got;
    // Netlink is tried per table. A failed dump falls back to the text file, while an empty but
    // successful dump is kept.
    if (netlink) got = sock_diag_dump(t.family, t.proto, port);
    if (!got) {
      if (auto text = read_whole_file(under_root(root, t.file))) {
        got = parse_proc_net(*text, t.family, t.proto);
        if (port) std::erase_if(*got, [&](const RawSocket& s) { return s.lport != *port && s.rport != *port; });
      }
    }
    if (!got) {
      // A missing IPv4 table fails the whole read, while a missing IPv6 table is skipped.
      if (t.required) return std::nullopt;
      continue;
    }
    all.insert(all.end(), got->begin(), got->end());
  }
  return all;
}

}  // namespace vm
