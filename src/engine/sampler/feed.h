#pragma once
// What each window is sent per tick. The panel shows the top four apps by
// memory or by CPU and a headline naming the busiest process or the app
// using most memory: its snapshot has the same shape as the full one, but
// its process list keeps only the processes of the apps that can appear
// there (every process of each, so the page's per-app sums are unchanged).
#include <cstddef>

#include "core/records/records.h"

namespace vm {

// The apps kept per metric: the panel's four and a margin.
inline constexpr size_t kPanelApps = 6;

// `full` with the process list cut to the panel's apps, in the full list's
// order.
Snapshot panel_snapshot(const Snapshot& full);

}  // namespace vm
