// links: disk platform records
// Measuring a generated tree of 200,000 files in 20,000 folders (warm cache)
// side by side with `du -sx -B1` on the same tree run as a process. Reports
// both times, their ratio (goal: at most 0.5), whether the byte totals agree
// and the peak memory of the measurement (goal: under 64 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "storage/disk/disk_measure.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// 10 × 40 × 50 leaf folders of 10 files each; one file in a leaf holds data.
const std::string& tree() {
  static const std::string root = [] {
    std::string r = (fs::temp_directory_path() / "velmora-bench-disk-tree").string();
    if (fs::exists(r + "/.done")) return r;
    fs::remove_all(r);
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 40; ++b)
        for (int c = 0; c < 50; ++c) {
          std::string d = r + "/t" + std::to_string(a) + "/m" + std::to_string(b) + "/l" + std::to_string(c);
          fs::create_directories(d);
          for (int f = 0; f < 10; ++f) {
            int fd = ::open((d + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
              if (f == 0) (void)!::write(fd, "x", 1);
              ::close(fd);
            }
          }
        }
    std::ofstream(r + "/.done") << "";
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

uint64_t peak_rss_kib() {
  auto s = read_whole_file("/proc/self/status");
  if (!s) return 0;
  auto p = s->find("VmHWM:");
  return p == std::string::npos ? 0 : std::stoull(s->substr(p + 6));
}
uint64_t rss_kib() {
  auto s = read_whole_file("/proc/self/status");
  if (!s) return 0;
  auto p = s->find("VmRSS:");
  return p == std::string::npos ? 0 : std::stoull(s->substr(p + 6));
}

void BM_MeasureVsDu(benchmark::State& state) {
  const std::string& root = tree();
  struct stat st {};
  ::stat(root.c_str(), &st);
  uint64_t rootOwn = uint64_t(st.st_blocks) * 512;
  du_bytes(root);  // warm the cache
  double ours = 0, theirs = 0, peak = 0;
  bool same = true;
  int n = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    uint64_t before = rss_kib();
    auto t0 = std::chrono::steady_clock::now();
    auto m = measure_folder(root, st, MeasureOptions{});
    auto t1 = std::chrono::steady_clock::now();
    peak = std::max(peak, double(peak_rss_kib() > before ? peak_rss_kib() - before : 0) / 1024);
    uint64_t d = du_bytes(root);
    auto t2 = std::chrono::steady_clock::now();
    double a = std::chrono::duration<double>(t1 - t0).count();
    double b = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
    ours += a;
    theirs += b;
    ++n;
    same = same && m && m->nodes.at(root).size + rootOwn == d;
  }
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["du_ms"] = theirs / n * 1000;
  state.counters["ratio"] = ours / theirs;
  state.counters["same_bytes"] = same ? 1 : 0;
  state.counters["peak_MiB"] = peak;
  std::printf("measure_folder %.1f ms, du -sx %.1f ms, ratio %.2f, same bytes %s, peak %.1f MiB\n", ours / n * 1000,
              theirs / n * 1000, ours / theirs, same ? "yes" : "NO", peak);
}
BENCHMARK(BM_MeasureVsDu)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vm
