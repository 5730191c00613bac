#pragma once
// The check the page's texts pass, for the core's texts: the words that name
// a macOS-only thing, read from the one table file the core and the web UI
// share (its "macWords" and every "mac" text of its entries).
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vm::test {

inline nlohmann::json desktop_words_file() {
  std::ifstream f(std::string(VELMORA_SOURCE_DIR) + "/src/core/util/desktop_words.json");
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
}

inline const std::vector<std::string>& mac_words() {
  static const std::vector<std::string> words = [] {
    nlohmann::json file = desktop_words_file();
    std::vector<std::string> out = file.at("macWords").get<std::vector<std::string>>();
    for (const auto& e : file.at("words")) {
      std::string mac = e.at("mac").get<std::string>();
      while (!mac.empty() && mac.back() == ' ') mac.pop_back();
      out.push_back(mac);
    }
    return out;
  }();
  return words;
}

// The macOS words in `text`.
inline std::vector<std::string> mac_words_in(std::string_view text) {
  std::vector<std::string> hits;
  for (const std::string& w : mac_words())
    if (text.find(w) != std::string_view::npos) hits.push_back(w);
  return hits;
}

}  // namespace vm::test
