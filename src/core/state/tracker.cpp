/*
 * Runs a tracker's pass-then-sleep loop and starts named detached threads that keep the App's
 * states alive while they run.
 */
#include "core/state/tracker.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace vm {

void run_tracker(const Tracker& t) {
  for (;;) {
    t.pass();
    std::this_thread::sleep_for(t.period);
  }
}

bool start_named_thread(const std::string& name, std::shared_ptr<SubsystemStates> states, std::function<void()> body) {
  try {
    // The captured shared_ptr keeps the states alive until the lambda is destroyed, after body
    // returns.
    std::thread t([name, states = std::move(states), body = std::move(body)] {
      // The system limits a thread name to 15 bytes plus its terminator.
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vm
