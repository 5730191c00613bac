/*
 * Rewrites macOS wording in a text into this desktop's wording, using a table parsed once from the
 * embedded JSON; on Apple builds the text comes back unchanged.
 */
#include "core/util/desktop_words.h"

#include <nlohmann/json.hpp>

#include "desktop_words_json.h"

namespace vm {

const std::vector<DesktopWord>& desktop_word_table() {
  // Parsed on the first call only; malformed JSON or a missing key throws from here.
  static const std::vector<DesktopWord> table = [] {
    std::vector<DesktopWord> out;
    const nlohmann::json file = nlohmann::json::parse(kDesktopWordsJson);
    for (const auto& e : file.at("words"))
      out.push_back({e.at("mac").get<std::string>(), e.at("here").get<std::string>()});
    return out;
  }();
  return table;
}

std::string desktop_words(std::string_view text) {
  std::string out(text);
#ifndef __APPLE__
  for (const DesktopWord& w : desktop_word_table()) {
    if (w.mac.empty()) continue;
    std::string next;
    size_t at = 0;
    // Hits are found left to right without overlap: with mac "ab" in "xabab", next becomes "x",
    // here, here, and at ends at 5.
    for (size_t hit; (hit = out.find(w.mac, at)) != std::string::npos; at = hit + w.mac.size())
      next.append(out, at, hit - at).append(w.here);
    // at is still 0 only when nothing matched (mac is non-empty), so out stays as it is.
    if (at == 0) continue;
    next.append(out, at);
    out = std::move(next);
  }
#endif
  return out;
}

}  // namespace vm
