// links: disk platform records state
// One folder of 1,000,000 files (created once under /var/tmp, every 100th
// holding a byte), measured the way the disk page asks for it: the whole
// command body with its "disk-item" events counted. Side by side with
// `du -sx` on the same folder, warm cache. Goals: at most 1× du's time, peak
// memory at most 200 MiB above the start and back down after, at most 1,000
// events. The second case measures the folder above it, where the million
// files are a top folder's children, handed to the workers one by one.
// VELMORA_FLAT_FILES changes the count (a folder of its own).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/disk/disk_measure.h"
#include "storage/disk/disk_state.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

size_t file_count() {
  const char* v = std::getenv("VELMORA_FLAT_FILES");
  return v && *v ? std::strtoull(v, nullptr, 10) : 1000000;
}

// The folder above the flat one, which holds it as "files" and nothing else.
const std::string& above() {
  static const std::string root = [] {
    size_t n = file_count();
    std::string r = "/var/tmp/velmora-bench-flat-" + std::to_string(n);
    if (fs::exists(r + ".done")) return r;
    fs::remove_all(r);
    fs::create_directories(r + "/files");
    int dfd = ::open((r + "/files").c_str(), O_RDONLY | O_DIRECTORY);
    for (size_t i = 0; i < n; ++i) {
      std::string name = "file-" + std::to_string(i) + ".dat";
      int fd = ::openat(dfd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (i % 100 == 0) (void)!::write(fd, "x", 1);
        ::close(fd);
      }
    }
    ::close(dfd);
    std::ofstream(r + ".done") << "";
    return r;
  }();
  return root;
}

uint64_t du_bytes(const std::string& root) {
  FILE* f = ::popen(("du -sx -B1 '" + root + "'").c_str(), "r");
  unsigned long long n = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &n) != 1) n = 0;
    ::pclose(f);
  }
  return n;
}

uint64_t status_kib(const char* key) {
  auto s = read_whole_file("/proc/self/status");
  if (!s) return 0;
  auto p = s->find(key);
  return p == std::string::npos ? 0 : std::stoull(s->substr(p + std::string(key).size()));
}

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void measure_vs_du(benchmark::State& state, const std::string& root) {
  struct stat st {};
  ::stat(root.c_str(), &st);
  const uint64_t rootOwn = uint64_t(st.st_blocks) * 512;
  du_bytes(root);  // warm the cache
  std::vector<double> ours, theirs;
  double peak = 0, after = 0;
  size_t events = 0, eventBytes = 0;
  bool same = true;
  for (auto _ : state) {
    DiskState disk;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const uint64_t before = status_kib("VmRSS:");
    size_t n = 0, bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto v = disk_scan_path(disk, root, [&](std::string payload) {
      ++n;
      bytes += payload.size();
    });
    double a = secs_since(t0);
    peak = std::max(peak, double(status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) / 1024);
    after = std::max(after, (double(status_kib("VmRSS:")) - double(before)) / 1024);
    auto t1 = std::chrono::steady_clock::now();
    uint64_t d = du_bytes(root);
    double b = secs_since(t1);
    state.SetIterationTime(a);
    ours.push_back(a);
    theirs.push_back(b);
    events = std::max(events, n);
    eventBytes = std::max(eventBytes, bytes);
    same = same && v && v->node && v->node->size + rootOwn == d;
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  double o = ours[ours.size() / 2], t = theirs[theirs.size() / 2];
  state.counters["ours_ms"] = o * 1000;
  state.counters["du_ms"] = t * 1000;
  state.counters["ratio"] = o / t;
  state.counters["peak_MiB"] = peak;
  state.counters["after_MiB"] = after;
  state.counters["events"] = double(events);
  state.counters["same_bytes"] = same ? 1 : 0;
  std::printf(
      "%s, %zu files: disk_scan %.0f ms, du -sx %.0f ms (medians), ratio %.2f; peak +%.1f MiB, after +%.1f MiB; "
      "%zu disk-item events (%zu bytes); same bytes as du: %s\n",
      root.c_str(), file_count(), o * 1000, t * 1000, o / t, peak, after, events, eventBytes, same ? "yes" : "NO");
}
void BM_FlatFolderVsDu(benchmark::State& state) { measure_vs_du(state, above() + "/files"); }
void BM_FolderAboveVsDu(benchmark::State& state) { measure_vs_du(state, above()); }
BENCHMARK(BM_FlatFolderVsDu)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderAboveVsDu)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm
