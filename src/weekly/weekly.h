#pragma once
// Weekly statistics: one record per local day, mirrored in weekly.json.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vm {

struct AppDay {
  uint32_t mins = 0;
  double cpu = 0;
  double mem = 0;
  uint64_t memMax = 0;
  uint32_t first = 0;
};

struct Day {
  std::string day;
  uint32_t mins = 0;
  double cpu = 0;
  double mem = 0;
  uint32_t stalls = 0;
  uint32_t tight = 0;
  uint32_t killed = 0;
  uint64_t freed = 0;
  uint64_t cleaned = 0;
  uint32_t autoCount = 0;  // "auto" in weekly.json
  std::map<std::string, AppDay> apps;
};

struct FileData {
  std::vector<Day> days;  // oldest first, at most 70
  std::string notified;
  std::optional<std::string> path;
  uint32_t writeCounter = 0;
};

}  // namespace vm
