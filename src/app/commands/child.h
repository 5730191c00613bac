#pragma once
// Starting a helper program without waiting for it on the calling thread.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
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

// Waits up to `limitMs` for pid to end: whether it exited with status 0; none
// when it still runs then (it is reaped in the background) or cannot be
// waited for.
std::optional<bool> wait_child(pid_t pid, uint64_t limitMs);

}  // namespace vm
