#include "platform/linux/power.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

const std::string kMachine = std::string(VELMORA_FIXTURES) + "/proc/machine";

PowerInfo from(const std::string& uevent, bool plugged = false, uint32_t adapterW = 0) {
  auto p = power_from_uevent(parse_uevent(uevent), plugged, adapterW);
  EXPECT_TRUE(p);
  return p ? *p : PowerInfo{};
}

TEST(Battery, DischargingFromTheFixture) {
  auto p = read_battery(kMachine);  // BAT0, not the mouse's battery
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pct, 66u);
  EXPECT_FALSE(p->charging);
  EXPECT_FALSE(p->plugged);
  EXPECT_EQ(p->cycles, 321u);
  EXPECT_EQ(p->designCycles, 1000u);
  EXPECT_EQ(p->designMah, 5000u);
  EXPECT_EQ(p->maxMah, 4500u);
  EXPECT_EQ(p->nowMah, 3000u);
  EXPECT_FLOAT_EQ(p->health, 90.0f);
  EXPECT_EQ(p->voltageMv, 12000u);
  EXPECT_EQ(p->amperageMa, -1500);
  EXPECT_FLOAT_EQ(p->batteryW, -18.0f);
  EXPECT_FLOAT_EQ(p->systemW, 18.0f);
  ASSERT_TRUE(p->minutes);
  EXPECT_EQ(*p->minutes, 120u);  // 3000 mAh at 1500 mA
  EXPECT_EQ(power_summary(p)->pct, 66u);
}

TEST(Battery, NoBatteryGivesNull) {
  EXPECT_FALSE(read_battery("/nonexistent-root"));
  EXPECT_FALSE(power_summary(std::nullopt));
  EXPECT_FALSE(power_from_uevent(parse_uevent("POWER_SUPPLY_PRESENT=0\nPOWER_SUPPLY_CAPACITY=50\n"), false, 0));
}

TEST(Battery, EdgeCases) {
  // Capacity over 100, design capacity 0.
  PowerInfo a = from("POWER_SUPPLY_CAPACITY=104\nPOWER_SUPPLY_CHARGE_FULL=100\nPOWER_SUPPLY_CHARGE_FULL_DESIGN=0\n");
  EXPECT_EQ(a.pct, 100u);
  EXPECT_EQ(a.health, 0.0f);
  // Full capacity above design: health 100.
  PowerInfo b = from("POWER_SUPPLY_CHARGE_FULL=6000000\nPOWER_SUPPLY_CHARGE_FULL_DESIGN=5000000\n");
  EXPECT_EQ(b.health, 100.0f);
  // Plugged in and full: no time estimate.
  PowerInfo c =
      from("POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_CURRENT_NOW=0\nPOWER_SUPPLY_TIME_TO_EMPTY_NOW=3600\n", true, 65);
  EXPECT_TRUE(c.full);
  EXPECT_TRUE(c.plugged);
  EXPECT_FALSE(c.minutes);
  EXPECT_EQ(c.systemW, 0.0f);
  EXPECT_EQ(c.adapterW, 65u);
  // Charging: the kernel's estimate when valid, else from charge and current.
  PowerInfo d = from(
      "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_TIME_TO_FULL_NOW=3600\nPOWER_SUPPLY_CURRENT_NOW=1000000\n"
      "POWER_SUPPLY_CHARGE_FULL=4000000\nPOWER_SUPPLY_CHARGE_NOW=3000000\n");
  EXPECT_TRUE(d.charging);
  EXPECT_TRUE(d.plugged);
  EXPECT_EQ(d.amperageMa, 1000);
  EXPECT_EQ(*d.minutes, 60u);
  PowerInfo e = from(
      "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_TIME_TO_FULL_NOW=4000000\nPOWER_SUPPLY_CURRENT_NOW=1000000\n"
      "POWER_SUPPLY_CHARGE_FULL=4000000\nPOWER_SUPPLY_CHARGE_NOW=3500000\n");
  EXPECT_EQ(*e.minutes, 30u);
  // Energy-reporting battery: µWh converted with the design voltage; power
  // instead of current; a temperature in tenths of a degree.
  PowerInfo f = from(
      "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=10000000\nPOWER_SUPPLY_VOLTAGE_NOW=10000000\n"
      "POWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\nPOWER_SUPPLY_ENERGY_FULL=40000000\nPOWER_SUPPLY_ENERGY_NOW=20000000\n"
      "POWER_SUPPLY_POWER_NOW=10000000\nPOWER_SUPPLY_TEMP=315\n");
  EXPECT_EQ(f.designMah, 5000u);
  EXPECT_EQ(f.maxMah, 4000u);
  EXPECT_EQ(f.nowMah, 2000u);
  EXPECT_EQ(f.amperageMa, -1000);
  EXPECT_FLOAT_EQ(f.batteryW, -10.0f);
  EXPECT_FLOAT_EQ(f.tempC, 31.5f);
  EXPECT_EQ(*f.minutes, 120u);
  // An estimate above 65,534 minutes is no estimate.
  PowerInfo g = from("POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_TIME_TO_EMPTY_NOW=3932100\n");
  EXPECT_FALSE(g.minutes);
}

}  // namespace
}  // namespace vm
