#pragma once
// The services the program's work runs on, owned by its App: built once at
// start-up; a test builds its own App and replaces only what it needs.
#include <functional>
#include <memory>
#include <string>

namespace vm {

// The desktop entries' index, kept by the platform layer and wired in at
// set-up; the core only carries the handle.
class SharedDesktopIndex;

using TaskSpawner = std::function<void(std::function<void()> task)>;
// Starts a detached thread running fn; false when it could not be started.
using ThreadStarter = std::function<bool(std::function<void()> fn)>;

bool start_detached_thread(std::function<void()> fn);

struct Services {
  // Where the asynchronous commands run: the runtime's workers and its pool
  // for blocking work.
  TaskSpawner worker;
  TaskSpawner blocking;
  // The thread of each system notification.
  ThreadStarter notificationThread;
  // The thread of each command that runs on one of its own.
  ThreadStarter commandThread;
  // alerts.json; empty: the alert list is kept in memory only.
  std::string alertsPath;
  // The desktop entries, read and refreshed by the sampler; null until set-up
  // wires one in.
  std::shared_ptr<SharedDesktopIndex> desktopIndex;
};

// The runtime's spawners and plain detached threads; no desktop index, no
// alerts file.
Services default_services();

}  // namespace vm
