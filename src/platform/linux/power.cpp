/*
 * Turns the power_supply sysfs folder into one PowerInfo record. read_battery walks the supplies
 * in name order, keeps the first present system battery, and notes whether any Mains or USB supply
 * is online and its largest wattage. power_from_uevent then converts that battery's parsed keys
 * into mA, mAh, watts, health and minutes left. Missing values become 0 or stay unset rather than
 * failing the whole record.
 */
#include "platform/linux/power.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

using Uevent = std::map<std::string, std::string, std::less<>>;

// Missing keys, empty values and text that does not start with a number give nullopt; strtoll
// stops at the first non-digit, so trailing text is ignored.
std::optional<int64_t> num(const Uevent& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  if (end == it->second.c_str()) return std::nullopt;
  return v;
}

std::string text(const Uevent& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Clamps to the uint32 range: negatives and 0 give 0, anything above UINT32_MAX gives UINT32_MAX.
uint32_t u32_of(int64_t v) { return v <= 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

// Lines without '=' are skipped and a repeated key keeps its last value; prefixed and bare keys
// land under the same name.
Uevent parse_uevent(std::string_view t) {
  Uevent m;
  for_lines(t, [&](std::string_view line) {
    line = trim(line);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view k = line.substr(0, eq);
    if (k.compare(0, 13, "POWER_SUPPLY_") == 0) k.remove_prefix(13);
    m[std::string(k)] = std::string(line.substr(eq + 1));
  });
  return m;
}

std::optional<PowerInfo> power_from_uevent(const Uevent& bat, bool plugged, uint32_t adapterW) {
  // Only an explicit PRESENT=0 rejects the battery; a uevent without that key counts as present.
  if (auto present = num(bat, "PRESENT"); present && *present == 0) return std::nullopt;
  PowerInfo p;
  std::string status = text(bat, "STATUS");
  p.charging = status == "Charging";
  p.plugged = plugged || p.charging;
  p.full = status == "Full";
  p.pct = static_cast<uint32_t>(std::clamp<int64_t>(num(bat, "CAPACITY").value_or(0), 0, 100));
  p.cycles = u32_of(num(bat, "CYCLE_COUNT").value_or(0));
  p.voltageMv = u32_of(num(bat, "VOLTAGE_NOW").value_or(0) / 1000);
  // Charges come in µAh; batteries that report energy (µWh) are converted
  // with the design voltage.
  int64_t designUv = num(bat, "VOLTAGE_MIN_DESIGN").value_or(0);
  if (designUv <= 0) designUv = num(bat, "VOLTAGE_NOW").value_or(0);
  auto mah = [&](const char* charge, const char* energy) -> uint32_t {
    if (auto c = num(bat, charge)) return u32_of(*c / 1000);
    // Energy over voltage gives charge: 50,000,000 µWh / 11,400,000 µV × 1000 = 4385 mAh.
    if (auto e = num(bat, energy); e && designUv > 0)
      return u32_of(static_cast<int64_t>(static_cast<double>(*e) / static_cast<double>(designUv) * 1000.0));
    return 0;
  };
  p.designMah = mah("CHARGE_FULL_DESIGN", "ENERGY_FULL_DESIGN");
  p.maxMah = mah("CHARGE_FULL", "ENERGY_FULL");
  p.nowMah = mah("CHARGE_NOW", "ENERGY_NOW");
  // Full-charge capacity over design capacity, capped at 100: 4500 / 5000 mAh gives 90.
  if (p.designMah > 0)
    p.health = std::min(static_cast<float>(p.maxMah) / static_cast<float>(p.designMah) * 100.0f, 100.0f);
  if (auto t = num(bat, "TEMP")) p.tempC = static_cast<float>(*t) / 10.0f;
  // Drivers disagree on the sign of the current; the status decides it.
  int64_t ua = 0;
  // POWER_NOW in µW over the voltage in mV gives mA, so the ×1000 brings it to µA like
  // CURRENT_NOW.
  if (auto c = num(bat, "CURRENT_NOW")) ua = std::llabs(*c);
  else if (auto w = num(bat, "POWER_NOW"); w && p.voltageMv > 0)
    ua = static_cast<int64_t>(std::llabs(*w) / static_cast<double>(p.voltageMv) * 1000.0);
  int64_t ma = ua / 1000;
  // Only a Discharging status makes the current negative; Full or Not charging keep it positive.
  if (status == "Discharging") ma = -ma;
  p.amperageMa = static_cast<int32_t>(std::clamp<int64_t>(ma, INT32_MIN, INT32_MAX));
  p.batteryW = static_cast<float>(static_cast<double>(p.voltageMv) * p.amperageMa / 1e6);
  // While unplugged batteryW is negative, so systemW comes out as the positive draw.
  p.systemW = p.plugged ? 0.0f : -p.batteryW;
  p.adapterW = p.plugged ? adapterW : 0;
  p.adapterInW = 0;
  // Estimates outside 1 to 65534 minutes count as absent, so a zero kernel value falls back to the
  // computed one.
  auto valid = [](std::optional<int64_t> v) -> std::optional<uint32_t> {
    if (v && *v >= 1 && *v <= 65534) return static_cast<uint32_t>(*v);
    return std::nullopt;
  };
  auto secs_to_min = [](std::optional<int64_t> s) -> std::optional<int64_t> {
    if (!s) return std::nullopt;
    return *s / 60;
  };
  // Without the kernel's own estimate: the charge left (or missing) over the current.
  std::optional<int64_t> toFull, toEmpty;
  if (ua > 0) {
    double now = p.nowMah, max = p.maxMah, cur = static_cast<double>(ua) / 1000.0;
    // Example: max 5000 mAh, now 3000 mAh, 1,500,000 µA gives (5000 − 3000) / 1500 × 60 = 80
    // minutes to full.
    if (max > now) toFull = static_cast<int64_t>((max - now) / cur * 60.0);
    toEmpty = static_cast<int64_t>(now / cur * 60.0);
  }
  auto kFull = secs_to_min(num(bat, "TIME_TO_FULL_NOW"));
  auto kEmpty = secs_to_min(num(bat, "TIME_TO_EMPTY_NOW"));
  if (p.charging) {
    p.minutes = valid(kFull);
    if (!p.minutes) p.minutes = valid(toFull);
  } else if (!p.plugged) {
    p.minutes = valid(kEmpty);
    if (!p.minutes) p.minutes = valid(toEmpty);
  }
  return p;
}

std::optional<PowerInfo> read_battery(const std::string& root) {
  std::string dir = under_root(root, "/sys/class/power_supply");
  std::optional<Uevent> battery;
  bool plugged = false;
  uint32_t adapterW = 0;
  auto names = list_dir(dir);
  // Sorting fixes the choice: the first usable battery by folder name wins, later ones are
  // skipped.
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    auto t = read_whole_file(dir + "/" + n + "/uevent");
    if (!t) continue;
    Uevent m = parse_uevent(*t);
    std::string type = text(m, "TYPE");
    // When uevent has no TYPE, the separate type file is read instead.
    if (type.empty()) type = std::string(trim(read_whole_file(dir + "/" + n + "/type").value_or("")));
    if (type == "Battery") {
      // Batteries of mice and keyboards carry SCOPE=Device.
      if (text(m, "SCOPE") == "Device" || battery) continue;
      if (auto present = num(m, "PRESENT"); present && *present == 0) continue;
      battery = std::move(m);
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      if (num(m, "ONLINE").value_or(0) == 1) {
        plugged = true;
        auto v = num(m, "VOLTAGE_MAX"), c = num(m, "CURRENT_MAX");
        // Microvolts times microamps over 1e12 gives watts: 20,000,000 µV × 3,000,000 µA gives 60
        // W; the largest online adapter is kept.
        if (v && c && *v > 0 && *c > 0)
          adapterW = std::max(adapterW, u32_of(static_cast<int64_t>(static_cast<double>(*v) * *c / 1e12)));
      }
    }
  }
  if (!battery) return std::nullopt;
  return power_from_uevent(*battery, plugged, adapterW);
}

std::optional<PowerSummary> power_summary(const std::optional<PowerInfo>& p) {
  if (!p) return std::nullopt;
  return PowerSummary{p->systemW, p->pct, p->charging, p->plugged};
}

}  // namespace vm
