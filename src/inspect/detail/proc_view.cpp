/*
 * Builds the JSON detail of one process. build_proc_view indexes the latest snapshot's records by
 * pid with map_procs and joins them with a fresh read of the process, its socket rows and its
 * service unit, all reached through DetailSources. Ancestors come from following ppid links in
 * that pid map, and descendants from list_descendants over the same records. classify_lsof folds
 * the socket rows into listeners and a count of established connections. Any source function may
 * be empty, and the view then keeps that field's default; write_proc_view turns the finished
 * ProcView into text.
 */
#include "inspect/detail/proc_view.h"

#include <string>

#include "core/records/json_writer.h"
#include "core/state/proc_lookup.h"
#include "core/util/text.h"
#include "platform/lsof.h"
#include "platform/proc_sockets.h"
#include "platform/services.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace vm {

namespace {

// Bounds the ppid walk, so a cycle among the sampled records cannot make ancestor_chain loop
// forever.
constexpr size_t kMaxAncestors = 40;

void write_node(JsonOut& j, const ProcNode& n) {
  j.begin_object();
  j.field("pid", n.pid).field("name", n.name).field("app", n.app).field("exe", n.exe);
  j.field("cpu", n.cpu).field("mem", n.mem).field("depth", n.depth);
  j.end_object();
}

}  // namespace

ProcByPid map_procs(const std::vector<Proc>& procs) {
  ProcByPid m;
  m.reserve(procs.size());
  // The map holds pointers into `procs`, so that vector must outlive every use of the map.
  for (const Proc& p : procs) m[p.pid] = &p;
  return m;
}

ProcNode proc_node(const Proc& p, uint64_t depth) { return ProcNode{p.pid, p.name, p.app, p.exe, p.cpu, p.mem, depth}; }

std::vector<ProcNode> ancestor_chain(const ProcByPid& byPid, uint32_t first) {
  std::vector<ProcNode> out;
  uint32_t cur = first;
  while (out.size() < kMaxAncestors) {
    auto it = byPid.find(cur);
    if (it == byPid.end()) break;
    // Every ancestor gets depth 0, and the vector runs from the nearest parent outward.
    out.push_back(proc_node(*it->second, 0));
    // Pid 0 and pid 1 are roots: after either is pushed its ppid is never followed.
    if (cur < 2) break;
    cur = it->second->ppid;
  }
  return out;
}

SocketSummary classify_lsof(const std::vector<LsofRow>& rows) {
  SocketSummary s;
  for (const LsofRow& r : rows) {
    // Columns 7 (protocol) and 8 (address) are needed, so shorter rows are skipped.
    if (r.size() < 9) continue;
    // The state column is optional, and without it the state is empty and never matches LISTEN or
    // ESTABLISHED.
    std::string state = r.size() >= 10 ? lsof_state(r[9]) : "";
    const std::string& proto = r[7];
    const std::string& addr = r[8];
    std::optional<ListenEntry> entry;
    if (state == "LISTEN") entry = ListenEntry{proto, addr, "LISTEN"};
    else if (proto == "UDP" && addr.find("->") == std::string::npos) entry = ListenEntry{proto, addr, state};
    else if (state == "ESTABLISHED") ++s.conns;
    if (!entry) continue;
    // An IPv4 and an IPv6 socket of the same port come as neighbouring rows.
    if (!s.listen.empty() && s.listen.back().proto == entry->proto && s.listen.back().addr == entry->addr) continue;
    s.listen.push_back(std::move(*entry));
  }
  return s;
}

// For example, with pid 123 the line "123<TAB>0<TAB>some.label" yields "some.label"; a fourth
// field, if any, is cut off at its tab.
std::optional<std::string> parse_launchctl_label(std::string_view text, uint32_t pid) {
  const std::string want = std::to_string(pid);
  for (std::string_view line : split_lines(text)) {
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    // The match is textual after trimming, so a first field of "0123" does not match pid 123.
    if (trim(line.substr(0, t1)) != want) continue;
    size_t t3 = line.find('\t', t2 + 1);
    std::string_view label = line.substr(t2 + 1, t3 == std::string_view::npos ? std::string_view::npos : t3 - t2 - 1);
    return std::string(trim(label));
  }
  return std::nullopt;
}

DetailSources system_detail_sources() {
  DetailSources s;
  // Each source reads from the root "/" of this machine.
  s.fresh = [](uint32_t pid) { return read_proc_fresh("/", pid); };
  s.sockets = [](uint32_t pid) { return pid_socket_rows("/", pid); };
  s.service = [](const std::string& cgroup) -> std::optional<ServiceUnit> {
    auto ref = service_of_cgroup(cgroup);
    if (!ref) return std::nullopt;
    // home_dir is passed so that user units can be found in the user's own unit folders.
    return ServiceUnit{ref->unit, unit_file_path(*ref, "/", home_dir())};
  };
  s.alive = [](uint32_t pid) { return pid_alive(pid); };
  return s;
}

ProcView build_proc_view(const DetailInput& in, uint32_t pid, const DetailSources& src) {
  ProcView v;
  v.pid = pid;
  // A static empty vector keeps `procs` a valid reference when there is no snapshot; byPid is then
  // empty and `p` is null.
  static const std::vector<Proc> kNone;
  const std::vector<Proc>& procs = in.snap ? in.snap->procs : kNone;
  ProcByPid byPid = map_procs(procs);
  auto self = byPid.find(pid);
  const Proc* p = self == byPid.end() ? nullptr : self->second;

  // `fresh` stays empty when no fresh source is set or the read fails, and then cmd and cwd stay
  // empty.
  std::optional<ProcFresh> fresh = src.fresh ? src.fresh(pid) : std::nullopt;
  if (fresh) {
    v.cmd = fresh->args;
    v.cwd = fresh->cwd;
  }

  // Without a sampled record the walk starts at pid 0, which yields at most one entry for pid 0.
  v.parents = ancestor_chain(byPid, p ? p->ppid : 0);
  for (const Descendant& d : list_descendants(procs, pid)) {
    auto it = byPid.find(d.pid);
    // Descendants that the pid map lacks are dropped, and each kept one carries the depth from
    // list_descendants.
    if (it != byPid.end()) v.children.push_back(proc_node(*it->second, d.depth));
  }

  if (src.sockets) {
    SocketSummary s = classify_lsof(src.sockets(pid));
    v.listen = std::move(s.listen);
    v.conns = s.conns;
  }

  // The service manager's unit, decided by the cgroup: user services are
  // children of the user's manager, not of pid 1.
  if (p && fresh && src.service && !fresh->cgroup.empty()) v.service = src.service(fresh->cgroup);

  // Without an alive source the process is reported as not alive.
  v.alive = src.alive ? src.alive(pid) : false;
  if (p) {
    v.name = p->name;
    v.user = p->user;
    v.start = p->start;
    v.app = p->app;
    v.tags = p->tags;
    v.exe = p->exe;
  }
  // The exe from the fresh read is used only when the sample has none or has no record of the pid.
  if (v.exe.empty() && fresh) v.exe = fresh->exe;
  v.history = in.history;
  v.longHistory = in.trend;
  return v;
}

std::string write_proc_view(const ProcView& v) {
  JsonOut j;
  // This is only a capacity guess of bytes per entry; the output does not depend on it.
  j.reserve_more(512 + 96 * (v.parents.size() + v.children.size()) + 24 * v.history.size() + 40 * v.longHistory.size());
  j.begin_object();
  j.field("pid", v.pid).field("alive", v.alive).field("name", v.name).field("exe", v.exe);
  j.key("cmd").begin_array();
  for (const auto& a : v.cmd) j.value(a);
  j.end_array();
  j.field("cwd", v.cwd).field("user", v.user).field("start", v.start).field("app", v.app);
  j.key("tags").begin_array();
  for (const auto& t : v.tags) j.value(t);
  j.end_array();
  j.key("parents").begin_array();
  for (const auto& n : v.parents) write_node(j, n);
  j.end_array();
  j.key("children").begin_array();
  for (const auto& n : v.children) write_node(j, n);
  j.end_array();
  j.key("listen").begin_array();
  for (const auto& l : v.listen) {
    j.begin_object();
    j.field("proto", l.proto).field("addr", l.addr).field("state", l.state);
    j.end_object();
  }
  j.end_array();
  j.field("conns", v.conns);
  j.key("launchd");
  if (v.service) {
    j.begin_object();
    j.field("label", v.service->label).key("plist");
    // A unit without a unit file is written with a null "plist".
    if (v.service->unitFile) j.value(*v.service->unitFile);
    else j.null();
    j.end_object();
  } else {
    j.null();
  }
  j.key("history").begin_array();
  // Short history is written as [cpu, mem] pairs, and long history as [ts, cpu, mem] triples.
  for (const auto& [cpu, mem] : v.history) j.begin_array().value(cpu).value(mem).end_array();
  j.end_array();
  j.key("longHistory").begin_array();
  for (const auto& e : v.longHistory) j.begin_array().value(e.ts).value(e.cpu).value(e.mem).end_array();
  j.end_array();
  j.end_object();
  return j.take();
}

}  // namespace vm
