// Forwarders to the modules that own these calls. Where the owning module is
// not part of the build yet, a minimal body stands in for it.
#include "commands/deps.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace vm::dep {

std::vector<std::pair<uint32_t, uint32_t>> list_descendants(const std::vector<Proc>& procs, uint32_t pid) {
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const Proc& p : procs)
    if (p.pid != p.ppid) children[p.ppid].push_back(p.pid);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  std::vector<std::pair<uint32_t, uint32_t>> stack{{pid, 0}};
  while (!stack.empty()) {
    auto [p, depth] = stack.back();
    stack.pop_back();
    if (depth > 0) out.emplace_back(p, depth);
    if (depth > 30) continue;
    auto it = children.find(p);
    if (it == children.end()) continue;
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.emplace_back(*c, depth + 1);
  }
  return out;
}

std::string day_key(uint64_t ms) {
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

Day& get_day_entry(FileData& data, const std::string& key) {
  for (auto it = data.days.rbegin(); it != data.days.rend(); ++it)
    if (it->day == key) return *it;
  Day d;
  d.day = key;
  data.days.push_back(std::move(d));
  while (data.days.size() > 70) data.days.erase(data.days.begin());
  return data.days.back();
}

void save_weekly(FileData& data) { data.writeCounter = 0; }

HistoryStore load_history(const std::optional<std::string>&) { return HistoryStore{}; }

namespace {
std::mutex alertsPathMu;
std::optional<std::string> alertsPath;
}  // namespace

void set_alerts_path(const std::string& path) {
  std::lock_guard l(alertsPathMu);
  if (!alertsPath) alertsPath = path;
}

void save_alerts(const std::deque<AlertEvent>& alerts) {
  std::optional<std::string> path;
  {
    std::lock_guard l(alertsPathMu);
    path = alertsPath;
  }
  if (!path) return;
  JsonOut o;
  o.begin_array();
  for (const AlertEvent& a : alerts) write_json(o, a);
  o.end_array();
  std::string tmp = *path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return;
    f << o.str();
    if (!f) return;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, *path, ec);
}

void run_sampler(App&, WakeReceiver wake) {
  // Keeps the channel's receiving end until every sender is gone.
  while (wake.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1)) != WakeResult::Closed) {
  }
}

Result<std::string> power_info(App&) { return std::string("null"); }
Result<std::string> weekly_report(App&, uint32_t) { return std::string("null"); }
Result<std::string> replay_range(App&, uint64_t, uint64_t) { return std::string("[]"); }
Result<std::string> replay_marks(App&) { return std::string("[]"); }
Result<std::string> proc_pause(App&, const std::vector<uint32_t>&, bool, bool) { return std::string("[]"); }
Result<std::string> proc_throttle(App&, const std::vector<uint32_t>&, bool, bool) { return std::string("[]"); }
Result<std::string> app_icon(App&, const std::string&) { return std::string("null"); }

namespace {
std::atomic<uint64_t> holdUntil{0};
}
void set_ball_hold_until(uint64_t ms) { holdUntil.store(ms); }

}  // namespace vm::dep
