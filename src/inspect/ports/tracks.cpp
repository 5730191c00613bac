/*
 * Keeps one Track per listening socket, keyed by protocol, port, pid and process start time, and
 * saves the whole map as a JSON object of such keys to {first, last, bytes}. track_cycle drives
 * each round: it reads processes and sockets, runs update_port_tracks under the KeyedMap lock,
 * marks the TrackSaver dirty when anything changed, and when the saver is due writes the JSON and
 * records the save time. One field list, kTrackFields, serves both reading and writing a Track, so
 * the two formats stay in step.
 */
#include "inspect/ports/tracks.h"

#include <map>
#include <set>
#include <unordered_set>

#include "core/records/record_fields.h"

namespace vm {

namespace {

// Adding a field here changes both the written JSON and what read_record demands, since reading
// refuses a record missing any listed field.
constexpr auto kTrackFields = [](auto& t, auto&& field) {
  field("first", t.first);
  field("last", t.last);
  field("bytes", t.bytes);
};

}  // namespace

void read_record(const Json& v, Track& t, const ReadCtx& c) {
  read_fields(v, t, c, "Track", Missing::Refused, kTrackFields);
}
void write_json(JsonOut& o, const Track& t) { write_fields(o, t, kTrackFields); }

// Example: "TCP", 631, 42, 7 gives "TCP:631:42:7"; the start time keeps a reused pid from
// inheriting the track of an earlier process.
std::string port_track_key(std::string_view proto, uint16_t port, uint32_t pid, uint64_t start) {
  std::string k(proto);
  k += ':';
  k += std::to_string(port);
  k += ':';
  k += std::to_string(pid);
  k += ':';
  k += std::to_string(start);
  return k;
}

std::optional<uint64_t> proc_start_of(const ProcMap& procs, uint32_t pid) {
  auto it = procs.find(pid);
  if (it == procs.end()) return std::nullopt;
  return it->second.start;
}

bool update_port_tracks(TrackMap& map, const std::vector<SocketRow>& sockets, const ProcMap& procs, uint64_t now) {
  struct Group {
    uint64_t bytes = 0;
    bool active = false;
  };
  // Keys view the rows' proto strings, so this map is valid only while `sockets` is. Every row
  // counts here, listening or not, so a port's bytes include its accepted connections.
  std::map<std::pair<std::string_view, uint16_t>, Group> groups;
  for (const SocketRow& s : sockets) {
    Group& g = groups[{s.proto, s.lport}];
    g.bytes += s.rx + s.tx;
    if (s.rport != 0 && s.state != "LISTEN") g.active = true;
  }
  bool changed = false;
  std::unordered_set<std::string> seen;
  // The second pass creates or updates tracks only for listening rows of processes present in
  // `procs`; rows that give the same key update the track once.
  for (const SocketRow& s : sockets) {
    if (!is_listening(s)) continue;
    auto start = proc_start_of(procs, s.pid);
    if (!start) continue;
    std::string key = port_track_key(s.proto, s.lport, s.pid, *start);
    if (!seen.insert(key).second) continue;
    const Group& g = groups[{s.proto, s.lport}];
    auto it = map.find(key);
    if (it != map.end()) {
      Track& t = it->second;
      // `last` moves on a connection or on any change of the byte total; e.g. stored 500, now 500
      // and no connection leaves the track untouched and reports no change.
      if (g.active || g.bytes != t.bytes) {
        t.last = now;
        t.bytes = g.bytes;
        changed = true;
      }
    } else {
      // A new track starts with first = now, and last = now only if already busy, else 0 for
      // never.
      map.emplace(std::move(key), Track{now, g.active ? now : 0, g.bytes});
      changed = true;
    }
  }
  // Tracks whose key did not appear in this reading are dropped; erase returns the next iterator,
  // so the loop stays valid.
  size_t before = map.size();
  for (auto it = map.begin(); it != map.end();) {
    if (!seen.count(it->first)) it = map.erase(it);
    else ++it;
  }
  if (map.size() < before) changed = true;
  return changed;
}

std::string write_tracks_json(const TrackMap& map) {
  JsonOut o;
  o.begin_object();
  for (const auto& [key, t] : map) {
    o.key(key);
    write_json(o, t);
  }
  o.end_object();
  return o.take();
}

std::optional<TrackMap> read_tracks_json(const std::string& text) {
  // Parsed into an ordered std::map, then moved into the hashed TrackMap; any parse failure gives
  // none for the whole file.
  auto r = read_json_text<std::map<std::string, Track>>(text);
  if (!r) return std::nullopt;
  return TrackMap(std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
}

bool tracks_read(const std::string& text) { return read_tracks_json(text).has_value(); }

void track_cycle(KeyedMap<std::string, Track>& tracks, TrackSaver& saver, const TrackCycleIo& io) {
  // An empty process map skips the update, so no track is dropped before the first sample; the
  // save check below still runs.
  ProcMap procs = io.procs();
  if (!procs.empty()) {
    if (auto sockets = io.sockets()) {
      uint64_t now = io.nowSecs();
      bool changed = tracks.with([&](TrackMap& m) { return update_port_tracks(m, *sockets, procs, now); });
      if (changed) saver.changed();
    }
  }
  // The save check runs every cycle, so a change left dirty by a failed write is retried once the
  // interval has passed.
  double mono = io.mono();
  if (!saver.due(mono)) return;
  std::string text = tracks.with([](const TrackMap& m) { return write_tracks_json(m); });
  // saved() runs only after a successful write; otherwise the saver stays dirty.
  if (io.write(text)) saver.saved(mono);
}

}  // namespace vm
