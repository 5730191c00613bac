#include "platform/lsof.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ParseLsof, HeadingSkippedShortLinesDroppedColumnsKept) {
  const char* text =
      "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
      "node    4242 me   21u  IPv4  0x1      0t0  TCP *:3000 (LISTEN)\n"
      "\n"
      "lsof: WARNING: can't stat() fuse\n"
      "Google\\x20Chrome 77 me 30u IPv6 0x2 0t0 UDP [::1]:5353\n";
  auto rows = parse_lsof(text);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[0][1], "4242");
  EXPECT_EQ(rows[0][9], "(LISTEN)");  // parentheses kept
  EXPECT_EQ(rows[1][0], "Google\\x20Chrome");  // nothing unescaped
  EXPECT_EQ(rows[1].size(), 9u);
}

TEST(ParseLsof, FirstLineAlwaysSkippedAndEightColumnsDropped) {
  EXPECT_TRUE(parse_lsof("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n").empty());
  // Not a heading, still skipped.
  EXPECT_TRUE(parse_lsof("a 1 u 3u IPv4 0 0t0 TCP *:1 (LISTEN)\n").empty());
  EXPECT_TRUE(parse_lsof("h\na 1 u 3u IPv4 0 0t0 TCP\n").empty());
  EXPECT_TRUE(parse_lsof("").empty());
}

}  // namespace
}  // namespace vm
