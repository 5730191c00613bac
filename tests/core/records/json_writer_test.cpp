/*
 * Tests the JSON writer: append_f64 and append_f32 write the shortest decimal, always with a
 * fraction or exponent, and non-finite values as null. json_number reads a float back as the
 * double of its written text. append_json_string escapes minimally or as ASCII only, JsonOut lays
 * out pretty text, and to_json is checked on several records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/records.h"

namespace vm {
namespace {

// Small wrappers that return what each append call writes into an empty string.
std::string f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}
std::string f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

// Plain decimals are kept from 1e-5 up to 1e15, written in full; 1e16 and above, and 1e-6 and
// below, switch to exponent form, and whole numbers gain ".0".
TEST(JsonFloats, ShortestFormKeepsFractionAndSwitchesToExponentOutsideTheWindow) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},
      {85.0, "85.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-12.25, "-12.25"},
      {1e20, "1e20"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {0.0, "0.0"},
      {123456.789, "123456.789"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.in), c.out) << c.in;
}

// The float window differs: 1e12 stays plain while 1e13 becomes an exponent, and 1e-6 stays plain
// while 1e-7 does not; 0.1f prints as "0.1" because the shortest form is taken at float precision.
TEST(JsonFloats, F32UsesItsOwnWidth) {
  EXPECT_EQ(f32(0.1f), "0.1");
  EXPECT_EQ(f32(33.3f), "33.3");
  EXPECT_EQ(f32(1e13f), "1e13");
  EXPECT_EQ(f32(1e12f), "1000000000000.0");
  EXPECT_EQ(f32(1e-6f), "0.000001");
  EXPECT_EQ(f32(1e-7f), "1e-7");
  EXPECT_EQ(f32(0.00001f), "0.00001");
}

TEST(JsonFloats, NonFiniteIsNull) {
  EXPECT_EQ(f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(f64(INFINITY), "null");
  EXPECT_EQ(f32(-INFINITY), "null");
}

// What a reader of the text gets is the number written, not the float: the
// same double as parsing the text, for every layout the writer uses.
TEST(JsonFloats, NumberReadBackIsTheWrittenText) {
  for (float v : {0.1f, 0.7f, 33.3f, 2.1f, 1e13f, 1e12f, 1e-6f, 1e-7f, 123456.79f, 3.4e38f, 1.4e-45f, -0.3f, 5.0f}) {
    EXPECT_EQ(json_number(v), parse_json(f32(v)).get<double>()) << f32(v);
  }
  EXPECT_EQ(json_number(0.1f), 0.1);
  // 0.1f widened directly is not 0.1, which is why json_number goes through the text.
  EXPECT_NE(json_number(0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(json_number(0.0f), 0.0);
  EXPECT_EQ(json_number(std::numeric_limits<float>::quiet_NaN()), 0.0);  // null adds as 0
  EXPECT_EQ(json_number(-INFINITY), 0.0);
}

// Only quote, backslash and control bytes are escaped; other UTF-8 passes raw, and the invalid
// byte 0xFF becomes U+FFFD.
TEST(JsonStrings, MinimalEscapesAndRawUtf8) {
  std::string s;
  append_json_string(s, "a\"b\\c\n\t\x01 调试端口");
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\t\\u0001 调试端口\"");
  s.clear();
  append_json_string(s, std::string("x\xff"
                                    "y"));
  EXPECT_EQ(s, "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonStrings, AsciiOnlyEscapesEverythingBeyondAsciiAndReadsBackTheSame) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \"q\"", R"("plain \"q\"")"},
      {"系统", R"("\u7cfb\u7edf")"},
      {"é\n", R"("\u00e9\n")"},
      {"\xF0\x9F\x98\x80 \xE2\x80\xA8", R"("\ud83d\ude00 \u2028")"},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
  };
  for (const Case& c : cases) {
    std::string s;
    append_json_string(s, c.in, true);
    EXPECT_EQ(s, c.out) << c.in;
  }

  Proc p;
  p.name = "终端 😀";
  p.app = "Café";
  p.tags = {"渲染进程", "调试端口 9222"};
  std::string j = to_json(p);
  std::string a = to_ascii_json(p);
  // Every byte of the ASCII form is below 0x80, yet it parses to the same value as the plain form.
  for (char ch : a) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
  EXPECT_EQ(parse_json(a), parse_json(j));
  EXPECT_EQ(parse_json(a)["name"].get<std::string>(), "终端 😀");
}

TEST(JsonOut, PrettyLayout) {
  JsonOut o(true);
  o.begin_object().field("a", uint64_t{1}).key("list").begin_array().end_array();
  o.key("items").begin_array().value("x").begin_object().field("k", true).end_object().end_array();
  o.end_object();
  EXPECT_EQ(o.str(),
            "{\n  \"a\": 1,\n  \"list\": [],\n  \"items\": [\n    \"x\",\n    {\n      \"k\": true\n    }\n  ]\n}");
}

TEST(Records, ProcKeysAndOptionalTail) {
  Proc p;
  p.pid = 7;
  p.name = "x";
  std::string j = to_json(p);
  // "\"bg\":false}" is 11 characters, so it must end the text: unset hang and unresp are left out.
  EXPECT_EQ(j.rfind("\"bg\":false}"), j.size() - 11);
  p.hang = 2.5f;
  p.unresp = true;
  j = to_json(p);
  EXPECT_NE(j.find("\"bg\":false,\"hang\":2.5,\"unresp\":true}"), std::string::npos);
}

TEST(Records, SnapshotPowerNullAndCoresNaN) {
  Snapshot s;
  s.cpu.cores = {1.0f, NAN, 3.5f};
  std::string j = to_json(s);
  // Missing power is written as null, and a NaN core load as null inside the array.
  EXPECT_NE(j.find("\"thermal\":0,\"power\":null,\"disk\":"), std::string::npos);
  EXPECT_NE(j.find("\"cores\":[1.0,null,3.5]"), std::string::npos);
}

TEST(Records, AlertWithoutProcessAndSavedNegative) {
  AlertEvent a;
  a.ts = 5;
  a.ruleId = "sysCpu";
  a.value = 90;
  EXPECT_EQ(to_json(a), R"({"ts":5,"ruleId":"sysCpu","title":"","body":"","pid":null,"app":null,"value":90.0})");
  EXPECT_EQ(to_json(Saved{-12, 40}), R"({"x":-12,"y":40})");
  EXPECT_EQ(to_json(ProcResult{3, "n", true, false, ""}),
            R"({"pid":3,"name":"n","ok":true,"needAdmin":false,"error":""})");
}

}  // namespace
}  // namespace vm
