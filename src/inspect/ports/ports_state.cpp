/*
 * Constructs the ports state, whose service-pid cache reads read_service_pids("/") timed by
 * mono_secs.
 */
#include "inspect/ports/ports_state.h"

#include "core/util/clock.h"
#include "platform/services.h"

namespace vm {

PortsState::PortsState() : services([] { return read_service_pids("/"); }, mono_secs) {}

}  // namespace vm
