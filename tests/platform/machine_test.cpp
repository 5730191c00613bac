/*
 * Checks the Linux machine readers against a fixture root and temporary trees: memory and
 * pressure, CPU use between /proc/stat readings, disk and network totals with their name filters,
 * byte rates, thermal levels and GPU figures. Each reader takes a root directory, so a missing
 * root drives the failure path, which these tests expect to give zeros or the lowest level. The
 * stateful readers, CpuUsage, RateBase and GpuTimeState, give zero or nothing on the first call
 * and only give rates on later ones.
 */
#include "platform/linux/machine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/gpu.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

const std::string kMachine = std::string(VELMORA_FIXTURES) + "/proc/machine";
constexpr uint64_t KiB = 1024;

TEST(Memory, FiguresFromMeminfo) {
  MemFigures m = read_memory(kMachine);
  EXPECT_EQ(m.total, 16000000 * KiB);
  EXPECT_EQ(m.used, 10000000 * KiB);  // MemTotal − MemAvailable, as `free` shows it
  EXPECT_EQ(m.app, 7000000 * KiB);
  EXPECT_EQ(m.wired, (10000u + 120000 + 20000 + 50000) * KiB);
  EXPECT_EQ(m.cached, 3100000 * KiB);
  EXPECT_EQ(m.free, 2000000 * KiB);
  EXPECT_EQ(m.compressed, 100000 * KiB + 2048000);  // zswap pool + zram mem_used_total
  EXPECT_EQ(m.swapTotal, 4000000 * KiB);
  EXPECT_EQ(m.swapUsed, 1000000 * KiB);
  EXPECT_EQ(m.freePct, 37u);
  EXPECT_EQ(m.pressure, 2u);  // some avg10 6.5
}

TEST(Memory, DifferencesNeverWrap) {
  struct Case {
    const char* text;
    uint64_t used, swapUsed;
    uint32_t freePct;
  } cases[] = {
      // MemAvailable above MemTotal (seen on some kernels with ballooning).
      {"MemTotal: 1000 kB\nMemAvailable: 1200 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n", 0, 0, 100},
      // No MemAvailable: MemFree stands in.
      {"MemTotal: 1000 kB\nMemFree: 250 kB\n", 750 * KiB, 0, 25},
      // Nothing at all.
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Case one: MemAvailable 1200 above MemTotal 1000 clamps used to 0 and the free share to 100,
    // and SwapFree above SwapTotal clamps swap used to 0. Case two: MemFree 250 of 1000 gives used
    // 750 KiB and 25 percent free.
    MemFigures m = mem_from_meminfo(parse_meminfo(c.text), 0);
    EXPECT_EQ(m.used, c.used) << c.text;
    EXPECT_EQ(m.swapUsed, c.swapUsed) << c.text;
    EXPECT_EQ(m.freePct, c.freePct) << c.text;
  }
  MemFigures none = read_memory("/nonexistent-root");
  EXPECT_EQ(none.total, 0u);
  // With nothing readable, pressure falls back to level 1, not 0.
  EXPECT_EQ(none.pressure, 1u);
}

TEST(Memory, PressureLevels) {
  struct Case {
    const char* psi;
    uint32_t level;
  } cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
      {"some avg10=4.99 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 1},
      {"some avg10=5.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 2},
      {"some avg10=12.00 avg60=0 avg300=0 total=0\nfull avg10=5.00 avg60=0 avg300=0 total=0\n", 4},
      {"some avg10=30.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 4},
      {"some avg10=nan avg60=0\n", 1},
      {"", 1},
      {"garbage", 1},
  };
  // A some avg10 of 4.99 stays at level 1 and 5.00 reaches level 2, so the boundary is inclusive.
  // Either 30 alone or 12 together with a full avg10 of 5 gives level 4. NaN, empty or unparseable
  // text stays at 1.
  for (const auto& c : cases) EXPECT_EQ(pressure_level(c.psi), c.level) << c.psi;
}

TEST(Cpu, UsageBetweenReadingsAndNoNaN) {
  // The pairs are {busy, total}: 300 busy ticks out of 1000 elapsed is 30 percent.
  EXPECT_FLOAT_EQ(cpu_percent({100, 1000}, {400, 2000}), 30.0f);
  EXPECT_EQ(cpu_percent({100, 1000}, {100, 1000}), 0.0f);  // no time passed
  EXPECT_EQ(cpu_percent({100, 1000}, {50, 900}), 0.0f);    // counters went back
  // The intr line is ignored, which leaves the aggregate and cpu0. Total is 10+1+5+100+4+1+1+2 =
  // 124, leaving out guest 3 and guest_nice 0, and busy is 124 minus 100 minus 4, which is 20.
  auto t = parse_cpu_times("cpu  10 1 5 100 4 1 1 2 3 0\ncpu0 10 1 5 100 4 1 1 2 3 0\nintr 5\n");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].total, 124u);  // guest time counted once (inside user)
  EXPECT_EQ(t[0].busy, 20u);    // without idle and iowait

  test::TempTree tree;
  tree.write("proc/stat",
             "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\ncpu1 50 0 50 400 0 0 0 0 0 0\n");
  CpuUsage u(tree.root());
  u.refresh();
  EXPECT_EQ(u.total(), 0.0f);
  ASSERT_EQ(u.cores().size(), 2u);
  tree.write("proc/stat",
             "cpu  200 0 100 900 0 0 0 0 0 0\ncpu0 150 0 50 400 0 0 0 0 0 0\ncpu1 50 0 50 500 0 0 0 0 0 0\n");
  u.refresh();
  // Aggregate busy goes from 200 to 300 while total goes from 1000 to 1200, so 100 of 200 is 50
  // percent. cpu0 spent all 100 new ticks busy and cpu1 spent all of them idle.
  EXPECT_FLOAT_EQ(u.total(), 50.0f);
  EXPECT_FLOAT_EQ(u.cores()[0], 100.0f);
  EXPECT_FLOAT_EQ(u.cores()[1], 0.0f);
  // An unreadable /proc/stat gives zeros, not the previous figures...
  tree.remove("proc/stat");
  u.refresh();
  EXPECT_EQ(u.total(), 0.0f);
  EXPECT_EQ(u.cores(), (std::vector<float>{0.0f, 0.0f}));
  // ...and the next reading spans the time since the last good one.
  tree.write("proc/stat",
             "cpu  300 0 100 1000 0 0 0 0 0 0\ncpu0 200 0 50 450 0 0 0 0 0 0\ncpu1 100 0 50 550 0 0 0 0 0 0\n");
  u.refresh();
  // The last good reading is the base: busy 300 to 400 over total 1200 to 1400 is 50 percent, and
  // cpu0's 200 to 250 over 600 to 700 is also 50.
  EXPECT_FLOAT_EQ(u.total(), 50.0f);
  EXPECT_FLOAT_EQ(u.cores()[0], 50.0f);
}

TEST(Cpu, BrandAndLoad) {
  EXPECT_EQ(read_cpu_brand(kMachine), "Intel(R) Core(TM) i7-1185G7 @ 3.00GHz");
  auto load = read_load(kMachine);
  EXPECT_DOUBLE_EQ(load[0], 1.5);
  EXPECT_DOUBLE_EQ(load[2], 0.25);
  EXPECT_EQ(read_load("/nonexistent-root")[0], 0.0);
}

TEST(Disk, OnlyWholePhysicalDisksCount) {
  for (const char* n : {"sda", "nvme0n1"}) EXPECT_TRUE(counted_disk(kMachine, n)) << n;
  for (const char* n : {"sda1", "sda2", "nvme0n1p1", "loop0", "zram0", "dm-0", "md0", "unknown9"})
    EXPECT_FALSE(counted_disk(kMachine, n)) << n;
  auto t = read_disk_totals(kMachine);
  ASSERT_TRUE(t);
  // The sums cover the two counted whole disks only, scaled by 512 per sector.
  EXPECT_EQ(t->a, (1000u + 2000) * 512);
  EXPECT_EQ(t->b, (4000u + 8000) * 512);
  // Without /sys/block the names decide.
  for (const char* n : {"sda1", "nvme0n1p2", "mmcblk0p1", "vdb3"})
    EXPECT_FALSE(counted_disk("/nonexistent-root", n)) << n;
  // With no /sys these whole-disk names count by name alone, but the totals still fail because
  // nothing can be read.
  for (const char* n : {"sda", "nvme0n1", "mmcblk0", "vda"}) EXPECT_TRUE(counted_disk("/nonexistent-root", n)) << n;
  EXPECT_FALSE(read_disk_totals("/nonexistent-root"));
}

TEST(Net, LoopbackAndVirtualInterfacesAreLeftOut) {
  for (const char* n : {"eth0", "wlp2s0", "en0", "en1"}) EXPECT_TRUE(counted_interface(kMachine, n)) << n;
  for (const char* n : {"lo", "docker0", "veth12ab", "tun0", "wg0", "bridge0", "ap1", "utun3", "lo0", "awdl0", "llw0",
                        "ipsec0", "ppp0"})
    EXPECT_FALSE(counted_interface(kMachine, n)) << n;
  auto t = read_net_totals(kMachine);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->a, 1030u);
  EXPECT_EQ(t->b, 2040u);
}

TEST(Rates, FailedReadingNeverBecomesTheBase) {
  RateBase base;
  // First reading: no base yet.
  EXPECT_EQ(base.rates(ByteTotals{1000, 2000}, 2.0).a, 0u);
  base.prev = {1000, 2000};
  base.valid = true;
  // Worked example: 3000 minus the base 1000, over 2.0 seconds, is 1000 per second, and the
  // unchanged second counter gives 0.
  ByteTotals r = base.rates(ByteTotals{3000, 2000}, 2.0);
  EXPECT_EQ(r.a, 1000u);
  EXPECT_EQ(r.b, 0u);
  // A failed reading gives 0 and leaves the base alone...
  EXPECT_EQ(base.rates(std::nullopt, 2.0).a, 0u);
  // ...so the next good one is a rate over the base, not bytes since boot.
  EXPECT_EQ(base.rates(ByteTotals{5000, 2000}, 2.0).a, 2000u);
  // Counters that went back (a disk removed) give 0, not a wrapped value.
  EXPECT_EQ(base.rates(ByteTotals{10, 10}, 2.0).a, 0u);
  EXPECT_EQ(rate_per_sec(100, 0, 0.0), 0u);
  EXPECT_EQ(rate_per_sec(100, 0, std::nan("")), 0u);
  // 101 bytes over 2 seconds is 50.5, truncated to 50, while zero or NaN seconds give 0 rather
  // than an infinite or undefined rate.
  EXPECT_EQ(rate_per_sec(101, 0, 2.0), 50u);  // truncated
}

TEST(Thermal, LevelAgainstTripPoints) {
  EXPECT_EQ(read_thermal_level(kMachine), 2u);  // zone1 at 92 °C, passive 90, critical 105
  struct Case {
    uint64_t temp;
    uint32_t level;
  } cases[] = {{40000, 0}, {85000, 1}, {90000, 2}, {97500, 3}, {105000, 4}};
  // Temperatures are millidegrees: 40000 gives 0 and 85000 gives 1, both below passive. 90000 at
  // passive gives 2, 97500 between passive and critical gives 3, and 105000 at critical gives 4.
  for (const auto& c : cases) {
    test::TempTree t;
    t.write("sys/class/thermal/thermal_zone0/temp", std::to_string(c.temp) + "\n");
    t.write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    t.write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "90000\n");
    t.write("sys/class/thermal/thermal_zone0/trip_point_1_type", "critical\n");
    t.write("sys/class/thermal/thermal_zone0/trip_point_1_temp", "105000\n");
    EXPECT_EQ(read_thermal_level(t.root()), c.level) << c.temp;
  }
  EXPECT_EQ(read_thermal_level("/nonexistent-root"), 0u);
}

TEST(Gpu, ModelAndBusiestCard) {
  auto gpus = list_gpus(kMachine);
  ASSERT_EQ(gpus.size(), 2u);  // the connector card0-HDMI-A-1 is not a GPU
  EXPECT_EQ(gpus[0].model, "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  EXPECT_EQ(gpus[1].model, "Intel i915");  // not in pci.ids: vendor and driver
  GpuFigures g = read_gpu_usage(kMachine, gpus[0].model);
  EXPECT_EQ(g.usage, 30.0f);
  EXPECT_EQ(g.usedMem, 77u);  // equally busy: the later card
  EXPECT_EQ(g.renderer, 0.0f);
  EXPECT_EQ(g.model, gpus[0].model);
  GpuFigures none = read_gpu_usage("/nonexistent-root", "");
  EXPECT_EQ(none.usage, 0.0f);
  EXPECT_EQ(none.usedMem, 0u);

  // A card that sleeps is not read (its counters would wake it).
  test::TempTree t;
  t.write("sys/class/drm/card0/device/gpu_busy_percent", "40\n");
  t.write("sys/class/drm/card0/device/mem_info_vram_used", "1000\n");
  t.write("sys/class/drm/card1/device/gpu_busy_percent", "90\n");
  t.write("sys/class/drm/card1/device/power/runtime_status", "suspended\n");
  // card1 reports 90 percent but is suspended, so only card0's 40 percent and 1000 bytes of VRAM
  // count.
  GpuFigures awake = read_gpu_usage(t.root(), "");
  EXPECT_EQ(awake.usage, 40.0f);
  EXPECT_EQ(awake.usedMem, 1000u);
  t.write("sys/class/drm/card1/device/power/runtime_status", "active\n");
  // Once card1 is active, its 90 percent is the busiest and wins.
  EXPECT_EQ(read_gpu_usage(t.root(), "").usage, 90.0f);
}

TEST(Gpu, PerProcessShare) {
  uint64_t id = 0;
  auto ns = parse_drm_fdinfo(
      "pos:\t0\ndrm-driver:\tamdgpu\ndrm-client-id:\t17\ndrm-engine-gfx:\t1000 ns\ndrm-engine-compute:\t500 ns\n"
      "drm-engine-capacity-gfx:\t2\ndrm-memory-vram:\t100 KiB\n",
      id);
  ASSERT_TRUE(ns);
  // The gfx and compute times, 1000 and 500 ns, sum to 1500, the capacity line is excluded, and
  // the client id comes back through the reference.
  EXPECT_EQ(*ns, 1500u);
  EXPECT_EQ(id, 17u);
  EXPECT_FALSE(parse_drm_fdinfo("pos:\t0\nflags:\t02\n", id));

  std::map<uint32_t, uint64_t> prev{{1, 0}, {2, 100}, {3, 50}};
  std::map<uint32_t, uint64_t> now{{1, 500000000}, {2, 5000000000}, {3, 40}, {4, 900}};
  // pid 1 used 500000000 ns of 1000000000 elapsed, which is 50 percent. pid 2's share would be far
  // above 100, and it is capped.
  auto pct = gpu_percents(prev, now, 1000000000);
  EXPECT_FLOAT_EQ(pct.at(1), 50.0f);
  EXPECT_FLOAT_EQ(pct.at(2), 100.0f);  // above 100: capped
  EXPECT_FALSE(pct.count(3));          // went back
  EXPECT_FALSE(pct.count(4));          // new this time
  EXPECT_TRUE(gpu_percents({}, now, 1000).empty());
  EXPECT_TRUE(gpu_percents(prev, now, 0).empty());

  // Per process from the fdinfo of its DRM descriptors; a duplicated
  // descriptor of the same client counts once.
  test::TempTree t;
  t.write("dev/dri/renderD128", "");
  auto fdinfo = [](uint64_t ns) {
    return "pos:\t0\ndrm-client-id:\t5\ndrm-engine-gfx:\t" + std::to_string(ns) + " ns\n";
  };
  t.link("proc/50/fd/7", "/dev/dri/renderD128");
  t.link("proc/50/fd/8", "/dev/dri/renderD128");
  t.link("proc/50/fd/9", "/tmp/other");
  t.write("proc/50/fdinfo/7", fdinfo(1000000000));
  t.write("proc/50/fdinfo/8", fdinfo(1000000000));
  t.write("proc/50/fdinfo/9", "pos:\t0\n");
  t.link("proc/51/fd/3", "/tmp/x");
  GpuTimeState st(t.root());
  ASSERT_TRUE(st.available());
  // The first read only records counters, so there is no share yet.
  EXPECT_TRUE(st.read({50, 51}, 1000000000).empty());  // primes
  t.write("proc/50/fdinfo/7", fdinfo(1250000000));
  t.write("proc/50/fdinfo/8", fdinfo(1250000000));
  auto share = st.read({50, 51}, 2000000000);
  ASSERT_EQ(share.size(), 1u);
  // Client 5 is open on fds 7 and 8 but counts once: 250000000 ns more over 1000000000 elapsed is
  // 25 percent, where counting both would give 50. pid 51 has no DRM descriptor and is absent.
  EXPECT_FLOAT_EQ(share.at(50), 25.0f);

  GpuTimeState none("/nonexistent-root");
  EXPECT_FALSE(none.available());
  EXPECT_TRUE(none.read({1, 2}, 1).empty());
}

}  // namespace
}  // namespace vm
