/*
 * Holds one process-wide SamplerPhases that set_sampler_phases replaces and sampler_phases returns
 * by value, both under one mutex.
 */
#include "engine/sampler/phases.h"

#include <mutex>

namespace vm {

namespace {
std::mutex gMu;
SamplerPhases& registry() {
  static SamplerPhases p;
  return p;
}
}  // namespace

void set_sampler_phases(SamplerPhases phases) {
  std::lock_guard<std::mutex> g(gMu);
  registry() = std::move(phases);
}

SamplerPhases sampler_phases() {
  std::lock_guard<std::mutex> g(gMu);
  return registry();
}

}  // namespace vm
