/*
 * Lists the system's users as a map from uid to name, or nothing when no entry could be read.
 */
#include "platform/users.h"

#include <pwd.h>

#include <mutex>

namespace vm {

std::optional<std::map<uint32_t, std::string>> read_users() {
  // getpwent keeps process-wide state.
  static std::mutex mu;
  std::lock_guard<std::mutex> g(mu);
  std::map<uint32_t, std::string> out;
  ::setpwent();
  while (passwd* p = ::getpwent()) out.emplace(static_cast<uint32_t>(p->pw_uid), p->pw_name ? p->pw_name : "");
  ::endpwent();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace vm
