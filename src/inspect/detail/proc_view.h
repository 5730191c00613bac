#pragma once
// The process detail: what the detail drawer shows of one process, built from
// the latest sample, a fresh read of the process, its sockets and its
// service unit. Pure over its inputs; the system is reached through
// DetailSources so that tests can stand in for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records/records.h"
#include "core/state/history_types.h"
#include "platform/lsof.h"
#include "platform/proc_one.h"

namespace vm {

struct ProcNode {
  uint32_t pid = 0;
  std::string name, app, exe;
  float cpu = 0;
  uint64_t mem = 0;
  uint64_t depth = 0;
};

struct ListenEntry {
  std::string proto, addr, state;
};

// The service that started the process: its unit (label) and unit file.
// Sent as "launchd" {label, plist}, the names the page reads.
struct ServiceUnit {
  std::string label;
  std::optional<std::string> unitFile;
};

struct ProcView {
  uint32_t pid = 0;
  bool alive = false;
  std::string name, exe;
  std::vector<std::string> cmd;
  std::string cwd, user;
  uint64_t start = 0;
  std::string app;
  std::vector<std::string> tags;
  std::vector<ProcNode> parents, children;
  std::vector<ListenEntry> listen;
  uint64_t conns = 0;
  std::optional<ServiceUnit> service;
  std::vector<std::pair<float, uint64_t>> history;
  std::vector<TrendEntry> longHistory;
};

std::string write_proc_view(const ProcView& v);

using ProcByPid = std::unordered_map<uint32_t, const Proc*>;
// Later entries win when two share a pid.
ProcByPid map_procs(const std::vector<Proc>& procs);

ProcNode proc_node(const Proc& p, uint64_t depth);

// Nearest parent first, starting at `first` (the process's ppid): stops
// before a pid the map lacks, after pid 0 or 1, and at 40 entries.
std::vector<ProcNode> ancestor_chain(const ProcByPid& byPid, uint32_t first);

struct SocketSummary {
  std::vector<ListenEntry> listen;
  uint64_t conns = 0;
};
// Listeners (neighbouring rows with the same protocol and address collapse)
// and the count of established connections of `lsof -nP -a -p PID -i` rows.
SocketSummary classify_lsof(const std::vector<LsofRow>& rows);

// The label of `pid` in `launchctl list` output: the third tab field of the
// first line of at least two tabs whose trimmed first field is the pid.
std::optional<std::string> parse_launchctl_label(std::string_view text, uint32_t pid);

struct DetailSources {
  std::function<std::optional<ProcFresh>(uint32_t)> fresh;
  // The process's sockets as `lsof -nP -a -p PID -i` rows.
  std::function<std::vector<LsofRow>(uint32_t pid)> sockets;
  // The service unit named by a cgroup path, with its unit file.
  std::function<std::optional<ServiceUnit>(const std::string& cgroup)> service;
  std::function<bool(uint32_t)> alive;
};
// The real sources: /proc (its descriptors and socket tables stand in for
// lsof, which walks every process first), systemd's unit folders, signal 0.
DetailSources system_detail_sources();

// What is taken from the shared state under its lock.
struct DetailInput {
  std::shared_ptr<const Snapshot> snap;
  std::vector<std::pair<float, uint64_t>> history;
  std::vector<TrendEntry> trend;
};

ProcView build_proc_view(const DetailInput& in, uint32_t pid, const DetailSources& src);

}  // namespace vm
