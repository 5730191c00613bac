#pragma once
// The disk subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "disk-today" with
// disk-today.json).
#include <cstdint>
#include <functional>
#include <string>

#include "core/command/command.h"
#include "core/records/result.h"
#include "core/state/tracker.h"
#include "storage/disk/disk_today.h"

namespace vm {

// disk_cached, disk_info (main thread); disk_scan, disk_trash (pool).
CommandRows disk_commands();

// disk-today.json is one small record; anything near this size is not one.
inline constexpr uint64_t kDiskTodayFileMax = 64u << 10;

// What one pass of the tracker (and disk_info) reads: the read, write and
// swap-out counters since boot, the boot and today's day key.
struct DiskReading {
  uint64_t write = 0, swap = 0, boot = 0;
  std::string bootId, day;
  uint64_t read = 0;  // for disk_info; the tracker does not use it
};
DiskReading read_disk_reading();

// The tracker "disk-today": restore reads disk-today.json (beside the
// settings) into the counters, moving aside a file that is no such record;
// each pass (every 60 s) updates them from `read` and writes the file when
// its text changed. The first form reads the machine.
Tracker disk_today_tracker(App& app);
Tracker disk_today_tracker(App& app, std::function<DiskReading()> read);

// Today's counters as they stand.
DiskToday disk_today_copy(App& app);

// Whether `disk_trash` may move `rawPath` (as the page sent it) to the
// Trash: strictly below the home folder or below a mount folder of external
// volumes, compared component by component; never with a ".." component or
// when the home folder is unknown. Answers the expanded path.
std::optional<std::string> trash_target(const std::string& rawPath, const std::string& home);

inline constexpr const char* kTrashOutside = "只能清理家目录和外接盘里的文件";
inline constexpr const char* kTrashFailed = "没移成，可能没权限或者文件已经不在了";

// The path `disk_trash` hands to the Trash: a text holding a NUL is refused
// first; then trash_target; then the folders above the last component are
// resolved (links, not the last component itself, which moves as what it is)
// and the same rule is applied again to where the file really is, so a link
// to a folder outside cannot carry an outside file in. Answers the resolved
// path.
Result<std::string> trash_resolved(const std::string& rawPath, const std::string& home);

}  // namespace vm
