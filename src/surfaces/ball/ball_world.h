#pragma once
// The ball's world: its process-wide flags, its dock record and status, and
// the watcher's wake-up. The program's is its App's
// (app.states->get<BallWorld>()); tests make their own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/records/records.h"

namespace vm {

struct BallFlags {
  std::atomic<bool> enabled{false};
  std::atomic<bool> edgeHide{true};
  std::atomic<double> size{1.0};
  std::atomic<double> opacity{1.0};
  std::atomic<bool> docked{false};
  std::atomic<bool> placed{false};
  std::atomic<bool> animating{false};
  std::atomic<bool> watcherStarted{false};
  std::atomic<uint64_t> holdUntil{0};  // wall-clock ms; the ball counts as active before it
  std::atomic<bool> pointerIn{false};  // the pointer is over the ball's window (the shell's crossing events)
};

struct BallDock {
  bool docked = false;
  int32_t x = 0;  // top-left corner before docking: where it slides back to
  int32_t y = 0;
};

// Sleeps between the slide's steps; replaced by tests.
using SleepFn = std::function<void(int ms)>;

struct BallWorld {
  BallFlags flags;
  std::mutex dockMu;
  BallDock dock;
  std::mutex statusMu;
  BallState status;
  std::optional<BallState> sent;  // what the ball page shows now (under statusMu)
  SleepFn sleep;                  // empty: really sleep
  // Wakes the watcher from a quiet wait (ball_wake).
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool woken = false;
};

inline constexpr const char* kBallLabel = "ball";
inline constexpr const char* kPanelLabel = "panel";

// Pauses `ms` through the world's sleep (really sleeps when it has none).
void ball_pause(BallWorld& w, int ms);

// Ends the watcher's current wait (the pointer came over the ball's window,
// a hold began, the panel opened, the settings changed).
void ball_wake(BallWorld& w);

}  // namespace vm
