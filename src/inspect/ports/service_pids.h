#pragma once
// The service manager's pids for the port table's service flag: re-read at
// most every 30 s, and only when the table asks.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

namespace vm {

class ServicePidCache {
 public:
  using Reader = std::function<std::set<uint32_t>()>;
  // `mono` answers seconds on a clock that does not jump.
  ServicePidCache(Reader read, std::function<double()> mono) : read_(std::move(read)), mono_(std::move(mono)) {}
  std::unordered_set<uint32_t> get();

  static constexpr double kMaxAgeSecs = 30;

 private:
  std::mutex mu_;
  Reader read_;
  std::function<double()> mono_;
  std::optional<double> readAt_;
  std::unordered_set<uint32_t> pids_;
};

}  // namespace vm
