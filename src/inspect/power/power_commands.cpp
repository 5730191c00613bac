/*
 * Registers the power_info command, which runs on the main thread, reads the battery and answers
 * its record as JSON, or the text null when read_battery gives none. A single field list pairs
 * each PowerInfo member with its JSON key for write_fields.
 */
#include "inspect/power/power_commands.h"

#include "core/records/record_fields.h"

namespace vm {
namespace {

constexpr auto kPowerInfoFields = [](auto& p, auto&& field) {
  field("pct", p.pct);
  field("charging", p.charging);
  field("plugged", p.plugged);
  field("full", p.full);
  field("cycles", p.cycles);
  field("designCycles", p.designCycles);
  field("designMah", p.designMah);
  field("maxMah", p.maxMah);
  field("nowMah", p.nowMah);
  field("health", p.health);
  field("tempC", p.tempC);
  field("voltageMv", p.voltageMv);
  field("amperageMa", p.amperageMa);
  field("batteryW", p.batteryW);
  field("systemW", p.systemW);
  field("adapterW", p.adapterW);
  field("adapterInW", p.adapterInW);
  field("minutes", p.minutes);
};

// A static table, so the rows returned by power_commands live for the whole program.
const Command kRows[] = {
    {"power_info", RunsOn::Main, [](App&, ArgDecoder&) -> Reply { return power_info_json(read_battery()); }},
};

}  // namespace

CommandRows power_commands() { return kRows; }

void write_json(JsonOut& o, const PowerInfo& v) { write_fields(o, v, kPowerInfoFields); }

std::string power_info_json(const std::optional<PowerInfo>& p) {
  // No battery reading gives the JSON literal null, not an empty object.
  if (!p) return "null";
  JsonOut o;
  write_json(o, *p);
  return o.take();
}

}  // namespace vm
