#include "platform/linux/tcp_traffic.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_tree.h"

namespace vm {
namespace {

struct Step {
  const char* what;
  std::vector<SocketBytes> sockets;
  std::set<std::pair<uint32_t, uint64_t>> running;  // processes alive without a socket now
  PidTraffic want;
};

void run(const std::vector<Step>& steps) {
  PidTrafficSum sum;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    PidTraffic got = sum.update(s.sockets, [&](uint32_t pid, uint64_t start) { return s.running.count({pid, start}) > 0; });
    EXPECT_EQ(got, s.want);
  }
}

TEST(PidTrafficSum, SumsSocketsPerProcessAndStaysMonotonic) {
  run({
      {"two sockets of one process, one of another",
       {{1, 10, 500, 100, 10}, {2, 10, 500, 50, 5}, {3, 20, 700, 7, 0}},
       {},
       {{10, {150, 15}}, {20, {7, 0}}}},
      {"socket 1 grew, socket 2 closed: its bytes stay",
       {{1, 10, 500, 300, 20}, {3, 20, 700, 7, 0}},
       {},
       {{10, {350, 25}}, {20, {7, 0}}}},
      {"a new socket adds all it moved",
       {{1, 10, 500, 300, 20}, {4, 10, 500, 1000, 0}, {3, 20, 700, 7, 0}},
       {},
       {{10, {1350, 25}}, {20, {7, 0}}}},
      {"every socket of 10 closed while it runs on; 20 has ended",
       {},
       {{10, 500}},
       {{10, {1350, 25}}}},
      {"pid 10 reused by a new process starts from zero",
       {{5, 10, 999, 40, 4}},
       {},
       {{10, {40, 4}}}},
  });
}

TEST(PidTrafficSum, SocketsWithoutAnOwnerAreNotCounted) {
  run({
      {"another user's socket has no owner",
       {{1, 0, 0, 9000, 9000}, {2, 30, 1, 10, 10}},
       {},
       {{30, {10, 10}}}},
      {"handed to a process we can see: only its growth counts",
       {{1, 30, 1, 9100, 9000}, {2, 30, 1, 10, 10}},
       {},
       {{30, {110, 10}}}},
  });
}

TEST(PidTrafficSum, StartTicksComeFromProcStat) {
  test::TempTree t;
  t.write("proc/42/stat",
          "42 (a b) S 1 42 42 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 123456 1000 10 18446744073709551615 0 0 0 0 0 "
          "0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
  EXPECT_EQ(proc_start_ticks(t.root(), 42), 123456u);
  EXPECT_EQ(proc_start_ticks(t.root(), 43), 0u);
}

}  // namespace
}  // namespace vm
