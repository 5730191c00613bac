#pragma once
// WebKit's own allocator hands freed memory back to the system from a thread
// of its own, and the page's next frames fault it in again page by page. The
// pages allocate and free a little on every sample, so in the web process
// that traffic (a TLB flush on every CPU the process ran on, each time) cost
// about a third as much as the page's whole main thread. Told "Malloc" as it
// starts, WebKit takes the system's allocator instead; glibc's, kept to one
// arena, holds no more memory than WebKit's own did.
#include "shell/env_default.h"

namespace vm {

// While alive, a web process (and network process) started by this thread
// gets the system's allocator; this process, whose allocator chose at its
// start, and programs started later do not. What the user set is left
// alone. WebKit starts the network process as the first web view is built
// and the web process inside the first page load; one started again after a
// crash runs with WebKit's own allocator.
struct WebProcessHeap {
  EnvDefault allocator{"Malloc", "1"};
  EnvDefault arenas{"MALLOC_ARENA_MAX", "1"};
};

}  // namespace vm
