/*
 * Tests that minutes_between keeps the stored minutes whose ts falls in the inclusive range
 * from..to, in stored order, and returns none when from is past to. It also tests that
 * write_replay_range and write_replay_marks write a selection, or the marked minutes, as a JSON
 * array, and "[]" when there are none.
 */
#include <gtest/gtest.h>

#include "engine/longterm/replay.h"
#include "helpers.h"

namespace vm {
namespace {

// Only the 120000 minute carries a mark and a top process, and that process's name holds a quote,
// so marked_minutes must skip the other two and the JSON must escape it.
HistoryStore three_minutes() {
  HistoryStore s;
  for (uint64_t ts : {60'000, 120'000, 180'000}) {
    Minute m;
    m.ts = ts;
    m.cpu = 1;
    if (ts == 120'000) {
      m.marks = {"CPU 满载 91%"};
      m.top = {Top{7, "a\"b", "App", 2.5f, 9}};
    }
    s.minutes.push_back(m);
  }
  return s;
}

TEST(Replay, Range) {
  const HistoryStore s = three_minutes();
  struct Case {
    uint64_t from, to;
    std::vector<uint64_t> ts;
  } cases[] = {
      {120'000, 120'000, {120'000}},  // from = to = a minute's ts: exactly that minute
      {0, 1'000'000, {60'000, 120'000, 180'000}},
      {60'001, 180'000, {120'000, 180'000}},
      {180'000, 120'000, {}},  // from > to
      {0, 59'999, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << ".." << c.to);
    std::vector<uint64_t> got;
    for (const Minute& m : minutes_between(s, c.from, c.to)) got.push_back(m.ts);
    EXPECT_EQ(got, c.ts);
  }
  EXPECT_EQ(write_replay_range(minutes_between(s, 180'000, 120'000)), "[]");
  // Fields the fixture never sets come out as zeros, cpu is written as 1.0, and the non-ASCII mark
  // text passes through unescaped.
  EXPECT_EQ(write_replay_range(minutes_between(s, 120'000, 120'000)),
            R"([{"ts":120000,"cpu":1.0,"mem":0.0,"pressure":0,"swap":0,)"
            R"("top":[{"pid":7,"name":"a\"b","app":"App","cpu":2.5,"mem":9}],"marks":["CPU 满载 91%"]}])");
}

TEST(Replay, Marks) {
  EXPECT_EQ(write_replay_marks(marked_minutes(three_minutes())), R"([{"ts":120000,"marks":["CPU 满载 91%"]}])");
  EXPECT_EQ(write_replay_marks(marked_minutes(HistoryStore{})), "[]");
}

}  // namespace
}  // namespace vm
