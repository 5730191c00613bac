#pragma once
// The power subsystem: its row of the command table (power_info) and the
// battery record as the page reads it.
#include <optional>
#include <string>

#include "core/command/command.h"
#include "platform/power.h"

namespace vm {

// power_info.
CommandRows power_commands();

class JsonOut;
void write_json(JsonOut& o, const PowerInfo& v);
// The answer of `power_info`: the record, or null without a battery.
std::string power_info_json(const std::optional<PowerInfo>& p);

}  // namespace vm
