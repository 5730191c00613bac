#pragma once
// The battery's sysfs texts (uevent) read into the PowerInfo record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/power.h"

namespace vm {

// POWER_SUPPLY_* key → value of a uevent text (prefix removed).
std::map<std::string, std::string, std::less<>> parse_uevent(std::string_view text);

// The record from one battery's uevent and whether any adapter (Mains or
// USB supply) is online; none when the battery is not present.
std::optional<PowerInfo> power_from_uevent(const std::map<std::string, std::string, std::less<>>& bat, bool plugged,
                                           uint32_t adapterW);

}  // namespace vm
