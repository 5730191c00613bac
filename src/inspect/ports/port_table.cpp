/*
 * Builds the listening-port table and its JSON. build_port_table folds listening sockets into one
 * row per (protocol, port, pid) and credits TCP connections to the first row of their port. It
 * then applies the idle tracks and service flag, fetches command lines for rows found in the
 * sample, and returns the rows sorted by cmp_port_rows. ProcArgsCache keeps those command lines
 * across calls, keyed by (pid, start).
 */
#include "inspect/ports/port_table.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "core/records/json_writer.h"

namespace vm {

bool cmp_port_rows(const PortRow& a, const PortRow& b) {
  if (a.port != b.port) return a.port < b.port;
  if (a.proto != b.proto) return a.proto < b.proto;
  return a.pid < b.pid;
}

std::vector<PortRow> build_port_table(const std::vector<SocketRow>& sockets, const ProcMap& procs,
                                      const TrackMap& tracks, const std::unordered_set<uint32_t>& servicePids,
                                      const ProcArgsLookup& args, uint64_t now, const UserNameOf& userName) {
  std::vector<PortRow> rows;
  std::vector<bool> sampled;
  size_t listening = 0;
  for (const SocketRow& s : sockets) listening += is_listening(s) ? 1 : 0;
  rows.reserve(listening);
  // The key's string_view points into s.proto, which lives as long as `sockets` does.
  std::map<std::tuple<std::string_view, uint16_t, uint32_t>, size_t> index;
  for (const SocketRow& s : sockets) {
    if (!is_listening(s)) continue;
    auto [it, added] = index.try_emplace({s.proto, s.lport, s.pid}, rows.size());
    if (added) {
      PortRow r;
      r.proto = s.proto;
      r.port = s.lport;
      r.pid = s.pid;
      // Rows outside the sample keep the socket's name and uid. `sampled` runs parallel to `rows`
      // and records which rows came from the sample, for the command-line step.
      const Proc* pr = fill_from_sample(r, procs, s.pid);
      if (pr) {
        r.exe = pr->exe;
      } else {
        r.name = s.name;
        r.uid = s.uid;
        if (s.uid && userName) r.user = userName(*s.uid);
      }
      rows.push_back(std::move(r));
      sampled.push_back(pr != nullptr);
    }
    PortRow& r = rows[it->second];
    if (std::find(r.addrs.begin(), r.addrs.end(), s.local) == r.addrs.end()) r.addrs.push_back(s.local);
    if (!is_loopback_addr(s.local)) r.exposed = true;
    // Listening sockets' byte counts add up across all the addresses of the row.
    r.rx += s.rx;
    r.tx += s.tx;
  }

  // Connections go to the first TCP row of their local port.
  std::map<uint16_t, size_t> firstTcp;
  // Rows are still in socket order here, so the first TCP row of a port is the one created first.
  // Connections on a port with no TCP listener are dropped.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].proto == "TCP") firstTcp.try_emplace(rows[i].port, i);
  for (const SocketRow& s : sockets) {
    if (s.proto != "TCP" || s.state == "LISTEN" || s.rport == 0) continue;
    auto f = firstTcp.find(s.lport);
    if (f == firstTcp.end()) continue;
    PortRow& r = rows[f->second];
    if (s.state == "ESTABLISHED") ++r.conns;
    r.rx += s.rx;
    r.tx += s.tx;
  }

  std::set<std::pair<uint32_t, uint64_t>> keySet;
  for (size_t i = 0; i < rows.size(); ++i) {
    PortRow& r = rows[i];
    if (auto t = tracks.find(port_track_key(r.proto, r.port, r.pid, r.start)); t != tracks.end()) {
      // Idle counts from the later of first and last. With now 1000, first 900 and last 950, idle
      // is 50 and watched is 100; a clock behind the track gives 0.
      uint64_t since = std::max(t->second.first, t->second.last);
      r.idle = now > since ? now - since : 0;
      r.watched = now > t->second.first ? now - t->second.first : 0;
    }
    r.launchd = servicePids.count(r.pid) > 0;
    // Only sampled rows ask for command lines, and the set sends each (pid, start) once, sorted.
    if (sampled[i]) keySet.insert({r.pid, r.start});
  }
  std::vector<std::pair<uint32_t, uint64_t>> keys(keySet.begin(), keySet.end());
  std::map<uint32_t, ProcArgs> found = args ? args(keys) : std::map<uint32_t, ProcArgs>{};
  for (size_t i = 0; i < rows.size(); ++i) {
    PortRow& r = rows[i];
    if (!sampled[i]) continue;
    // Answers are matched by pid alone.
    if (auto a = found.find(r.pid); a != found.end()) {
      r.cwd = a->second.cwd;
      r.cmd = a->second.cmd;
    }
  }
  // The rows are large: sort their positions, then move each row once.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cmp_port_rows(rows[a], rows[b]); });
  std::vector<PortRow> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::string write_port_rows(const std::vector<PortRow>& rows) {
  JsonOut o;
  // 400 bytes per row is a sizing guess for the output buffer.
  o.reserve_more(rows.size() * 400);
  o.begin_array();
  for (const PortRow& r : rows) {
    o.begin_object();
    o.field("proto", r.proto).field("port", static_cast<uint32_t>(r.port));
    o.key("addrs").begin_array();
    for (const auto& a : r.addrs) o.value(a);
    o.end_array();
    o.field("exposed", r.exposed).field("pid", r.pid).field("name", r.name).field("app", r.app).field("user", r.user);
    o.key("uid");
    if (r.uid) o.value(*r.uid);
    else o.null();
    o.field("exe", r.exe).field("start", r.start).field("cpu", r.cpu).field("mem", r.mem).field("cwd", r.cwd);
    o.key("cmd").begin_array();
    for (const auto& a : r.cmd) o.value(a);
    o.end_array();
    o.field("conns", r.conns).field("rx", r.rx).field("tx", r.tx).field("idle", r.idle).field("watched", r.watched);
    o.field("launchd", r.launchd);
    o.end_object();
  }
  o.end_array();
  return o.take();
}

std::map<uint32_t, ProcArgs> ProcArgsCache::lookup(const std::vector<std::pair<uint32_t, uint64_t>>& keys,
                                                   const Reader& read) {
  // The lock is held across `read`, so a second caller waits and then finds what the first call
  // cached.
  std::lock_guard l(mu_);
  std::vector<uint32_t> missing;
  for (const auto& k : keys)
    if (!cache_.count(k)) missing.push_back(k.first);
  if (!missing.empty() && read) {
    if (auto got = read(missing)) {
      // A pid can appear twice in `missing` when two keys share it with different starts; both
      // keys get the same answer.
      for (const auto& k : keys) {
        if (cache_.count(k)) continue;
        auto g = got->find(k.first);
        cache_.emplace(k, g != got->end() ? g->second : ProcArgs{});
      }
    }
  }
  std::vector<std::pair<uint32_t, uint64_t>> wanted(keys.begin(), keys.end());
  std::sort(wanted.begin(), wanted.end());
  // Entries whose (pid, start) is not among this call's keys are evicted, so the cache holds only
  // the latest table's rows.
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) it = cache_.erase(it);
    else ++it;
  }
  std::map<uint32_t, ProcArgs> out;
  // When two keys share a pid, the first key's entry is returned.
  for (const auto& k : keys)
    if (auto c = cache_.find(k); c != cache_.end()) out.emplace(k.first, c->second);
  return out;
}

size_t ProcArgsCache::size() {
  std::lock_guard l(mu_);
  return cache_.size();
}

}  // namespace vm
