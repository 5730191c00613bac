#pragma once
// Per-process network traffic: how many bytes each process has received and
// sent so far, as counters that only grow while the process lives.
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace vm {

struct PidBytes {
  uint64_t rx = 0;
  uint64_t tx = 0;
  bool operator==(const PidBytes&) const = default;
};

using PidTraffic = std::unordered_map<uint32_t, PidBytes>;

struct TrafficReading {
  bool ok = false;  // false: the system could not be read; `pids` is empty
  PidTraffic pids;
  std::chrono::steady_clock::time_point taken;  // when the counters were read
};

// This machine's per-process counters. A reader keeps what turns its
// readings into sums (each socket's last counters, the owners found so far,
// the kernel's notices of sockets closed since the last reading), so the
// program holds one, in the App's states. Readings are taken one at a time,
// so a later `taken` never holds lower counters of a process.
class TrafficReader {
 public:
  TrafficReader();
  ~TrafficReader();
  TrafficReader(const TrafficReader&) = delete;
  TrafficReader& operator=(const TrafficReader&) = delete;

  TrafficReading read();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace vm
