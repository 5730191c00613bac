#pragma once
// The disk subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "disk-today" with
// disk-today.json).
#include <cstdint>
#include <string>

#include "core/command/command.h"
#include "storage/disk/disk_today.h"

namespace vm {

// disk_cached, disk_info (main thread); disk_scan, disk_trash (pool).
CommandRows disk_commands();

// disk-today.json is one small record; anything near this size is not one.
inline constexpr uint64_t kDiskTodayFileMax = 64u << 10;

// disk-today.json: replaces the counters when it reads; a file that is no
// such record is moved aside.
void restore_disk_today(const std::string& path);
DiskToday disk_today_copy();

// The thread "disk-today": every 60 s updates the counters and writes `path`.
void track_disk_today(const std::string& path);

// Whether `disk_trash` may move `rawPath` (as the page sent it) to the
// Trash: strictly below the home folder or below a mount folder of external
// volumes, compared component by component; never with a ".." component or
// when the home folder is unknown. Answers the expanded path.
std::optional<std::string> trash_target(const std::string& rawPath, const std::string& home);

}  // namespace vm
