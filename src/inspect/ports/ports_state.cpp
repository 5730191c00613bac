#include "inspect/ports/ports_state.h"

#include <chrono>

#include "platform/services.h"

namespace vm {

double mono_secs() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PortsState::PortsState() : services([] { return read_service_pids("/"); }, mono_secs) {}

}  // namespace vm
