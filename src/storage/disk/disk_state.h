#pragma once
// The disk subsystem's state, one per App (app.states->get<DiskState>()):
// the measured folders, the folder being measured now and today's writes.
#include <mutex>
#include <optional>
#include <string>

#include "storage/disk/disk_model.h"
#include "storage/disk/disk_today.h"

namespace vm {

struct DiskState {
  // Lock order: cacheMu before scanningMu, never the reverse.
  std::mutex cacheMu;
  DiskCacheData cache;
  std::mutex scanningMu;
  std::optional<std::string> scanning;
  // Today's writes, kept by the "disk-today" tracker and read by disk_info.
  std::mutex todayMu;
  DiskToday today;
};

}  // namespace vm
