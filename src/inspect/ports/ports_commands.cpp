/*
 * Wires the ports subsystem to the command table and the tracker thread. list_ports reads the
 * sockets and the latest sample, refreshes the idle tracks, builds the table and lets
 * PortReplyMemory choose between a full reply and an unchanged one. port_detail reads only the
 * asked port's sockets and runs sharing_holders before build_port_view, while lookup_port and
 * net_conns run lsof. Processes are read through snapshot_proc_map, which copies the latest sample
 * out from under the state lock.
 */
#include "inspect/ports/ports_commands.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "core/settings/settings.h"
#include "core/util/clock.h"
#include "core/util/data_file.h"
#include "inspect/ports/lookup.h"
#include "inspect/ports/port_detail.h"
#include "inspect/ports/port_reply.h"
#include "inspect/ports/port_table.h"
#include "inspect/ports/ports_state.h"
#include "platform/lsof.h"
#include "platform/proc_args.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/users.h"

namespace vm {

namespace {

// Login names of the owners of sockets whose process cannot be looked
// into; the user list is read once per reply, and only when needed.
UserNameOf user_names() {
  // The map sits behind a shared_ptr, so every copy of the returned function fills and reads the
  // same one. A failed read_users leaves an empty map that is not read again.
  auto users = std::make_shared<std::optional<std::map<uint32_t, std::string>>>();
  return [users](uint32_t uid) -> std::string {
    if (!*users) *users = read_users().value_or(std::map<uint32_t, std::string>{});
    auto u = (*users)->find(uid);
    return u != (*users)->end() ? u->second : std::string();
  };
}

std::optional<std::map<uint32_t, ProcArgs>> read_args(const std::vector<uint32_t>& pids) {
  std::map<uint32_t, ProcArgs> out;
  for (uint32_t pid : pids) {
    // A pid that read_proc_cmd_cwd cannot answer is left out, and the result is never nullopt, so
    // ProcArgsCache stores an empty entry for that pid.
    if (auto r = read_proc_cmd_cwd("/", pid)) out.emplace(pid, ProcArgs{std::move(r->cwd), std::move(r->args)});
  }
  return out;
}

// An optional whole number argument: missing or null is none, anything
// else is read (and refused) as the required kind would be.
std::optional<uint64_t> optional_u64(ArgDecoder& a, const char* key) {
  if (!a.optional(key)) return std::nullopt;
  return a.u64(key);
}

Reply list_ports(App& app, std::optional<uint64_t> tag, std::optional<uint64_t> have) {
  PortsState& ports = app.states->get<PortsState>();
  auto sockets = ports.sockets.list();
  ProcMap procs = snapshot_proc_map(app);
  uint64_t now = now_ms() / 1000;
  // A failed reading updates nothing: it is not a machine without ports.
  TrackMap tracks = ports.tracks.with([&](TrackMap& m) {
    // The lambda returns a copy of the map, and the table is built from that copy.
    if (sockets && !procs.empty()) update_port_tracks(m, *sockets, procs, now);
    return m;
  });
  auto services = ports.services.get();
  auto args = [&ports](const std::vector<std::pair<uint32_t, uint64_t>>& keys) {
    return ports.args.lookup(keys, read_args);
  };
  // A failed socket reading still yields a table, an empty one, through this static empty vector.
  static const std::vector<SocketRow> kNone;
  // user_names() is made fresh here, so the user list is read at most once per reply.
  auto rows = build_port_table(sockets ? *sockets : kNone, procs, tracks, services, args, now, user_names());
  return ports.replies.answer(rows, now, tag, have);
}

Reply port_detail(App& app, const std::string& proto, uint16_t port) {
  // The port's own sockets only: the kernel filters, and only their
  // owners are looked for.
  // The owners found are kept between the view's polls.
  auto sockets = app.states->get<PortsState>().detail.list(port).value_or(std::vector<SocketRow>{});
  ProcMap procs = snapshot_proc_map(app);
  // sharing_holders may rewrite the pids and names of shared listeners in `sockets` before the
  // view is built from them.
  auto more = sharing_holders(proto, port, sockets, procs, pids_holding_socket);
  return write_port_view(build_port_view(proto, port, sockets, more, procs, user_names()));
}

Reply lookup_port(App& app, uint16_t port) {
  std::unordered_map<uint32_t, std::string> names;
  {
    auto st = app.state.lock();
    // Only the pid-to-name map is copied under the lock; lsof runs after the lock is released.
    if (st->latest)
      for (const Proc& p : st->latest->procs) names[p.pid] = p.name;
  }
  return write_port_users(port_users(run_lsof(lookup_lsof_args(port)), names));
}

Reply net_conns(App&, uint32_t pid) {
  try {
    return write_conn_rows(proc_conn_rows(run_lsof(conns_lsof_args(pid))));
  } catch (const std::exception&) {
    return std::string("[]");
  }
}

const Command kRows[] = {
    {"list_ports", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       auto tag = optional_u64(a, "tag");
       auto have = optional_u64(a, "have");
       return list_ports(app, tag, have);
     }},
    {"port_detail", RunsOn::Worker,
     [](App& app, ArgDecoder& a) -> Reply {
       // Any case of the two; another protocol is refused, not guessed.
       std::string proto = a.choice("proto", {"TCP", "UDP"}, true);
       uint16_t port = a.u16("port");
       return port_detail(app, proto, port);
     }},
    {"lookup_port", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return lookup_port(app, a.u16("port")); }},
    {"net_conns", RunsOn::Pool, [](App& app, ArgDecoder& a) -> Reply { return net_conns(app, a.pid("pid")); }},
};

}  // namespace

CommandRows ports_commands() { return kRows; }

ProcMap snapshot_proc_map(App& app) {
  std::shared_ptr<const Snapshot> snap;
  {
    auto st = app.state.lock();
    snap = st->latest;
  }
  ProcMap out;
  if (!snap) return out;
  out.reserve(snap->procs.size());
  // The snapshot pointer is copied under the lock and cloned outside it; a pid listed twice keeps
  // its last process.
  for (const Proc& p : snap->procs) out.insert_or_assign(p.pid, clone_proc(p));
  return out;
}

Tracker ports_idle_tracker(App& app, std::function<std::optional<std::vector<SocketRow>>()> sockets,
                           std::function<double()> mono) {
  const std::string path = data_file(app.settingsPath, "ports-idle.json");
  PortsState* ports = &app.states->get<PortsState>();
  App* a = &app;
  Tracker t;
  t.thread = "ports";
  t.period = std::chrono::seconds(20);
  t.restore = [ports, path] {
    auto text = read_data_file(path, kPortsIdleFileMax);
    if (!text) return;
    auto fresh = read_tracks_json(*text);
    if (!fresh) {
      reject_data_file(path, *text, "不是端口空闲记录");
      return;
    }
    // A parsed file replaces the tracks as a whole.
    ports->tracks.with([&](TrackMap& map) { map.swap(*fresh); });
  };
  auto saver = std::make_shared<TrackSaver>(mono());
  auto io = std::make_shared<TrackCycleIo>();
  io->procs = [a] { return snapshot_proc_map(*a); };
  io->sockets = std::move(sockets);
  // One LastWrite lives across all passes of this tracker.
  io->write = [path, written = std::make_shared<LastWrite>()](const std::string& text) {
    return write_data_file_if_changed(*written, path, text, false, tracks_read);
  };
  io->nowSecs = [] { return now_ms() / 1000; };
  io->mono = std::move(mono);
  t.pass = [ports, saver, io] { track_cycle(ports->tracks, *saver, *io); };
  return t;
}

Tracker ports_idle_tracker(App& app) {
  PortsState* ports = &app.states->get<PortsState>();
  // The tracker and list_ports read through the same ListeningSockets of PortsState.
  return ports_idle_tracker(
      app, [ports] { return ports->sockets.list(); }, mono_secs);
}

std::map<std::string, Track> port_tracks_copy(App& app) {
  // The copy is a std::map, so the tracks come out sorted by key.
  return app.states->get<PortsState>().tracks.with(
      [](const auto& map) { return std::map<std::string, Track>(map.begin(), map.end()); });
}

}  // namespace vm
