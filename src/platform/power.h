#pragma once
// Battery and power information from /sys/class/power_supply: the
// PowerInfo record of the power page.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records/records.h"

namespace vm {

struct PowerInfo {
  uint32_t pct = 0;
  bool charging = false;
  bool plugged = false;
  bool full = false;
  uint32_t cycles = 0;
  uint32_t designCycles = 1000;
  uint32_t designMah = 0;
  uint32_t maxMah = 0;
  uint32_t nowMah = 0;
  float health = 0;
  float tempC = 0;
  uint32_t voltageMv = 0;
  int32_t amperageMa = 0;
  float batteryW = 0;
  float systemW = 0;
  uint32_t adapterW = 0;
  float adapterInW = 0;
  std::optional<uint32_t> minutes;
};

// The first present battery (type Battery, scope not Device) under
// <root>/sys/class/power_supply; none on a machine without one.
std::optional<PowerInfo> read_battery(const std::string& root = "/");

// The four values a sample keeps.
std::optional<PowerSummary> power_summary(const std::optional<PowerInfo>& p);

}  // namespace vm
