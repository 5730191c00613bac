/*
 * Builds the default Services from the runtime's spawners, and starts plain detached threads whose
 * start failure becomes a false result.
 */
#include "core/state/services.h"

#include <system_error>
#include <thread>

#include "core/util/runtime.h"

namespace vm {

bool start_detached_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Services default_services() {
  Services s;
  s.worker = spawn_worker;
  s.blocking = spawn_blocking;
  s.notificationThread = start_detached_thread;
  s.commandThread = start_detached_thread;
  return s;
}

}  // namespace vm
