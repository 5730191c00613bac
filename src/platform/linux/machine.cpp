/*
 * Reads system-wide figures from /proc and /sys under an optional alternate root: memory and
 * memory pressure, CPU time per core, CPU brand, load averages, disk and network byte totals, and
 * a thermal level. Parsing is kept apart from reading: parse_meminfo feeds mem_from_meminfo, and
 * parse_cpu_times feeds cpu_percent. Counters are cumulative, so CpuUsage keeps the previous
 * /proc/stat times, and RateBase with rate_per_sec turns two byte totals into per-second rates.
 * Missing or unreadable files give zeros or empty results rather than errors.
 */
#include "platform/linux/machine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

// Missing keys read as 0, so an absent meminfo field adds nothing to a sum.
uint64_t get(const std::map<std::string, uint64_t, std::less<>>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

// Subtraction clamped at 0, for fields that may disagree with each other.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// avg10 of the "some" or "full" line of a PSI text; none when absent.
std::optional<double> psi_avg10(std::string_view text, std::string_view kind) {
  std::optional<double> out;
  for_lines(text, [&](std::string_view line) {
    // The kind must be followed by a space. When several lines match, the last one wins.
    if (!starts_with(line, kind) || line.size() == kind.size() || line[kind.size()] != ' ') return;
    size_t p = line.find("avg10=");
    if (p == std::string_view::npos) return;
    // The number runs to the next space, or to the end of the line when avg10 is the last field.
    std::string num(line.substr(p + 6, line.find(' ', p) - (p + 6)));
    char* end = nullptr;
    double v = std::strtod(num.c_str(), &end);
    if (end != num.c_str() && std::isfinite(v)) out = v;
  });
  return out;
}

}  // namespace

std::map<std::string, uint64_t, std::less<>> parse_meminfo(std::string_view text) {
  std::map<std::string, uint64_t, std::less<>> m;
  for_lines(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto v = leading_decimal(line.substr(colon + 1));
    if (!v) return;
    // Values marked kB are scaled to bytes and others are kept as they are, so "MemTotal: 8000 kB"
    // gives 8192000. A repeated key keeps its first value, since emplace does not overwrite.
    uint64_t bytes = line.find("kB", colon) != std::string_view::npos ? *v * 1024 : *v;
    m.emplace(std::string(line.substr(0, colon)), bytes);
  });
  return m;
}

MemFigures mem_from_meminfo(const std::map<std::string, uint64_t, std::less<>>& m, uint64_t zramBytes) {
  MemFigures f;
  f.total = get(m, "MemTotal");
  // Without MemAvailable, MemFree stands in as the available amount.
  uint64_t avail = m.count("MemAvailable") ? get(m, "MemAvailable") : get(m, "MemFree");
  f.used = sub0(f.total, avail);
  f.app = get(m, "AnonPages");
  f.wired = get(m, "Unevictable") + get(m, "SUnreclaim") + get(m, "KernelStack") + get(m, "PageTables");
  f.compressed = get(m, "Zswap") + zramBytes;
  f.cached = get(m, "Cached") + get(m, "Buffers");
  f.free = get(m, "MemFree");
  f.swapTotal = get(m, "SwapTotal");
  f.swapUsed = sub0(f.swapTotal, get(m, "SwapFree"));
  // read_memory overwrites this from the PSI file; 1 is the level used when pressure is low or
  // unknown.
  f.pressure = 1;
  // Percent of total that is available, with avail capped at total: 2 GiB available of 8 GiB gives
  // 25, and a zero total gives 0.
  f.freePct = f.total > 0 ? static_cast<uint32_t>(std::min<uint64_t>(avail, f.total) * 100 / f.total) : 0;
  return f;
}

uint32_t pressure_level(std::string_view psiText) {
  auto some = psi_avg10(psiText, "some");
  auto full = psi_avg10(psiText, "full");
  // For example, some avg10 12.0 with full avg10 1.0 fails this test and gives 2 below; a missing
  // line counts as no pressure.
  if ((full && *full >= 5.0) || (some && *some >= 30.0)) return 4;
  if (some && *some >= 5.0) return 2;
  return 1;
}

uint64_t read_zram_bytes(const std::string& root) {
  uint64_t sum = 0;
  std::string dir = under_root(root, "/sys/block");
  for (const std::string& n : list_dir(dir)) {
    if (!starts_with(n, "zram")) continue;
    auto t = read_whole_file(dir + "/" + n + "/mm_stat");
    if (!t) continue;
    auto f = split_words(trim(*t));
    // Adds the third field of each zram device's mm_stat. A device with an unreadable file or
    // fewer than three fields adds nothing.
    if (f.size() >= 3) sum += leading_decimal(f[2]).value_or(0);
  }
  return sum;
}

MemFigures read_memory(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/meminfo"));
  if (!text) return MemFigures{};
  // read_memory returns all zeros when /proc/meminfo cannot be read, and pressure 1 when the PSI
  // file is missing.
  MemFigures f = mem_from_meminfo(parse_meminfo(*text), read_zram_bytes(root));
  auto psi = read_whole_file(under_root(root, "/proc/pressure/memory"));
  f.pressure = psi ? pressure_level(*psi) : 1;
  return f;
}

std::vector<CpuTimes> parse_cpu_times(std::string_view statText) {
  std::vector<CpuTimes> out;
  for_lines(statText, [&](std::string_view line) {
    // Matches the aggregate "cpu" line and each "cpuN" line in file order, so index 0 is the total
    // and the rest are cores.
    if (!starts_with(line, "cpu")) return;
    auto f = split_words(line);
    if (f.size() < 5) return;
    uint64_t v[10] = {};
    // Missing trailing fields read as 0, and at most ten values after the label are used.
    for (size_t i = 1; i < f.size() && i <= 10; ++i) v[i - 1] = leading_decimal(f[i]).value_or(0);
    // user nice system idle iowait irq softirq steal guest guest_nice;
    // guest time is already inside user and nice.
    uint64_t idle = v[3] + v[4];
    // For example, user 100, nice 0, system 50, idle 800 and iowait 50 give total 1000 and busy
    // 150, since iowait counts as idle.
    uint64_t total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    out.push_back(CpuTimes{total - idle, total});
  });
  return out;
}

float cpu_percent(const CpuTimes& prev, const CpuTimes& now) {
  // A total that did not grow gives 0 rather than a division by zero or a wrap. For example, busy
  // going 150→300 while total goes 1000→2000 gives 15.
  if (now.total <= prev.total) return 0;
  uint64_t dt = now.total - prev.total;
  uint64_t db = now.busy >= prev.busy ? now.busy - prev.busy : 0;
  double pct = static_cast<double>(db) / static_cast<double>(dt) * 100.0;
  if (!std::isfinite(pct)) return 0;
  return static_cast<float>(std::min(pct, 100.0));
}

void CpuUsage::refresh() {
  auto text = read_whole_file(under_root(root_, "/proc/stat"));
  std::vector<CpuTimes> now;
  if (text) now = parse_cpu_times(*text);
  if (now.empty()) {
    // A failed reading gives zeros, not the previous figures; the previous
    // times stay the base, so the next reading spans both intervals.
    total_ = 0;
    std::fill(cores_.begin(), cores_.end(), 0.0f);
    return;
  }
  // Comparing needs the same number of lines. The first reading, or a change in the number of
  // cores, gives zeros and becomes the new base.
  if (prev_.size() == now.size()) {
    total_ = cpu_percent(prev_[0], now[0]);
    // cores_ has one entry per cpuN line, without the aggregate line.
    cores_.resize(now.size() - 1);
    for (size_t i = 1; i < now.size(); ++i) cores_[i - 1] = cpu_percent(prev_[i], now[i]);
  } else {
    total_ = 0;
    cores_.assign(now.size() - 1, 0.0f);
  }
  prev_ = std::move(now);
}

std::string read_cpu_brand(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/cpuinfo"));
  if (!text) return {};
  std::string fallback;
  std::string brand;
  for_lines(*text, [&](std::string_view line) {
    // Stops at the first "model name". Otherwise the first Hardware or Processor value is used,
    // and an empty string when neither appears.
    if (!brand.empty()) return;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view val = trim(line.substr(colon + 1));
    if (key == "model name") brand = std::string(val);
    else if ((key == "Hardware" || key == "Processor") && fallback.empty()) fallback = std::string(val);
  });
  return brand.empty() ? fallback : brand;
}

std::array<double, 3> read_load(const std::string& root) {
  std::array<double, 3> out{0, 0, 0};
  auto text = read_whole_file(under_root(root, "/proc/loadavg"));
  if (!text) return out;
  auto f = split_words(*text);
  for (size_t i = 0; i < 3 && i < f.size(); ++i) {
    std::string s(f[i]);
    double v = std::strtod(s.c_str(), nullptr);
    // Unparseable, negative or non-finite values read as 0, and fields missing from the file stay
    // 0.
    out[i] = std::isfinite(v) && v > 0 ? v : 0;
  }
  return out;
}

namespace {

// Name-only guess, used when /sys/block is absent; a partition name must end in a digit. nvme0n1p2
// has p before its trailing digits, so it is a partition; nvme0n1 has n there, so it is a whole
// disk.
bool looks_like_partition(std::string_view n) {
  if (n.empty() || n.back() < '0' || n.back() > '9') return false;
  // nvme0n1p2, mmcblk0p1: a "p" before the trailing digits after a digit.
  size_t i = n.size();
  while (i > 0 && n[i - 1] >= '0' && n[i - 1] <= '9') --i;
  if (starts_with(n, "nvme") || starts_with(n, "mmcblk")) return i >= 2 && n[i - 1] == 'p';
  // sda1, vdb2, xvda1, hda3: letters then digits.
  return starts_with(n, "sd") || starts_with(n, "vd") || starts_with(n, "xvd") || starts_with(n, "hd");
}

}  // namespace

// Excludes virtual devices by name prefix. With /sys/block present, a name counts only if it is
// listed there and has no partition file under /sys/class/block. Without it, the name heuristic
// decides, and unknown names are counted.
bool counted_disk(const std::string& root, std::string_view name) {
  static constexpr const char* kVirtual[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "sr"};
  for (const char* p : kVirtual)
    if (starts_with(name, p)) return false;
  std::string sysBlock = under_root(root, "/sys/block");
  if (is_dir(sysBlock)) {
    std::string n(name);
    if (path_exists(under_root(root, "/sys/class/block/" + n + "/partition"))) return false;
    return path_exists(sysBlock + "/" + n);
  }
  return !looks_like_partition(name);
}

std::optional<ByteTotals> read_disk_totals(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/diskstats"));
  if (!text) return std::nullopt;
  ByteTotals t;
  bool any = false;
  for_lines(*text, [&](std::string_view line) {
    auto f = split_words(line);
    if (f.size() < 10) return;
    if (!counted_disk(root, f[2])) return;
    // Fields 5 and 9 (sectors read and written, counting from the major number) are multiplied by
    // 512 to give bytes. Lines with fewer than 10 fields are skipped.
    t.a += leading_decimal(f[5]).value_or(0) * 512;
    t.b += leading_decimal(f[9]).value_or(0) * 512;
    any = true;
  });
  (void)any;
  // A readable file with no counted disk still returns totals of 0, not none.
  return t;
}

std::pair<uint64_t, uint64_t> read_disk_counters() {
  // Always reads the real system, ignoring any alternate root; an unreadable file gives {0, 0}.
  auto t = read_disk_totals("/");
  if (!t) return {0, 0};
  return {t->a, t->b};
}

bool counted_interface(const std::string& root, std::string_view name) {
  static constexpr const char* kPrefixes[] = {"lo",  "utun", "awdl", "llw",   "bridge", "gif",
                                              "stf", "anpi", "ap",   "ipsec", "ppp"};
  for (const char* p : kPrefixes)
    if (starts_with(name, p)) return false;
  // Prefixes match by start, so "ap" excludes every name beginning with those letters. Any
  // interface with an entry under /sys/devices/virtual/net in the root is left out too.
  return !path_exists(under_root(root, "/sys/devices/virtual/net/" + std::string(name)));
}

std::optional<ByteTotals> read_net_totals(const std::string& root) {
  auto text = read_whole_file(under_root(root, "/proc/net/dev"));
  if (!text) return std::nullopt;
  ByteTotals t;
  for_lines(*text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = trim(line.substr(0, colon));
    auto f = split_words(line.substr(colon + 1));
    if (f.size() < 9 || !counted_interface(root, name)) return;
    // After the colon, field 0 is received bytes and field 8 transmitted bytes. Lines without a
    // colon, or with fewer than nine fields after it, are skipped.
    t.a += leading_decimal(f[0]).value_or(0);
    t.b += leading_decimal(f[8]).value_or(0);
  });
  return t;
}

uint32_t read_thermal_level(const std::string& root) {
  std::string dir = under_root(root, "/sys/class/thermal");
  uint32_t level = 0;
  for (const std::string& zone : list_dir(dir)) {
    if (!starts_with(zone, "thermal_zone")) continue;
    std::string z = dir + "/" + zone;
    auto tempText = read_whole_file(z + "/temp");
    if (!tempText) continue;
    auto temp = leading_decimal(trim(*tempText));  // millidegrees; below 0 °C never matters here
    if (!temp) continue;
    std::optional<uint64_t> passive, hot, crit;
    // Reads trip points in order until the first missing _type file, at most 32. An unreadable or
    // zero temperature skips just that point, and the lowest temperature of each type is kept.
    for (int i = 0; i < 32; ++i) {
      std::string base = z + "/trip_point_" + std::to_string(i);
      auto type = read_whole_file(base + "_type");
      if (!type) break;
      auto t = read_whole_file(base + "_temp");
      if (!t) continue;
      auto v = leading_decimal(trim(*t));
      if (!v || *v == 0) continue;
      std::string_view ty = trim(*type);
      auto keep_min = [&](std::optional<uint64_t>& slot) { slot = slot ? std::min(*slot, *v) : *v; };
      if (ty == "passive") keep_min(passive);
      else if (ty == "hot") keep_min(hot);
      else if (ty == "critical") keep_min(crit);
    }
    // A passive trip takes precedence over a hot one as the threshold for levels 1 to 3.
    std::optional<uint64_t> trip = passive ? passive : hot;
    uint32_t l = 0;
    if (crit && *temp >= *crit) {
      l = 4;
    } else if (trip) {
      // Level 3 starts halfway between trip and critical. With trip 80000 and critical 100000,
      // upper is 90000: 91000 gives 3, 85000 gives 2, 76000 gives 1 (within 5000 below the trip),
      // and 74000 gives 0. Without a higher critical, level 3 is never reached.
      uint64_t upper = crit && *crit > *trip ? *trip + (*crit - *trip) / 2 : UINT64_MAX;
      if (*temp >= upper) l = 3;
      else if (*temp >= *trip) l = 2;
      else if (*temp + 5000 >= *trip) l = 1;
    }
    // The result is the highest level over all zones; a zone with no usable temp or trips gives 0.
    level = std::max(level, l);
  }
  return level;
}

uint64_t rate_per_sec(uint64_t now, uint64_t prev, double divisor) {
  // A non-positive or NaN divisor, or a counter that did not grow, gives 0. For example, 3000 now,
  // 1000 before and divisor 2 give 1000.
  if (!(divisor > 0) || now <= prev) return 0;
  double r = static_cast<double>(now - prev) / divisor;
  if (!std::isfinite(r) || r < 0) return 0;
  // Results at or beyond the uint64_t range saturate to UINT64_MAX instead of overflowing the
  // conversion.
  if (r >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

ByteTotals RateBase::rates(const std::optional<ByteTotals>& now, double divisor) const {
  // With no current reading or no valid base, both rates are 0. The base itself is not updated
  // here.
  if (!now || !valid) return {};
  return {rate_per_sec(now->a, prev.a, divisor), rate_per_sec(now->b, prev.b, divisor)};
}

}  // namespace vm
