/*
 * Tests read_json_text and parse_json: a Point reads from an object by field name, ignoring extra
 * keys, or from an array by position, and failures name the field or the expected type. With
 * stored_ctx a null float reads as NaN, and parse_json can list duplicate keys instead of refusing
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/records/json_reader.h"
#include "core/records/records.h"

namespace vm {
namespace {

TEST(JsonReader, ObjectAndArrayForms) {
  auto a = read_json_text<Point>(R"({"ts":1,"cpu":2.5,"mem":3,"gpu":0,"compressed":4,"swap":5,"extra":[1]})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->ts, 1u);
  EXPECT_FLOAT_EQ(a->mem, 3.0f);
  auto b = read_json_text<Point>("[1,2.5,3,0,4,5]");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->swap, 5u);
}

// Each text must fail with an error containing its needle: u64 refuses negatives and fractions,
// f32 refuses null outside stored context, and seven array items are too many.
TEST(JsonReader, Errors) {
  struct Case {
    const char* text;
    const char* needle;
  } cases[] = {
      {R"("x")", "expected struct Point"},
      {R"({"ts":1,"cpu":2,"mem":3,"gpu":0,"compressed":4})", "missing field `swap`"},
      {R"({"ts":1,"ts":2,"cpu":2,"mem":3,"gpu":0,"compressed":4,"swap":1})", "duplicate field `ts`"},
      {R"({"ts":-1,"cpu":2,"mem":3,"gpu":0,"compressed":4,"swap":1})", "expected u64"},
      {R"({"ts":1.5,"cpu":2,"mem":3,"gpu":0,"compressed":4,"swap":1})", "expected u64"},
      {R"({"ts":1,"cpu":null,"mem":3,"gpu":0,"compressed":4,"swap":1})", "expected f32"},
      {"[1,2,3,4,5,6,7]", "invalid length"},
      {R"({"ts":1} x)", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = read_json_text<Point>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(JsonReader, StoredRecordsTakeNullFloatAsNaN) {
  auto r = read_json_text<std::vector<AlertEvent>>(
      R"([{"ts":1,"ruleId":"gpu","title":"t","body":"b","pid":null,"app":null,"value":null}])", stored_ctx());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::isnan((*r)[0].value));
  EXPECT_FALSE((*r)[0].pid.has_value());
}

// Each duplicate is listed with its top-level key, and the last value wins, so notify reads false.
TEST(JsonReader, DuplicatesCanBeListedInsteadOfRefused) {
  std::vector<DuplicateKey> dups;
  Json v = parse_json(R"({"settings":{"notify":true,"notify":false},"x":1})", &dups);
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].topKey, "settings");
  EXPECT_EQ(dups[0].key, "notify");
  EXPECT_EQ(v["settings"]["notify"], false);
}

}  // namespace
}  // namespace vm
