// The macOS Trash script's argument and answer.
#include <gtest/gtest.h>

#include "platform/trash.h"

namespace vm {
namespace {

TEST(TrashReply, ArgumentKeepsQuotesBackslashesAndNonAscii) {
  EXPECT_EQ(trash_paths_json({"/a\"b", "/c\\d", "/中文 e"}), R"(["/a\"b","/c\\d","/中文 e"])");
  EXPECT_EQ(trash_paths_json({}), "[]");
}

TEST(TrashReply, AnswerTable) {
  using V = std::vector<bool>;
  struct Case {
    const char* out;
    size_t n;
    V want;
  } cases[] = {
      {"[true,false,true]\n", 3, V{true, false, true}},
      {"  [ true , true ]  ", 2, V{true, true}},
      {"[]", 1, V{false}},
      {"[true]", 2, V{true, false}},
      {"[true,true,true]", 2, V{true, true}},
      {"[true] extra", 1, V{false}},
      {"[1,0]", 2, V{false, false}},
      {"execution error: -1743", 2, V{false, false}},
      {"", 1, V{false}},
      {"{\"a\":true}", 1, V{false}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_trash_reply(c.out, c.n), c.want) << c.out;
}

}  // namespace
}  // namespace vm
