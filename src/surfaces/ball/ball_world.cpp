/*
 * Gives the watcher its pause and wake. ball_pause sleeps through the world's replaceable
 * function, and ball_wake sets woken under wakeMu and notifies the condition.
 */
#include "surfaces/ball/ball_world.h"

#include <chrono>
#include <thread>

namespace vm {

void ball_pause(BallWorld& w, int ms) {
  if (w.sleep) w.sleep(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ball_wake(BallWorld& w) {
  {
    std::lock_guard lock(w.wakeMu);
    w.woken = true;
  }
  w.wakeCv.notify_all();
}

}  // namespace vm
