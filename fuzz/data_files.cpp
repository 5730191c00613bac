// Every data file the program keeps, read from arbitrary text; whatever
// reads is written the way the program stores it, and that text must read
// back and give the same text again: what the program writes, it can read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_writer.h"
#include "core/records/records.h"
#include "core/settings/settings.h"
#include "core/state/weekly_data.h"

namespace {

template <class T>
std::string stored_array(const std::vector<T>& v) {
  vm::JsonOut o;
  o.finite_only().begin_array();
  for (const T& x : v) vm::write_json(o, x);
  o.end_array();
  return o.take();
}

template <class T>
void round_trip(std::string_view in) {
  auto r = vm::read_json_text<std::vector<T>>(in, vm::stored_ctx());
  if (!r) return;
  const std::string once = stored_array(*r);
  auto back = vm::read_json_text<std::vector<T>>(once, vm::stored_ctx());
  if (!back || stored_array(*back) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  round_trip<vm::Point>(in);   // history-24h.json
  round_trip<vm::Minute>(in);  // history-top.json
  round_trip<vm::AlertEvent>(in);

  if (auto w = vm::read_json_text<vm::FileData>(in, vm::stored_ctx())) {
    const std::string once = vm::write_weekly_json(*w);
    auto back = vm::read_json_text<vm::FileData>(once, vm::stored_ctx());
    if (!back || vm::write_weekly_json(*back) != once) __builtin_trap();
  }
  if (auto s = vm::read_settings_text(in)) {
    const std::string once = vm::write_settings_pretty(*s);
    auto back = vm::read_settings_text(once);
    if (!back || vm::write_settings_pretty(*back) != once) __builtin_trap();
  }
  return 0;
}
