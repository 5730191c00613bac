#pragma once
// The process, port and network inspection and the disk, junk and startup
// item services as the core calls them. Until those subsystems are built here
// they answer "not available" the way a failing call of theirs answers: an
// empty list, an empty view, or an error text; never made-up figures.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/result.h"
#include "sampler/app_state.h"

namespace vm {

inline constexpr const char* kNoSample = "还没采到数据";
inline constexpr const char* kNothingToEnd = "没有能结束的进程";
inline constexpr const char* kNotAvailable = "这台机器上还不能用这个功能";

// Inspection (replies are JSON texts).
Result<std::string> proc_detail(App& app, uint32_t pid);
Result<std::string> app_breakdown(App& app, const std::string& name);
Result<std::string> kill_admin(App& app, const std::vector<uint32_t>& pids, bool force);
Result<std::string> list_ports(App& app);
Result<std::string> port_detail(App& app, const std::string& proto, uint16_t port);
Result<std::string> lookup_port(App& app, uint16_t port);
Result<std::string> net_conns(App& app, uint32_t pid);
Result<std::string> net_list(App& app);

// The pids kill_admin may hand to the administrator prompt: above 1, not
// this program, in request order.
std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid);

// Disk, junk and startup items.
Result<std::string> disk_info(App& app);
Result<std::string> disk_cached(App& app, const std::string& path);
Result<std::string> disk_scan(App& app, const std::string& path);
Result<std::string> disk_trash(App& app, const std::string& path);
std::string junk_snapshot_json();
Result<std::string> junk_scan(App& app);
Result<std::string> junk_clean(App& app, const std::vector<std::string>& ids, const std::string& mode);
Result<std::string> startup_list(App& app);
Result<std::string> startup_toggle(App& app, const std::string& id, bool enable, bool admin);

// Restores at start and the tracking threads' bodies.
struct Track {
  uint64_t first = 0, last = 0, bytes = 0;  // seconds, seconds, bytes
};
struct NetToday {
  std::string day;
  uint64_t since = 0;
  std::map<std::string, std::vector<uint64_t>> apps;  // app -> [rx, tx]
};
struct DiskToday {
  std::string day;
  uint64_t boot = 0, baseW = 0, baseSwap = 0, lastW = 0, lastSwap = 0, carryW = 0, carrySwap = 0;
};

// ports-idle.json: a JSON object of Track values; anything else leaves the
// tracks empty.
void restore_port_tracks(const std::string& path);
std::map<std::string, Track> port_tracks_copy();
void track_idle_ports(App& app, const std::string& path);

// net-today.json: adopted only when its day is today's key; the path is kept
// either way.
void restore_net_today(const std::string& path, const std::string& todayKey);
std::optional<NetToday> net_today_copy();
std::string net_today_path();
void track_net_today(App& app);

// disk-today.json: replaces the counters when it reads.
void restore_disk_today(const std::string& path);
DiskToday disk_today_copy();
void track_disk_today(const std::string& path);

}  // namespace vm
