#pragma once
// The menu-bar items: one small tray item per chosen metric ("m-cpu", ...)
// with a sparkline of its last 14 values and its current value as title.
//
// Locking: the per-sample update decides its changes under the MenubarState
// lock and hands them to the shell only after releasing it, so it never waits
// for the main thread while holding the lock. Where both locks are needed
// (the sync builds menus that read the state), MenubarState is taken before
// the state lock, never the reverse.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/records/records.h"
#include "core/records/result.h"
#include "platform/shell.h"

namespace vm {

constexpr size_t kSparkValues = 14;
constexpr uint32_t kSparkWidth = 30;
constexpr uint32_t kSparkHeight = 36;

struct MenubarState {
  bool created = false;                              // false until the first sync
  std::vector<std::string> ids;                      // the items that exist, in the setting's order
  std::map<std::string, std::deque<float>> history;  // oldest first, at most 14
  std::map<std::string, std::string> drawn;          // bar heights last drawn, one byte each (1/44 steps)
  std::map<std::string, std::string> titles;         // title last set
};

// A MenubarState with its lock. The program's is its App's
// (app.states->get<MenubarCell>()); tests make their own.
struct MenubarCell {
  std::mutex mu;
  MenubarState st;
};

using MenuBuilder = std::function<Result<std::vector<MenuItem>>()>;

// Makes the items match `ids`: nothing when equal to the stored ids;
// otherwise removes every item, forgets what was drawn (not the values) and
// creates the new items from the last to the first, keeping only those the
// shell created.
void sync_menubar(MenubarCell& cell, Shell& shell, const std::vector<std::string>& ids, const MenuBuilder& buildMenu);

// Per-sample update of every item: values, then image and title where they
// changed since last drawn or set.
void update_menubar(MenubarCell& cell, Shell& shell, const Snapshot& sample);

// "m-<id>" of every existing item, in order.
std::vector<std::string> menubar_tray_ids(MenubarCell& cell);

// 30 x 36 RGBA, black with alpha: a faint frame and one 2-px bar per value
// (values in [0, 1], oldest first, at most 14, right-aligned).
std::vector<uint8_t> render_sparkline(const std::vector<float>& values);

std::string percent_text(float x);
std::string rate_text(uint64_t bytesPerSecond);
std::string metric_label(const std::string& id);
// The title an item shows before its first sample.
std::string first_title(const std::string& id);
std::string menubar_tray_id(const std::string& id);

}  // namespace vm
