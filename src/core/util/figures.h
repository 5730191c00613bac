#pragma once
// Figures derived from a sample that several surfaces show.
#include "core/records/records.h"

namespace vm {

// Memory in use as a percentage of the total; 0 when the total is unknown.
inline double mem_percent(const MemFigures& m) {
  if (m.total == 0) return 0.0;
  return static_cast<double>(m.used) / static_cast<double>(m.total) * 100.0;
}
inline double mem_percent(const Snapshot& s) { return mem_percent(s.mem); }

}  // namespace vm
