/*
 * Maps a process's unified cgroup path to the systemd service unit that owns it, finds that unit's
 * file on disk, and collects pids either from one cgroup's cgroup.procs or from every /proc entry
 * whose cgroup lies under a service. ServicePids holds a shared, read-only snapshot of that last
 * set. load_now fills it on the calling thread. maybe_refresh rebuilds it on a worker thread at
 * most once per period. current() hands out the snapshot under the mutex, and the shared pointer
 * keeps an old set alive while a reader still holds it.
 */
#include "platform/services.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/util/text.h"
#include "platform/files.h"
#include "platform/linux/procfs.h"

namespace vm {

std::optional<std::string> service_unit(std::string_view path) {
  std::optional<std::string> unit;
  for_parts(path, '/', [&](std::string_view comp) {
    if (ends_with(comp, ".service")) unit = std::string(comp);
    else if (ends_with(comp, ".scope")) unit.reset();
  });
  return unit;
}

std::optional<ServiceRef> service_of_cgroup(std::string_view path) {
  auto unit = service_unit(path);
  if (!unit) return std::nullopt;
  ServiceRef ref;
  ref.unit = *unit;
  // A user manager's services live below its own user@<uid>.service.
  for_parts(path, '/', [&](std::string_view comp) {
    if (!starts_with(comp, "user@") || !ends_with(comp, ".service")) return true;
    if (comp == ref.unit) return false;  // the user manager itself is a system service
    auto uid = leading_decimal(comp.substr(5));
    ref.user = true;
    ref.uid = uid && *uid <= UINT32_MAX ? static_cast<uint32_t>(*uid) : 0;
    return false;
  });
  return ref;
}

std::optional<std::string> unit_file_path(const ServiceRef& ref, const std::string& root, const std::string& home) {
  // A name containing '/' is refused, so joining it to a directory cannot leave that directory.
  if (ref.unit.empty() || ref.unit.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> dirs;
  if (ref.user) {
    if (!home.empty()) dirs.push_back(home + "/.config/systemd/user");
    dirs.push_back(under_root(root, "/etc/systemd/user"));
    dirs.push_back(under_root(root, "/run/user/" + std::to_string(ref.uid) + "/systemd/transient"));
    dirs.push_back(under_root(root, "/run/systemd/user"));
    if (!home.empty()) dirs.push_back(home + "/.local/share/systemd/user");
    dirs.push_back(under_root(root, "/usr/local/lib/systemd/user"));
    dirs.push_back(under_root(root, "/usr/lib/systemd/user"));
  } else {
    dirs.push_back(under_root(root, "/etc/systemd/system"));
    dirs.push_back(under_root(root, "/run/systemd/transient"));
    dirs.push_back(under_root(root, "/run/systemd/system"));
    dirs.push_back(under_root(root, "/usr/local/lib/systemd/system"));
    dirs.push_back(under_root(root, "/usr/lib/systemd/system"));
    dirs.push_back(under_root(root, "/lib/systemd/system"));
  }
  std::vector<std::string> names{ref.unit};
  size_t at = ref.unit.find('@');
  if (at != std::string::npos) names.push_back(ref.unit.substr(0, at + 1) + ".service");
  for (const std::string& name : names)
    for (const std::string& d : dirs)
      if (path_exists(d + "/" + name)) return d + "/" + name;
  return std::nullopt;
}

std::vector<uint32_t> cgroup_pids(const std::string& root, std::string_view cgroupPath) {
  std::vector<uint32_t> out;
  // Only absolute paths without "/.." are read, so the path stays under the cgroup tree. A missing
  // file gives an empty list.
  if (cgroupPath.empty() || cgroupPath.front() != '/' || cgroupPath.find("/..") != std::string_view::npos) return out;
  auto text = read_whole_file(under_root(root, "/sys/fs/cgroup") + std::string(cgroupPath) + "/cgroup.procs");
  if (!text) return out;
  for_lines(*text, [&](std::string_view line) {
    if (auto pid = parse_decimal<uint32_t>(trim(line)); pid && *pid > 0) out.push_back(*pid);
  });
  return out;
}

std::set<uint32_t> read_service_pids(const std::string& root) {
  std::set<uint32_t> out;
  std::string proc = under_root(root, "/proc");
  // Non-numeric entries and processes whose cgroup file cannot be read are skipped.
  for (const std::string& n : list_dir(proc)) {
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto text = read_whole_file(proc + "/" + n + "/cgroup");
    if (!text) continue;
    if (service_unit(unified_cgroup(*text))) out.insert(static_cast<uint32_t>(leading_decimal(n).value_or(0)));
  }
  return out;
}

ServicePids::ServicePids(std::string root, std::chrono::seconds every) : root_(std::move(root)), every_(every) {}

ServicePids::~ServicePids() {
  if (worker_.joinable()) worker_.join();
}

void ServicePids::load_now(std::chrono::steady_clock::time_point now) {
  auto all = read_service_pids(root_);
  auto s = std::make_shared<const Set>(all.begin(), all.end());
  std::lock_guard<std::mutex> g(mu_);
  set_ = std::move(s);
  last_ = now;
}

void ServicePids::maybe_refresh(std::chrono::steady_clock::time_point now) {
  // last_ is set before the worker starts, so a failed start waits a whole period before the next
  // try.
  if (now - last_ <= every_ || running_.load()) return;
  if (worker_.joinable()) worker_.join();  // finished: running_ is false
  last_ = now;
  running_ = true;
  try {
    worker_ = std::thread([this] {
      auto all = read_service_pids(root_);
      auto s = std::make_shared<const Set>(all.begin(), all.end());
      {
        std::lock_guard<std::mutex> g(mu_);
        set_ = std::move(s);
      }
      running_ = false;
    });
  } catch (const std::system_error&) {
    // No thread to be had now: keep the old set and try again next period.
    running_ = false;
  }
}

std::shared_ptr<const ServicePids::Set> ServicePids::current() const {
  std::lock_guard<std::mutex> g(mu_);
  return set_;
}

}  // namespace vm
