#include "core/util/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vm {
namespace {

// A queue served by up to `max` detached threads, started on demand; idle
// threads of the blocking pool stay for later tasks.
class Pool {
 public:
  explicit Pool(unsigned max) : max_(max) {}

  void submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    // An idle thread takes one queued task; more queued tasks than idle
    // threads need another thread, or a task would wait behind a slow one.
    if (queue_.size() > idle_ && threads_ < max_) {
      try {
        std::thread([this] { run(); }).detach();
        ++threads_;
        return;
      } catch (const std::system_error&) {
        // No thread to be had now: the task waits for one of the running
        // threads, or for the next submit that can start one, instead of
        // taking the caller (the main loop) down.
      }
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  unsigned max_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

Pool& workers() {
  static Pool* p = new Pool(std::max(2u, std::thread::hardware_concurrency()));
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool(64);
  return *p;
}

}  // namespace

void spawn_worker(std::function<void()> task) { workers().submit(std::move(task)); }
void spawn_blocking(std::function<void()> task) { blocking().submit(std::move(task)); }

}  // namespace vm
