/*
 * Builds the real clock and wait, and runs ticks in a loop until the wake channel closes.
 */
#include "engine/sampler/schedule.h"

#include <thread>

namespace vm {

ScheduleDeps real_schedule(WakeReceiver& wake) {
  ScheduleDeps d;
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.sleep_until = [](SteadyTime t) { std::this_thread::sleep_until(t); };
  d.wait_until = [&wake](SteadyTime t) { return wake.recv_until(t); };
  return d;
}

void run_schedule(const ScheduleDeps& deps, const std::function<std::chrono::milliseconds(SteadyTime t0)>& tick) {
  for (;;) {
    SteadyTime t0 = deps.now();
    std::chrono::milliseconds wait = tick(t0);
    SteadyTime end = deps.now();
    SteadyTime deadline = end + wait;
    // A zero wait skips waiting, so a closed channel is noticed only at a later nonzero wait.
    if (deadline > end && deps.wait_until(deadline) == WakeResult::Closed) return;
    // Even after an early wake, the next tick starts no sooner than kMinTickSpacing after this one
    // began.
    SteadyTime earliest = t0 + kMinTickSpacing;
    if (deps.now() < earliest) deps.sleep_until(earliest);
  }
}

}  // namespace vm
