/*
 * Checks ProcHistory, a bounded window of (float, count) samples, against a plain deque trimmed to
 * the same limit after each push, and checks that it can start from an initializer list. Because
 * push takes the limit on each call, the same sequence is replayed with limits 1, 2, 7 and 90.
 * After every push, size, iteration order, front and back must all agree with the model.
 */
#include "core/state/proc_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace vm {
namespace {

using Sample = ProcHistory::Sample;

// Compares the float by its bytes rather than with ==, so a NaN equals a NaN with the same bits
// and -0 differs from 0; stored samples must keep their exact bit patterns.
bool same(const Sample& a, const Sample& b) {
  return std::memcmp(&a.first, &b.first, sizeof a.first) == 0 && a.second == b.second;
}

// Against a plain window of the same samples, after every push: sleeping
// stretches, a sample each tick different, runs cut by the window's edge,
// -0 beside 0 and NaN kept as they came.
TEST(ProcHistory, HoldsExactlyTheLatestWindow) {
  const float nan = std::nanf("");
  std::vector<Sample> seq;
  for (int i = 0; i < 120; ++i) seq.push_back({0.0f, 4096});                                              // asleep
  for (int i = 0; i < 50; ++i) seq.push_back({static_cast<float>(i), 4096u + static_cast<uint64_t>(i)});  // busy
  for (int i = 0; i < 30; ++i) seq.push_back({i % 2 ? 0.0f : -0.0f, 8192});
  for (int i = 0; i < 5; ++i) seq.push_back({nan, 8192});
  for (int i = 0; i < 100; ++i) seq.push_back({1.5f, static_cast<uint64_t>(i / 7)});  // runs of 7
  // Limit 1 keeps only the newest sample, and 7 equals the length of the runs in the last stretch
  // of the sequence.
  for (size_t max : {size_t{1}, size_t{2}, size_t{7}, size_t{90}}) {
    ProcHistory h;
    std::deque<Sample> model;
    for (size_t i = 0; i < seq.size(); ++i) {
      h.push(seq[i], max);
      model.push_back(seq[i]);
      while (model.size() > max) model.pop_front();
      ASSERT_EQ(h.size(), model.size()) << "max " << max << " push " << i;
      std::vector<Sample> got(h.begin(), h.end());
      ASSERT_EQ(got.size(), model.size()) << "max " << max << " push " << i;
      for (size_t k = 0; k < got.size(); ++k)
        ASSERT_TRUE(same(got[k], model[k])) << "max " << max << " push " << i << " at " << k;
      ASSERT_TRUE(same(h.front(), model.front()));
      ASSERT_TRUE(same(h.back(), model.back()));
    }
  }
}

TEST(ProcHistory, StartsFromAListAndIsEmptyWithoutOne) {
  ProcHistory none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  ProcHistory h = {{1.0f, 2}, {1.0f, 2}, {3.0f, 4}};
  EXPECT_EQ(std::vector<Sample>(h.begin(), h.end()), (std::vector<Sample>{{1.0f, 2}, {1.0f, 2}, {3.0f, 4}}));
}

}  // namespace
}  // namespace vm
