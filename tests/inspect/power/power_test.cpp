/*
 * Checks the battery record's JSON text: a fixed key order, defaults for the fields left unset,
 * and null where a value is absent.
 */
#include "inspect/power/power_commands.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Battery, JsonKeyOrder) {
  PowerInfo p;
  p.pct = 50;
  p.amperageMa = -1500;
  p.batteryW = -18;
  p.minutes = 42;
  EXPECT_EQ(
      power_info_json(p),
      "{\"pct\":50,\"charging\":false,\"plugged\":false,\"full\":false,\"cycles\":0,\"designCycles\":1000,"
      "\"designMah\":0,\"maxMah\":0,\"nowMah\":0,\"health\":0.0,\"tempC\":0.0,\"voltageMv\":0,\"amperageMa\":-1500,"
      "\"batteryW\":-18.0,\"systemW\":0.0,\"adapterW\":0,\"adapterInW\":0.0,\"minutes\":42}");
  // With minutes cleared the key is still written, as null, and it stays the last key.
  p.minutes.reset();
  EXPECT_NE(power_info_json(p).find("\"minutes\":null}"), std::string::npos);
  EXPECT_EQ(power_info_json(std::nullopt), "null");  // no battery
}

}  // namespace
}  // namespace vm
