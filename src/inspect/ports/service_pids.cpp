/*
 * Re-reads the service pids under the lock on first use, or once the last read is 30 s old.
 */
#include "inspect/ports/service_pids.h"

namespace vm {

std::unordered_set<uint32_t> ServicePidCache::get() {
  std::lock_guard l(mu_);
  double now = mono_();
  if (!readAt_ || now - *readAt_ >= kMaxAgeSecs) {
    auto all = read_();
    pids_ = std::unordered_set<uint32_t>(all.begin(), all.end());
    readAt_ = now;
  }
  return pids_;
}

}  // namespace vm
