// One table of this desktop's words for the core and the web UI.
#include "core/util/desktop_words.h"

#include <gtest/gtest.h>

#include "support/mac_words.h"

namespace vm {
namespace {

// The table must mirror the shared words file entry for entry, with the same count, the same order
// and the same mac and here texts.
TEST(DesktopWords, TheCoreReadsTheTableFileInItsOrder) {
  nlohmann::json file = test::desktop_words_file();
  const auto& table = desktop_word_table();
  ASSERT_EQ(table.size(), file.at("words").size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].mac, file["words"][i].at("mac").get<std::string>()) << i;
    EXPECT_EQ(table[i].here, file["words"][i].at("here").get<std::string>()) << i;
  }
}

TEST(DesktopWords, LongerEntriesFirstAndNoMacWordLeft) {
  const auto& table = desktop_word_table();
  for (size_t i = 0; i < table.size(); ++i) {
    // An empty mac text would be found by find at position 0 in every later entry, so it would
    // also fail the ordering check below.
    EXPECT_FALSE(table[i].mac.empty()) << i;
    // A later entry holding an earlier one's text would never match whole.
    for (size_t j = i + 1; j < table.size(); ++j)
      EXPECT_EQ(table[j].mac.find(table[i].mac), std::string::npos) << table[j].mac << " after " << table[i].mac;
    // Running the replacement over an entry's own mac text must leave nothing that mac_words_in
    // still reports.
    EXPECT_EQ(test::mac_words_in(desktop_words(table[i].mac)), std::vector<std::string>{}) << table[i].mac;
  }
}

TEST(DesktopWords, FixedTextsTakeThisDesktopsWords) {
  struct Case {
    const char* mac;
    const char* here;
  } cases[] = {
      {"移不到废纸篓（可能没权限或正被占用）", "移不到回收站（可能没权限或正被占用）"},
      {"倒掉废纸篓", "清空回收站"},
      {"。可以把不急的放到效率核或者暂停", "。可以把不急的降到最低优先级或者暂停"},
      {"打不开登录项：登录项的文件夹在 ", "打不开自动启动项：自动启动项的文件夹在 "},
      {"普通的 Chrome 可以用它自带的「窗口 → 任务管理器」看。",
       "普通的 Chrome 可以用它自带的「更多工具 → 任务管理器」看（或按 Shift+Esc）。"},
      {"没有要换的词", "没有要换的词"},
      {"", ""},
  };
  // Texts with no listed word, including the empty string, must come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(desktop_words(c.mac), c.here) << c.mac;
}

}  // namespace
}  // namespace vm
