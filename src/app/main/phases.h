#pragma once
// The later phases of a sampler tick as the program runs them: the minute
// history, suggestions and rules, the weekly notice, the native surfaces and
// the alert notifications.
#include "engine/sampler/phases.h"

namespace vm {

SamplerPhases program_sampler_phases(const App& app);

}  // namespace vm
