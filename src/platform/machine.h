#pragma once
// Machine-wide readings from /proc and /sys: memory, memory pressure, CPU
// times, brand, load, disk and network byte counters, thermal level. Each
// takes the root folder ("/" in the program).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/records.h"

namespace vm {

// All of the memory reading (meminfo, zram, pressure); zeros and pressure
// 1 when meminfo cannot be read.
MemFigures read_memory(const std::string& root);

// Cumulative CPU times of /proc/stat ("cpu" line first, then cpu0, cpu1 ...).
struct CpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};

// CPU usage between two refreshes, overall and per core.
class CpuUsage {
 public:
  explicit CpuUsage(std::string root = "/") : root_(std::move(root)) {}
  void refresh();
  float total() const { return total_; }
  const std::vector<float>& cores() const { return cores_; }

 private:
  std::string root_;
  std::vector<CpuTimes> prev_;
  float total_ = 0;
  std::vector<float> cores_;
};
// busy share of the span between two readings, percent; 0 when no time passed.
float cpu_percent(const CpuTimes& prev, const CpuTimes& now);

// "model name" of /proc/cpuinfo (or "Hardware"/"Processor" on ARM), trimmed.
std::string read_cpu_brand(const std::string& root);
// 1, 5, 15 minute loads from /proc/loadavg; zeros when unreadable.
std::array<double, 3> read_load(const std::string& root);

struct ByteTotals {
  uint64_t a = 0;  // read / received
  uint64_t b = 0;  // written / sent
};

// Sums of sectors read and written × 512; none when /proc/diskstats cannot be read.
std::optional<ByteTotals> read_disk_totals(const std::string& root);
// (read, write) cumulative bytes since boot; (0, 0) when unreadable.
std::pair<uint64_t, uint64_t> read_disk_counters();

// Received and sent bytes summed over the counted interfaces of
// /proc/net/dev; none when it cannot be read.
std::optional<ByteTotals> read_net_totals(const std::string& root);

// Thermal level 0–4 over /sys/class/thermal/thermal_zone*: against each
// zone's lowest passive (else hot) trip point t and its critical trip c:
// temp ≥ c → 4; ≥ t + (c − t) / 2 → 3; ≥ t → 2; ≥ t − 5 °C → 1; else 0.
// The highest zone wins; 0 when there is no zone with a trip point.
uint32_t read_thermal_level(const std::string& root);

// Per-tick rate from cumulative totals: (now − prev, 0 when smaller) / divisor,
// truncated; 0 when the divisor is not positive or the result is not finite.
uint64_t rate_per_sec(uint64_t now, uint64_t prev, double divisor);

// The previous totals of a counter: a failed reading leaves them as they
// were, so it never becomes the base of the next rate.
// After a failed reading the next rate spans from the base's own time, so
// the caller divides by the time since `at`, not by one interval.
struct RateBase {
  ByteTotals prev;
  bool valid = false;
  double at = 0;  // monotonic seconds of the reading that made the base
  // Rates of this reading; (0, 0) on failure or without a valid base.
  ByteTotals rates(const std::optional<ByteTotals>& now, double divisor) const;
};

}  // namespace vm
