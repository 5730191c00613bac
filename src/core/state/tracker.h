#pragma once
// The background threads' one shape. A tracker restores its figures from its
// data file once at set-up, then runs one pass per period on a thread of its
// own; a test calls restore and pass directly, with no thread or clock.
// Every such thread starts through start_named_thread, which keeps the App's
// states alive for as long as the thread runs: a pass may hold plain
// pointers into them, even past the App at exit.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/state/subsystem_states.h"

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

// Starts a detached thread running body, named `name` (the first 15 bytes;
// empty keeps the process's name), holding `states` until body returns.
// False when the thread cannot start.
bool start_named_thread(const std::string& name, std::shared_ptr<SubsystemStates> states, std::function<void()> body);

}  // namespace vm
