/*
 * Checks two ways of getting lsof-style socket rows: splitting lsof's own text output into
 * whitespace-separated columns, and building the same rows from a /proc tree by matching each
 * descriptor's socket inode against the net tables. The /proc test builds a temporary tree, so it
 * chooses the tables, the descriptor links and the process name itself.
 */
#include "platform/lsof.h"

#include <gtest/gtest.h>

#include "platform/proc_sockets.h"
#include "support/temp_tree.h"

namespace vm {
namespace {

TEST(ParseLsof, HeadingSkippedShortLinesDroppedColumnsKept) {
  const char* text =
      "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
      "node    4242 me   21u  IPv4  0x1      0t0  TCP *:3000 (LISTEN)\n"
      "\n"
      "lsof: WARNING: can't stat() fuse\n"
      "Google\\x20Chrome 77 me 30u IPv6 0x2 0t0 UDP [::1]:5353\n";
  // The blank line and the lsof warning, which has five fields, fall short of nine columns and are
  // dropped, so two rows remain.
  auto rows = parse_lsof(text);
  ASSERT_EQ(rows.size(), 2u);
  // The state in parentheses splits off as a tenth field, while the UDP row has no state and stops
  // at nine.
  ASSERT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[0][1], "4242");
  EXPECT_EQ(rows[0][9], "(LISTEN)");           // parentheses kept
  EXPECT_EQ(rows[1][0], "Google\\x20Chrome");  // nothing unescaped
  EXPECT_EQ(rows[1].size(), 9u);
}

TEST(ParseLsof, FirstLineAlwaysSkippedAndEightColumnsDropped) {
  EXPECT_TRUE(parse_lsof("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n").empty());
  // Not a heading, still skipped.
  EXPECT_TRUE(parse_lsof("a 1 u 3u IPv4 0 0t0 TCP *:1 (LISTEN)\n").empty());
  // The only line after the first has eight columns, one short of nine, so nothing remains.
  EXPECT_TRUE(parse_lsof("h\na 1 u 3u IPv4 0 0t0 TCP\n").empty());
  EXPECT_TRUE(parse_lsof("").empty());
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

TEST(ProcNetEndpoint, LsofStyleNames) {
  EXPECT_EQ(proc_net_endpoint("0100007F:1F90"), "127.0.0.1:8080");
  EXPECT_EQ(proc_net_endpoint("00000000:0035"), "*:53");
  EXPECT_EQ(proc_net_endpoint("00000000000000000000000001000000:0277"), "[::1]:631");
  EXPECT_EQ(proc_net_endpoint("00000000000000000000000000000000:1F90"), "*:8080");
  EXPECT_EQ(proc_net_endpoint("0000000000000000FFFF00000100007F:0050"), "[::ffff:127.0.0.1]:80");
  EXPECT_EQ(proc_net_endpoint("zz"), "");
}

TEST(PidSocketRows, SocketsOfOneProcessByDescriptor) {
  test::TempTree t;
  const std::string d = "proc/42/";
  t.write(d + "comm", "my server\n");
  t.link(d + "fd/0", "/dev/null");
  t.link(d + "fd/3", "socket:[111]");
  t.link(d + "fd/4", "socket:[222]");
  t.link(d + "fd/10", "socket:[333]");
  t.link(d + "fd/5", "socket:[444]");  // a Unix socket: in no table
  t.link(d + "fd/6", "socket:[555]");
  const char* head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  t.write(d + "net/tcp",
          std::string(head) +
              "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 111 1\n"
              "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000  0 333 1\n");
  t.write(d + "net/tcp6", std::string(head) +
                              "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
                              "00000000:00000000 00:00000000 00000000  1000  0 222 1\n");
  t.write(d + "net/udp",
          std::string(head) +
              "  10: 0200000A:0FA0 0900000A:0035 01 00000000:00000000 00:00000000 00000000  1000  0 555 2\n");
  // Rows follow numeric descriptor order 3, 4, 6, 10, where text order would put 10 first. fd 0 is
  // no socket and fd 5's inode is in no table, which leaves four rows.
  auto rows = pid_socket_rows(t.root(), 42);
  ASSERT_EQ(rows.size(), 4u);
  // The space in the process name becomes an underscore, the user column is a dash, and TCP state
  // 0A shows as (LISTEN).
  EXPECT_EQ(rows[0],
            (LsofRow{"my_server", "42", "-", "3u", "IPv4", "111", "0t0", "TCP", "127.0.0.1:8080", "(LISTEN)"}));
  EXPECT_EQ(rows[1][8], "*:8080");
  EXPECT_EQ(rows[1][4], "IPv6");
  EXPECT_EQ(rows[2][8], "10.0.0.2:4000->10.0.0.9:53");  // fd 6: connected UDP, no state
  EXPECT_EQ(rows[2].size(), 9u);
  EXPECT_EQ(rows[3][8], "127.0.0.1:8080->127.0.0.1:50000");
  EXPECT_EQ(rows[3][9], "(ESTABLISHED)");
  // A pid without a directory gives no rows rather than an error.
  EXPECT_TRUE(pid_socket_rows(t.root(), 43).empty());
}

}  // namespace
}  // namespace vm
