#pragma once
// The junk scan: the JunkCache, the workers that measure each catalogue row,
// special item and project, and the "junk-item" stream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "storage/junk/junk_model.h"

namespace vm {

// The junk subsystem's state, one per App (app.states->get<JunkCache>()):
// the items of the last scan. `mu` guards `items` and is held through a
// whole clean; pages read the published copy instead, so that opening the
// page never waits for a clean.
class JunkCache {
 public:
  std::mutex mu;
  std::vector<JunkItem> items;  // sorted by size, largest first
  std::atomic<bool> busy{false};

  // Called with `mu` held after `items` changed; `at` is the time of the
  // scan the items come from (ms).
  void publish(uint64_t at);
  // Called with `mu` held after a clean removed items.
  void publish() { publish(at_.load()); }
  JunkList snapshot() const;

 private:
  mutable std::mutex viewMu_;
  std::vector<JunkItem> view_;  // without paths and cmd
  std::atomic<uint64_t> at_{0};
};

// The user's login shell, through which Docker's report and the clean-up
// commands run: $SHELL when it is an absolute path, else /bin/bash.
std::string login_shell();

// Docker's command-line program on the program's PATH (`pathEnv`) or in the
// places installers put it; empty when there is none, and the scan then
// never starts the login shell to ask Docker.
std::string find_docker(const char* pathEnv, const std::string& home);

struct ScanContext {
  std::string home;
  std::string cacheHome;  // the user's cache folder; empty: <home>/.cache
  std::string shell;      // run with "-lc" and the command text
  std::string docker;     // Docker's program; empty: no Docker step
  uint64_t startSecs = 0;
  std::function<void(const JunkItem&)> onItem;  // the "junk-item" event; may be empty
  unsigned workers = 0;                         // 0: from the machine's parallelism, 4 ... 12
};

// The context of a scan of the user's home as the program runs one.
ScanContext junk_scan_context(const std::string& home);

// Runs one scan and replaces the cache's items; false (and nothing stored)
// when a worker failed.
bool scan_junk(JunkCache& cache, const ScanContext& ctx);

}  // namespace vm
