#pragma once
// The commands over the stored history: each copies what it needs under the
// state lock and writes the reply after releasing it. The engine keeps the
// pure builders and writers.
#include <cstdint>
#include <string>

#include "core/state/app_state.h"

namespace vm {

// `replay_range` {from, to}.
std::string replay_range(AppState& state, uint64_t from, uint64_t to);
// `replay_marks` {}.
std::string replay_marks(AppState& state);
// `weekly_report` {back}.
std::string weekly_report(AppState& state, uint32_t back);

}  // namespace vm
