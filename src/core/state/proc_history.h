#pragma once
// One process's latest (cpu, mem) samples, oldest first. Kept as runs of
// equal samples: a process that sleeps repeats the same pair every tick and
// most processes sleep, so a window of them costs one run, not a slot per
// tick (with a thousand processes, megabytes).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace vm {

class ProcHistory {
 public:
  using Sample = std::pair<float, uint64_t>;

 private:
  struct Run {
    float cpu;
    uint32_t count;
    uint64_t mem;
    Sample sample() const { return {cpu, mem}; }
    // Bit for bit, so a -0 or a NaN comes back as it went in.
    bool holds(Sample s) const {
      return std::bit_cast<uint32_t>(cpu) == std::bit_cast<uint32_t>(s.first) && mem == s.second;
    }
  };

 public:
  ProcHistory() = default;
  ProcHistory(std::initializer_list<Sample> samples);

  // Appends `s`, first dropping the oldest samples beyond max - 1.
  void push(Sample s, size_t max);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Sample front() const { return runs_.front().sample(); }
  Sample back() const { return runs_.back().sample(); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Sample;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Sample;
    const_iterator() = default;
    Sample operator*() const { return (*runs_)[run_].sample(); }
    const_iterator& operator++() {
      if (++within_ == (*runs_)[run_].count) ++run_, within_ = 0;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return run_ == o.run_ && within_ == o.within_; }

   private:
    friend class ProcHistory;
    const_iterator(const std::vector<ProcHistory::Run>* runs, size_t run) : runs_(runs), run_(run) {}
    const std::vector<ProcHistory::Run>* runs_ = nullptr;
    size_t run_ = 0;
    uint32_t within_ = 0;
  };
  const_iterator begin() const { return {&runs_, 0}; }
  const_iterator end() const { return {&runs_, runs_.size()}; }

 private:
  std::vector<Run> runs_;
  size_t size_ = 0;
};

}  // namespace vm
