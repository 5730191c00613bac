#pragma once
// Starting a helper program without waiting for it on the calling thread.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/result.h"

namespace vm {

// Starts argv[0] (an absolute path) with argv, the program's own standard
// streams and environment. Error: the system's text.
Result<pid_t> start_child(const std::vector<std::string>& argv);

// Reaps pid on a thread of its own, then calls done with whether it exited
// with status 0.
void reap_child(pid_t pid, std::function<void(bool success)> done = {});

}  // namespace vm
