#pragma once
// The local user list (uid → name) from the passwd database.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vm {

// The first name of each uid; none when the database cannot be read.
std::optional<std::map<uint32_t, std::string>> read_users();

}  // namespace vm
