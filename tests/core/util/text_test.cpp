/*
 * Table-driven checks of the text helpers that read numbers, fields and lines. It covers the
 * strict whole-string number rule with an upper bound, the lenient leading-number read that
 * saturates, trimming with a given or default set of blank characters, word splitting, ASCII
 * lowering, and the line and part iterators. Each row pairs an input with the exact result
 * expected, and each failure message names the input. The iterator tests also check that a
 * callback returning false stops after the current item, while a callback returning nothing visits
 * every item.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using Lines = std::vector<std::string_view>;

// parse_decimal accepts one optional plus sign followed by decimal digits, and leading zeros are
// allowed. A value above max, or any other character, gives nullopt, and a minus sign is refused
// even on zero. For example, 4294967296 is one past UINT32_MAX and is refused, and twenty nines
// exceed UINT64_MAX and must be refused rather than wrap.
TEST(ParseDecimal, TheNumberRule) {
  const struct {
    std::string_view in;
    uint64_t max;
    std::optional<uint64_t> out;
  } cases[] = {
      {"42", UINT32_MAX, 42},
      {"+7", UINT32_MAX, 7},
      {"007", UINT32_MAX, 7},
      {"0", UINT32_MAX, 0},
      {"4294967295", UINT32_MAX, 4294967295u},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"99999999999", UINT32_MAX, std::nullopt},
      {"65535", UINT16_MAX, 65535},
      {"65536", UINT16_MAX, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999", UINT64_MAX, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"+", UINT64_MAX, std::nullopt},
      {"++1", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"-0", UINT64_MAX, std::nullopt},
      {"12a", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"1\r", UINT64_MAX, std::nullopt},
      {"1.5", UINT64_MAX, std::nullopt},
      {"0x10", UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in, c.max), c.out) << '"' << c.in << "\" max " << c.max;

  // The typed form takes its limit from the target type, so uint16_t refuses 65536 and still
  // accepts +9222.
  EXPECT_EQ(parse_decimal<uint32_t>("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_decimal<uint32_t>("4294967296"));
  EXPECT_EQ(parse_decimal<uint16_t>("+9222"), 9222);
  EXPECT_EQ(parse_decimal<uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_decimal<uint16_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551615"), UINT64_MAX);
}

// leading_decimal skips spaces and tabs, reads the digits and ignores whatever follows them. A
// sign or a newline first gives nullopt, and a value too large is held at UINT64_MAX.
TEST(LeadingDecimal, ProcFields) {
  const struct {
    std::string_view in;
    std::optional<uint64_t> out;
  } cases[] = {
      {"1234 kB", 1234},
      {" \t42\n", 42},
      {"1000.service", 1000},
      {"18446744073709551615", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},  // stays at the top, never wraps
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"kB", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"\n5", std::nullopt},  // only blanks come before the digits
  };
  for (const auto& c : cases) EXPECT_EQ(leading_decimal(c.in), c.out) << '"' << c.in << '"';
}

TEST(Text, TrimWordsAndLower) {
  const struct {
    std::string_view in, chars, out;
  } trims[] = {
      {" \t 8080 \r\n", " \t\n\v\f\r", "8080"},
      {"\v\fa b\f", " \t\n\v\f\r", "a b"},
      {" \t\r\n", " \t\n\v\f\r", ""},
      {"", " ", ""},
      {"(LISTEN)", "()", "LISTEN"},
      {"((CLOSE_WAIT)", "()", "CLOSE_WAIT"},
      {"()", "()", ""},
      {"a(b)c", "()", "a(b)c"},
  };
  for (const auto& t : trims) EXPECT_EQ(trim(t.in, t.chars), t.out) << t.in;
  EXPECT_EQ(trim("  x\f"), "x");
  EXPECT_EQ(trim("\r\n a \v b\t\r\n"), "a \v b");

  EXPECT_EQ(split_words(" a\tb\v\fc\r\n"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(split_words("tcp   LISTEN 0"), (Lines{"tcp", "LISTEN", "0"}));
  EXPECT_TRUE(split_words("").empty());
  EXPECT_TRUE(split_words(" \t\r\n").empty());

  EXPECT_EQ(ascii_lower("Content-Length: 5"), "content-length: 5");
  EXPECT_EQ(ascii_lower("ÄÖ Code"), "ÄÖ code");  // UTF-8 bytes kept as they are
}

// A line ends at LF, and a CR directly before that LF or at the very end of the text is dropped
// with it. A final line break adds no empty line, and empty input yields no lines at all.
TEST(Text, LinesLfAndCrlf) {
  const struct {
    std::string_view in;
    Lines out;
  } cases[] = {
      {"a\r\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"x\r", {"x"}},
      {"a\rb", {"a\rb"}},  // a lone CR inside a line is text
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.in), c.out) << c.in;
    Lines seen;
    for_lines(c.in, [&](std::string_view l) { seen.push_back(l); });
    EXPECT_EQ(seen, c.out) << c.in;
  }
  // A reader answering false stops at that line.
  Lines seen;
  for_lines("a\nstop\nb\n", [&](std::string_view l) {
    seen.push_back(l);
    return l != "stop";
  });
  EXPECT_EQ(seen, (Lines{"a", "stop"}));
}

// Unlike lines, parts split at every separator with nothing dropped, so n separators give n+1
// parts and empty input gives one empty part.
TEST(Text, PartsKeepEmptyOnesAndStopOnRequest) {
  const struct {
    std::string_view in;
    Lines out;
  } cases[] = {
      {"/a//b", {"", "a", "", "b"}},
      {"a/", {"a", ""}},
      {"a", {"a"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    Lines seen;
    for_parts(c.in, '/', [&](std::string_view p) { seen.push_back(p); });
    EXPECT_EQ(seen, c.out) << c.in;
  }
  Lines seen;
  for_parts("a/stop/b", '/', [&](std::string_view p) {
    seen.push_back(p);
    return p != "stop";
  });
  EXPECT_EQ(seen, (Lines{"a", "stop"}));
}

}  // namespace
}  // namespace vm
