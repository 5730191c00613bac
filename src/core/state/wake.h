#pragma once
// The sampler's wake channel: unbounded, messages carry no data, one
// receiver. The receiver sees the channel closed once every sender is gone.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vm {

struct WakeShared {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t pending = 0;
  uint32_t senders = 0;
  bool receiverGone = false;
};

class WakeSender {
 public:
  WakeSender() = default;
  explicit WakeSender(std::shared_ptr<WakeShared> s);
  WakeSender(const WakeSender& o);
  WakeSender& operator=(const WakeSender& o);
  WakeSender(WakeSender&& o) noexcept;
  WakeSender& operator=(WakeSender&& o) noexcept;
  ~WakeSender();
  // False when the receiver has gone (the send is dropped).
  bool send();

 private:
  void release();
  std::shared_ptr<WakeShared> s_;
};

enum class WakeResult { Woken, Timeout, Closed };

class WakeReceiver {
 public:
  WakeReceiver() = default;
  explicit WakeReceiver(std::shared_ptr<WakeShared> s) : s_(std::move(s)) {}
  WakeReceiver(WakeReceiver&&) = default;
  WakeReceiver& operator=(WakeReceiver&&) = default;
  ~WakeReceiver();
  // Takes one message, waiting until the deadline (steady clock).
  WakeResult recv_until(std::chrono::steady_clock::time_point deadline);
  // Takes one message if one is waiting.
  WakeResult try_recv();

 private:
  std::shared_ptr<WakeShared> s_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;
};
WakeChannel make_wake_channel();

}  // namespace vm
