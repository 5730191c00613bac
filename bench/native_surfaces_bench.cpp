// links: ring_icon menubar records platform
// The tray gauge redraws the ring image only when a rounded figure changes,
// but then within the sampler's tick; the sparkline is redrawn per item.
#include <benchmark/benchmark.h>

#include "surfaces/menubar/menubar.h"
#include "surfaces/ring_icon/ring_icon.h"

static void BM_RingIcon(benchmark::State& state) {
  double p = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vm::render_ring_icon(p, 100 - p, 0, 1));
    p = p >= 100 ? 0 : p + 7;
  }
}
BENCHMARK(BM_RingIcon);

static void BM_Sparkline14(benchmark::State& state) {
  std::vector<float> v;
  for (int i = 0; i < 14; ++i) v.push_back(static_cast<float>(i) / 14.0f);
  for (auto _ : state) benchmark::DoNotOptimize(vm::render_sparkline(v));
}
BENCHMARK(BM_Sparkline14);
