/*
 * Builds the JSON path array sent to the trash script and reads its reply into one flag per path,
 * all false when the reply is malformed.
 */
#include <nlohmann/json.hpp>

#include "core/records/json_writer.h"
#include "platform/trash.h"

namespace vm {

std::string trash_paths_json(const std::vector<std::string>& paths) {
  JsonOut o;
  o.begin_array();
  for (const std::string& p : paths) o.value(p);
  o.end_array();
  return o.take();
}

std::vector<bool> parse_trash_reply(std::string_view out, size_t count) {
  std::vector<bool> flags(count, false);
  nlohmann::json j = nlohmann::json::parse(out.begin(), out.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return flags;
  // A single non-boolean element voids the whole reply.
  for (const auto& e : j)
    if (!e.is_boolean()) return flags;
  for (size_t i = 0; i < count && i < j.size(); ++i) flags[i] = j[i].get<bool>();
  return flags;
}

}  // namespace vm
