#include "core/state/tracker.h"

#include <thread>

namespace vm {

void run_tracker(const Tracker& t) {
  for (;;) {
    t.pass();
    std::this_thread::sleep_for(t.period);
  }
}

}  // namespace vm
