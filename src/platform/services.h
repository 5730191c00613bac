#pragma once
// The service manager's processes: a pid whose cgroup names a systemd
// *.service unit was started by the service manager; the unit is its label.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vm {

// The innermost *.service component of a unified cgroup path, unless a
// *.scope lies below it (a desktop app or a login session). None otherwise.
std::optional<std::string> service_unit(std::string_view cgroupPath);

// The service a cgroup path names: its unit and whether it runs under a
// user's service manager (below a user@<uid>.service), with that uid.
struct ServiceRef {
  std::string unit;
  bool user = false;
  uint32_t uid = 0;
};
std::optional<ServiceRef> service_of_cgroup(std::string_view cgroupPath);

// The unit file that defines `ref`: the first file named after the unit (a
// template instance "a@b.service" falls back to "a@.service") in systemd's
// folders for its scope, looked up under `root`; user folders start at
// `home`. None when no folder holds it.
std::optional<std::string> unit_file_path(const ServiceRef& ref, const std::string& root, const std::string& home);

// The processes of one cgroup (a unit's ControlGroup), as the kernel lists
// them in <root>/sys/fs/cgroup<path>/cgroup.procs; empty when it has none or
// the path is no cgroup.
std::vector<uint32_t> cgroup_pids(const std::string& root, std::string_view cgroupPath);

// Pids of <root>/proc whose cgroup names a service.
std::set<uint32_t> read_service_pids(const std::string& root = "/");

// The service-pid set, refreshed in the background so that a slow /proc
// walk never holds up the caller.
class ServicePids {
 public:
  using Set = std::unordered_set<uint32_t>;
  explicit ServicePids(std::string root = "/", std::chrono::seconds every = std::chrono::seconds(300));
  ~ServicePids();
  ServicePids(const ServicePids&) = delete;
  ServicePids& operator=(const ServicePids&) = delete;

  // Reads the set now, on the calling thread (the sampler's set-up).
  void load_now(std::chrono::steady_clock::time_point now);
  // Starts a background read when `every` has passed since the last one
  // and none is running. Never waits.
  void maybe_refresh(std::chrono::steady_clock::time_point now);
  // The latest complete set.
  std::shared_ptr<const Set> current() const;

 private:
  std::string root_;
  std::chrono::seconds every_;
  std::chrono::steady_clock::time_point last_{};
  mutable std::mutex mu_;
  std::shared_ptr<const Set> set_ = std::make_shared<Set>();
  std::thread worker_;
  std::atomic<bool> running_{false};
};

}  // namespace vm
