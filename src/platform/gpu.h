#pragma once
// GPU readings from DRM sysfs and per-process GPU time from the fdinfo of
// DRM clients. Where the driver exposes no counters the figures are 0 and
// the per-process map is empty.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/records.h"

namespace vm {

struct GpuDevice {
  std::string card;   // "card0"
  std::string model;  // from pci.ids, else vendor and driver name; may be empty
};

// The DRM cards (not their connectors) in name order.
std::vector<GpuDevice> list_gpus(const std::string& root);

// The busiest card's gpu_busy_percent (the later one on a tie), with the
// memory it has in use (mem_info_vram_used + mem_info_gtt_used). The
// renderer share has no counter here and stays 0. A runtime-suspended card
// is left alone.
GpuFigures read_gpu_usage(const std::string& root, const std::string& model);

// Per-pid GPU time kept between ticks.
class GpuTimeState {
 public:
  explicit GpuTimeState(std::string root = "/");
  // Reads the DRM clients among `pids`; returns this tick's percent map
  // (empty on the first call and without DRM clients). `nowNs` is monotonic.
  std::map<uint32_t, float> read(const std::vector<uint32_t>& pids, uint64_t nowNs);
  bool available() const { return available_; }

 private:
  std::string root_;
  bool available_ = false;
  std::map<uint32_t, uint64_t> prev_;
  std::optional<uint64_t> prevNs_;
  // pid → its DRM fd numbers, and how many reads ago they were listed.
  struct Fds {
    std::vector<std::string> fds;
    uint32_t age = 0;
  };
  std::map<uint32_t, Fds> fds_;
};

}  // namespace vm
