#pragma once
// The sampler's schedule: after each tick wait the interval (counted from
// the end of the tick's work) or until a wake message, but start the next
// tick no sooner than 500 ms after the previous one started. Clock, sleep
// and wait are injected so the schedule can be tested without real time.
#include <chrono>
#include <functional>

#include "core/state/wake.h"

namespace vm {

using SteadyTime = std::chrono::steady_clock::time_point;

struct ScheduleDeps {
  std::function<SteadyTime()> now;
  std::function<void(SteadyTime)> sleep_until;
  // Ends at a message (Woken), at the deadline (Timeout) or when every
  // sender is gone (Closed); consumes at most one message.
  std::function<WakeResult(SteadyTime)> wait_until;
};

// The real clock, sleep and the receiver's wait.
ScheduleDeps real_schedule(WakeReceiver& wake);

constexpr std::chrono::milliseconds kMinTickSpacing{500};

// Runs `tick(t0)` until the wait reports Closed. `tick` returns how long to
// wait after it (the foreground or background interval).
void run_schedule(const ScheduleDeps& deps, const std::function<std::chrono::milliseconds(SteadyTime t0)>& tick);

}  // namespace vm
