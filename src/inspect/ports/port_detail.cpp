/*
 * Answers the detail view of one protocol and port. sharing_holders runs first on the port's
 * socket rows: for each listening inode it finds the processes in the owner's family that hold it,
 * reassigns the shared listener to the lowest such pid in place, and returns (name, pid) rows.
 * build_port_view merges those rows with the listening sockets into holders and gathers the port's
 * connections with their loopback peers. write_port_view turns the view into JSON.
 */
#include "inspect/ports/port_detail.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/records/json_writer.h"
#include "core/util/text.h"

namespace vm {

std::vector<std::string> port_lsof_args(const std::string& proto, uint16_t port) {
  // -a makes lsof AND the selections, so ("TCP", 80) gives {"-nP", "-a", "-iTCP:80",
  // "-sTCP:LISTEN"}, which selects only the listeners on TCP port 80; UDP gets no state filter.
  std::vector<std::string> a{"-nP", "-a", "-i" + proto + ":" + std::to_string(port)};
  if (proto == "TCP") a.push_back("-sTCP:LISTEN");
  return a;
}

std::vector<HolderRow> sharing_holders(const std::string& proto, uint16_t port, std::vector<SocketRow>& sockets,
                                       const ProcMap& procs, const SocketHolding& holding) {
  // owners holds every pid with a listener on the port, and for UDP every pid with any socket on
  // it, connected or not; more collects everything returned.
  std::set<uint32_t> owners, more;
  for (const SocketRow& s : sockets)
    if (s.proto == proto && s.lport == port && s.pid != 0 && (is_listening(s) || proto == "UDP")) owners.insert(s.pid);
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& [pid, p] : procs)
    if (p.ppid != pid) children[p.ppid].push_back(pid);
  auto parent_of = [&](uint32_t pid) -> uint32_t {
    auto it = procs.find(pid);
    return it == procs.end() ? 0 : it->second.ppid;
  };
  std::map<uint64_t, std::set<uint32_t>> family;  // listener -> every holder found
  for (const SocketRow& s : sockets) {
    if (s.proto != proto || s.lport != port || s.pid == 0 || s.inode == 0 || !is_listening(s)) continue;
    // Several rows can share one inode when several processes hold one listener; only the first
    // row seen for an inode is searched.
    if (family.count(s.inode)) continue;
    std::set<uint32_t>& holders = family[s.inode];
    holders.insert(s.pid);
    // Up while the parent holds it too, then everything below.
    uint32_t top = s.pid;
    for (int depth = 0; depth < 64; ++depth) {
      uint32_t parent = parent_of(top);
      // The climb stops at an unknown parent (0), at pid 1, at a self-parent, at the first parent
      // that does not hold the inode, or after 64 steps.
      if (parent <= 1 || parent == top || holding({parent}, s.inode).empty()) break;
      holders.insert(parent);
      top = parent;
    }
    // Depth-first over the sample's children from the topmost holder: seen keeps each pid once,
    // and pids already known as holders are not asked about again.
    std::vector<uint32_t> below, queue{top};
    std::set<uint32_t> seen{top};
    while (!queue.empty()) {
      uint32_t pid = queue.back();
      queue.pop_back();
      auto c = children.find(pid);
      if (c == children.end()) continue;
      for (uint32_t child : c->second) {
        if (!seen.insert(child).second) continue;
        if (!holders.count(child)) below.push_back(child);
        queue.push_back(child);
      }
    }
    // All candidates go to `holding` in one sorted call, not one call per pid.
    std::sort(below.begin(), below.end());
    for (uint32_t pid : holding(below, s.inode)) holders.insert(pid);
    more.insert(holders.begin(), holders.end());
  }
  for (SocketRow& s : sockets) {
    auto f = s.pid != 0 && s.inode != 0 && is_listening(s) ? family.find(s.inode) : family.end();
    // The set's first pid is the lowest. A listener found under workers 120 and 121 of master 100
    // is therefore rewritten to 100, with the sample's name or an empty name when the sample lacks
    // it.
    if (f == family.end() || *f->second.begin() == s.pid) continue;
    s.pid = *f->second.begin();
    auto p = procs.find(s.pid);
    s.name = p != procs.end() ? p->second.name : std::string();
  }
  for (uint32_t pid : owners) more.insert(pid);
  std::vector<HolderRow> rows;
  // Rows come out in ascending pid order because `more` is a set.
  for (uint32_t pid : more) {
    auto p = procs.find(pid);
    rows.push_back(HolderRow{p != procs.end() ? p->second.name : std::string(), std::to_string(pid)});
  }
  return rows;
}

PortView build_port_view(const std::string& proto, uint16_t port, const std::vector<SocketRow>& sockets,
                         const std::vector<HolderRow>& holderRows, const ProcMap& procs, const UserNameOf& userName) {
  PortView v;
  v.proto = proto;
  v.port = port;
  std::vector<uint32_t> pids;
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, uint32_t> uids;
  for (const SocketRow& s : sockets) {
    if (s.proto != proto || s.lport != port || !is_listening(s)) continue;
    // Pids keep first-seen order, while names and uids come from the last socket of each pid.
    if (std::find(pids.begin(), pids.end(), s.pid) == pids.end()) pids.push_back(s.pid);
    if (std::find(v.addrs.begin(), v.addrs.end(), s.local) == v.addrs.end()) v.addrs.push_back(s.local);
    names[s.pid] = s.name;
    if (s.uid) uids[s.pid] = *s.uid;
  }
  for (const HolderRow& row : holderRows) {
    auto pid = parse_decimal<uint32_t>(row[1]);
    // A holder row whose pid column is not a decimal number, or whose pid is already listed from a
    // socket, is skipped.
    if (!pid || std::find(pids.begin(), pids.end(), *pid) != pids.end()) continue;
    pids.push_back(*pid);
    names[*pid] = lsof_command_name(row[0]);
  }
  for (uint32_t pid : pids) {
    PortHolder h;
    h.pid = pid;
    if (const Proc* pr = fill_from_sample(h, procs, pid)) {
      h.ppid = pr->ppid;
    } else {
      if (auto n = names.find(pid); n != names.end()) h.name = n->second;
      if (auto u = uids.find(pid); u != uids.end()) {
        h.uid = u->second;
        if (userName) h.user = userName(u->second);
      }
    }
    v.holders.push_back(std::move(h));
  }

  // The other end of a loopback connection is the socket whose ports are
  // the same pair the other way round.
  std::map<std::pair<uint16_t, uint16_t>, const SocketRow*> loop;
  for (const SocketRow& s : sockets)
    if (s.proto == proto && s.rport != 0 && is_loopback_addr(s.remote)) loop[{s.lport, s.rport}] = &s;
  for (const SocketRow& s : sockets) {
    if (s.proto != proto || s.lport != port || s.rport == 0 || s.state == "LISTEN") continue;
    PortConn c;
    c.raddr = s.remote;
    c.rport = s.rport;
    c.state = s.state;
    c.rx = s.rx;
    c.tx = s.tx;
    c.pid = s.pid;
    if (is_loopback_addr(s.remote)) {
      // A connection from port 8080 to 51000 looks up (51000, 8080), which is the socket with
      // local port 51000 and remote port 8080. When several sockets share a key, the last one
      // stored wins.
      if (auto peer = loop.find({s.rport, port}); peer != loop.end()) {
        c.peerPid = peer->second->pid;
        auto p = procs.find(peer->second->pid);
        c.peerName = p != procs.end() ? p->second.name : peer->second->name;
      }
    }
    v.conns.push_back(std::move(c));
  }
  // Established connections come first, then by total bytes, largest first; ties keep socket
  // order.
  std::stable_sort(v.conns.begin(), v.conns.end(), [](const PortConn& a, const PortConn& b) {
    bool ea = a.state == "ESTABLISHED", eb = b.state == "ESTABLISHED";
    if (ea != eb) return ea;
    return a.rx + a.tx > b.rx + b.tx;
  });
  v.exposed = std::any_of(v.addrs.begin(), v.addrs.end(), [](const std::string& a) { return !is_loopback_addr(a); });
  return v;
}

std::string write_port_view(const PortView& v) {
  JsonOut o;
  o.begin_object();
  o.field("proto", v.proto).field("port", static_cast<uint32_t>(v.port));
  o.key("addrs").begin_array();
  for (const auto& a : v.addrs) o.value(a);
  o.end_array();
  o.field("exposed", v.exposed);
  o.key("holders").begin_array();
  for (const PortHolder& h : v.holders) {
    o.begin_object().field("pid", h.pid).field("name", h.name).field("app", h.app).field("user", h.user);
    o.key("uid");
    if (h.uid) o.value(*h.uid);
    else o.null();
    o.field("ppid", h.ppid).field("cpu", h.cpu).field("mem", h.mem).field("start", h.start).end_object();
  }
  o.end_array();
  o.key("conns").begin_array();
  for (const PortConn& c : v.conns) {
    o.begin_object().field("raddr", c.raddr).field("rport", static_cast<uint32_t>(c.rport)).field("state", c.state);
    o.field("rx", c.rx).field("tx", c.tx).field("pid", c.pid).key("peerPid");
    if (c.peerPid) o.value(*c.peerPid);
    else o.null();
    o.field("peerName", c.peerName).end_object();
  }
  o.end_array();
  o.end_object();
  return o.take();
}

}  // namespace vm
