#include "core/state/proc_history.h"

#include <algorithm>

namespace vm {

ProcHistory::ProcHistory(std::initializer_list<Sample> samples) {
  for (const Sample& s : samples) push(s, samples.size());
}

void ProcHistory::push(Sample s, size_t max) {
  if (max == 0) return;
  while (size_ >= max) {
    --size_;
    if (--runs_.front().count == 0) runs_.erase(runs_.begin());
  }
  ++size_;
  if (!runs_.empty() && runs_.back().holds(s)) {
    ++runs_.back().count;
    return;
  }
  // A run per sample at most: grown up to the window, never past it.
  if (runs_.size() == runs_.capacity()) runs_.reserve(std::min(std::max<size_t>(2, runs_.capacity() * 2), max));
  runs_.push_back(Run{s.first, 1, s.second});
}

}  // namespace vm
