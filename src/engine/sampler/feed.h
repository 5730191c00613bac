#pragma once
// What each window is sent per tick: the snapshot's header (every figure but
// the process list) and the processes its page draws. The panel shows the
// top four apps by memory or by CPU and a headline naming the busiest
// process or the app using most memory; the overview the top eight apps by
// memory, CPU or GPU, the largest app and the user's paused or stuck
// processes. Of each kept app it sends the processes the page reads one by
// one (the first, the one giving its icon) and its count and sums over all
// of them (`Snapshot::apps`), so a page's per-app figures and its top lists
// come out as from the full list however many processes an app has; other
// pages get every process or none, as their page needs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/records.h"

namespace vm {

// The apps kept per metric: the panel's four and a margin.
inline constexpr size_t kPanelApps = 6;
// The overview's eight, and the twelve its memory card looks through.
inline constexpr size_t kOverviewApps = 12;

// Everything of `full` but its processes.
Snapshot snapshot_header(const Snapshot& full);

// The views of one sample. Its app groups are summed once, on the first cut
// that needs them, however many windows take a cut. `full` must outlive it.
class FeedViews {
 public:
  explicit FeedViews(const Snapshot& full);
  ~FeedViews();
  FeedViews(const FeedViews&) = delete;
  FeedViews& operator=(const FeedViews&) = delete;

  // `full` with the process list cut to what `view` draws, in the full
  // list's order; its `view` says which.
  Snapshot cut(ProcsView view);
  // The cut as the "snapshot" event and the set_feed reply send it (pure
  // ASCII); "all" is written straight from the sample, without a copy.
  std::string json(ProcsView view);

 private:
  struct Groups;
  Groups& groups();

  const Snapshot& full_;
  std::unique_ptr<Groups> groups_;
};

// The "all" view to one window as changes against what it was last sent:
// the processes whose record, as written, changed or is new, and the pids
// gone, naming the sample they change (`Snapshot::base`). The whole list
// the first time, after reset(), and where changes cannot say it exactly
// (a list out of pid order, a sample with the last one's `ts`). The page
// applies them to the list it holds of that sample, or asks for the whole
// one again. Keeps the sample it last sent to compare with; only records
// that differ from their last ones are written. Used on one thread.
class AllFeed {
 public:
  std::string json(std::shared_ptr<const Snapshot> full);
  // The next one whole; what was kept is released.
  void reset();

 private:
  std::shared_ptr<const Snapshot> sent_;
};

inline Snapshot view_snapshot(const Snapshot& full, ProcsView view) { return FeedViews(full).cut(view); }
inline Snapshot panel_snapshot(const Snapshot& full) { return view_snapshot(full, ProcsView::Panel); }

// What the main window's page draws, as the page last said; every process
// until it says.
struct FeedState {
  std::atomic<ProcsView> main{ProcsView::All};
};

}  // namespace vm
