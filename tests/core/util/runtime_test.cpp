#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/util/runtime.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

// Two tasks handed over together while one pool thread is idle: the second
// must not wait for the first to end (two slow commands sent together run
// side by side).
TEST(Runtime, TasksSentTogetherRunSideBySide) {
  for (auto spawn : {&spawn_blocking, &spawn_worker}) {
    // Leave one thread of the pool idle.
    std::promise<void> warm;
    spawn([&] { warm.set_value(); });
    warm.get_future().wait();
    std::this_thread::sleep_for(50ms);

    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto second = std::make_shared<std::promise<void>>();
    std::future<void> secondRan = second->get_future();
    spawn([released] { released.wait_for(10s); });
    spawn([second] { second->set_value(); });
    EXPECT_EQ(secondRan.wait_for(5s), std::future_status::ready);
    release->set_value();
  }
}

}  // namespace
}  // namespace vm
