#pragma once
// Suggestions: the processes the user may want to quit, computed once per
// sample under the state lock, plus the trend helpers the procGrow alert
// shares and the size and duration texts.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/records/records.h"
#include "core/settings/settings.h"
#include "engine/longterm/history_store.h"

namespace vm {

constexpr size_t kMaxSuggestions = 20;

struct SuggestInput {
  const std::vector<Proc>& procs;
  const Settings& settings;  // rules (procGrow window) and ignore
  const HistoryStore& longTerm;
  const std::set<std::string>& dismissed;
  // Pids started by the service manager (a *.service cgroup).
  const std::unordered_set<uint32_t>& servicePids;
  uint32_t ownPid = 0;
  uint32_t ownUid = 0;
  uint64_t now = 0;  // the sample's ts, ms
};

// The `suggest` list of the sample (at most 20).
std::vector<Suggestion> build_suggestions(const SuggestInput& in);

// Drops every dismissed id whose pid is not in `procs` (or is unreadable).
void prune_dismissed(std::set<std::string>& dismissed, const std::vector<Proc>& procs);

// Trend helpers, times in ms.
std::optional<uint64_t> measure_mem_growth(const ProcTrend& t, uint64_t now, uint64_t windowMins, uint64_t mem);
std::optional<float> average_recent_cpu(const ProcTrend& t, uint64_t now);
std::optional<float> peak_recent_cpu(const ProcTrend& t, uint64_t now);

std::string fmt_size(uint64_t bytes);
std::string fmt_duration(uint64_t secs);
std::string suggestion_hint(const Proc& p);

}  // namespace vm
