#pragma once
// The background trackers' one shape: a tracker restores its figures from
// its data file once at set-up, then runs one pass per period on a thread of
// its own. A test calls restore and pass directly, with no thread or clock.
#include <chrono>
#include <functional>
#include <string>

namespace vm {

struct Tracker {
  std::string thread;                // the thread's name, as the system lists it
  std::chrono::milliseconds period;  // from the end of one pass to the next
  // Reads the data file into the subsystem's state; a file that is no such
  // record is moved aside. Runs before the thread starts.
  std::function<void()> restore;
  // Updates the figures and writes the data file when they changed.
  std::function<void()> pass;
};

// The tracker thread's loop: a pass, then a period's sleep, for as long as
// the program runs.
[[noreturn]] void run_tracker(const Tracker& t);

}  // namespace vm
