#pragma once
// The disk subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "disk-today" with
// disk-today.json).
#include <cstdint>
#include <string>

#include "core/command/command.h"
#include "core/records/result.h"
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
