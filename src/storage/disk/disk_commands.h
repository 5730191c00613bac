#pragma once
// The disk subsystem as the rest of the program sees it: its rows of the
// command table and its tracker (the thread "disk-today" with
// disk-today.json).
#include <cstdint>
#include <string>

#include "core/command/command.h"

namespace vm {

// disk_cached, disk_info (main thread); disk_scan, disk_trash (pool).
CommandRows disk_commands();

// Today's disk writes as disk-today.json stores them.
struct DiskToday {
  std::string day;
  uint64_t boot = 0, baseW = 0, baseSwap = 0, lastW = 0, lastSwap = 0, carryW = 0, carrySwap = 0;
};

// disk-today.json: replaces the counters when it reads.
void restore_disk_today(const std::string& path);
DiskToday disk_today_copy();

// The thread "disk-today": every 60 s updates the counters and writes `path`.
void track_disk_today(const std::string& path);

}  // namespace vm
