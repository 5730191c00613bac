/*
 * A counting channel over one shared, locked state: each live sender adds one to `senders`, each
 * send adds one to `pending`, and the receiver takes one at a time. The receiver's destructor
 * marks the channel so later sends fail, and the last sender's release wakes the receiver so it
 * can report Closed.
 */
#include "core/state/wake.h"

namespace vm {

WakeSender::WakeSender(std::shared_ptr<WakeShared> s) : s_(std::move(s)) {
  std::lock_guard l(s_->mu);
  ++s_->senders;
}
WakeSender::WakeSender(const WakeSender& o) : s_(o.s_) {
  if (s_) {
    std::lock_guard l(s_->mu);
    ++s_->senders;
  }
}
WakeSender& WakeSender::operator=(const WakeSender& o) {
  if (this != &o) {
    // The old channel loses this sender before the new one gains it.
    release();
    s_ = o.s_;
    if (s_) {
      std::lock_guard l(s_->mu);
      ++s_->senders;
    }
  }
  return *this;
}
// The moved-from sender is left with no state, so the count stays the same.
WakeSender::WakeSender(WakeSender&& o) noexcept : s_(std::move(o.s_)) {}
WakeSender& WakeSender::operator=(WakeSender&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
  }
  return *this;
}
WakeSender::~WakeSender() { release(); }

void WakeSender::release() {
  if (!s_) return;
  {
    std::lock_guard l(s_->mu);
    --s_->senders;
  }
  // Wakes a waiting receiver so it can see `senders` reach 0.
  s_->cv.notify_all();
  s_.reset();
}

bool WakeSender::send() {
  if (!s_) return false;
  {
    std::lock_guard l(s_->mu);
    // Once the receiver is gone, pending stays as it is and the sender learns the message went
    // nowhere.
    if (s_->receiverGone) return false;
    ++s_->pending;
  }
  s_->cv.notify_all();
  return true;
}

WakeReceiver::~WakeReceiver() {
  if (!s_) return;
  std::lock_guard l(s_->mu);
  s_->receiverGone = true;
}

WakeResult WakeReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(s_->mu);
  // Returns early on a message or when the last sender has gone, otherwise at the deadline.
  s_->cv.wait_until(l, deadline, [&] { return s_->pending > 0 || s_->senders == 0; });
  // Messages are checked before closure, so those sent before the last sender left are still
  // delivered.
  if (s_->pending > 0) {
    --s_->pending;
    return WakeResult::Woken;
  }
  return s_->senders == 0 ? WakeResult::Closed : WakeResult::Timeout;
}

WakeResult WakeReceiver::try_recv() {
  std::lock_guard l(s_->mu);
  if (s_->pending > 0) {
    --s_->pending;
    return WakeResult::Woken;
  }
  return s_->senders == 0 ? WakeResult::Closed : WakeResult::Timeout;
}

WakeChannel make_wake_channel() {
  auto s = std::make_shared<WakeShared>();
  WakeChannel c{WakeSender(s), WakeReceiver(s)};
  return c;
}

}  // namespace vm
