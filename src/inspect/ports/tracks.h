#pragma once
// Idle-port tracking: one Track per listening (protocol, port, process
// instance), brought up to date from one reading of the sockets, and the
// save cadence of ports-idle.json.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/records.h"
#include "platform/keyed_map.h"
#include "platform/sockets.h"

namespace vm {

// One idle-port track: seconds first seen, seconds last busy (0 = never),
// the port's byte count then.
struct Track {
  uint64_t first = 0, last = 0, bytes = 0;
};

using TrackMap = KeyedMap<std::string, Track>::Map;

// The latest sample's processes by pid; empty before the first sample.
using ProcMap = std::unordered_map<uint32_t, Proc>;

// "TCP:631:42:7": protocol, port, pid, process start time.
std::string port_track_key(std::string_view proto, uint16_t port, uint32_t pid, uint64_t start);

std::optional<uint64_t> proc_start_of(const ProcMap& procs, uint32_t pid);

// Copies the sample's figures of process `pid` into a port's row or holder
// `r` (name, app, user, uid, start, cpu, mem); answers the process, or null
// when the sample does not have it.
template <class R>
const Proc* fill_from_sample(R& r, const ProcMap& procs, uint32_t pid) {
  auto p = procs.find(pid);
  if (p == procs.end()) return nullptr;
  const Proc& pr = p->second;
  r.name = pr.name;
  r.app = pr.app;
  r.user = pr.user;
  r.uid = pr.uid;
  r.start = pr.start;
  r.cpu = pr.cpu;
  r.mem = pr.mem;
  return &pr;
}

// Brings `map` up to date with one reading of the sockets at `now`
// (seconds): new listeners get a track, activity (a connection, or any
// change of the port's byte count) moves `last`, tracks no longer seen are
// dropped. True when anything changed. Processes outside `procs` are never
// tracked.
bool update_port_tracks(TrackMap& map, const std::vector<SocketRow>& sockets, const ProcMap& procs, uint64_t now);

// ports-idle.json: {"<key>":{"first":..,"last":..,"bytes":..},...}.
std::string write_tracks_json(const TrackMap& map);
// The whole file, or none when any value is not a Track.
std::optional<TrackMap> read_tracks_json(const std::string& text);
// Whether a text is such a file.
bool tracks_read(const std::string& text);
class JsonOut;
void write_json(JsonOut& o, const Track& t);

// When the thread "ports" writes the file: only after a change, at most
// once per 300 s of monotonic time, the first time about 60 s after start.
// A failed write keeps it dirty so the next cycle tries again.
class TrackSaver {
 public:
  explicit TrackSaver(double startMono) : lastSave_(startMono - 240) {}
  void changed() { dirty_ = true; }
  bool due(double nowMono) const { return dirty_ && nowMono - lastSave_ > 300; }
  void saved(double nowMono) {
    lastSave_ = nowMono;
    dirty_ = false;
  }
  bool dirty() const { return dirty_; }

 private:
  double lastSave_;
  bool dirty_ = false;
};

// One cycle of the thread "ports". `sockets` is none when the socket
// reader failed: then nothing is updated, so one failed reading never wipes
// the history. `write` stores the text and answers whether it worked.
struct TrackCycleIo {
  std::function<ProcMap()> procs;
  std::function<std::optional<std::vector<SocketRow>>()> sockets;
  std::function<bool(const std::string& text)> write;
  std::function<uint64_t()> nowSecs;
  std::function<double()> mono;
};
void track_cycle(KeyedMap<std::string, Track>& tracks, TrackSaver& saver, const TrackCycleIo& io);

}  // namespace vm
