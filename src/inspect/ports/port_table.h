#pragma once
// The listening-port table: one row per listening (protocol, port, pid),
// built from one socket reading, the latest sample's processes, the idle
// tracks and the service-manager pid set. Pure: the command supplies every
// input, including where command lines and working folders come from.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inspect/ports/tracks.h"
#include "platform/sockets.h"

namespace vm {

struct PortRow {
  std::string proto;
  uint16_t port = 0;
  std::vector<std::string> addrs;
  bool exposed = false;
  uint32_t pid = 0;
  std::string name, app, user;
  std::optional<uint32_t> uid;
  std::string exe;
  uint64_t start = 0;
  float cpu = 0;
  uint64_t mem = 0;
  std::string cwd;
  std::vector<std::string> cmd;
  uint64_t conns = 0, rx = 0, tx = 0, idle = 0, watched = 0;
  bool launchd = false;
};

// Port, then protocol ("TCP" before "UDP"), then pid.
bool cmp_port_rows(const PortRow& a, const PortRow& b);

struct ProcArgs {
  std::string cwd;
  std::vector<std::string> cmd;
};
// (pid, start) keys of the rows -> their working folder and command line.
using ProcArgsLookup = std::function<std::map<uint32_t, ProcArgs>(const std::vector<std::pair<uint32_t, uint64_t>>&)>;

// A user id's login name ("" when unknown).
using UserNameOf = std::function<std::string(uint32_t uid)>;

// A row whose process the sample lacks (another user's, which cannot be
// looked into) still says whose it is: `uid` from the socket's table and
// `user` from `userName`.
std::vector<PortRow> build_port_table(const std::vector<SocketRow>& sockets, const ProcMap& procs,
                                      const TrackMap& tracks, const std::unordered_set<uint32_t>& servicePids,
                                      const ProcArgsLookup& args, uint64_t nowSecs, const UserNameOf& userName = {});

std::string write_port_rows(const std::vector<PortRow>& rows);

// Working folders and command lines read once per (pid, start): a reused
// pid is a new entry, and entries follow the rows of the latest call.
class ProcArgsCache {
 public:
  // Reads the pids it lacks in one call; none from `read` means the reader
  // could not be set up, and nothing is added (asked again next time). A pid
  // that `read` does not answer gets an empty entry and is not asked again.
  using Reader = std::function<std::optional<std::map<uint32_t, ProcArgs>>(const std::vector<uint32_t>& pids)>;
  std::map<uint32_t, ProcArgs> lookup(const std::vector<std::pair<uint32_t, uint64_t>>& keys, const Reader& read);
  size_t size();

 private:
  std::mutex mu_;
  std::map<std::pair<uint32_t, uint64_t>, ProcArgs> cache_;
};

}  // namespace vm
