/*
 * Answers the core's inspection, disk, junk and startup calls with fixed JSON texts or error
 * results, and restores saved port, network and disk counters from JSON files at start. The calls
 * that need a sample first check the shared App state and return kNoSample when there is none.
 * Restored records live in file-local state: a keyed map for port tracks, and mutex-guarded
 * globals for today's network and disk counters. Each is read back through a copy function, which
 * gives empty or default values until the matching restore has read a file.
 */
#include "commands/inspect_services.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/linux_files.h"
#include "platform/keyed_map.h"
#include "platform/system.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace vm {

Result<std::string> proc_detail(App& app, uint32_t) {
  if (!app.state.lock()->latest) return err(kNoSample);
  return err(kNotAvailable);
}

Result<std::string> app_breakdown(App& app, const std::string&) {
  if (!app.state.lock()->latest) return err(kNoSample);
  return err(kNotAvailable);
}

// Keeps request order and duplicates, and drops pids 0 and 1 and this program's own pid. Example:
// {0, 1, 42, ownPid, 42} gives {42, 42}.
std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid) {
  std::vector<uint32_t> out;
  for (uint32_t p : pids)
    if (p > 1 && p != ownPid) out.push_back(p);
  return out;
}

Result<std::string> kill_admin(App&, const std::vector<uint32_t>& pids, bool) {
  // The own pid comes from getpid at call time. A list with nothing killable answers kNothingToEnd
  // ahead of kNotAvailable.
  if (admin_killable(pids, static_cast<uint32_t>(::getpid())).empty()) return err(kNothingToEnd);
  return err(kNotAvailable);
}

Result<std::string> list_ports(App&) { return std::string("[]"); }

Result<std::string> port_detail(App&, const std::string&, uint16_t) {
  return std::string(R"({"addrs":[],"exposed":false,"holders":[],"conns":[]})");
}

Result<std::string> lookup_port(App&, uint16_t) { return std::string("[]"); }
Result<std::string> net_conns(App&, uint32_t) { return std::string("[]"); }

Result<std::string> net_list(App&) {
  // since stays 0 until restore_net_today has adopted a record for today, and then carries that
  // record's value.
  uint64_t since = 0;
  if (auto t = net_today_copy()) since = t->since;
  JsonOut o;
  o.begin_object().key("rows").begin_array().end_array();
  o.key("apps").begin_object().end_object();
  o.field("since", since).end_object();
  return o.take();
}

Result<std::string> disk_info(App&) {
  JsonOut o;
  o.begin_object().key("volumes").begin_array().end_array();
  // bootSwap and bootTime come from platform calls; every other counter is reported as 0.
  o.field("bootRead", uint64_t{0}).field("bootWrite", uint64_t{0}).field("bootSwap", swapout_bytes());
  o.field("todayWrite", uint64_t{0}).field("todaySwap", uint64_t{0}).field("bootTime", boot_time());
  o.end_object();
  return o.take();
}

Result<std::string> disk_cached(App&, const std::string& path) {
  std::string resolved = path;
  // Only a leading tilde is expanded: "~/x" becomes HOME followed by "/x", and "~user/x" becomes
  // HOME followed by "user/x". With HOME unset the tilde is simply dropped, giving "/x".
  if (!path.empty() && path[0] == '~') {
    const char* home = std::getenv("HOME");
    resolved = std::string(home ? home : "") + path.substr(1);
  }
  JsonOut o;
  o.begin_object().field("path", resolved).key("node").null();
  o.key("big").begin_array().end_array().key("scanning").null().end_object();
  return o.take();
}

Result<std::string> disk_scan(App&, const std::string&) { return err(kNotAvailable); }
Result<std::string> disk_trash(App&, const std::string&) { return err(kNotAvailable); }

std::string junk_snapshot_json() { return R"({"items":[],"at":0,"scanning":false})"; }
Result<std::string> junk_scan(App&) { return junk_snapshot_json(); }
Result<std::string> junk_clean(App&, const std::vector<std::string>&, const std::string&) {
  return err(kNotAvailable);
}
Result<std::string> startup_list(App&) { return std::string("[]"); }
Result<std::string> startup_toggle(App&, const std::string&, bool, bool) { return err(kNotAvailable); }

// ---- restores ----

void read_record(const Json& v, Track& t, const ReadCtx& c) {
  // A Track is an object, or an array in the order first, last, bytes; all three fields are
  // required.
  RecordIn r(v, "Track", c);
  r.req("first", t.first);
  r.req("last", t.last);
  r.req("bytes", t.bytes);
  r.done();
}

void read_record(const Json& v, NetToday& t, const ReadCtx& c) {
  RecordIn r(v, "Today", c);
  r.req("day", t.day);
  r.req("since", t.since);
  r.req("apps", t.apps);
  r.done();
  // After the generic read, each app's value must hold exactly two numbers. For example,
  // {"a":[1,2,3]} fails with invalid length 3.
  for (const auto& [app, pair] : t.apps)
    if (pair.size() != 2) throw JsonError("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
}

void read_record(const Json& v, DiskToday& t, const ReadCtx& c) {
  RecordIn r(v, "DiskToday", c);
  // Every field is optional, so a key the file lacks keeps the zero or empty value of the freshly
  // built record.
  r.opt("day", t.day);
  r.opt("boot", t.boot);
  r.opt("baseW", t.baseW);
  r.opt("baseSwap", t.baseSwap);
  r.opt("lastW", t.lastW);
  r.opt("lastSwap", t.lastSwap);
  r.opt("carryW", t.carryW);
  r.opt("carrySwap", t.carrySwap);
  r.done();
}

namespace {

// Port key -> its track.
struct PortTracksTag {};
KeyedMap<std::string, Track>& port_tracks() { return keyed_map<PortTracksTag, std::string, Track>(); }

// netMu guards both netToday and netPath.
std::mutex netMu;
std::optional<NetToday> netToday;
std::string netPath;

// diskMu guards diskToday, which starts zeroed with an empty day.
std::mutex diskMu;
DiskToday diskToday;

}  // namespace

// A missing file or any read error leaves the current tracks untouched.
void restore_port_tracks(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return;
  auto r = read_json_text<std::map<std::string, Track>>(*text);
  if (!r) return;
  using Map = KeyedMap<std::string, Track>::Map;
  // The parsed map is moved into the keyed map's Map type before with() is entered, so only the
  // swap runs inside it; the previous contents end up in fresh.
  Map fresh(std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  port_tracks().with([&](Map& map) { map.swap(fresh); });
}

std::map<std::string, Track> port_tracks_copy() {
  // Copied inside with() into a std::map, so the result is ordered by port key.
  return port_tracks().with([](const auto& map) { return std::map<std::string, Track>(map.begin(), map.end()); });
}

void track_idle_ports(App&, const std::string&) {}

void restore_net_today(const std::string& path, const std::string& todayKey) {
  // The whole restore, file read included, runs under netMu.
  std::lock_guard l(netMu);
  if (auto text = read_whole_file(path)) {
    auto r = read_json_text<NetToday>(*text);
    // A file for another day, or one that fails to read, leaves netToday as it was; netPath is set
    // in every case.
    if (r && r->day == todayKey) netToday = std::move(*r);
  }
  netPath = path;
}

std::optional<NetToday> net_today_copy() {
  std::lock_guard l(netMu);
  return netToday;
}

std::string net_today_path() {
  std::lock_guard l(netMu);
  return netPath;
}

void track_net_today(App&) {}

void restore_disk_today(const std::string& path) {
  // The file is read and parsed before diskMu is taken, so the lock covers only the assignment; a
  // failed read keeps the old counters.
  auto text = read_whole_file(path);
  if (!text) return;
  auto r = read_json_text<DiskToday>(*text);
  if (!r) return;
  std::lock_guard l(diskMu);
  diskToday = std::move(*r);
}

DiskToday disk_today_copy() {
  std::lock_guard l(diskMu);
  return diskToday;
}

void track_disk_today(const std::string&) {}

}  // namespace vm
