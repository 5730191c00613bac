#pragma once
// The async runtime of the asynchronous IPC commands: a small set of worker
// threads, plus a growing pool for blocking work (tools, file walks).
#include <functional>

namespace vm {

void spawn_worker(std::function<void()> task);
void spawn_blocking(std::function<void()> task);

}  // namespace vm
